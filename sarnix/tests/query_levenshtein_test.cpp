// Edit-distance automata against a brute-force distance over random texts,
// with multi-byte characters, transpositions and prefix mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sarnix-common/unicode.h"
#include "sarnix/query/levenshtein_automaton.h"
#include "support/edit_distance.h"

namespace sarnix {
namespace {

// Forwards to the brute-force distance in test_support, whose answer is what every automaton
// result in MatchesTheBruteForceDistance must equal.
bool oracle_match(const std::string& text, const std::string& key, uint8_t distance, bool transpositions,
                  bool prefix) {
  return test_support::within_distance(text, key, distance, transpositions, prefix);
}

// For the text "ab" at distance 1: "ba" needs two substitutions without transpositions but only
// one swap with them, while "", "bax" and "abcd" need two edits either way, so neither automaton
// accepts them.
TEST(Levenshtein, DistanceOneExamples) {
  struct Case {
    const char* key;
    bool plain;
    bool swapped;
  };
  const Case cases[] = {{"ab", true, true}, {"a", true, true},   {"b", true, true},  {"abc", true, true},
                        {"xb", true, true}, {"ba", false, true}, {"", false, false}, {"bax", false, false},
                        {"abcd", false, false}};
  // Both automata come from the same text and differ only in whether swapping two adjacent
  // characters counts as one edit; the dereference assumes the build succeeds.
  auto plain = *levenshtein_builder(1, false).build_dfa("ab");
  auto swapped = *levenshtein_builder(1, true).build_dfa("ab");
  for (const Case& c : cases) {
    EXPECT_EQ(plain.matches(c.key), c.plain) << c.key;
    EXPECT_EQ(swapped.matches(c.key), c.swapped) << c.key;
  }
}

// The EditDistance flag is true while the count is within the maximum of 2 and false past it: "fy"
// is three deletions from "fuzzy", so {false, 3}.
TEST(Levenshtein, ExactDistancesAndPrefixMode) {
  auto dfa = *levenshtein_builder(2, false).build_dfa("fuzzy");
  // Feeds the key one byte at a time from the start state; the cast keeps bytes of 0x80 and above
  // from turning negative.
  auto state_after = [&](const std::string& key) {
    auto s = dfa.start();
    for (char c : key) s = dfa.accept(s, static_cast<uint8_t>(c));
    return s;
  };
  EXPECT_EQ(dfa.distance(state_after("fuzzy")), (EditDistance{true, 0}));
  EXPECT_EQ(dfa.distance(state_after("fuzy")), (EditDistance{true, 1}));
  EXPECT_EQ(dfa.distance(state_after("fzy")), (EditDistance{true, 2}));
  EXPECT_EQ(dfa.distance(state_after("fy")), (EditDistance{false, 3}));
  EXPECT_EQ(state_after("qqqqqq"), EditDistanceAutomaton::kDead);
  EXPECT_FALSE(dfa.can_match(EditDistanceAutomaton::kDead));

  // With distance 0, prefix mode accepts any key that begins with the text, so "ab" is too short
  // and "abd" differs; an empty text accepts every key, the empty one included.
  auto exact_prefix = *levenshtein_builder(0, false).build_prefix_dfa("abc");
  EXPECT_TRUE(exact_prefix.matches("abc"));
  EXPECT_TRUE(exact_prefix.matches("abcdef"));
  EXPECT_FALSE(exact_prefix.matches("ab"));
  EXPECT_FALSE(exact_prefix.matches("abd"));
  auto empty_prefix = *levenshtein_builder(0, false).build_prefix_dfa("");
  EXPECT_TRUE(empty_prefix.matches(""));
  EXPECT_TRUE(empty_prefix.matches("anything"));
}

// Distance is counted in characters, not bytes: é, € and 😀 each take one substitution for "e",
// though they are two, three and four bytes; "caééx" needs a substitution and an insertion, two
// edits.
TEST(Levenshtein, MultiByteCharactersCountAsOne) {
  auto dfa = *levenshtein_builder(1, false).build_dfa("caf\xC3\xA9");  // café
  EXPECT_TRUE(dfa.matches("cafe"));
  EXPECT_TRUE(dfa.matches("caf"));
  EXPECT_TRUE(dfa.matches("caf\xE2\x82\xAC"));       // caf€
  EXPECT_TRUE(dfa.matches("caf\xF0\x9F\x98\x80"));   // caf😀
  EXPECT_TRUE(dfa.matches("c\xC3\xA9" "f\xC3\xA9"));  // céfé
  // A key that is not valid UTF-8 is rejected even though "caf" alone is within one deletion.
  EXPECT_FALSE(dfa.matches("caf\xC3"));              // cut sequence
  EXPECT_FALSE(dfa.matches("caf\xFF"));              // not UTF-8
  EXPECT_FALSE(dfa.matches("ca\xC3\xA9\xC3\xA9x"));
}

// A text of kMaxFuzzyTextChars characters builds, and one more character fails with
// InvalidArgument, as does a text that is not valid UTF-8; two appended "b"s are two insertions,
// three are one too many.
TEST(Levenshtein, TextLimits) {
  const std::string longest(kMaxFuzzyTextChars, 'a');
  auto ok = levenshtein_builder(2, true).build_dfa(longest);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->matches(longest + "bb"));
  EXPECT_FALSE(ok->matches(longest + "bbb"));
  auto too_long = levenshtein_builder(2, true).build_dfa(longest + "a");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind(), EngineErrorKind::InvalidArgument);
  auto not_utf8 = levenshtein_builder(1, false).build_dfa("\xC3");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind(), EngineErrorKind::InvalidArgument);
}

// Eight threads ask for the same (distance, transpositions) pair at once, and all must receive the
// same builder object; the other flag value gives a different builder.
TEST(Levenshtein, BuildersAreSharedAcrossThreads) {
  std::vector<const LevenshteinAutomatonBuilder*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &levenshtein_builder(2, true); });
  }
  for (auto& t : threads) t.join();
  for (auto* b : seen) EXPECT_EQ(b, seen[0]);
  EXPECT_EQ(seen[0]->max_distance(), 2);
  EXPECT_TRUE(seen[0]->transposition_cost_one());
  EXPECT_NE(&levenshtein_builder(2, false), seen[0]);
}

// Random texts over a small alphabet with one two-byte and one four-byte
// character, every distance, flag and mode.
TEST(Levenshtein, MatchesTheBruteForceDistance) {
  // One-, two- and four-byte characters together make byte counts differ from character counts.
  const std::vector<std::string> alphabet = {"a", "b", "c", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::mt19937 rng(7);
  auto random_text = [&](size_t max_len) {
    std::string out;
    // Lengths start at 0, so empty texts and keys are covered.
    size_t len = std::uniform_int_distribution<size_t>(0, max_len)(rng);
    for (size_t i = 0; i < len; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
  };
  // 60 texts × 3 distances × 2 flags × 2 modes × 40 keys gives 28,800 comparisons, all from the
  // fixed seed 7.
  for (int round = 0; round < 60; ++round) {
    const std::string text = random_text(5);
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      for (bool transpositions : {false, true}) {
        for (bool prefix : {false, true}) {
          const auto& builder = levenshtein_builder(distance, transpositions);
          auto dfa = prefix ? *builder.build_prefix_dfa(text) : *builder.build_dfa(text);
          for (int k = 0; k < 40; ++k) {
            const std::string key = random_text(7);
            ASSERT_EQ(dfa.matches(key), oracle_match(text, key, distance, transpositions, prefix))
                << "text=" << text << " key=" << key << " d=" << int(distance) << " t=" << transpositions
                << " p=" << prefix;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace sarnix
