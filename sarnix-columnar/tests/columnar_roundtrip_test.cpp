/*
 * Round-trip tests for columnar files. Data recorded in a ColumnarWriter is serialized, reopened
 * with ColumnarReader::open, looked up by name with read_columns, opened as typed columns or u64
 * views, and compared row by row. Other tests build files by hand from a directory sstable, column
 * bytes and encode_columnar_footer. These check that malformed directory keys, columns that
 * disagree with their file, and damaged bytes give errors instead of opening. The final sweep
 * reads every truncation and many single-byte flips of a written file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"
#include "sarnix-sstable/sstable_writer.h"

namespace sarnix::columnar {
namespace {

using common::FileSlice;
using common::OwnedBytes;

// Writes the whole file into memory. The row count and the optional old-to-new row mapping go
// straight to ColumnarWriter::serialize. On failure the error text is printed, and whatever the
// sink holds is still returned.
std::vector<uint8_t> serialize(ColumnarWriter& writer, uint32_t num_rows,
                               std::optional<std::span<const uint32_t>> old_to_new = std::nullopt) {
  common::VecSink sink;
  auto written = writer.serialize(num_rows, old_to_new, sink);
  EXPECT_TRUE(written) << (written ? "" : written.error().display());
  return sink.take();
}

// Returns nullptr when the file does not open, after reporting the error, so callers can ASSERT on
// the pointer.
std::shared_ptr<const ColumnarReader> open_reader(const std::vector<uint8_t>& bytes) {
  auto reader = ColumnarReader::open(FileSlice::from_bytes(OwnedBytes::copy_of(bytes)));
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().display());
  return reader ? *reader : nullptr;
}

// Expects exactly one column of that name, of any type, and opens it as a typed column.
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
  // One vector per row, left empty where the row holds no values.
  std::vector<std::vector<T>> rows(column.num_rows());
  for (uint32_t row = 0; row < column.num_rows(); ++row) column.values_for_row(row, rows[row]);
  return rows;
}

// The terms of a dictionary column, by ordinal.
std::vector<std::string> terms_of(const BytesColumn& column) {
  std::vector<std::string> terms;
  // Walks the whole dictionary range. The loop ends when advance yields false, and an error from
  // advance is reported and also stops it.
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
  // A Str column wraps a BytesColumn, so both kinds are read through the same dictionary and
  // ordinal column.
  const BytesColumn& column = typed.get<StrColumn>() ? typed.get<StrColumn>()->bytes : *typed.get<BytesColumn>();
  const auto terms = terms_of(column);
  std::vector<std::vector<std::string>> rows;
  for (const auto& ords : rows_of(column.term_ord_column)) {
    rows.emplace_back();
    // terms.at throws on an ordinal the dictionary lacks, which fails the test instead of reading
    // past the terms.
    for (uint64_t ord : ords) rows.back().push_back(terms.at(ord));
  }
  return rows;
}

TEST(ColumnarFile, EmptyWriterWritesTheFiftyTwoByteFile) {
  ColumnarWriter writer;
  const auto bytes = serialize(writer, 7);
  // With no columns the file is a 32-byte empty directory plus a 20-byte footer. The footer holds
  // the directory length at byte 32, the row count at byte 40, then 8 fixed trailing bytes.
  ASSERT_EQ(bytes.size(), 52u);
  // The directory (an empty table) is all that precedes the footer.
  EXPECT_EQ(common::load_u64_le(bytes.data() + 32), 32u);
  EXPECT_EQ(common::load_u32_le(bytes.data() + 40), 7u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
            (std::vector<uint8_t>{1, 0, 0, 0, 0x02, 0x71, 0x77, 0x42}));
  auto reader = open_reader(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->num_rows(), 7u);
  // Looking up an absent name yields an empty list, not an error.
  EXPECT_TRUE(reader->read_columns("anything")->empty());
}

TEST(ColumnarFile, FinalCardinality) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.register_column("empty", ColumnSpec::numerical(NumericalType::U64)));
  for (uint32_t row = 0; row < 9; ++row) ASSERT_TRUE(writer.record_numerical(row, "nine", NumericalValue::from_u64(row)));
  for (uint32_t row = 0; row < 10; ++row) ASSERT_TRUE(writer.record_numerical(row, "ten", NumericalValue::from_u64(row)));
  const auto reader = open_reader(serialize(writer, 10));
  const auto empty = open_only(*reader, "empty");
  // A registered column with no values covers all 10 rows as Optional with zero values.
  EXPECT_EQ(empty.get<Column<uint64_t>>()->index.cardinality(), Cardinality::Optional);
  EXPECT_EQ(empty.get<Column<uint64_t>>()->num_rows(), 10u);
  EXPECT_EQ(empty.get<Column<uint64_t>>()->values->num_vals(), 0u);
  const auto nine = open_only(*reader, "nine");
  // Dynamic columns of small unsigned values are written I64.
  ASSERT_EQ(nine.column_type(), ColumnType::I64);
  EXPECT_EQ(nine.get<Column<int64_t>>()->index.cardinality(), Cardinality::Optional);
  // Nine values over ten rows leave row 9 absent, so first(9) is empty.
  EXPECT_FALSE(nine.get<Column<int64_t>>()->first(9));
  EXPECT_EQ(nine.get<Column<int64_t>>()->first(8), 8);
  EXPECT_EQ(open_only(*reader, "ten").get<Column<int64_t>>()->index.cardinality(), Cardinality::Full);

  ColumnarWriter no_rows;
  ASSERT_TRUE(no_rows.register_column("empty", ColumnSpec::of(ColumnKind::Bool)));
  // With zero rows no row can be missing, so even an empty column is Full.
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
      // 2^63 - 1 does not count as an i64: with -1, the column is F64.
      {{NumericalValue::from_u64(kMaxU64FittingI64), NumericalValue::from_i64(-1)}, ColumnType::F64},
      {{NumericalValue::from_u64(kMaxU64FittingI64), NumericalValue::from_u64(0)}, ColumnType::U64},
      {{NumericalValue::from_u64(kMaxU64FittingI64 - 1), NumericalValue::from_i64(-1)}, ColumnType::I64},
      {{NumericalValue::from_i64(-1), NumericalValue::from_u64(UINT64_MAX)}, ColumnType::F64},
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    uint32_t row = 0;
    for (const auto& v : c.values) ASSERT_TRUE(writer.record_numerical(row++, "n", v));
    const auto reader = open_reader(serialize(writer, row));
    const auto typed = open_only(*reader, "n");
    ASSERT_EQ(typed.column_type(), c.type);
    // Each value was recorded on its own row, so row r must read back c.values[r] in the column's
    // type. For F64 the source value is compared through to_f64.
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
  // The name "a" has an I64 and a Str column, and I64 comes first. "a\x01b" sorts after every "a"
  // key because those keys continue with a 0 byte.
  const auto a = reader->read_columns("a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].column_type(), ColumnType::I64);
  EXPECT_EQ((*a)[1].column_type(), ColumnType::Str);
  const auto path = reader->read_columns("a\x01" "b");
  ASSERT_EQ(path->size(), 1u);
  // Column bytes are laid out back to back in key order, starting at offset 0.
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
  // Terms are sorted when the file is written: apple becomes ordinal 0 and pear 1, so rows 0 and 2
  // read 1.
  EXPECT_EQ(rows_of(s.get<StrColumn>()->bytes.term_ord_column), (std::vector<std::vector<uint64_t>>{{1}, {0}, {1}}));
  const auto b = open_only(*reader, "b");
  ASSERT_EQ(b.column_type(), ColumnType::Bytes);
  // Without ordering, row 0 keeps its recorded order, FF 00 before 00, even though 00 sorts first.
  // Rows 1 and 2 have no values and read empty.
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
  // "facet" was registered to order row values, so row 1's d, b, d reads as ordinals 1, 3, 3 with
  // the duplicate kept. "plain" keeps its recorded d, b as 1, 0, since its dictionary is b, d.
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
  // Old row i moves to new row old_to_new[i]. Old row 0 (value 10) lands in row 2, old 1 (11) in
  // row 0, and old 2 (12) in row 1. Multivalued rows move whole, so m's old row 0 values 1 and 2
  // land in new row 2.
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
    // The mapping covers only rows 0 and 1, but row 3 holds a value.
    auto written = writer.serialize(4, short_mapping, sink);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), common::IoErrorKind::InvalidInput);
  }
  {
    ColumnarWriter writer;
    ASSERT_TRUE(writer.record_numerical(3, "n", NumericalValue::from_u64(1)));
    common::VecSink sink;
    // Row 3 lies outside a 3-row file, so serialization fails even without a mapping.
    EXPECT_FALSE(writer.serialize(3, std::nullopt, sink));
  }
  {
    ColumnarWriter writer;
    ASSERT_TRUE(writer.record_numerical(0, "n", NumericalValue::from_u64(1)));
    ASSERT_TRUE(writer.record_numerical(1, "n", NumericalValue::from_u64(2)));
    common::VecSink sink;
    const std::vector<uint32_t> not_one_to_one = {1, 1};
    // Both old rows map to new row 1, which the message names.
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
  // IP values within a row keep their recorded order, high then low.
  EXPECT_EQ(rows_of(*open_only(*reader, "ip").get<Column<Ipv6Address>>()),
            (std::vector<std::vector<Ipv6Address>>{{high, low}, {}, {high}}));
  // As u64 the addresses are their compact codes, in address order.
  auto handles = reader->read_columns("ip");
  auto codes = handles->at(0).open_u64();
  ASSERT_TRUE(codes);
  // open_u64 reads compact codes: low is 1 and high is 2, so the codes follow address order.
  EXPECT_EQ(rows_of(*codes), (std::vector<std::vector<uint64_t>>{{2, 1}, {}, {2}}));
}

TEST(ColumnarFile, TypedAndStoredViewsOfSignedValues) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_numerical(0, "n", NumericalValue::from_i64(-1)));
  const auto reader = open_reader(serialize(writer, 1));
  auto handles = reader->read_columns("n");
  EXPECT_EQ(handles->at(0).open()->get<Column<int64_t>>()->first(0), -1);
  // The stored u64 of -1 is its two's-complement bits with the top bit flipped, 0x7FFF...FFFF,
  // which keeps signed order as unsigned order.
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
  // Missing rows read as the default 0. Rows 0 and 2 of "opt" are missing.
  const auto view = std::make_shared<ColumnFirstOrDefault>(*opt, 0);
  EXPECT_EQ(view->num_vals(), 3u);
  EXPECT_EQ(view->get_val(0), 0u);
  EXPECT_EQ(view->get_val(1), 7u);
  // min_value reports 7, even though get_val shows the default 0 for missing rows.
  EXPECT_EQ(view->min_value(), 7u);
  std::vector<uint32_t> rows;
  // Values in [0, 0] among rows 0 to 10 match only the defaulted rows 0 and 2.
  view->positions_in_value_range(0, 0, 0, 10, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2}));

  auto multi = reader->read_columns("multi")->at(0).open_u64();
  const auto multi_view = std::make_shared<ColumnFirstOrDefault>(*multi, 42);
  std::vector<uint64_t> out(3);
  const std::vector<uint32_t> all = {0, 1, 2};
  multi_view->get_vals(all, out);
  // Multivalued row 0 yields its first recorded value 5, not the smaller 3. Row 1 has no value and
  // yields the default 42.
  EXPECT_EQ(out, (std::vector<uint64_t>{5, 42, 9}));
  rows.clear();
  // Among rows 1 and 2, only row 2's 9 falls in [5, 9]. Row 1's default 42 does not.
  multi_view->positions_in_value_range(5, 9, 1, 3, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{2}));
  auto it = multi_view->iter();
  EXPECT_EQ(it.len(), 3u);
  EXPECT_EQ(it.nth(1), 42u);
}

// A columnar file whose directory holds the given keys, each with an empty range.
std::vector<uint8_t> file_with_keys(const std::vector<std::vector<uint8_t>>& keys) {
  // Every range is empty and no column bytes exist, so the file is just the directory plus a
  // footer.
  common::VecSink directory;
  sstable::RangeSSTableWriter table(directory);
  for (const auto& key : keys) EXPECT_TRUE(table.insert(key, sstable::ByteRange{0, 0}));
  EXPECT_TRUE(table.finish());
  std::vector<uint8_t> file = directory.take();
  // The footer records the directory's length and a row count of 1.
  const auto footer = encode_columnar_footer(ColumnarFooter{file.size(), 1});
  file.insert(file.end(), footer.begin(), footer.end());
  return file;
}

TEST(ColumnarFile, DirectoryKeyErrors) {
  // A key within the name's range that is not the name, a 0 byte and a code:
  // the name a, 0, b (which writers store as a0b) must not answer for a.
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{'a', 0, 9}, "Unknown column code `9`"},
      {{'a', 0, 'b', 0, 1}, "Column name holds a 0 byte"},
      {{'a', 0, 'b', 1}, "Column key lacks the 0 byte before its type code"},
  };
  for (const auto& [key, message] : cases) {
    const auto reader = open_reader(file_with_keys({key}));
    auto handles = reader->read_columns("a");
    ASSERT_FALSE(handles) << message;
    EXPECT_EQ(handles.error().kind(), common::IoErrorKind::InvalidData);
    EXPECT_EQ(handles.error().message(), message);
  }
  // Names are looked up as given: no 0 byte replacement.
  const auto zero = open_reader(file_with_keys({{'a', '0', 'b', 0, 1}}));
  EXPECT_EQ(zero->read_columns(std::string("a\0b", 3))->size(), 0u);
  EXPECT_EQ(zero->read_columns("a0b")->size(), 1u);
}

// A file of `num_rows` rows holding one U64 column "c": its index bytes, a
// block of values and the index length.
std::vector<uint8_t> file_of_column(std::vector<uint8_t> column, uint32_t num_rows) {
  common::VecSink directory;
  sstable::RangeSSTableWriter table(directory);
  // The one key is the name c, the 0 byte, then a type code. Its range spans all the column bytes,
  // which precede the directory.
  EXPECT_TRUE(table.insert(std::vector<uint8_t>{'c', 0, 1}, sstable::ByteRange{0, column.size()}));
  EXPECT_TRUE(table.finish());
  const std::vector<uint8_t> dir = directory.take();
  column.insert(column.end(), dir.begin(), dir.end());
  // The footer gives the directory length, so the reader finds the directory just before the
  // footer and the column bytes before that.
  const auto footer = encode_columnar_footer(ColumnarFooter{dir.size(), num_rows});
  column.insert(column.end(), footer.begin(), footer.end());
  return column;
}

std::vector<uint8_t> u64_column(std::vector<uint8_t> index, const std::vector<uint64_t>& values) {
  const auto index_len = static_cast<uint32_t>(index.size());
  common::VecSink sink;
  EXPECT_TRUE(serialize_u64_based_column_values(std::span<const uint64_t>(values), kValueCodecs, sink));
  index.insert(index.end(), sink.bytes().begin(), sink.bytes().end());
  const auto len = common::u32_le_bytes(index_len);
  // The index length goes last, as a little-endian u32, so a reader can split index from values by
  // working from the end.
  index.insert(index.end(), len.begin(), len.end());
  return index;
}

std::vector<uint8_t> optional_index(uint32_t num_rows, const std::vector<uint32_t>& rows) {
  common::VecSink sink;
  const U32SpanValueSource source(rows);
  // The listed rows are the present ones out of num_rows.
  EXPECT_TRUE(serialize_column_index(ColumnIndexSource::optional(num_rows, source), sink));
  return sink.take();
}

std::vector<uint8_t> multivalued_index(const std::vector<uint32_t>& starts) {
  common::VecSink sink;
  const U32SpanValueSource source(starts);
  EXPECT_TRUE(serialize_column_index(ColumnIndexSource::multivalued(source), sink));
  return sink.take();
}

// Start offsets that all read 0 (bit-packed, width 0), `count` of them: a
// handful of bytes, whatever the count.
std::vector<uint8_t> zero_start_offsets(uint64_t count) {
  std::vector<uint8_t> index = {0x02, 0x00, 0x80, 0x81, 0x80};
  // The count is appended as a VInt after the fixed prefix.
  common::VInt::serialize_into_vec(count, index);
  return index;
}

// The first byte of the first column of a written file is its cardinality.
std::vector<uint8_t> with_byte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// Columns whose rows are not the file's, or whose index does not own exactly
// their values: rows past the file would be answered as documents, and
// values past the column read. Each is refused when the column is opened,
// before any walk over a count it states.
TEST(ColumnarFile, ColumnsThatDisagreeWithTheirFileAreRefused) {
  // 200 rows holding 255 values, the first row 56 of them.
  ColumnarWriter multi;
  for (uint32_t row = 0; row < 200; ++row) {
    // Row 0 gets 56 values and rows 1 to 199 one each: 56 + 199 = 255 values.
    for (uint32_t k = 0; k < (row == 0 ? 56u : 1u); ++k) {
      ASSERT_TRUE(multi.record_numerical(row, "c", NumericalValue::from_u64(row + k)));
    }
  }
  const auto multivalued = serialize(multi, 200);
  ASSERT_EQ(multivalued[0], static_cast<uint8_t>(Cardinality::Multivalued));
  // An optional IP column of 140 rows; its index begins 01 8C 01 (VInt 140),
  // then the sparse row offsets.
  ColumnarWriter ips;
  for (uint32_t row = 0; row < 140; row += 7) ASSERT_TRUE(ips.record_ip_addr(row, "c", Ipv6Address{1}));
  const auto ip_file = serialize(ips, 140);
  ASSERT_EQ(ip_file[0], static_cast<uint8_t>(Cardinality::Optional));
  // Stepping by 7 over 140 rows gives 20 rows, 0 to 133. Offsets start after the 3-byte header at
  // two bytes each, so the 20th sits at 3 + 38 = 41.
  const size_t last_offset = 3 + 2 * 19;  // the 20th row, 133
  ASSERT_EQ(ip_file[last_offset], 133);
  ColumnarWriter full_ips;
  for (uint32_t row = 0; row < 3; ++row) ASSERT_TRUE(full_ips.record_ip_addr(row, "c", Ipv6Address{1}));
  const auto full_ip_file = serialize(full_ips, 3);
  // Byte 0 is the cardinality and byte 1 the value count that the address case later raises to 4.
  ASSERT_EQ(full_ip_file[1], 0x83);  // Full, then VInt 3 values

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  };
  // Worked counts: making the multivalued column Full makes it claim one row per value, 255.
  // Setting the byte after offset 41 to 0x20 turns 133 (0x85) into 0x2085 = 8325. 1000001 start
  // offsets describe 1000000 rows, and 0xFFFFFF01 offsets describe 4294967040.
  const std::vector<Case> cases = {
      {"multivalued made full", with_byte(multivalued, 0, 0), "Column of 255 rows in a columnar file of 200 rows"},
      {"full column of more values than rows", file_of_column(u64_column({0x00}, {1, 2, 3, 4, 5}), 4),
       "Column of 5 rows in a columnar file of 4 rows"},
      {"optional index over other rows", file_of_column(u64_column(optional_index(10, {1}), {7}), 8),
       "Column of 10 rows in a columnar file of 8 rows"},
      {"optional index of fewer rows than values", file_of_column(u64_column(optional_index(8, {1, 3}), {7, 8, 9}), 8),
       "Column index holds 2 present rows for 3 values"},
      {"sparse row past the file", with_byte(ip_file, last_offset + 1, 0x20),
       "Optional column index block 0 holds row offset 8325 past its 140 rows"},
      {"address counts that differ", with_byte(full_ip_file, 1, 0x84), "Address column states 4 values, its compact space 3"},
      {"a million start offsets", file_of_column(u64_column(zero_start_offsets(1'000'001), {}), 3),
       "Column of 1000000 rows in a columnar file of 3 rows"},
      {"start offsets short of the values", file_of_column(u64_column(multivalued_index({0, 1, 2}), {5, 6, 7}), 2),
       "Column start offsets do not ascend from 0 to the column's 3 values"},
      {"start offsets not from 0", file_of_column(u64_column(multivalued_index({1, 2, 3}), {5, 6, 7}), 2),
       "Column start offsets do not ascend from 0 to the column's 3 values"},
      {"start offsets that fall", file_of_column(u64_column(multivalued_index({0, 3, 2, 3}), {5, 6, 7}), 3),
       "Column start offsets do not ascend from 0 to the column's 3 values"},
      {"start offsets near 2^32", file_of_column(u64_column(zero_start_offsets(0xFFFF'FF01), {}), 3),
       "Column of 4294967040 rows in a columnar file of 3 rows"},
  };
  for (const Case& c : cases) {
    const auto reader = open_reader(c.file);
    ASSERT_TRUE(reader) << c.name;
    auto handles = reader->read_columns("c");
    ASSERT_TRUE(handles) << c.name;
    ASSERT_EQ(handles->size(), 1u) << c.name;
    auto typed = handles->at(0).open();
    auto u64 = handles->at(0).open_u64();
    // Both ways of opening must refuse each case. If either one opens, the case is recorded as a
    // failure and the remaining cases still run.
    if (typed || u64) {
      ADD_FAILURE() << c.name << ": opened";
      continue;
    }
    EXPECT_EQ(typed.error().kind(), common::IoErrorKind::InvalidData) << c.name;
    EXPECT_EQ(typed.error().message(), c.message) << c.name;
    // The typed and u64 paths must report the same message.
    EXPECT_EQ(u64.error().message(), c.message) << c.name;
  }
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
  for (const auto& column : columns) EXPECT_FALSE(open_u64_column(OwnedBytes::copy_of(column), 0));
  auto empty_values = open_u64_column(OwnedBytes::copy_of(std::vector<uint8_t>{0, 1, 0, 0, 0}), 0);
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
      // Every row is read through the u64 view. Str and IP columns are read again through the
      // typed view, where the dictionary walk stops at the end or at its first error.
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
  // A fixed seed keeps the data, and so every damaged variant, the same on each run.
  std::mt19937 rng(7);
  // The columns differ in density: n skips every third row, s puts two terms on even rows, ip
  // fills every fifth row, and o fills every row.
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
  // The intact file must read fully before any damage is tried.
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
