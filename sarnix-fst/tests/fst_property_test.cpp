// Random key sets checked against ordered standard containers: lookups,
// range streams, automaton streams and the union of several transducers.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "sarnix-fst/heap.h"
#include "support/fst_fixture.h"

namespace sarnix::fst {
namespace {

using namespace sarnix::fst::testing;

// Keys from a small alphabet (with 0x00 and 0xFF) so prefixes and suffixes
// are shared; some keys are empty and some longer than 128 bytes.
Bytes random_key(std::mt19937_64& rng) {
  // Besides letters, the alphabet holds 0x00, 0x7F, 0x80, 0xFE and 0xFF. Ordering is thus
  // exercised at both ends of the byte range and across 0x7F/0x80, where signed and unsigned char
  // order differ.
  static const std::uint8_t alphabet[] = {0x00, 'a', 'b', 'c', 't', 'e', 0x7F, 0x80, 0xFE, 0xFF};
  std::size_t len;
  // One draw in ten gives the empty key, one a length of 129..228, and the other eight 1..8.
  switch (rng() % 10) {
    case 0: len = 0; break;
    case 1: len = 129 + rng() % 100; break;
    default: len = 1 + rng() % 8;
  }
  Bytes key(len);
  for (auto& b : key) b = alphabet[rng() % std::size(alphabet)];
  return key;
}

std::map<Bytes, std::uint64_t> random_map(std::mt19937_64& rng, std::size_t n) {
  std::map<Bytes, std::uint64_t> m;
  // emplace keeps the first output of a repeated key, so the loop draws until n distinct keys
  // exist.
  while (m.size() < n) {
    std::uint64_t out;
    // Outputs are 0, below 300, below 70000 or any 64-bit value, in equal shares.
    switch (rng() % 4) {
      case 0: out = 0; break;
      case 1: out = rng() % 300; break;
      case 2: out = rng() % 70000; break;
      default: out = rng();
    }
    m.emplace(random_key(rng), out);
  }
  return m;
}

KeyBound random_bound(std::mt19937_64& rng, const std::map<Bytes, std::uint64_t>& m) {
  Bytes key;
  // Half the bounds reuse a stored key, so they often fall exactly on a key, where included and
  // excluded differ. Each bound kind then has one chance in three.
  if (rng() % 2 == 0 && !m.empty()) {
    auto it = m.begin();
    std::advance(it, rng() % m.size());
    key = it->first;
  } else {
    key = random_key(rng);
  }
  switch (rng() % 3) {
    case 0: return KeyBound::included(key);
    case 1: return KeyBound::excluded(key);
    default: return KeyBound::unbounded();
  }
}

// Byte vectors compare lexicographically as unsigned bytes, with a prefix before its extensions.
// That is the order the transducer keeps. An unbounded side accepts every key.
bool above_lower(const Bytes& k, const KeyBound& b) {
  Bytes bk(b.key().begin(), b.key().end());
  switch (b.kind()) {
    case KeyBound::Kind::Included: return k >= bk;
    case KeyBound::Kind::Excluded: return k > bk;
    default: return true;
  }
}

bool below_upper(const Bytes& k, const KeyBound& b) {
  Bytes bk(b.key().begin(), b.key().end());
  switch (b.kind()) {
    case KeyBound::Kind::Included: return k <= bk;
    case KeyBound::Kind::Excluded: return k < bk;
    default: return true;
  }
}

TEST(FstProperty, GetAndRangesAgreeWithStdMap) {
  std::mt19937_64 rng(20261212);
  for (int round = 0; round < 40; ++round) {
    // The first five rounds build maps of 0 to 4 keys, covering the transducer with no keys.
    const auto m = random_map(rng, round < 5 ? round : 1 + rng() % 400);
    const Bytes bytes = build(m);
    EXPECT_EQ(bytes, build(m));  // deterministic
    Fst fst = open_fst(bytes);
    EXPECT_EQ(fst.key_count(), m.size());
    for (const auto& [k, v] : m) {
      ASSERT_EQ(fst.get(k).value(), std::optional<std::uint64_t>(v));
    }
    for (int probe = 0; probe < 50; ++probe) {
      Bytes k = random_key(rng);
      auto it = m.find(k);
      auto expected = it == m.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
      ASSERT_EQ(fst.get(k).value(), expected);
      // lower_bound gives the first key not less than the probe, the reference for
      // first_output_at_or_after.
      auto at_or_after = m.lower_bound(k);
      ASSERT_EQ(fst.first_output_at_or_after(k).value(),
                at_or_after == m.end() ? std::nullopt : std::optional<std::uint64_t>(at_or_after->second));
    }
    for (int q = 0; q < 30; ++q) {
      KeyBound lower = random_bound(rng, m);
      KeyBound upper = random_bound(rng, m);
      std::vector<std::pair<Bytes, std::uint64_t>> expected;
      for (const auto& kv : m) {
        if (above_lower(kv.first, lower) && below_upper(kv.first, upper)) expected.push_back(kv);
      }
      ASSERT_EQ(range(fst, lower, upper), expected) << "round " << round;
    }
  }
}

TEST(FstProperty, SetAutomatonStreamEqualsIntersection) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 25; ++round) {
    const auto data = random_map(rng, 1 + rng() % 300);
    auto filter = random_map(rng, 1 + rng() % 300);
    // Make sure the sets overlap.
    for (const auto& [k, v] : data) {
      // emplace leaves an existing filter key unchanged, so data keys are added only when the
      // filter lacks them.
      if (rng() % 3 == 0) filter.emplace(k, 0);
    }
    for (auto& [k, v] : filter) v = 0;
    Fst data_fst = open_fst(build(data));
    FstSetAutomaton automaton(open_fst(build(filter)));
    KeyBound lower = random_bound(rng, data);
    KeyBound upper = rng() % 2 ? KeyBound::unbounded() : random_bound(rng, data);
    FstStream<FstSetAutomaton> stream(data_fst, lower, upper, automaton);
    std::vector<std::pair<Bytes, std::uint64_t>> expected;
    for (const auto& kv : data) {
      // Expected items are the data keys that the filter also holds and the bounds admit, in data
      // order and with data outputs.
      if (filter.contains(kv.first) && above_lower(kv.first, lower) && below_upper(kv.first, upper)) {
        expected.push_back(kv);
      }
    }
    ASSERT_EQ(drain(stream), expected) << "round " << round;
  }
}

TEST(FstProperty, UnionAgreesWithMultimap) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 20; ++round) {
    const std::size_t members = 1 + rng() % 5;
    std::vector<Fst> fsts;
    // The multimap keeps keys sorted, and equal keys in insertion order, which is stream index
    // order. Each entry records the member a key came from.
    std::multimap<Bytes, StreamOutput> expected;
    for (std::size_t s = 0; s < members; ++s) {
      // rng() % 150 can be 0, so some members are empty streams.
      auto m = random_map(rng, rng() % 150);
      fsts.push_back(open_fst(build(m)));
      for (const auto& [k, v] : m) expected.emplace(k, StreamOutput{s, v});
    }
    std::vector<std::unique_ptr<OrderedStream>> streams;
    for (const Fst& f : fsts) {
      streams.push_back(std::make_unique<FstStream<MatchAllAutomaton>>(f, KeyBound::unbounded(),
                                                                       KeyBound::unbounded(), MatchAllAutomaton{}));
    }
    StreamUnion u(std::move(streams));
    auto it = expected.begin();
    while (u.advance()) {
      ASSERT_NE(it, expected.end());
      Bytes key(u.key().begin(), u.key().end());
      ASSERT_EQ(key, it->first);
      auto [lo, hi] = expected.equal_range(key);
      std::vector<StreamOutput> want;
      for (auto j = lo; j != hi; ++j) want.push_back(j->second);
      // Within a key the heap orders by output (ties in any order).
      std::sort(want.begin(), want.end(), [](auto& a, auto& b) {
        return a.output != b.output ? a.output < b.output : a.stream < b.stream;
      });
      auto got = u.outputs();
      std::stable_sort(got.begin(), got.end(), [](auto& a, auto& b) {
        return a.output != b.output ? a.output < b.output : a.stream < b.stream;
      });
      ASSERT_EQ(got, want);
      for (std::size_t i = 1; i < u.outputs().size(); ++i) {
        ASSERT_LE(u.outputs()[i - 1].output, u.outputs()[i].output);
      }
      // hi is the first entry past this key, so every stream's entry for the key is consumed at
      // once. The final check shows no expected key was left unemitted.
      it = hi;
    }
    EXPECT_EQ(it, expected.end());
  }
}

}  // namespace
}  // namespace sarnix::fst
