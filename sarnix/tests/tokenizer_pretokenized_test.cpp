/*
 * Checks the JSON form of pre-tokenized text and the token streams that replay given data. The
 * first tests write a PreTokenizedString to JSON and read it back, covering key order, array
 * forms, unknown keys and the exact text of each refusal. The stream tests check that tokens are
 * replayed unchanged, that ordering by position is a stable sort, and that reading token() too
 * early stops the process. The last tests drive FacetTokenStream over NUL-separated paths and
 * expect the root, then each ancestor, then the full path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix/schema/facet.h"
#include "sarnix/tokenizer/facet_token_stream.h"
#include "sarnix/tokenizer/pre_tokenized.h"

namespace sarnix {
namespace {

// position_length defaults to 1, so only tokens that span more positions need to pass it.
Token make_token(uint64_t from, uint64_t to, uint64_t position, std::string text, uint64_t length = 1) {
  Token t;
  t.offset_from = from;
  t.offset_to = to;
  t.position = position;
  t.text = std::move(text);
  t.position_length = length;
  return t;
}

PreTokenizedString hello_world() {
  // The second token has position_length 2, so a round trip that dropped or defaulted that field
  // would no longer compare equal.
  return PreTokenizedString{"Hello world", {make_token(0, 5, 0, "hello"), make_token(6, 11, 1, "world", 2)}};
}

TEST(PreTokenizedString, JsonFormRoundTripsWithKeysInDeclarationOrder) {
  const auto json = hello_world().to_json();
  ASSERT_TRUE(json.has_value());
  // The expected string fixes declaration order, not sorted order: offset_from, offset_to,
  // position, text, position_length.
  EXPECT_EQ(*json,
            "{\"text\":\"Hello world\",\"tokens\":["
            "{\"offset_from\":0,\"offset_to\":5,\"position\":0,\"text\":\"hello\",\"position_length\":1},"
            "{\"offset_from\":6,\"offset_to\":11,\"position\":1,\"text\":\"world\",\"position_length\":2}]}");
  auto back = PreTokenizedString::from_json(*json);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, hello_world());

  // UINT64_MAX must survive as an unsigned integer, and text with a quote, a two-byte UTF-8
  // character and a newline must be escaped and read back byte for byte; offset_to below
  // offset_from passes because nothing checks offsets.
  PreTokenizedString big{"\"q\" \xC3\xA9", {make_token(UINT64_MAX, 0, UINT64_MAX, "\xC3\xA9\n")}};
  auto big_back = PreTokenizedString::from_json(*big.to_json());
  ASSERT_TRUE(big_back.has_value());
  EXPECT_EQ(*big_back, big);
}

TEST(PreTokenizedString, ReadsAnyKeyOrderArrayFormsAndSkipsUnknownKeys) {
  // Three forms that must all equal hello_world(): object keys in any order with unknown keys of
  // any shape, the array form with values in key order, and array and object tokens mixed inside
  // an object record padded with whitespace.
  const char* accepted[] = {
      R"({"tokens":[{"text":"hello","position_length":1,"position":0,"offset_to":5,"offset_from":0},
                    {"offset_from":6,"offset_to":11,"position":1,"text":"world","position_length":2,"extra":[1]}],
          "text":"Hello world","note":{"x":null}})",
      R"(["Hello world",[[0,5,0,"hello",1],[6,11,1,"world",2]]])",
      R"( {"text":"Hello world","tokens":[[0,5,0,"hello",1],{"offset_from":6,"offset_to":11,"position":1,"text":"world","position_length":2}]} )",
  };
  for (const char* json : accepted) {
    auto parsed = PreTokenizedString::from_json(json);
    ASSERT_TRUE(parsed.has_value()) << json << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, hello_world()) << json;
  }
  // An empty token list is valid and yields no tokens.
  auto empty = PreTokenizedString::from_json(R"({"text":"","tokens":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->tokens.empty());
}

TEST(PreTokenizedString, RefusesMalformedRecords) {
  // Each malformed record is paired with the exact description the reader must give, so rewording
  // a message breaks this test.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"text":"a","text":"b","tokens":[]})", "duplicate field `text`"},
      {R"({"text":"a","tokens":[{"offset_from":0,"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
       "duplicate field `offset_from`"},
      {R"({"text":"a"})", "missing field `tokens`"},
      {R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a"}]})",
       "missing field `position_length`"},
      {R"({"text":"a","tokens":[{"offset_from":-1,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"text":"a","tokens":[{"offset_from":0.5,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
       "invalid type: floating point `0.5`, expected u64"},
      {R"({"text":1,"tokens":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"text":"a","tokens":{}})", "invalid type: map, expected a sequence"},
      {R"(["a"])", "invalid length 1, expected struct PreTokenizedString with 2 elements"},
      {R"({"text":"a","tokens":[]} x)", "trailing characters"},
      {R"({"text":"a","tokens":[)", "EOF while parsing a list"},
  };
  for (const auto& [json, description] : refused) {
    auto parsed = PreTokenizedString::from_json(json);
    ASSERT_FALSE(parsed.has_value()) << json;
    EXPECT_EQ(parsed.error().description(), description) << json;
  }
}

TEST(PreTokenizedString, TextThatIsNotUtf8HasNoJsonForm) {
  // A truncated two-byte sequence in any token text refuses the whole record, just as bad bytes in
  // the text do.
  EXPECT_FALSE((PreTokenizedString{"bad \xFF", {}}.to_json().has_value()));
  EXPECT_FALSE((PreTokenizedString{"ok", {make_token(0, 1, 0, "\xC3")}}.to_json().has_value()));
}

TEST(PreTokenizedStream, YieldsTheSuppliedTokensAsGiven) {
  // Positions that fall back and offsets outside the text are kept as is.
  PreTokenizedString odd{"ab", {make_token(0, 2, 5, "ab"), make_token(90, 99, 1, "zz"), make_token(0, 0, 1, "")}};
  PreTokenizedStream stream(odd);
  std::vector<Token> seen;
  // The first token is read through token() and the rest through process().
  ASSERT_TRUE(stream.advance());
  seen.push_back(stream.token());
  // process() must deliver only the tokens after the one already read, or seen would hold the
  // first token twice.
  stream.process([&](const Token& t) { seen.push_back(t); });
  EXPECT_EQ(seen, odd.tokens);
  EXPECT_FALSE(stream.advance());
  // Once the stream is exhausted, next() gives nullptr rather than a token.
  EXPECT_EQ(stream.next(), nullptr);

  PreTokenizedStream empty(PreTokenizedString{"text", {}});
  // A stream with no tokens is finished at the first advance().
  EXPECT_FALSE(empty.advance());
}

// Ordered by position, the stream replays the tokens in ascending position,
// those at one position in the order they were given (told apart here by
// their offsets); tokens already in order come out as given.
TEST(PreTokenizedStream, OrderedByPositionKeepsTheGivenOrderAtEachPosition) {
  struct Case {
    const char* name;
    std::vector<Token> given, replayed;
  };
  // Texts repeat but offsets differ, so the order among a2, b2 and a2_again (all at position 2)
  // can be seen.
  const Token a5 = make_token(0, 1, 5, "a"), a2 = make_token(2, 3, 2, "a"), b2 = make_token(4, 5, 2, "b"),
              a2_again = make_token(6, 7, 2, "a"), a9 = make_token(8, 9, 9, "a"), c0 = make_token(10, 11, 0, "c");
  const Case cases[] = {
      {"positions going down and repeating", {a5, a2, b2, a2_again, a9, c0}, {c0, a2, b2, a2_again, a5, a9}},
      {"already ascending", {c0, a2, b2, a5, a9}, {c0, a2, b2, a5, a9}},
      {"all at one position", {a2_again, b2, a2}, {a2_again, b2, a2}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    // The text does not matter here; only the order of the tokens is checked.
    PreTokenizedStream stream(PreTokenizedString{"a a b a a c", c.given});
    stream.order_by_position();
    std::vector<Token> seen;
    while (stream.advance()) seen.push_back(stream.token());
    EXPECT_EQ(seen, c.replayed) << c.name;
  }
}

TEST(PreTokenizedStreamDeathTest, TokenBeforeAdvanceStopsTheProcess) {
  PreTokenizedStream stream(hello_world());
  // The message is matched as a regular expression, hence the escaped parentheses.
  EXPECT_DEATH((void)stream.token(), "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

// The token starts at position 7 with offset_to 3, and every yielded token must keep both values,
// since the stream only writes text.
std::vector<std::string> facet_tokens(std::string_view encoded) {
  Token token;
  token.position = 7;
  token.offset_to = 3;
  FacetTokenStream stream(encoded, token);
  std::vector<std::string> out;
  while (stream.advance()) {
    out.push_back(stream.token().text);
    EXPECT_EQ(stream.token().position, 7u);
    EXPECT_EQ(stream.token().offset_to, 3u);
  }
  // Past the end, advance() stays false.
  EXPECT_FALSE(stream.advance());
  return out;
}

TEST(FacetTokenStream, YieldsTheRootThenEveryAncestorThenThePath) {
  using namespace std::string_literals;
  // An empty path yields just the root, one empty token.
  EXPECT_EQ(facet_tokens(""), (std::vector<std::string>{""}));
  EXPECT_EQ(facet_tokens("music"), (std::vector<std::string>{"", "music"}));
  // Each token extends the previous one by one step, separator included; the s suffix keeps the
  // embedded NULs in the strings.
  EXPECT_EQ(facet_tokens("music\0rock\0punk"s),
            (std::vector<std::string>{"", "music", "music\0rock"s, "music\0rock\0punk"s}));

  Token token;
  const Facet facet = Facet::from_encoded("a\0b"s);
  FacetTokenStream from_facet(facet.encoded(), token);
  std::vector<std::string> texts;
  while (Token* t = from_facet.next()) texts.push_back(t->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"", "a", "a\0b"s}));
}

}  // namespace
}  // namespace sarnix
