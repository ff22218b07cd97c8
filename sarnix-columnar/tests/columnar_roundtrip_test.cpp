#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-sstable/sstable_writer.h"

namespace sarnix::columnar {
namespace {

using common::FileSlice;
using common::OwnedBytes;

std::vector<uint8_t> serialize(ColumnarWriter& writer, uint32_t num_rows,
                               std::optional<std::span<const uint32_t>> old_to_new = std::nullopt) {
  common::VecSink sink;
  auto written = writer.serialize(num_rows, old_to_new, sink);
  EXPECT_TRUE(written) << (written ? "" : written.error().display());
  return sink.take();
}

std::shared_ptr<const ColumnarReader> open_reader(const std::vector<uint8_t>& bytes) {
  auto reader = ColumnarReader::open(FileSlice::from_bytes(OwnedBytes::copy_of(bytes)));
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().display());
  return reader ? *reader : nullptr;
}

TypedColumn open_only(const ColumnarReader& reader, std::string_view name) {
  auto handles = reader.read_columns(name);
  EXPECT_TRUE(handles);
  EXPECT_EQ(handles->size(), 1u) << name;
  auto column = handles->at(0).open();
  EXPECT_TRUE(column) << (column ? "" : column.error().display());
  return std::move(*column);
}

// Every row's values of a column.
template <class T>
std::vector<std::vector<T>> rows_of(const Column<T>& column) {
  std::vector<std::vector<T>> rows(column.num_rows());
  for (uint32_t row = 0; row < column.num_rows(); ++row) column.values_for_row(row, rows[row]);
  return rows;
}

// The terms of a dictionary column, by ordinal.
std::vector<std::string> terms_of(const BytesColumn& column) {
  std::vector<std::string> terms;
  auto stream = column.dictionary.range().into_stream();
  EXPECT_TRUE(stream);
  while (true) {
    auto more = stream->advance();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    terms.emplace_back(stream->key().begin(), stream->key().end());
  }
  return terms;
}

std::vector<std::vector<std::string>> text_rows(const TypedColumn& typed) {
  const BytesColumn& column = typed.get<StrColumn>() ? typed.get<StrColumn>()->bytes : *typed.get<BytesColumn>();
  const auto terms = terms_of(column);
  std::vector<std::vector<std::string>> rows;
  for (const auto& ords : rows_of(column.term_ord_column)) {
    rows.emplace_back();
    for (uint64_t ord : ords) rows.back().push_back(terms.at(ord));
  }
  return rows;
}

TEST(ColumnarFile, EmptyWriterWritesTheFiftyTwoByteFile) {
  ColumnarWriter writer;
  const auto bytes = serialize(writer, 7);
  ASSERT_EQ(bytes.size(), 52u);
  // The directory (an empty table) is all that precedes the footer.
  EXPECT_EQ(common::load_u64_le(bytes.data() + 32), 32u);
  EXPECT_EQ(common::load_u32_le(bytes.data() + 40), 7u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
            (std::vector<uint8_t>{1, 0, 0, 0, 0x02, 0x71, 0x77, 0x42}));
  auto reader = open_reader(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->num_rows(), 7u);
  EXPECT_TRUE(reader->read_columns("anything")->empty());
}

TEST(ColumnarFile, FinalCardinality) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.register_column("empty", ColumnSpec::numerical(NumericalType::U64)));
  for (uint32_t row = 0; row < 9; ++row) ASSERT_TRUE(writer.record_numerical(row, "nine", NumericalValue::from_u64(row)));
  for (uint32_t row = 0; row < 10; ++row) ASSERT_TRUE(writer.record_numerical(row, "ten", NumericalValue::from_u64(row)));
  const auto reader = open_reader(serialize(writer, 10));
  const auto empty = open_only(*reader, "empty");
  EXPECT_EQ(empty.get<Column<uint64_t>>()->index.cardinality(), Cardinality::Optional);
  EXPECT_EQ(empty.get<Column<uint64_t>>()->num_rows(), 10u);
  EXPECT_EQ(empty.get<Column<uint64_t>>()->values->num_vals(), 0u);
  const auto nine = open_only(*reader, "nine");
  // Dynamic columns of small unsigned values are written I64.
  ASSERT_EQ(nine.column_type(), ColumnType::I64);
  EXPECT_EQ(nine.get<Column<int64_t>>()->index.cardinality(), Cardinality::Optional);
  EXPECT_FALSE(nine.get<Column<int64_t>>()->first(9));
  EXPECT_EQ(nine.get<Column<int64_t>>()->first(8), 8);
  EXPECT_EQ(open_only(*reader, "ten").get<Column<int64_t>>()->index.cardinality(), Cardinality::Full);

  ColumnarWriter no_rows;
  ASSERT_TRUE(no_rows.register_column("empty", ColumnSpec::of(ColumnKind::Bool)));
  const auto zero = open_reader(serialize(no_rows, 0));
  const auto column = open_only(*zero, "empty");
  EXPECT_EQ(column.get<Column<bool>>()->index.cardinality(), Cardinality::Full);
  EXPECT_EQ(column.get<Column<bool>>()->num_rows(), 0u);
}

TEST(ColumnarFile, NumericalTypeCoercion) {
  struct Case {
    std::vector<NumericalValue> values;
    ColumnType type;
  };
  const Case cases[] = {
      {{NumericalValue::from_u64(5), NumericalValue::from_i64(-3)}, ColumnType::I64},
      {{NumericalValue::from_u64(uint64_t{1} << 63), NumericalValue::from_u64(1)}, ColumnType::U64},
      {{NumericalValue::from_u64(1), NumericalValue::from_f64(0.5)}, ColumnType::F64},
      // 2^63 - 1 is an i64 and reads back exactly.
      {{NumericalValue::from_u64(kMaxU64FittingI64), NumericalValue::from_i64(-1)}, ColumnType::I64},
      {{NumericalValue::from_i64(-1), NumericalValue::from_u64(UINT64_MAX)}, ColumnType::F64},
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    uint32_t row = 0;
    for (const auto& v : c.values) ASSERT_TRUE(writer.record_numerical(row++, "n", v));
    const auto reader = open_reader(serialize(writer, row));
    const auto typed = open_only(*reader, "n");
    ASSERT_EQ(typed.column_type(), c.type);
    for (uint32_t r = 0; r < row; ++r) {
      const NumericalValue& v = c.values[r];
      switch (c.type) {
        case ColumnType::I64:
          EXPECT_EQ(typed.get<Column<int64_t>>()->first(r), v.as_i64());
          break;
        case ColumnType::U64:
          EXPECT_EQ(typed.get<Column<uint64_t>>()->first(r), v.as_u64());
          break;
        default:
          EXPECT_EQ(typed.get<Column<double>>()->first(r), v.to_f64());
          break;
      }
    }
  }
}

TEST(ColumnarFile, ColumnsAreOrderedByNameThenType) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_str(0, "a\x01" "b", "x"));
  ASSERT_TRUE(writer.record_str(0, "a", "x"));
  ASSERT_TRUE(writer.record_numerical(0, "a", NumericalValue::from_i64(-1)));
  const auto reader = open_reader(serialize(writer, 1));
  const auto a = reader->read_columns("a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].column_type(), ColumnType::I64);
  EXPECT_EQ((*a)[1].column_type(), ColumnType::Str);
  const auto path = reader->read_columns("a\x01" "b");
  ASSERT_EQ(path->size(), 1u);
  EXPECT_EQ((*a)[0].file_slice().start(), 0u);
  EXPECT_EQ((*a)[0].file_slice().end(), (*a)[1].file_slice().start());
  EXPECT_EQ((*a)[1].file_slice().end(), (*path)[0].file_slice().start());
}

TEST(ColumnarFile, TermsAreSortedAndOrdinalsRemapped) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_str(0, "s", "pear"));
  ASSERT_TRUE(writer.record_str(1, "s", "apple"));
  ASSERT_TRUE(writer.record_str(2, "s", "pear"));
  ASSERT_TRUE(writer.record_bytes(0, "b", std::vector<uint8_t>{0xFF, 0}));
  ASSERT_TRUE(writer.record_bytes(0, "b", std::vector<uint8_t>{0}));
  const auto reader = open_reader(serialize(writer, 3));
  const auto s = open_only(*reader, "s");
  ASSERT_TRUE(s.get<StrColumn>());
  EXPECT_EQ(terms_of(s.get<StrColumn>()->bytes), (std::vector<std::string>{"apple", "pear"}));
  EXPECT_EQ(rows_of(s.get<StrColumn>()->bytes.term_ord_column), (std::vector<std::vector<uint64_t>>{{1}, {0}, {1}}));
  const auto b = open_only(*reader, "b");
  ASSERT_EQ(b.column_type(), ColumnType::Bytes);
  EXPECT_EQ(text_rows(b), (std::vector<std::vector<std::string>>{{std::string("\xFF\0", 2), std::string(1, '\0')}, {}, {}}));
}

TEST(ColumnarFile, RowValuesAreSortedWhenAsked) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.register_column("facet", ColumnSpec::str(true)));
  for (const char* term : {"a", "b", "c", "d"}) ASSERT_TRUE(writer.record_str(0, "facet", term));
  for (const char* term : {"d", "b", "d"}) ASSERT_TRUE(writer.record_str(1, "facet", term));
  for (const char* term : {"d", "b"}) ASSERT_TRUE(writer.record_str(1, "plain", term));
  const auto reader = open_reader(serialize(writer, 2));
  const auto facet = open_only(*reader, "facet");
  EXPECT_EQ(rows_of(facet.get<StrColumn>()->bytes.term_ord_column),
            (std::vector<std::vector<uint64_t>>{{0, 1, 2, 3}, {1, 3, 3}}));
  const auto plain = open_only(*reader, "plain");
  EXPECT_EQ(rows_of(plain.get<StrColumn>()->bytes.term_ord_column), (std::vector<std::vector<uint64_t>>{{}, {1, 0}}));
}

TEST(ColumnarFile, RowRemapping) {
  ColumnarWriter writer;
  for (uint32_t row = 0; row < 3; ++row) ASSERT_TRUE(writer.record_numerical(row, "n", NumericalValue::from_u64(10 + row)));
  ASSERT_TRUE(writer.record_numerical(0, "m", NumericalValue::from_u64(1)));
  ASSERT_TRUE(writer.record_numerical(0, "m", NumericalValue::from_u64(2)));
  ASSERT_TRUE(writer.record_numerical(1, "m", NumericalValue::from_u64(3)));
  ASSERT_TRUE(writer.record_bool(1, "b", true));
  const std::vector<uint32_t> old_to_new = {2, 0, 1};
  const auto reader = open_reader(serialize(writer, 3, old_to_new));
  EXPECT_EQ(rows_of(*open_only(*reader, "n").get<Column<int64_t>>()),
            (std::vector<std::vector<int64_t>>{{11}, {12}, {10}}));
  EXPECT_EQ(rows_of(*open_only(*reader, "m").get<Column<int64_t>>()),
            (std::vector<std::vector<int64_t>>{{3}, {}, {1, 2}}));
  EXPECT_EQ(rows_of(*open_only(*reader, "b").get<Column<bool>>()),
            (std::vector<std::vector<bool>>{{true}, {}, {}}));
}

TEST(ColumnarFile, RowsOutsideTheMappingOrTheRowCountAreErrors) {
  {
    ColumnarWriter writer;
    ASSERT_TRUE(writer.record_numerical(3, "n", NumericalValue::from_u64(1)));
    common::VecSink sink;
    const std::vector<uint32_t> short_mapping = {0, 1};
    auto written = writer.serialize(4, short_mapping, sink);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), common::IoErrorKind::InvalidInput);
  }
  {
    ColumnarWriter writer;
    ASSERT_TRUE(writer.record_numerical(3, "n", NumericalValue::from_u64(1)));
    common::VecSink sink;
    EXPECT_FALSE(writer.serialize(3, std::nullopt, sink));
  }
  {
    ColumnarWriter writer;
    ASSERT_TRUE(writer.record_numerical(0, "n", NumericalValue::from_u64(1)));
    ASSERT_TRUE(writer.record_numerical(1, "n", NumericalValue::from_u64(2)));
    common::VecSink sink;
    const std::vector<uint32_t> not_one_to_one = {1, 1};
    auto written = writer.serialize(2, not_one_to_one, sink);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "two rows are mapped to row 1");
  }
}

TEST(ColumnarFile, DatesBoolsAndIpAddresses) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_datetime(0, "d", common::DateTime{-5}));
  ASSERT_TRUE(writer.record_datetime(2, "d", common::DateTime{1'000}));
  ASSERT_TRUE(writer.record_bool(1, "o", false));
  Ipv6Address low{};
  low[15] = 1;
  Ipv6Address high{};
  high[0] = 0x20;
  ASSERT_TRUE(writer.record_ip_addr(0, "ip", high));
  ASSERT_TRUE(writer.record_ip_addr(0, "ip", low));
  ASSERT_TRUE(writer.record_ip_addr(2, "ip", high));
  const auto reader = open_reader(serialize(writer, 3));
  EXPECT_EQ(rows_of(*open_only(*reader, "d").get<Column<common::DateTime>>()),
            (std::vector<std::vector<common::DateTime>>{{common::DateTime{-5}}, {}, {common::DateTime{1'000}}}));
  EXPECT_EQ(rows_of(*open_only(*reader, "o").get<Column<bool>>()), (std::vector<std::vector<bool>>{{}, {false}, {}}));
  EXPECT_EQ(rows_of(*open_only(*reader, "ip").get<Column<Ipv6Address>>()),
            (std::vector<std::vector<Ipv6Address>>{{high, low}, {}, {high}}));
  // As u64 the addresses are their compact codes, in address order.
  auto handles = reader->read_columns("ip");
  auto codes = handles->at(0).open_u64();
  ASSERT_TRUE(codes);
  EXPECT_EQ(rows_of(*codes), (std::vector<std::vector<uint64_t>>{{2, 1}, {}, {2}}));
}

TEST(ColumnarFile, TypedAndStoredViewsOfSignedValues) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_numerical(0, "n", NumericalValue::from_i64(-1)));
  const auto reader = open_reader(serialize(writer, 1));
  auto handles = reader->read_columns("n");
  EXPECT_EQ(handles->at(0).open()->get<Column<int64_t>>()->first(0), -1);
  EXPECT_EQ(handles->at(0).open_u64()->first(0), 0x7FFF'FFFF'FFFF'FFFFULL);
}

TEST(ColumnarFile, FirstOrDefaultView) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.register_column("opt", ColumnSpec::numerical(NumericalType::U64)));
  ASSERT_TRUE(writer.register_column("multi", ColumnSpec::numerical(NumericalType::U64)));
  ASSERT_TRUE(writer.record_numerical(1, "opt", NumericalValue::from_u64(7)));
  ASSERT_TRUE(writer.record_numerical(0, "multi", NumericalValue::from_u64(5)));
  ASSERT_TRUE(writer.record_numerical(0, "multi", NumericalValue::from_u64(3)));
  ASSERT_TRUE(writer.record_numerical(2, "multi", NumericalValue::from_u64(9)));
  const auto reader = open_reader(serialize(writer, 3));
  auto opt = reader->read_columns("opt")->at(0).open_u64();
  const auto view = std::make_shared<ColumnFirstOrDefault>(*opt, 0);
  EXPECT_EQ(view->num_vals(), 3u);
  EXPECT_EQ(view->get_val(0), 0u);
  EXPECT_EQ(view->get_val(1), 7u);
  EXPECT_EQ(view->min_value(), 7u);
  std::vector<uint32_t> rows;
  view->positions_in_value_range(0, 0, 0, 10, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2}));

  auto multi = reader->read_columns("multi")->at(0).open_u64();
  const auto multi_view = std::make_shared<ColumnFirstOrDefault>(*multi, 42);
  std::vector<uint64_t> out(3);
  const std::vector<uint32_t> all = {0, 1, 2};
  multi_view->get_vals(all, out);
  EXPECT_EQ(out, (std::vector<uint64_t>{5, 42, 9}));
  rows.clear();
  multi_view->positions_in_value_range(5, 9, 1, 3, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{2}));
  auto it = multi_view->iter();
  EXPECT_EQ(it.len(), 3u);
  EXPECT_EQ(it.nth(1), 42u);
}

// A columnar file whose directory holds the given keys, each with an empty range.
std::vector<uint8_t> file_with_keys(const std::vector<std::vector<uint8_t>>& keys) {
  common::VecSink directory;
  sstable::RangeSSTableWriter table(directory);
  for (const auto& key : keys) EXPECT_TRUE(table.insert(key, sstable::ByteRange{0, 0}));
  EXPECT_TRUE(table.finish());
  std::vector<uint8_t> file = directory.take();
  const auto footer = encode_columnar_footer(ColumnarFooter{file.size(), 1});
  file.insert(file.end(), footer.begin(), footer.end());
  return file;
}

TEST(ColumnarFile, DirectoryKeyErrors) {
  const auto reader = open_reader(file_with_keys({{'a', 0, 9}}));
  auto handles = reader->read_columns("a");
  ASSERT_FALSE(handles);
  EXPECT_EQ(handles.error().kind(), common::IoErrorKind::InvalidData);
  EXPECT_EQ(handles.error().message(), "Unknown column code `9`");
  // Names are looked up as given: no 0 byte replacement.
  const auto zero = open_reader(file_with_keys({{'a', '0', 'b', 0, 1}}));
  EXPECT_EQ(zero->read_columns(std::string("a\0b", 3))->size(), 0u);
  EXPECT_EQ(zero->read_columns("a0b")->size(), 1u);
}

TEST(ColumnarFile, OpeningDamagedFilesGivesErrors) {
  // Shorter than a footer.
  for (size_t n : {0, 1, 19}) {
    auto reader = ColumnarReader::open(FileSlice::from_bytes(OwnedBytes::copy_of(std::vector<uint8_t>(n, 0))));
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), common::IoErrorKind::InvalidData);
  }
  // A directory longer than the file.
  const auto footer = encode_columnar_footer(ColumnarFooter{1, 0});
  EXPECT_FALSE(ColumnarReader::open(FileSlice::from_bytes(OwnedBytes::copy_of(std::span<const uint8_t>(footer)))));
  // Column bytes too short for their lengths, and an empty values area.
  const std::vector<std::vector<uint8_t>> columns = {{}, {1, 0, 0}, {0, 9, 0, 0, 0}, {0, 1, 0, 0, 0}};
  for (const auto& column : columns) EXPECT_FALSE(open_u64_column(OwnedBytes::copy_of(column)));
  auto empty_values = open_u64_column(OwnedBytes::copy_of(std::vector<uint8_t>{0, 1, 0, 0, 0}));
  ASSERT_FALSE(empty_values);
  EXPECT_EQ(empty_values.error().message(), "Failed to read codec type");
}

// Opens every column of a file and reads every value; fails on any error.
bool read_everything(std::span<const uint8_t> bytes, const std::vector<std::string>& names) {
  auto reader = ColumnarReader::open(FileSlice::from_bytes(OwnedBytes::copy_of(bytes)));
  if (!reader) return false;
  bool ok = true;
  for (const auto& name : names) {
    auto handles = (*reader)->read_columns(name);
    if (!handles) {
      ok = false;
      continue;
    }
    for (const auto& handle : *handles) {
      auto u64 = handle.open_u64();
      if (u64) {
        for (uint32_t row = 0; row < u64->num_rows(); ++row) {
          std::vector<uint64_t> values;
          u64->values_for_row(row, values);
        }
      } else {
        ok = false;
      }
      auto typed = handle.open();
      if (!typed) {
        ok = false;
      } else if (const auto* str = typed->get<StrColumn>()) {
        auto stream = str->bytes.dictionary.range().into_stream();
        while (stream) {
          auto more = stream->advance();
          if (!more || !*more) break;
        }
      } else if (const auto* ip = typed->get<Column<Ipv6Address>>()) {
        for (uint32_t row = 0; row < ip->num_rows(); ++row) {
          std::vector<Ipv6Address> values;
          ip->values_for_row(row, values);
        }
      }
    }
  }
  return ok;
}

TEST(ColumnarFile, CorruptionSweepNeverReadsOutOfBounds) {
  ColumnarWriter writer;
  std::mt19937 rng(7);
  for (uint32_t row = 0; row < 40; ++row) {
    if (row % 3 != 0) {
      ASSERT_TRUE(writer.record_numerical(row, "n", NumericalValue::from_i64(int64_t(rng() % 100) - 50)));
    }
    if (row % 2 == 0) {
      ASSERT_TRUE(writer.record_str(row, "s", std::to_string(rng() % 7)));
      ASSERT_TRUE(writer.record_str(row, "s", std::to_string(rng() % 7)));
    }
    Ipv6Address ip{};
    ip[15] = static_cast<uint8_t>(rng());
    if (row % 5 == 0) {
      ASSERT_TRUE(writer.record_ip_addr(row, "ip", ip));
    }
    ASSERT_TRUE(writer.record_bool(row, "o", row % 4 == 0));
  }
  const auto bytes = serialize(writer, 40);
  const std::vector<std::string> names = {"n", "s", "ip", "o"};
  ASSERT_TRUE(read_everything(bytes, names));
  // Every truncation, and every byte flipped to a few values.
  for (size_t n = 0; n < bytes.size(); ++n) read_everything(std::span(bytes).first(n), names);
  for (size_t pos = 0; pos < bytes.size(); ++pos) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto damaged = bytes;
      damaged[pos] ^= flip;
      read_everything(damaged, names);
    }
  }
}

}  // namespace
}  // namespace sarnix::columnar
