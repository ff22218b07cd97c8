// Damaged fast-field files: a columnar file with a column of every type and
// cardinality (dense and sparse optional blocks, start offsets, dictionaries
// stored compressed, addresses) has one byte overwritten, and is then opened,
// read row by row, filtered by value ranges and merged, stacked with the
// intact file and alone with deletes and another row order, as segment
// readers, range queries and the merger do. Nothing that comes from the file
// may crash the process, read out of bounds or hang: every step answers or
// gives an error.
//
// CI goes through a sample of the bytes; SARNIX_DAMAGE_STRIDE=1 (see
// scripts/index_damage_long.sh) goes through every byte with more values.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sarnix-columnar/columnar_merge.h"
#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/byte_view.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using namespace columnar;
using Reader = std::shared_ptr<const ColumnarReader>;

constexpr uint32_t kRows = 6'000;

std::vector<uint8_t> write_file() {
  ColumnarWriter writer;
  auto ok = [](auto recorded) { ASSERT_TRUE(recorded); };
  for (uint32_t row = 0; row < kRows; ++row) {
    // Present in nine rows of ten: a dense block.
    if (row % 10 != 0) ok(writer.record_numerical(row, "dense", NumericalValue::from_u64(row * 3)));
    if (row % 37 == 0) ok(writer.record_numerical(row, "sparse", NumericalValue::from_i64(-int64_t{row})));
    for (uint32_t k = 0; k < row % 3; ++k) ok(writer.record_numerical(row, "multi", NumericalValue::from_u64(row + k)));
    // Two thousand short, alike terms: dictionary blocks stored compressed.
    const std::string digits = std::to_string(row % 2'000);
    ok(writer.record_str(row, "tag", "t" + std::string(5 - digits.size(), '0') + digits));
    if (row % 5 == 0) {
      const std::string raw = "r" + std::to_string(row % 11);
      ok(writer.record_bytes(row, "raw", common::text_as_bytes(raw)));
      ok(writer.record_bytes(row, "raw", common::text_as_bytes(raw).first(1)));
    }
    if (row % 7 == 0) {
      Ipv6Address ip{};
      ip[15] = static_cast<uint8_t>(row);
      ip[14] = static_cast<uint8_t>(row % 3);
      ok(writer.record_ip_addr(row, "ip", ip));
    }
    ok(writer.record_bool(row, "flag", row % 4 == 0));
    ok(writer.record_datetime(row, "when", common::DateTime::from_timestamp_nanos(int64_t{row} * 1'000'000'000)));
    if (row % 2 == 0) ok(writer.record_numerical(row, "f", NumericalValue::from_f64(row / 8.0)));
  }
  common::VecSink sink;
  EXPECT_TRUE(writer.serialize(kRows, std::nullopt, sink));
  return sink.take();
}

// Every row, value range and selection of one opened column.
template <class T>
size_t read_column(const Column<T>& column) {
  size_t seen = 0;
  std::vector<T> values;
  for (uint32_t row = 0; row < column.num_rows(); ++row) {
    values.clear();
    column.values_for_row(row, values);
    seen += values.size();
  }
  std::vector<uint32_t> positions;
  column.values->positions_in_value_range(column.values->min_value(), column.values->max_value(), 0,
                                          column.values->num_vals(), positions);
  std::vector<uint32_t> ranks;
  for (uint32_t rank = 0; rank < column.values->num_vals(); rank += 13) ranks.push_back(rank);
  column.index.select_batch_in_place(ranks, 0);
  return seen + positions.size() + ranks.size();
}

size_t read_dictionary(const BytesColumn& column) {
  size_t seen = read_column(column.term_ord_column);
  auto stream = column.dictionary.range().into_stream();
  while (stream) {
    auto more = stream->advance();
    if (!more || !*more) break;
    ++seen;
  }
  return seen;
}

// Opens every column of a file each way the engine does and reads it all.
size_t read_everything(const ColumnarReader& reader) {
  size_t seen = 0;
  auto columns = reader.list_columns();
  if (!columns) return 0;
  for (const auto& entry : *columns) {
    if (auto typed = entry.handle.open()) {
      seen += std::visit(
          [](const auto& column) -> size_t {
            using C = std::decay_t<decltype(column)>;
            if constexpr (std::is_same_v<C, BytesColumn>) {
              return read_dictionary(column);
            } else if constexpr (std::is_same_v<C, StrColumn>) {
              return read_dictionary(column.bytes);
            } else {
              return read_column(column);
            }
          },
          typed->column);
    }
    if (auto u64 = entry.handle.open_u64()) {
      const ColumnFirstOrDefault first(*u64, 0);
      std::vector<uint32_t> rows;
      first.positions_in_value_range(1, ~uint64_t{0}, 0, first.num_vals(), rows);
      seen += rows.size() + read_column(*u64);
    }
  }
  return seen;
}

Reader open_file(const std::vector<uint8_t>& bytes) {
  auto reader = ColumnarReader::open(common::FileSlice::from_bytes(common::OwnedBytes::copy_of(bytes)));
  return reader ? *reader : nullptr;
}

// Merges the readers and reads the result back; the outcome is not judged.
void merge_and_read(const std::vector<Reader>& readers, MergeMapping mapping) {
  const std::vector<RequiredColumn> required = {{"tag", ColumnType::Str}, {"flag", ColumnType::Bool}};
  common::VecSink sink;
  if (!merge_columnar_readers(readers, required, std::move(mapping), sink)) return;
  if (const Reader merged = open_file(sink.bytes())) read_everything(*merged);
}

void exercise(const std::vector<uint8_t>& bytes, const Reader& intact) {
  const Reader reader = open_file(bytes);
  if (!reader) return;
  read_everything(*reader);
  const std::vector<Reader> both = {reader, intact};
  merge_and_read(both, MergeMapping::stacked(std::vector<uint32_t>{reader->num_rows(), intact->num_rows()}));
  // Alone, every third row deleted and the rest in falling order.
  const uint32_t rows = std::min(reader->num_rows(), kRows);
  common::BitSet alive = common::BitSet::with_max_value(rows);
  MergeMapping::Shuffled shuffled;
  for (uint32_t row = rows; row-- > 0;) {
    if (row % 3 == 0) continue;
    alive.insert(row);
    shuffled.new_to_old_rows.push_back({0, row});
  }
  shuffled.alive_rows.emplace_back(common::LiveDocBits::from_bitset(alive));
  merge_and_read({reader}, MergeMapping(std::move(shuffled)));
}

TEST(FastFieldDamage, IntactFileReadsAndMerges) {
  const std::vector<uint8_t> bytes = write_file();
  const Reader reader = open_file(bytes);
  ASSERT_TRUE(reader);
  auto columns = reader->list_columns();
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 9u);
  for (const auto& entry : *columns) {
    EXPECT_TRUE(entry.handle.open()) << std::string(entry.key.begin(), entry.key.end());
  }
  EXPECT_GT(read_everything(*reader), size_t{kRows} * 9);
  common::VecSink sink;
  const std::vector<Reader> twice = {reader, reader};
  ASSERT_TRUE(merge_columnar_readers(twice, {}, MergeMapping::stacked(std::vector<uint32_t>{kRows, kRows}), sink));
  const Reader merged = open_file(sink.bytes());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->num_rows(), 2 * kRows);
  EXPECT_GT(read_everything(*merged), read_everything(*reader));
}

TEST(FastFieldDamage, OverwrittenBytesNeverCrashAReadOrAMerge) {
  const std::vector<uint8_t> bytes = write_file();
  const Reader intact = open_file(bytes);
  ASSERT_TRUE(intact);
  const auto sweep = test_support::DamageSweep::from_env(1'999);
  size_t runs = 0;
  // The last bytes hold the footer and the directory table's footer.
  for (size_t at : sweep.offsets(bytes.size(), 40)) {
    for (uint8_t value : sweep.values) {
      std::vector<uint8_t> damaged = bytes;
      damaged[at] = test_support::DamageSweep::damaged(bytes[at], value);
      if (damaged == bytes) continue;
      // A crash ends the process before any report: a long run names each
      // damage before trying it.
      if (sweep.trace) std::fprintf(stderr, "fast byte %zu value %u\n", at, damaged[at]);
      SCOPED_TRACE("byte " + std::to_string(at) + " value " + std::to_string(damaged[at]));
      exercise(damaged, intact);
      ++runs;
    }
  }
  EXPECT_GT(runs, 0u);
}

}  // namespace
}  // namespace sarnix
