/*
 * Tests the facet path type. Text is slash-separated with backslash escapes, and parsing turns it
 * into an encoded form whose steps are joined by zero bytes. Text that does not begin with a slash
 * is refused. Writing text back escapes each step so that any encoded value parses to itself
 * again. The last tests cover the bytes a facet adds to a term and how a JSON path in a term is
 * closed with a type code. The random loops use fixed seeds, so every run checks the same inputs.
 */
#include "sarnix/schema/facet.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "sarnix/schema/term.h"

namespace sarnix {
namespace {

using namespace std::string_literals;

TEST(FacetTest, ParsesTexts) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // The s suffix keeps embedded zero bytes that a plain literal would cut off. From the table:
  // "/a/b" gives steps a and b joined by one zero byte, and "//" gives a single zero byte, which
  // is two empty steps. An escaped slash stays inside its step, so "/a\\/b" gives "a/b". A lone
  // trailing backslash is dropped, so "/a\\" gives "a".
  const std::vector<Case> cases = {
      {"/", ""},
      {"/a/b", "a\0b"s},
      {"/a/", "a\0"s},
      {"//", "\0"s},
      {"/a\\/b", "a/b"},
      {"/a\\\\b", "a\\b"},
      {"/a\\", "a"},
      {"/\\/", "/"},
      {"/\\\\/x", "\\\0x"s},
      {"/ spaced /ü", " spaced \0ü"s},
  };
  for (const Case& c : cases) {
    auto facet = Facet::from_text(c.text);
    ASSERT_TRUE(facet) << c.text;
    EXPECT_EQ(facet->encoded(), c.encoded) << c.text;
  }
  // The root comes from "/" alone, and its encoded form is empty.
  EXPECT_TRUE(Facet::from_text("/")->is_root());
}

TEST(FacetTest, RejectsTextsNotStartingWithSlash) {
  // Even "\\/a" is refused, because acceptance looks only at the first byte. The error keeps the
  // whole input text for its message.
  for (std::string text : {""s, "a"s, "a/b"s, "\\/a"s}) {
    auto facet = Facet::from_text(text);
    ASSERT_FALSE(facet) << text;
    EXPECT_EQ(facet.error().text, text);
    EXPECT_EQ(facet.error().display(), "Failed to parse the facet string: '" + text + "'");
  }
}

TEST(FacetTest, TextFormEscapesAndRoundTrips) {
  EXPECT_EQ(escape_facet_step("a/b\\c"), "a\\/b\\\\c");
  EXPECT_EQ(Facet::root().to_text(), "/");
  // The encoded "a/b\0c" holds the steps "a/b" and "c". The slash inside the first step is
  // escaped, and the zero byte becomes a separating slash.
  EXPECT_EQ(Facet::from_encoded("a/b\0c"s).to_text(), "/a\\/b/c");
  std::mt19937 rng(5);
  // The alphabet holds both escaped bytes and the zero separator. Random strings therefore meet
  // every escape case, including empty steps from adjacent zero bytes.
  const std::string alphabet = "ab/\\\0"s;
  for (int i = 0; i < 500; ++i) {
    std::string encoded;
    const int len = static_cast<int>(rng() % 8);
    for (int j = 0; j < len; ++j) encoded.push_back(alphabet[rng() % alphabet.size()]);
    Facet facet = Facet::from_encoded(encoded);
    auto parsed = Facet::from_text(facet.to_text());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->encoded(), encoded);
  }
}

// Any byte string parses or is refused; parsing never reads past the text.
TEST(FacetTest, ArbitraryTextsNeverBreakTheParser) {
  std::mt19937 rng(11);
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    const int len = static_cast<int>(rng() % 12);
    // About a quarter of the bytes are backslashes and a quarter are slashes (three quarters times
    // one third). The rest are arbitrary bytes, including zero.
    for (int j = 0; j < len; ++j) text.push_back(static_cast<char>(rng() % 4 == 0 ? '\\' : rng() % 3 == 0 ? '/' : rng()));
    auto facet = Facet::from_text(text);
    // Only the first byte decides acceptance. An empty text is refused.
    ASSERT_EQ(facet.has_value(), !text.empty() && text[0] == '/') << text;
    if (facet) {
      // An escape pair yields one byte and each slash yields at most one separator, so the encoded
      // form is never longer than the text.
      ASSERT_LE(facet->encoded().size(), text.size());
    }
  }
}

TEST(FacetTest, EscapingIsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    // Each thread writes only its own slot, so the vector needs no lock. The joins below order
    // those writes before the checks.
    threads.emplace_back([&, t] { results[t] = escape_facet_step("x/y"); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "x\\/y");
}

TEST(FacetTest, TermBytesAreFieldTypeCodeAndEncodedPath) {
  auto facet = Facet::from_text("/a/b");
  ASSERT_TRUE(facet);
  // The field number 3 is written as four big-endian bytes, followed by the facet type code 'h'
  // and then the encoded path.
  EXPECT_EQ(Term::from_field_facet(3, *facet).as_bytes(), (std::vector<uint8_t>{0, 0, 0, 3, 'h', 'a', 0x00, 'b'}));
}

TEST(JsonTermPathTest, CloseAppendsTypeCodeAndCanRepeat) {
  // The header is the field number and 'j', followed by step 'k' and its 0x01 separator. Path ends
  // count value bytes after the header, so 2 ends just past that separator.
  std::vector<uint8_t> term = {0, 0, 0, 3, 'j', 'k', 0x01};
  const std::vector<size_t> path_ends = {2};
  // Closing turns the separator at the last path end into 0x00 and appends the type code.
  close_json_term_path(term, path_ends, 's');
  EXPECT_EQ(term, (std::vector<uint8_t>{0, 0, 0, 3, 'j', 'k', 0x00, 's'}));
  term.push_back('v');
  // Closing again cuts the value back to the last path end, so the pushed 'v' and the old code 's'
  // are dropped and 'u' takes their place.
  close_json_term_path(term, path_ends, 'u');
  EXPECT_EQ(term, (std::vector<uint8_t>{0, 0, 0, 3, 'j', 'k', 0x00, 'u'}));
}

TEST(JsonTermPathTest, NestedPathClosesAfterLastStep) {
  // Steps "a" and "bc": value bytes a 01 b c 01, path ends 2 and 5.
  std::vector<uint8_t> term = {0, 0, 0, 1, 'j', 'a', 0x01, 'b', 'c', 0x01};
  // Only the last path end (5) is closed, so the separator between "a" and "bc" keeps its 0x01.
  close_json_term_path(term, {2, 5}, 'i');
  EXPECT_EQ(term, (std::vector<uint8_t>{0, 0, 0, 1, 'j', 'a', 0x01, 'b', 'c', 0x00, 'i'}));
  // An empty path is one empty step: just its separator.
  std::vector<uint8_t> empty_step = {0, 0, 0, 1, 'j', 0x01};
  close_json_term_path(empty_step, {1}, 'o');
  EXPECT_EQ(empty_step, (std::vector<uint8_t>{0, 0, 0, 1, 'j', 0x00, 'o'}));
}

TEST(JsonTermPathDeathTest, NeedsAPushedStep) {
  std::vector<uint8_t> term = {0, 0, 0, 1, 'j'};
  // An empty list of path ends means no step was pushed, and the call stops the process with this
  // message.
  EXPECT_DEATH(close_json_term_path(term, {}, 's'), "needs a pushed path step");
}

}  // namespace
}  // namespace sarnix
