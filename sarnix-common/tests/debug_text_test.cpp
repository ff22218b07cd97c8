/*
 * Checks the small text helpers used in debug output: hex digit values in either case, lowercase
 * hex writing of bytes and braced Unicode escapes, and decimal byte lists in brackets. The append
 * helpers add to an existing string and never replace it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix-common/byte_list.h"
#include "sarnix-common/hex.h"

namespace sarnix::common {
namespace {

TEST(HexTest, DigitValuesInEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t k = 0; k < digits.size(); ++k) EXPECT_EQ(hex_digit_value(digits[k]), values[k]) << digits[k];
  // The explicit length keeps the embedded NUL. '/', ':', '@' and '`' sit just outside the ASCII
  // ranges '0'-'9', 'A'-'F' and 'a'-'f', so they test the range edges.
  for (char c : std::string("gG/:@`-x \0\xff", 12)) EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

TEST(HexTest, WrittenLowercase) {
  struct Case {
    std::uint32_t value;
    const char* braced;
  };
  const Case cases[] = {{0, "\\u{0}"}, {0x7, "\\u{7}"}, {0x1f, "\\u{1f}"}, {0x7f, "\\u{7f}"},
                        {0x200b, "\\u{200b}"}, {0x10ffff, "\\u{10ffff}"}, {0xffffffff, "\\u{ffffffff}"}};
  for (const Case& c : cases) {
    std::string out = "x";
    append_braced_unicode_escape(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.braced);
  }
  std::string bytes;
  // Each byte gives exactly two lowercase digits, padded with zero, so 0x0a is "0a".
  for (std::uint8_t b : {0x00, 0x0a, 0xa0, 0xff}) append_hex_byte(bytes, b);
  EXPECT_EQ(bytes, "000aa0ff");
}

TEST(ByteListTest, DecimalBytesInBrackets) {
  EXPECT_EQ(byte_list({}), "[]");
  const std::vector<std::uint8_t> one = {0};
  EXPECT_EQ(byte_list(one), "[0]");
  const std::vector<std::uint8_t> several = {1, 255, 16};
  std::string out = "key ";
  // append_byte_list joins the values with ", " after the existing text, and writes the bytes in
  // decimal, not hex.
  append_byte_list(out, several);
  EXPECT_EQ(out, "key [1, 255, 16]");
}

}  // namespace
}  // namespace sarnix::common
