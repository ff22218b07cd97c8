/*
 * Tests the columnar footer's byte layout, column keys and their name ranges, the type code
 * tables, and little-endian u64 reads that consume their input from the front. A 20-byte footer
 * round-trips: 8 bytes of directory length, then 4 bytes of row count, both little-endian, then a
 * version word and four fixed trailing bytes. Decoding refuses any change to the version or
 * trailing bytes with InvalidData, and refuses a buffer shorter than the footer. A column key is
 * the name, a 0 byte, then one type-code byte, so every type of one name sorts together in a
 * half-open range.
 */
#include "sarnix-columnar/columnar_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnix::columnar {
namespace {

// Copies the characters byte for byte, so an embedded 0 stays when the view was built with an
// explicit length.
std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(ColumnarFormat, FooterRoundTripAndLayout) {
  const auto footer = encode_columnar_footer(ColumnarFooter{0x0102030405060708ULL, 77});
  // Little-endian directory length, then row count 77, then version 1, then the four trailing
  // bytes.
  const std::vector<uint8_t> expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 77, 0, 0, 0,
                                         1,    0,    0,    0,    0x02, 0x71, 0x77, 0x42};
  EXPECT_EQ(std::vector<uint8_t>(footer.begin(), footer.end()), expected);
  auto decoded = decode_columnar_footer(footer);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->directory_len, 0x0102030405060708ULL);
  EXPECT_EQ(decoded->num_rows, 77u);
}

TEST(ColumnarFormat, FooterWithOtherVersionOrMagicIsInvalidData) {
  struct Case {
    size_t offset;
    uint8_t value;
  };
  // Offset 12 is the version's low byte. Offsets 16 and 19 are the first and last trailing bytes.
  // Each case changes one byte of a fresh footer.
  for (const Case c : {Case{12, 2}, Case{16, 0x03}, Case{19, 0x43}}) {
    auto footer = encode_columnar_footer(ColumnarFooter{5, 1});
    footer[c.offset] = c.value;
    auto decoded = decode_columnar_footer(footer);
    ASSERT_FALSE(decoded) << c.offset;
    EXPECT_EQ(decoded.error().kind(), common::IoErrorKind::InvalidData);
    EXPECT_EQ(decoded.error().message(), "Invalid data");
  }
  // One byte short of the 20-byte footer.
  const std::vector<uint8_t> short_footer(19, 0);
  EXPECT_FALSE(decode_columnar_footer(short_footer));
}

TEST(ColumnarFormat, ColumnKeysAndNameRanges) {
  EXPECT_EQ(column_key(bytes_of("a"), ColumnType::U64), (std::vector<uint8_t>{'a', 0, 1}));
  // A 0 byte inside the name is written as the character '0', so the key itself has exactly one 0
  // byte, the separator before type code 7.
  EXPECT_EQ(column_key(bytes_of(std::string("a\0b", 3)), ColumnType::DateTime),
            (std::vector<uint8_t>{'a', '0', 'b', 0, 7}));
  EXPECT_EQ(column_key({}, ColumnType::I64), (std::vector<uint8_t>{0, 0}));

  // The lower bound is name plus 0 and the upper bound is name plus 1, so [lower, upper) holds
  // every key whose name is exactly "n".
  const auto [lower, upper] = column_key_range(bytes_of("n"));
  EXPECT_EQ(lower, (std::vector<uint8_t>{'n', 0}));
  EXPECT_EQ(upper, (std::vector<uint8_t>{'n', 1}));
  // Every type of n falls in the range, a longer name that starts with n does not.
  for (uint8_t code = 0; code < 8; ++code) {
    const auto key = column_key(bytes_of("n"), *column_type_from_code(code));
    EXPECT_TRUE(lower <= key && key < upper);
  }
  const auto longer = column_key(bytes_of("nn"), ColumnType::U64);
  // "nn" gives 'n','n',0,1. Its second byte 'n' is greater than the upper bound's 1, so the key
  // sorts past the range.
  EXPECT_FALSE(longer < upper);
}

TEST(ColumnarFormat, TypeCodesAndNames) {
  for (uint8_t code = 0; code < 8; ++code) {
    auto type = column_type_from_code(code);
    ASSERT_TRUE(type);
    EXPECT_EQ(column_type_code(*type), code);
  }
  EXPECT_FALSE(column_type_from_code(8));
  EXPECT_FALSE(column_type_from_code(255));
  EXPECT_STREQ(column_type_name(ColumnType::IpAddr), "IpAddr");
  EXPECT_STREQ(numerical_type_name(NumericalType::F64), "F64");
  EXPECT_EQ(column_type_of(NumericalType::U64), ColumnType::U64);
  // 2^63 - 1, the largest i64 value.
  EXPECT_EQ(kMaxU64FittingI64, 9'223'372'036'854'775'807ULL);
}

TEST(ColumnarFormat, ReadU64FromFront) {
  const std::vector<uint8_t> data = {1, 0, 0, 0, 0, 0, 0, 0, 9, 9};
  std::span<const uint8_t> cursor = data;
  auto v = read_u64_le_front(cursor);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 1u);
  EXPECT_EQ(cursor.size(), 2u);
  // Only 2 bytes are left. The read fails and leaves the cursor as it was, which the size check on
  // the last line shows.
  auto short_read = read_u64_le_front(cursor);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().kind(), common::IoErrorKind::UnexpectedEof);
  EXPECT_EQ(short_read.error().message(), "failed to fill whole buffer");
  EXPECT_EQ(cursor.size(), 2u);
}

}  // namespace
}  // namespace sarnix::columnar
