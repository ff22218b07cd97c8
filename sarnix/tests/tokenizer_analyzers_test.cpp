/*
 * Runs text through analyzer chains and compares the tokens by text, byte offsets into the source
 * and position. The chains are either named entries of the default TokenizerManager or built from
 * a tokenizer plus filters. Streams are driven both through process() callbacks and through next,
 * advance and token calls. Further tests cover the manager's registry, which is shared between
 * copies and used under concurrent registration, a random-byte sweep for stream invariants, and
 * the word-at-a-time ASCII lower-casing against its byte-wise version.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sarnix-common/unicode.h"
#include "sarnix/tokenizer/analyzer_chain.h"
#include "sarnix/tokenizer/filters.h"
#include "sarnix/tokenizer/tokenizer_manager.h"
#include "sarnix/tokenizer/tokenizers.h"

namespace sarnix {
namespace {

// A plain copy of a token's observable fields, so token lists compare with == and print readably
// in failure messages.
struct Tok {
  std::string text;
  uint64_t from;
  uint64_t to;
  uint64_t position;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{\"" << t.text << "\" " << t.from << ".." << t.to << " @" << t.position << "}";
}

// Collects every token of one fresh stream and requires each token to span exactly one position.
std::vector<Tok> run(AnalyzerChain& chain, std::string_view text) {
  std::vector<Tok> out;
  auto stream = chain.token_stream(text);
  stream->process([&](const Token& t) {
    EXPECT_EQ(t.position_length, 1u);
    out.push_back({t.text, t.offset_from, t.offset_to, t.position});
  });
  return out;
}

// Uses a fresh default manager on each call; an unknown name records a failure and yields no
// tokens.
std::vector<Tok> analyze(std::string_view analyzer, std::string_view text) {
  auto chain = TokenizerManager::make_default().get(analyzer);
  EXPECT_TRUE(chain.has_value()) << analyzer;
  return chain ? run(*chain, text) : std::vector<Tok>{};
}

struct Case {
  const char* analyzer;
  std::string text;
  std::vector<Tok> tokens;
};

TEST(Analyzers, TokensOffsetsAndPositions) {
  // x39 and x40 sit on either side of the default chain's length limit. The 40-byte token is
  // dropped but still uses its position, so "cd" starts at 3 + 40 + 1 = 44 with position 2.
  const std::string x39(39, 'x');
  const std::string x40(40, 'x');
  // "İ" (2 bytes) + 37 letters = 39 bytes: kept, though lower-casing makes
  // it 40 bytes, because the limit looks at the tokenizer's text.
  const std::string dotted39 = "\xC4\xB0" + std::string(37, 'a');
  // Each expected token lists its text, start and end byte offsets into the source, and its
  // position.
  const Case cases[] = {
      {"default", "Hello, World!", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}}},
      {"default", "d\xC3\xA9j\xC3\xA0-vu 42", {{"d\xC3\xA9j\xC3\xA0", 0, 6, 0}, {"vu", 7, 9, 1}, {"42", 10, 12, 2}}},
      {"default", "ab " + x40 + " cd", {{"ab", 0, 2, 0}, {"cd", 44, 46, 2}}},
      {"default", "ab " + x39 + " cd", {{"ab", 0, 2, 0}, {x39, 3, 42, 1}, {"cd", 43, 45, 2}}},
      {"default", dotted39, {{"i\xCC\x87" + std::string(37, 'a'), 0, 39, 0}}},
      {"default", "\xC3\x89" "COLE", {{"\xC3\xA9" "cole", 0, 6, 0}}},
      // U+0130 becomes "i" + U+0307: one byte longer, offsets of the source.
      {"default", "\xC4\xB0", {{"i\xCC\x87", 0, 2, 0}}},
      // Capital sigma is always small sigma, also at the end of a word.
      {"default", "\xCE\xA3\xCE\x91\xCE\xA3", {{"\xCF\x83\xCE\xB1\xCF\x83", 0, 6, 0}}},
      // ª (U+00AA) and ² (U+00B2) are token characters; © (U+00A9) and an
      // emoji separate; Ⅻ (Nl), ٣ (Nd) and a letter outside the BMP count.
      {"default", "x\xC2\xB2 \xC2\xAA\xC2\xA9y",
       {{"x\xC2\xB2", 0, 3, 0}, {"\xC2\xAA", 4, 6, 1}, {"y", 8, 9, 2}}},
      {"default", "\xE2\x85\xAB\xF0\x9F\x98\x80\xD9\xA3\xF0\x9D\x90\x80",
       {{"\xE2\x85\xBB", 0, 3, 0}, {"\xD9\xA3\xF0\x9D\x90\x80", 7, 13, 1}}},
      // Malformed UTF-8 bytes separate tokens.
      {"default", "ab\xFF" "CD\xE2\x82", {{"ab", 0, 2, 0}, {"cd", 3, 5, 1}}},
      {"en_stem", "running dogs", {{"run", 0, 7, 0}, {"dog", 8, 12, 1}}},
      {"en_stem", "The Runner's " + x40 + " RUNS", {{"the", 0, 3, 0}, {"runner", 4, 10, 1}, {"s", 11, 12, 2}, {"run", 54, 58, 4}}},
      // No-break space and vertical tab are word characters; case is kept.
      {"whitespace", "a\xC2\xA0" "b", {{"a\xC2\xA0" "b", 0, 4, 0}}},
      {"whitespace", "a\tB  c", {{"a", 0, 1, 0}, {"B", 2, 3, 1}, {"c", 5, 6, 2}}},
      {"whitespace", "a\vb\nC\rd\fE " + x40, {{"a\vb", 0, 3, 0}, {"C", 4, 5, 1}, {"d", 6, 7, 2}, {"E", 8, 9, 3}, {x40, 10, 50, 4}}},
      {"whitespace", " \t\r\n\f ", {}},
      {"raw", "Hello, World!", {{"Hello, World!", 0, 13, 0}}},
      {"raw", "", {{"", 0, 0, 0}}},
      {"default", "", {}},
      {"en_stem", "", {}},
      {"whitespace", "", {}},
      {"default", " ,;! ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analyze(c.analyzer, c.text), c.tokens) << c.analyzer << " over \"" << c.text << "\"";
  }
}

TEST(Analyzers, StreamStartsAtPositionZeroAndRestartsOnEachCall) {
  auto chain = *TokenizerManager::make_default().get("default");
  auto stream = chain.token_stream("one two three");
  // next() gives the first token before any advance; advance then moves to the second.
  Token* first = stream->next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->position, 0u);
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(stream->token().text, "two");
  // token_mut exposes the stream's own token, so an edit shows in later token() calls.
  stream->token_mut().text = "changed";
  EXPECT_EQ(stream->token().text, "changed");

  // A new stream on the same chain resets the token.
  EXPECT_EQ(run(chain, "Again"), (std::vector<Tok>{{"again", 0, 5, 0}}));
  auto raw = *TokenizerManager::make_default().get("raw");
  EXPECT_EQ(run(raw, "first"), (std::vector<Tok>{{"first", 0, 5, 0}}));
  EXPECT_EQ(run(raw, "x"), (std::vector<Tok>{{"x", 0, 1, 0}}));
  // raw yields one token, then reports the end on every further call, through advance and next
  // alike.
  auto raw_stream = raw.token_stream("once");
  EXPECT_TRUE(raw_stream->advance());
  EXPECT_FALSE(raw_stream->advance());
  EXPECT_FALSE(raw_stream->advance());
  EXPECT_EQ(raw_stream->next(), nullptr);
}

TEST(Analyzers, FiltersComposeInOrder) {
  // Filters run in the order they are added: lower-casing first lets the stemmer turn "RUNNING"
  // into "run".
  auto lower_then_stem = AnalyzerChain::builder(WhitespaceTokenizer())
                             .filter(LowerCaser())
                             .filter(std::move(*Stemmer::create(Language::English)))
                             .build();
  // Text that is not valid UTF-8 is lower-cased around the bad byte and
  // left unstemmed.
  EXPECT_EQ(run(lower_then_stem, "RUNNING \xFF\xC3\x84Runs"),
            (std::vector<Tok>{{"run", 0, 7, 0}, {"\xFF\xC3\xA4runs", 8, 15, 1}}));

  // RemoveLongFilter(3) drops tokens of 3 bytes or more ("abc", "abcd") but keeps their positions,
  // so "a" is at 2 and "xy" at 4.
  auto short_only = AnalyzerChain::builder(WhitespaceTokenizer()).filter(RemoveLongFilter(3)).build();
  EXPECT_EQ(run(short_only, "ab abc a abcd xy"), (std::vector<Tok>{{"ab", 0, 2, 0}, {"a", 7, 8, 2}, {"xy", 14, 16, 4}}));
}

TEST(Analyzers, EveryLanguageHasAStemmer) {
  // Walks every integer from 0 through Language::Turkish and requires a stemmer for each one.
  for (int l = 0; l <= static_cast<int>(Language::Turkish); ++l) {
    EXPECT_TRUE(Stemmer::create(static_cast<Language>(l)).has_value()) << l;
  }
  auto french = AnalyzerChain::builder(SimpleTokenizer()).filter(std::move(*Stemmer::create(Language::French))).build();
  EXPECT_EQ(run(french, "continuellement"), (std::vector<Tok>{{"continuel", 0, 15, 0}}));
}

TEST(TokenizerManager, GetGivesIndependentCopiesAndNothingForUnknownNames) {
  auto manager = TokenizerManager::make_default();
  // Lookup is by exact name, so a different case or the empty name finds nothing.
  EXPECT_FALSE(manager.get("unknown").has_value());
  EXPECT_FALSE(manager.get("Default").has_value());
  EXPECT_FALSE(manager.get("").has_value());
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    EXPECT_TRUE(manager.get(name).has_value()) << name;
  }

  // Two chains of one name interleave without disturbing each other, as two
  // indexing threads would; stemming copies own separate handles.
  auto a = *manager.get("en_stem");
  auto b = *manager.get("en_stem");
  // a, b and the copy each keep their own stream state; advancing one leaves the others' current
  // tokens unchanged.
  auto copy = a;
  auto sa = a.token_stream("jumping foxes");
  auto sb = b.token_stream("walked");
  auto sc = copy.token_stream("runs");
  ASSERT_TRUE(sa->advance());
  ASSERT_TRUE(sb->advance());
  ASSERT_TRUE(sc->advance());
  EXPECT_EQ(sa->token().text, "jump");
  EXPECT_EQ(sb->token().text, "walk");
  EXPECT_EQ(sc->token().text, "run");
  ASSERT_TRUE(sa->advance());
  EXPECT_EQ(sa->token().text, "fox");
  EXPECT_EQ(sb->token().text, "walk");
  EXPECT_FALSE(sb->advance());
}

TEST(TokenizerManager, ClonesShareOneRegistryAndRegisterReplaces) {
  auto manager = TokenizerManager::make_default();
  // Copies of a manager share one registry, so a registration through one is visible through the
  // other. A later registration under the same name replaces the earlier one.
  TokenizerManager same = manager;
  same.register_tokenizer("custom", AnalyzerChain::builder(WhitespaceTokenizer()).filter(LowerCaser()).build());
  auto custom = manager.get("custom");
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(run(*custom, "A B"), (std::vector<Tok>{{"a", 0, 1, 0}, {"b", 2, 3, 1}}));

  manager.register_tokenizer("default", AnalyzerChain(std::make_unique<RawTokenizer>()));
  auto replaced = same.get("default");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(run(*replaced, "Hello, World!"), (std::vector<Tok>{{"Hello, World!", 0, 13, 0}}));

  // A separately made registry is not affected.
  EXPECT_FALSE(TokenizerManager::make_default().get("custom").has_value());
}

TEST(TokenizerManager, ChainsServeManyThreadsAtOnce) {
  auto manager = TokenizerManager::make_default();
  std::vector<std::thread> threads;
  // Each thread has its own counter slot, so no two threads write the same element.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 registers a new name every 50 iterations while all four threads keep fetching
        // and running en_stem. Each of the 200 runs per thread must still give the stemmed tokens.
        if (t == 0 && i % 50 == 0) {
          manager.register_tokenizer("extra" + std::to_string(i), AnalyzerChain(std::make_unique<RawTokenizer>()));
        }
        auto chain = manager.get("en_stem");
        if (chain && run(*chain, "Meetings running late") ==
                         std::vector<Tok>{{"meet", 0, 8, 0}, {"run", 9, 16, 1}, {"late", 17, 21, 2}}) {
          ++ok[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, (std::vector<int>{200, 200, 200, 200}));
}

// Arbitrary bytes through every analyzer: no crash, offsets inside the text,
// positions rising, and text produced from the source slice.
TEST(Analyzers, ArbitraryBytesKeepTheStreamInvariants) {
  std::mt19937 rng(1234);
  // The pieces mix ASCII letters, digits and spaces, multibyte characters, malformed or truncated
  // UTF-8 sequences and a NUL byte; one pick in four is a random byte instead.
  const std::vector<std::string> pieces = {"a", "Z", "9", " ", "\t", "\v", "-", "\xC3\xA9", "\xC4\xB0", "\xCE\xA3",
                                           "\xC2\xA0", "\xE2\x85\xAB", "\xF0\x9D\x90\x80", "\xFF", "\x80", "\xC3",
                                           "\xE2\x82", "\xF0\x9F", "\xED\xA0\x80", "\xC0\xAF", std::string(1, '\0')};
  auto manager = TokenizerManager::make_default();
  std::vector<std::pair<std::string, AnalyzerChain>> chains;
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) chains.emplace_back(name, *manager.get(name));
  chains.emplace_back("whitespace+lower+stem",
                      AnalyzerChain::builder(WhitespaceTokenizer())
                          .filter(LowerCaser())
                          .filter(std::move(*Stemmer::create(Language::English)))
                          .build());
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Texts have 0 to 23 picks, so some are empty.
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      if (rng() % 4 == 0) {
        text.push_back(static_cast<char>(rng() & 0xFF));
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    for (auto& [name, chain] : chains) {
      const auto tokens = run(chain, text);
      uint64_t next_position = 0;
      for (const Tok& t : tokens) {
        ASSERT_LE(t.from, t.to) << name;
        ASSERT_LE(t.to, text.size()) << name;
        // Positions must strictly increase, but gaps are allowed because filters may drop tokens.
        ASSERT_GE(t.position, next_position) << name;
        next_position = t.position + 1;
        // These two chains keep the source bytes unchanged, so each token's text must equal the
        // slice its offsets mark.
        if (name == "whitespace" || name == "raw") {
          ASSERT_EQ(t.text, text.substr(t.from, t.to - t.from)) << name;
        }
        // default and en_stem must never emit an empty token and must always emit valid UTF-8,
        // even from malformed input.
        if (name == "default" || name == "en_stem") {
          ASSERT_LT(t.from, t.to) << name;
          ASSERT_TRUE(common::is_valid_utf8(t.text)) << name;
        }
      }
      // raw gives exactly one token for every text, the empty text included.
      if (name == "raw") {
        ASSERT_EQ(tokens.size(), 1u);
      }
    }
  }
}

// The word-at-a-time ASCII lower-casing equals the byte-wise reference on
// every length around the 8-byte steps, with a non-ASCII byte anywhere or
// nowhere, and with every byte around the capital range.
TEST(LowerCaserTest, WordAtATimeMatchesTheByteWiseReference) {
  std::mt19937 rng(7);
  // Characters on both sides of the 'A'..'Z' and 'a'..'z' ranges, plus DEL, so the edges of each
  // range are hit often.
  const std::string edges = "@AZ[`az{\x7f";
  for (int round = 0; round < 4000; ++round) {
    // Lengths from 0 to 39 cover several multiples of 8 and every remainder.
    std::string text(rng() % 40, ' ');
    for (char& c : text) {
      c = rng() % 3 == 0 ? edges[rng() % edges.size()] : static_cast<char>(rng() % 0x80);
    }
    // In about half the rounds, the byte at a random index becomes non-ASCII, so the point where
    // the ASCII run stops moves around.
    if (!text.empty() && rng() % 2) text[rng() % text.size()] = static_cast<char>(0x80 + rng() % 0x80);
    std::string fast = text;
    std::string reference = text;
    const size_t fast_pos = lowercase_ascii_prefix(fast.data(), fast.size());
    const size_t reference_pos = lowercase_ascii_prefix_scalar(reference.data(), reference.size());
    // Both versions must return the same value and leave the buffer with the same bytes.
    ASSERT_EQ(fast_pos, reference_pos) << text;
    ASSERT_EQ(fast, reference) << text;
  }
}

}  // namespace
}  // namespace sarnix
