/*
 * Tests ColumnarWriter's in-memory recording: how single column operations encode to bytes, and
 * how the record_* and register_column calls fill each column's operation log, cardinality,
 * numerical type flags and term ids. Columns are keyed by kind and name, so ops_of looks one up
 * with find_column and reads its operation bytes back with read_ops. A row's first value emits one
 * new-row operation, and that row's values follow it. Refused calls leave the column unchanged and
 * the writer usable. The last test ties memory_usage to the map slots and arena pages actually
 * held.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix-columnar/column_operation.h"
#include "sarnix-columnar/columnar_writer.h"

namespace sarnix::columnar {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads one column's operation log as bytes. A missing column is reported as a failure naming it,
// and the helper then returns an empty vector so the caller still has something to compare.
Bytes ops_of(const ColumnarWriter& writer, ColumnKind kind, std::string_view name) {
  auto record = writer.find_column(kind, name);
  EXPECT_TRUE(record) << name;
  Bytes out;
  if (record) writer.read_ops(*record, out);
  return out;
}

// Each value op is a leading byte plus a payload, and the cases show the leading byte grows with
// the payload length. For example, u64 300 is 0x012C and takes two little-endian bytes after its
// type byte. Signed 1 and -1 become 2 and 1 before encoding. Floats and extreme integers need all
// eight bytes.
TEST(ColumnOperationEncoding, ValuesUseTheFewestBytes) {
  struct Case {
    NumericalValue value;
    Bytes expected;
  };
  const Case cases[] = {
      {NumericalValue::from_u64(0), {0x41, 0x01}},
      {NumericalValue::from_i64(0), {0x41, 0x00}},
      {NumericalValue::from_i64(-1), {0x42, 0x00, 0x01}},
      {NumericalValue::from_i64(1), {0x42, 0x00, 0x02}},
      {NumericalValue::from_u64(300), {0x43, 0x01, 0x2C, 0x01}},
      {NumericalValue::from_f64(1.0), {0x49, 0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {NumericalValue::from_u64(UINT64_MAX), {0x49, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {NumericalValue::from_i64(INT64_MIN), {0x49, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Bytes out;
    ColumnOperation<NumericalValue>::of_value(c.value).serialize(out);
    EXPECT_EQ(out, c.expected);
    // deserialize advances the cursor span. After one op the span must be empty, and a second
    // deserialize on the empty span must fail rather than read past the end.
    std::span<const uint8_t> cursor = out;
    auto back = ColumnOperation<NumericalValue>::deserialize(cursor);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, ColumnOperationKind::Value);
    EXPECT_EQ(back->value, c.value);
    EXPECT_TRUE(cursor.empty());
    EXPECT_FALSE(ColumnOperation<NumericalValue>::deserialize(cursor));
  }
}

TEST(ColumnOperationEncoding, RowsBoolsIpsAndTermIds) {
  struct RowCase {
    uint32_t row;
    Bytes expected;
  };
  // Row numbers take the fewest little-endian bytes, after a count byte. Row 0 is the lone count
  // byte 0, 255 needs one byte, 256 needs two and 2^24 needs four.
  for (const RowCase& c : {RowCase{0, {0x00}}, RowCase{255, {0x01, 0xFF}}, RowCase{256, {0x02, 0x00, 0x01}},
                           RowCase{16'777'216, {0x04, 0, 0, 0, 1}}}) {
    Bytes out;
    ColumnOperation<bool>::new_row(c.row).serialize(out);
    EXPECT_EQ(out, c.expected);
    std::span<const uint8_t> cursor = out;
    auto back = ColumnOperation<bool>::deserialize(cursor);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, ColumnOperationKind::NewRow);
    EXPECT_EQ(back->row, c.row);
  }
  Bytes out;
  // Bools are one-byte values, 1 and 0, after the same leading byte as a one-byte number.
  ColumnOperation<bool>::of_value(true).serialize(out);
  ColumnOperation<bool>::of_value(false).serialize(out);
  EXPECT_EQ(out, (Bytes{0x41, 0x01, 0x41, 0x00}));

  // An address with only its last byte set still takes all 16 bytes plus the leading byte, 17 in
  // total.
  Ipv6Address ip{};
  ip[15] = 7;
  out.clear();
  ColumnOperation<Ipv6Address>::of_value(ip).serialize(out);
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out[0], 0x50);
  std::span<const uint8_t> cursor = out;
  EXPECT_EQ(ColumnOperation<Ipv6Address>::deserialize(cursor)->value, ip);

  out.clear();
  // Term ids carry no type byte. Id 0 is the leading byte alone, 1 takes one byte, and 70000
  // (0x011170) takes three little-endian bytes.
  for (uint32_t id : {0u, 1u, 70'000u}) ColumnOperation<uint32_t>::of_value(id).serialize(out);
  EXPECT_EQ(out, (Bytes{0x40, 0x41, 0x01, 0x43, 0x70, 0x11, 0x01}));
}

TEST(ColumnarRecording, FirstValueAtRowZeroWritesASingleNewRowByte) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_bool(0, "b", true));
  // Row 0 needs only the single new-row byte, followed by the bool value op. A value at row 0
  // already makes the column Full.
  EXPECT_EQ(ops_of(writer, ColumnKind::Bool, "b"), (Bytes{0x00, 0x41, 0x01}));
  EXPECT_EQ(writer.find_column(ColumnKind::Bool, "b")->cardinality, Cardinality::Full);
}

TEST(ColumnarRecording, CardinalityFollowsTheRows) {
  struct Case {
    std::vector<uint32_t> rows;
    Cardinality expected;
  };
  const Case cases[] = {
      {{0, 1, 2}, Cardinality::Full},
      {{5}, Cardinality::Optional},
      {{0, 2}, Cardinality::Optional},
      {{0, 0}, Cardinality::Multivalued},
      {{0, 0, 3}, Cardinality::Multivalued},  // a later gap keeps Multivalued
      {{1, 1, 0}, Cardinality::Multivalued},  // a lower row is another value of the last row
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    for (uint32_t row : c.rows) ASSERT_TRUE(writer.record_numerical(row, "n", NumericalValue::from_u64(row)));
    auto record = writer.find_column(ColumnKind::Numerical, "n");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->cardinality, c.expected);
    // last_row is the highest row seen. In {1,1,0} the trailing 0 counts as another value of row
    // 1, so last_row stays 1. In every case that equals the larger of the first and last rows.
    EXPECT_EQ(record->last_row, c.rows.front() > c.rows.back() ? c.rows.front() : c.rows.back());
  }
}

TEST(ColumnarRecording, TwoValuesInOneRowGiveOneNewRow) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_numerical(3, "n", NumericalValue::from_u64(1)));
  ASSERT_TRUE(writer.record_numerical(3, "n", NumericalValue::from_u64(2)));
  // The new-row op for row 3 (count byte 1, then 3) appears once, and both values follow it.
  EXPECT_EQ(ops_of(writer, ColumnKind::Numerical, "n"), (Bytes{0x01, 0x03, 0x42, 0x01, 0x01, 0x42, 0x01, 0x02}));
}

TEST(ColumnarRecording, NumericalTypeFlags) {
  struct Case {
    std::vector<NumericalValue> values;
    bool fits_i64;
    bool fits_u64;
    NumericalType type;
  };
  const Case cases[] = {
      {{NumericalValue::from_u64(5), NumericalValue::from_i64(-3)}, true, false, NumericalType::I64},
      {{NumericalValue::from_u64(9'223'372'036'854'775'806ULL)}, true, true, NumericalType::I64},
      // 2^63 - 1 no longer counts as an i64.
      {{NumericalValue::from_u64(9'223'372'036'854'775'807ULL)}, false, true, NumericalType::U64},
      {{NumericalValue::from_u64(9'223'372'036'854'775'808ULL), NumericalValue::from_u64(1)}, false, true,
       NumericalType::U64},
      {{NumericalValue::from_u64(1), NumericalValue::from_f64(0.5)}, false, false, NumericalType::F64},
      {{NumericalValue::from_i64(-1)}, true, false, NumericalType::I64},
      {{NumericalValue::from_i64(-1), NumericalValue::from_u64(UINT64_MAX)}, false, false, NumericalType::F64},
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    uint32_t row = 0;
    // Each value goes on its own row, so only the type flags vary between cases and not the
    // cardinality.
    for (const NumericalValue& v : c.values) ASSERT_TRUE(writer.record_numerical(row++, "n", v));
    const auto types = writer.find_column(ColumnKind::Numerical, "n")->compatible_numerical_types;
    EXPECT_FALSE(types.forced);
    EXPECT_EQ(types.fits_i64, c.fits_i64);
    EXPECT_EQ(types.fits_u64, c.fits_u64);
    // For example, -1 together with UINT64_MAX fits neither i64 nor u64, so the column falls back
    // to F64.
    EXPECT_EQ(types.to_numerical_type(), c.type);
  }
}

TEST(ColumnarRecording, ForcedColumnsRefuseOtherTypes) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.register_column("n", ColumnSpec::numerical(NumericalType::U64)));
  ASSERT_TRUE(writer.record_numerical(0, "n", NumericalValue::from_u64(1)));
  // A negative value sent to a column forced to U64 is refused with an error naming both types.
  auto refused = writer.record_numerical(1, "n", NumericalValue::from_i64(-1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RecordError::Kind::Refused);
  EXPECT_EQ(refused.error().message, "Input type forbidden. This column has been forced to type U64, received I64");
  // Nothing of the refused value was recorded.
  EXPECT_EQ(ops_of(writer, ColumnKind::Numerical, "n"), (Bytes{0x00, 0x42, 0x01, 0x01}));
  // last_row stays at row 0, where the accepted value was recorded, not at the refused row 1.
  EXPECT_EQ(writer.find_column(ColumnKind::Numerical, "n")->last_row, 0u);

  // A dynamic column forced to a type its values exclude is refused too.
  ASSERT_TRUE(writer.record_numerical(0, "f", NumericalValue::from_f64(0.5)));
  // A dynamic column already holding 0.5 can only be forced to F64. Once it is forced to F64, a
  // later force to U64 is refused as well.
  EXPECT_FALSE(writer.register_column("f", ColumnSpec::numerical(NumericalType::I64)));
  EXPECT_TRUE(writer.register_column("f", ColumnSpec::numerical(NumericalType::F64)));
  EXPECT_FALSE(writer.register_column("f", ColumnSpec::numerical(NumericalType::U64)));
}

TEST(ColumnarRecording, NamesWithANulByteAreRefusedForEveryKind) {
  ColumnarWriter writer;
  // The name has a 0 byte in its middle, so the string is built with an explicit length of 3.
  const std::string name("a\0b", 3);
  const std::vector<RecordResult<>> results = {
      writer.record_numerical(0, name, NumericalValue::from_u64(1)),
      writer.record_datetime(0, name, common::DateTime{1}),
      writer.record_bool(0, name, true),
      writer.record_ip_addr(0, name, Ipv6Address{}),
      writer.record_bytes(0, name, std::vector<uint8_t>{1}),
      writer.record_str(0, name, "x"),
      writer.register_column(name, ColumnSpec::str(false)),
  };
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RecordError::Kind::Refused);
    EXPECT_EQ(result.error().message, "key may not contain the 0 byte");
  }
  // No kind's map holds a column under the refused name, including register_column's Str kind.
  for (ColumnKind kind : {ColumnKind::Numerical, ColumnKind::DateTime, ColumnKind::Bool, ColumnKind::IpAddr,
                          ColumnKind::Bytes, ColumnKind::Str}) {
    EXPECT_FALSE(writer.find_column(kind, name));
  }
  // The writer goes on.
  EXPECT_TRUE(writer.record_str(0, "ok", "x"));
}

TEST(ColumnarRecording, OverlongNamesAndTermsAreRefusedNotCut) {
  ColumnarWriter writer;
  // 65536 is one past the largest accepted length. 65535 passes, both for names and for terms.
  const std::string long_name(65'536, 'n');
  auto name_result = writer.record_str(0, long_name, "x");
  ASSERT_FALSE(name_result);
  EXPECT_EQ(name_result.error().message, "key may not be longer than 65535 bytes");
  EXPECT_TRUE(writer.record_str(0, std::string(65'535, 'n'), "x"));

  const std::string shared(65'535, 't');
  ASSERT_TRUE(writer.record_str(0, "t", shared));
  auto term_result = writer.record_str(1, "t", shared + "a");
  ASSERT_FALSE(term_result);
  EXPECT_EQ(term_result.error().message, "value may not be longer than 65535 bytes");
  // Bytes values share the same 65535-byte limit.
  EXPECT_FALSE(writer.record_bytes(1, "b", std::vector<uint8_t>(65'536, 1)));
  // Only the first term is in the column.
  EXPECT_EQ(ops_of(writer, ColumnKind::Str, "t"), (Bytes{0x00, 0x40}));
}

TEST(ColumnarRecording, TermIdsInFirstSeenOrderPerColumn) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_str(0, "s", "pear"));
  ASSERT_TRUE(writer.record_str(1, "s", "apple"));
  ASSERT_TRUE(writer.record_str(3, "s", "pear"));
  ASSERT_TRUE(writer.record_str(0, "other", "apple"));
  // Ids count from 0 per column in first-seen order: pear 0, apple 1, then pear again 0. The
  // new-row ops for rows 1 and 3 carry one row byte each.
  EXPECT_EQ(ops_of(writer, ColumnKind::Str, "s"), (Bytes{0x00, 0x40, 0x01, 0x01, 0x41, 0x01, 0x01, 0x03, 0x40}));
  // "other" has its own dictionary, so apple is id 0 there.
  EXPECT_EQ(ops_of(writer, ColumnKind::Str, "other"), (Bytes{0x00, 0x40}));
  // Str and Bytes columns of one name are separate columns.
  ASSERT_TRUE(writer.record_bytes(0, "s", std::vector<uint8_t>{'z'}));
  EXPECT_EQ(ops_of(writer, ColumnKind::Bytes, "s"), (Bytes{0x00, 0x40}));
}

TEST(ColumnarRecording, OneNameInSeveralMaps) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_numerical(0, "x", NumericalValue::from_i64(1)));
  ASSERT_TRUE(writer.record_str(1, "x", "one"));
  EXPECT_TRUE(writer.find_column(ColumnKind::Numerical, "x"));
  EXPECT_TRUE(writer.find_column(ColumnKind::Str, "x"));
  EXPECT_FALSE(writer.find_column(ColumnKind::Bool, "x"));
  EXPECT_FALSE(writer.find_column(ColumnKind::Numerical, "y"));
}

TEST(ColumnarRecording, DatesAreI64Nanoseconds) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_datetime(0, "d", common::DateTime{-1}));
  // A datetime is recorded like an i64: -1 becomes the signed payload 1 after type byte 0.
  EXPECT_EQ(ops_of(writer, ColumnKind::DateTime, "d"), (Bytes{0x00, 0x42, 0x00, 0x01}));
}

TEST(ColumnarRecording, RegisterSetsRowOrderingAndCreatesEmptyColumns) {
  ColumnarWriter writer;
  // str(true) asks for the values within each row to be ordered. A later registration replaces
  // this flag rather than keeping the first one.
  ASSERT_TRUE(writer.register_column("facet", ColumnSpec::str(true)));
  ASSERT_TRUE(writer.register_column("ip", ColumnSpec::of(ColumnKind::IpAddr)));
  auto facet = writer.find_column(ColumnKind::Str, "facet");
  ASSERT_TRUE(facet);
  EXPECT_TRUE(facet->order_row_values);
  EXPECT_FALSE(facet->has_last_row);
  // Registration alone creates the column, with no last row and an empty op log.
  EXPECT_TRUE(facet->ops.is_empty());
  EXPECT_TRUE(writer.find_column(ColumnKind::IpAddr, "ip"));
  ASSERT_TRUE(writer.register_column("facet", ColumnSpec::str(false)));
  EXPECT_FALSE(writer.find_column(ColumnKind::Str, "facet")->order_row_values);
}

TEST(ColumnarRecording, MemoryUsageCountsSlotsAndPagesActuallyHeld) {
  ColumnarWriter writer;
  // Six maps of 4 slots; no arena has a page yet.
  EXPECT_EQ(writer.memory_usage(), 6 * 4 * 8);
  ASSERT_TRUE(writer.record_str(0, "s", "a"));
  // The new column's dictionary adds its 4 slots; the text map's arena and
  // the shared arena took their first page.
  EXPECT_EQ(writer.memory_usage(), 6 * 4 * 8 + 4 * 8 + 2 * (size_t{1} << 20));
  // Three distinct names create three numerical columns in the numerical map.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.record_numerical(0, std::to_string(i), NumericalValue::from_u64(1)));
  // The numerical map doubled once it held 2 of its 4 slots, and its arena
  // took a page.
  EXPECT_EQ(writer.memory_usage(), 5 * 4 * 8 + 8 * 8 + 4 * 8 + 3 * (size_t{1} << 20));
}

}  // namespace
}  // namespace sarnix::columnar
