#include "sarnix-common/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace sarnix::common {
namespace {

TEST(UnicodeTest, ValidationRefusesMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t prefix;
  };
  const Case cases[] = {
      {"", true, 0},
      {"plain ascii", true, 11},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", true, 14},
      {"\xEF\xBB\xBF", true, 3},
      {"a\xC0\x80", false, 1},              // overlong NUL
      {"a\xE0\x80\x80", false, 1},          // overlong three-byte form
      {"a\xED\xA0\x80", false, 1},          // surrogate U+D800
      {"a\xF4\x90\x80\x80", false, 1},      // beyond U+10FFFF
      {"a\xF5\x80\x80\x80", false, 1},      // lead byte that never occurs
      {"ab\xE4\xB8", false, 2},             // cut short at the end
      {"\x80", false, 0},                   // lone continuation byte
      {"\xC3\xA9\xC3(", false, 2},          // lead byte without its continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_valid_prefix(c.bytes), c.prefix) << c.bytes;
  }
}

TEST(UnicodeTest, DecodingYieldsScalarValues) {
  EXPECT_EQ(decode_utf8_all("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\u4E2D\U0001F600"));
  EXPECT_EQ(decode_utf8_all("a\xFF"), std::nullopt);
  std::size_t pos = 1;
  EXPECT_EQ(decode_utf8("a\xC3\xA9", &pos), std::optional<char32_t>(U'\u00E9'));
  EXPECT_EQ(pos, 3u);
  pos = 0;
  EXPECT_EQ(decode_utf8("\xC3", &pos), std::nullopt);
  EXPECT_EQ(pos, 0u);
  std::string out;
  for (char32_t c : std::u32string(U"a\u00E9\u4E2D\U0001F600")) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(UnicodeTest, LossyConversionReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(utf8_lossy("valid \xC3\xA9"), "valid \xC3\xA9");
  // One replacement per maximal subpart: F1 80 80 is one, E1 80 one, C2 one,
  // each stray continuation byte one.
  EXPECT_EQ(utf8_lossy("a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD" "d");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The engine's one rule for text made from bytes: valid text unchanged.
  EXPECT_EQ(into_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(into_valid_utf8("caf\xE9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(into_valid_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(UnicodeTest, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : std::u32string(U" \t\n\v\f\r\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000")) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : std::u32string(U"a_\u200B\u180E\uFEFF\u00AD")) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(UnicodeTest, TrimmingRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\n\tsnippet text\r\n", "snippet text"},
      {"\xC2\xA0" "a\xC2\xA0" "b\xE3\x80\x80", "a\xC2\xA0" "b"},  // no-break and ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                          // line and paragraph separators
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},                    // zero width space is not white space
      {" \xC2\xA0\t", ""},
      {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
}

TEST(UnicodeTest, LowerCasingIsPerCharacterAndContextFree) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const Case cases[] = {
      {"Hello WORLD 42", "hello world 42"},
      {"\xC3\x80\xC3\x89T\xC3\x89", "\xC3\xA0\xC3\xA9t\xC3\xA9"},           // ÀÉTÉ
      {"\xC4\xB0", "i\xCC\x87"},                                           // U+0130 gives two characters
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},            // no final sigma
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                        // capital sharp s
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                            // Deseret, outside the BMP
      {"A\xFF" "B", "a\xFF" "b"},                                          // invalid bytes pass through
  };
  for (const Case& c : cases) EXPECT_EQ(to_lowercase(c.text), c.lowered) << c.text;
  std::string out;
  append_lowercase(out, U'\u0130');
  append_lowercase(out, U'Q');
  EXPECT_EQ(out, "i\xCC\x87q");
}

TEST(UnicodeTest, CountingScalarValuesIsNotCountingBytes) {
  EXPECT_EQ(count_scalar_values(""), 0u);
  EXPECT_EQ(count_scalar_values("abc"), 3u);
  EXPECT_EQ(count_scalar_values("\xC3\xA9\xC3\xA9\xC3\xA9"), 3u);
  EXPECT_EQ(count_scalar_values("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace sarnix::common
