// Merging the columnar files of four segments of one million rows each
// (a u64 column, an i64 column that forces a type change, an f64 column
// and a text column of 1000 terms): stacked, stacked with 10% of the rows
// deleted (merged as a row list), and in a shuffled row order. Reports rows
// merged per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sarnix-columnar/columnar_merge.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/byte_sink.h"

namespace {

using namespace sarnix;
using namespace sarnix::columnar;

// Four segments of one million rows each: a stacked merge writes 4,000,000 rows.
constexpr std::uint32_t kRows = 1'000'000;
constexpr std::uint32_t kSegments = 4;

// A sink that only counts.
class NullSink final : public common::ByteSink {
 public:
  // Takes every byte it is given and reports the whole span as written, so the merge never sees a
  // short write. Nothing is stored, so the timing holds no memory growth, and output_MB reads the
  // running total.
  common::IoResult<std::size_t> write(common::ByteSpan data) override {
    bytes_ += data.size();
    return data.size();
  }
  common::IoResult<void> flush() override { return {}; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};

std::shared_ptr<const ColumnarReader> make_segment(std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 1000; ++i) vocabulary.push_back("term-" + std::to_string(rng() % 100000));
  ColumnarWriter writer;
  (void)writer.register_column("count", ColumnSpec::numerical(NumericalType::U64));
  (void)writer.register_column("delta", ColumnSpec::numerical(seed % 2 == 0 ? NumericalType::U64 : NumericalType::I64));
  for (std::uint32_t row = 0; row < kRows; ++row) {
    (void)writer.record_numerical(row, "count", NumericalValue::from_u64(rng() % 1'000'000));
    const std::int64_t delta = static_cast<std::int64_t>(rng() % 1000) - (seed % 2 == 0 ? 0 : 500);
    (void)writer.record_numerical(row, "delta",
                                  seed % 2 == 0 ? NumericalValue::from_u64(static_cast<std::uint64_t>(delta))
                                                : NumericalValue::from_i64(delta));
    (void)writer.record_numerical(row, "score", NumericalValue::from_f64(static_cast<double>(rng() % 100'000) / 7.0));
    (void)writer.record_str(row, "tag", vocabulary[rng() % vocabulary.size()]);
  }
  common::VecSink sink;
  (void)writer.serialize(kRows, std::nullopt, sink);
  // The serialized bytes are copied into an owned buffer, so the reader outlives the local sink.
  return *ColumnarReader::open(common::FileSlice::from_bytes(OwnedBytes::copy_of(sink.bytes())));
}

// Built once on the first call, with seeds 1..4, and shared by every benchmark run.
const std::vector<std::shared_ptr<const ColumnarReader>>& segments() {
  static const auto readers = [] {
    std::vector<std::shared_ptr<const ColumnarReader>> out;
    for (std::uint32_t s = 0; s < kSegments; ++s) out.push_back(make_segment(s + 1));
    return out;
  }();
  return readers;
}

enum class Order { Stacked, StackedWithDeletes, Shuffled };

// Stacked puts the segments one after another. StackedWithDeletes drops each row with chance 1/10,
// about 100,000 rows per segment. Shuffled keeps every row (all alive entries empty) and lists all
// 4,000,000 (segment, row) pairs in a random order. The generator is seeded with 7, so each call
// returns the same mapping.
MergeMapping mapping_for(Order order) {
  const std::vector<std::uint32_t> rows(kSegments, kRows);
  if (order == Order::Stacked) return MergeMapping::stacked(rows);
  std::mt19937_64 rng(7);
  std::vector<std::optional<common::LiveDocBits>> alive(kSegments);
  if (order == Order::StackedWithDeletes) {
    for (auto& bits : alive) {
      common::BitSet set = common::BitSet::new_full(kRows);
      for (std::uint32_t row = 0; row < kRows; ++row) {
        if (rng() % 10 == 0) set.remove(row);
      }
      bits = common::LiveDocBits::from_bitset(set);
    }
    return MergeMapping::stacked_alive(rows, std::move(alive));
  }
  MergeMapping::Shuffled shuffled;
  shuffled.alive_rows = std::move(alive);
  for (std::uint32_t s = 0; s < kSegments; ++s) {
    for (std::uint32_t row = 0; row < kRows; ++row) shuffled.new_to_old_rows.push_back({s, row});
  }
  std::shuffle(shuffled.new_to_old_rows.begin(), shuffled.new_to_old_rows.end(), rng);
  return MergeMapping(std::move(shuffled));
}

void BM_MergeColumnars(benchmark::State& state) {
  const auto order = static_cast<Order>(state.range(0));
  const auto& readers = segments();
  std::uint64_t merged_rows = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // Building the mapping, above all shuffling four million pairs, runs with the clock paused, so
    // only the merge itself is timed.
    state.PauseTiming();
    MergeMapping mapping = mapping_for(order);
    merged_rows = mapping.num_rows();
    state.ResumeTiming();
    NullSink sink;
    auto merged = merge_columnar_readers(readers, {}, std::move(mapping), sink);
    if (!merged) state.SkipWithError(merged.error().display().c_str());
    bytes = sink.bytes();
  }
  // Rows of one mapping times the iteration count; kIsRate divides by the elapsed time. For
  // StackedWithDeletes only the surviving rows count.
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(merged_rows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_MergeColumnars)
    ->Arg(static_cast<int>(Order::Stacked))
    ->Arg(static_cast<int>(Order::StackedWithDeletes))
    ->Arg(static_cast<int>(Order::Shuffled))
    ->ArgNames({"order"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
