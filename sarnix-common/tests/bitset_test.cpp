/*
 * Tests BitSet building and serializing, and LiveDocBits reading the same payload: a four-byte
 * little-endian max_value, then little-endian 64-bit words with one bit per doc. Helpers build
 * such payloads by hand and collect what an AliveDocIter yields. The tests check counts,
 * membership, iteration, intersection, and agreement with a std::set model on random sets. They
 * also check that malformed payloads are refused as InvalidData and that damaged ones are refused
 * or read consistently.
 */
#include "sarnix-common/bitset.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace sarnix::common {
namespace {

// Lays the payload out byte by byte, low byte first for both the header and each word. For
// example, payload(70, {0, 32}) gives 4 header bytes and 16 word bytes.
std::vector<uint8_t> payload(uint32_t max_value, const std::vector<uint64_t>& words) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(max_value >> (8 * i)));
  for (uint64_t w : words)
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

// Drains a fresh iterator, so the result lists alive docs in the order next yields them.
std::vector<uint32_t> all_alive(const LiveDocBits& bits) {
  std::vector<uint32_t> docs;
  AliveDocIter it = bits.iter_alive();
  while (auto doc = it.next()) docs.push_back(*doc);
  return docs;
}

TEST(BitSetTest, NewFull) {
  struct Case {
    uint32_t max_value;
    std::vector<uint64_t> words;
  };
  // Each value below max_value gets one bit. For 65, a second word holds only bit 0. For 130, the
  // third word holds 130 − 128 = 2 bits, which is 3. For 0, there are no words at all.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {1}},
      {64, {~uint64_t{0}}},
      {65, {~uint64_t{0}, 1}},
      {130, {~uint64_t{0}, ~uint64_t{0}, 3}},
  };
  for (const Case& c : cases) {
    BitSet set = BitSet::new_full(c.max_value);
    EXPECT_EQ(set.words(), c.words) << c.max_value;
    EXPECT_EQ(set.len(), c.max_value);
  }
}

TEST(BitSetTest, InsertRemoveAndPayload) {
  BitSet set = BitSet::with_max_value(70);
  // Inserting 69 twice and removing 0 twice leave len at 2, then 1, so len counts distinct members
  // only.
  set.insert(0);
  set.insert(69);
  set.insert(69);
  EXPECT_EQ(set.len(), 2u);
  EXPECT_TRUE(set.contains(69));
  EXPECT_FALSE(set.contains(70));
  set.remove(0);
  set.remove(0);
  EXPECT_EQ(set.len(), 1u);
  // Doc 69 lands in word 1 at bit 69 − 64 = 5, and the header keeps max_value 70 whatever is set.
  EXPECT_EQ(set.serialize(), payload(70, {0, uint64_t{1} << 5}));
}

TEST(BitSetTest, InsertAscendingCountsOnlyNewValues) {
  // Overlapping runs, as the blocks of several terms' postings give them.
  std::mt19937 rng(3);
  // Random runs with repeats across runs check that insert_ascending adds only values not yet
  // present to len.
  BitSet set = BitSet::with_max_value(300);
  std::set<uint32_t> model;
  for (int run = 0; run < 20; ++run) {
    std::set<uint32_t> values;
    for (int i = 0; i < 40; ++i) values.insert(rng() % 300);
    const std::vector<uint32_t> ascending(values.begin(), values.end());
    set.insert_ascending(ascending);
    model.insert(values.begin(), values.end());
    ASSERT_EQ(set.len(), model.size());
  }
  for (uint32_t v = 0; v < 300; ++v) EXPECT_EQ(set.contains(v), model.contains(v)) << v;
  // An empty run changes neither the members nor the count.
  set.insert_ascending({});
  EXPECT_EQ(set.len(), model.size());
}

TEST(LiveDocBitsTest, OpensPayloadAndCounts) {
  // Word 0 is 0b1011 (docs 0, 1 and 3) and word 1 has bit 5 (doc 69), so four docs are alive.
  auto bits = LiveDocBits::open(OwnedBytes::from_vector(payload(70, {0b1011, uint64_t{1} << 5})));
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->max_value(), 70u);
  EXPECT_EQ(bits->num_alive_docs(), 4u);
  EXPECT_EQ(all_alive(*bits), (std::vector<uint32_t>{0, 1, 3, 69}));
  EXPECT_TRUE(bits->is_alive(3));
  EXPECT_FALSE(bits->is_alive(2));
  // Docs at or past max_value, even far beyond the words, read as not alive.
  EXPECT_FALSE(bits->is_alive(70));
  EXPECT_FALSE(bits->is_alive(1'000'000));
}

TEST(LiveDocBitsTest, PayloadWithOnlyMaxValueZero) {
  // Four header bytes and no words make a valid empty set, and its size hint is exactly zero.
  auto bits = LiveDocBits::open(OwnedBytes::from_vector(payload(0, {})));
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->num_alive_docs(), 0u);
  EXPECT_TRUE(all_alive(*bits).empty());
  AliveDocIter it = bits->iter_alive();
  EXPECT_EQ(it.size_hint(), (std::pair<uint64_t, std::optional<uint64_t>>{0, 0}));
}

TEST(LiveDocBitsTest, MalformedPayloadsAreErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // One trailing byte leaves the word area not a multiple of eight.
  std::vector<uint8_t> ragged = payload(64, {1});
  ragged.push_back(0);
  // The word count must be exactly ceil(max_value / 64): 2 for 65 and 1 for 10. No bit may be set
  // at or above max_value, even in the unused top of the last word.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"shorter than max_value", {1, 0, 0}},
      {"ragged word area", ragged},
      {"words missing for max_value", payload(100, {})},
      {"one word too few", payload(65, {1})},
      {"one word too many", payload(10, {1, 0})},
      {"stray bit above max_value", payload(10, {uint64_t{1} << 10})},
      {"stray bit in the top of the last word", payload(65, {0, uint64_t{1} << 63})},
  };
  for (const Case& c : cases) {
    auto bits = LiveDocBits::open(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(bits) << c.name;
    EXPECT_EQ(bits.error().kind(), IoErrorKind::InvalidData) << c.name;
  }
}

TEST(LiveDocBitsTest, Intersect) {
  // a holds {1, 2, 64, 65} and b holds {2, 3, 64}, so both is {2, 64}; other_size differs only in
  // max_value.
  auto a = LiveDocBits::open(OwnedBytes::from_vector(payload(70, {0b0110, 3})));
  auto b = LiveDocBits::open(OwnedBytes::from_vector(payload(70, {0b1100, 1})));
  auto other_size = LiveDocBits::open(OwnedBytes::from_vector(payload(64, {~uint64_t{0}})));
  ASSERT_TRUE(a && b && other_size);

  auto both = LiveDocBits::intersect(*a, *b);
  ASSERT_TRUE(both && *both);
  EXPECT_EQ(all_alive(**both), (std::vector<uint32_t>{2, 64}));
  EXPECT_EQ((*both)->num_alive_docs(), 2u);
  EXPECT_EQ((*both)->max_value(), 70u);

  // With one side absent, the result is the other side. With both absent, it is a success holding
  // no set. Differing max_values give InvalidInput.
  auto left_only = LiveDocBits::intersect(*a, std::nullopt);
  ASSERT_TRUE(left_only && *left_only);
  EXPECT_EQ((*left_only)->num_alive_docs(), a->num_alive_docs());
  auto right_only = LiveDocBits::intersect(std::nullopt, *b);
  ASSERT_TRUE(right_only && *right_only);
  EXPECT_EQ(all_alive(**right_only), all_alive(*b));
  auto none = LiveDocBits::intersect(std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto mismatch = LiveDocBits::intersect(*a, *other_size);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), IoErrorKind::InvalidInput);
}

TEST(AliveDocIterTest, SizeHintAdvanceAndNth) {
  // The alive docs are 0, 2 and 129 (word 2, bit 1, so 128 + 1).
  auto bits = LiveDocBits::open(OwnedBytes::from_vector(payload(130, {0b101, 0, 0b10})));
  ASSERT_TRUE(bits);
  AliveDocIter it = bits->iter_alive();
  // Before the walk, the hint gives no upper bound.
  EXPECT_EQ(it.size_hint().second, std::nullopt);
  // nth(1) consumes doc 0 and returns doc 2, so the iterator continues after doc 2.
  EXPECT_EQ(it.nth(1), std::optional<uint32_t>(2));
  EXPECT_EQ(it.advance_by(5), 4u);  // only 129 was left to skip
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.size_hint(), (std::pair<uint64_t, std::optional<uint64_t>>{0, 0}));
  // On a fresh iterator, advance_by(0) takes no step and nth(2) reaches 129; index 3 is past the
  // end and gives none.
  AliveDocIter again = bits->iter_alive();
  EXPECT_EQ(again.advance_by(0), 0u);
  EXPECT_EQ(again.nth(2), std::optional<uint32_t>(129));
  EXPECT_EQ(bits->iter_alive().nth(3), std::nullopt);
}

// Compare with a std::set model on random sets of random sizes.
TEST(LiveDocBitsTest, AgreesWithSetModel) {
  // The fixed seed keeps the rounds reproducible. max_value may be 0 and density runs from 0 to 99
  // percent, which covers empty, sparse and nearly full sets.
  std::mt19937 rng(2024);
  for (int round = 0; round < 200; ++round) {
    const uint32_t max_value = rng() % 300;
    std::set<uint32_t> model;
    BitSet set = BitSet::with_max_value(max_value);
    const int density = static_cast<int>(rng() % 100);
    for (uint32_t d = 0; d < max_value; ++d) {
      if (static_cast<int>(rng() % 100) < density) {
        set.insert(d);
        model.insert(d);
      }
    }
    LiveDocBits bits = LiveDocBits::from_bitset(set);
    ASSERT_EQ(bits.num_alive_docs(), model.size());
    ASSERT_EQ(set.len(), model.size());
    // Probes 70 past max_value, so reads beyond the last word are covered.
    for (uint32_t d = 0; d < max_value + 70; ++d) ASSERT_EQ(bits.is_alive(d), model.count(d) == 1) << d;
    std::vector<uint32_t> expected(model.begin(), model.end());
    ASSERT_EQ(all_alive(bits), expected);
    if (!expected.empty()) {
      const size_t n = rng() % expected.size();
      ASSERT_EQ(bits.iter_alive().nth(n), std::optional<uint32_t>(expected[n]));
    }
    // nth at exactly the member count is one past the last doc.
    ASSERT_EQ(bits.iter_alive().nth(expected.size()), std::nullopt);

    // Intersection agrees with the set intersection.
    BitSet other = BitSet::with_max_value(max_value);
    std::set<uint32_t> other_model;
    for (uint32_t d = 0; d < max_value; ++d) {
      if (rng() % 2) {
        other.insert(d);
        other_model.insert(d);
      }
    }
    // Two sets with the same max_value must intersect to what the models share, with a matching
    // count.
    auto both = LiveDocBits::intersect(bits, LiveDocBits::from_bitset(other));
    ASSERT_TRUE(both && *both);
    std::vector<uint32_t> common;
    for (uint32_t d : model)
      if (other_model.count(d)) common.push_back(d);
    ASSERT_EQ(all_alive(**both), common);
    ASSERT_EQ((*both)->num_alive_docs(), common.size());
  }
}

// Truncations and byte flips of a valid payload: an error or a consistent
// set, never a crash or an out-of-bounds read.
TEST(LiveDocBitsTest, CorruptionSweep) {
  std::mt19937 rng(99);
  // Every third doc below 200 gives a fixed valid payload to damage.
  BitSet set = BitSet::with_max_value(200);
  for (uint32_t d = 0; d < 200; d += 3) set.insert(d);
  const std::vector<uint8_t> valid = set.serialize();
  // Only consistency is checked: open may fail, but an accepted set must yield docs below
  // max_value that is_alive confirms, and exactly num_alive_docs of them.
  auto check = [](const std::vector<uint8_t>& bytes) {
    auto bits = LiveDocBits::open(OwnedBytes::from_vector(bytes));
    if (!bits) return;
    uint64_t seen = 0;
    AliveDocIter it = bits->iter_alive();
    while (auto doc = it.next()) {
      ASSERT_LT(*doc, bits->max_value());
      ASSERT_TRUE(bits->is_alive(*doc));
      ++seen;
    }
    ASSERT_EQ(seen, bits->num_alive_docs());
  };
  // Tries every prefix length, from empty to the whole payload.
  for (size_t cut = 0; cut <= valid.size(); ++cut) check(std::vector<uint8_t>(valid.begin(), valid.begin() + cut));
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> flipped = valid;
    // Flips one random bit per try.
    flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    check(flipped);
  }
}

}  // namespace
}  // namespace sarnix::common
