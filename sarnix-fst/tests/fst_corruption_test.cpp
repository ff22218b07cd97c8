// Damaged transducer bytes never read outside the data and never loop: every
// operation either answers or reports an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/fst_fixture.h"

namespace sarnix::fst {
namespace {

using namespace sarnix::fst::testing;

// Runs every read operation; results are ignored, only safety matters.
void exercise(const Bytes& bytes, const std::vector<Bytes>& probes) {
  auto fst = Fst::open(common::OwnedBytes::from_vector(bytes));
  if (!fst) return;
  for (const Bytes& p : probes) {
    (void)fst->get(p);
    (void)fst->first_output_at_or_after(p);
  }
  FstStream<MatchAllAutomaton> all(*fst, KeyBound::unbounded(), KeyBound::unbounded(), MatchAllAutomaton{});
  std::size_t steps = 0;
  while (all.next() && ++steps < 1'000'000) {
  }
  ASSERT_LT(steps, 1'000'000u);
  FstSetAutomaton self(*fst);
  FstStream<FstSetAutomaton> driven(*fst, KeyBound::included(probes[0]), KeyBound::unbounded(), self);
  while (driven.next()) {
  }
}

Bytes sample() {
  std::vector<std::pair<Bytes, std::uint64_t>> items;
  for (const char* k : {"", "a", "ab", "abc", "abd", "b", "band", "bandana", "zz"}) {
    items.emplace_back(bytes_of(k), items.size() * 1000);
  }
  // A node with more than 32 transitions, so the index is damaged too.
  for (unsigned i = 0; i < 40; ++i) items.push_back({Bytes{'z', 'z', static_cast<std::uint8_t>(i + 0x30)}, i});
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end(),
                          [](auto& a, auto& b) { return a.first == b.first; }),
              items.end());
  return build(items);
}

TEST(FstCorruption, EveryByteOverwritten) {
  const Bytes good = sample();
  const std::vector<Bytes> probes = {bytes_of(""), bytes_of("ab"), bytes_of("band"), bytes_of("zz5"),
                                     bytes_of("q")};
  for (std::size_t pos = 0; pos < good.size(); ++pos) {
    for (std::uint8_t value : {0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0xC0, 0xFF}) {
      Bytes bad = good;
      bad[pos] = value;
      exercise(bad, probes);
    }
    Bytes flipped = good;
    flipped[pos] ^= 0x55;
    exercise(flipped, probes);
  }
}

// A lookup through the node interface, one decoded node per step: what get
// must answer, value or error, on sound and damaged bytes alike.
common::IoResult<std::optional<std::uint64_t>> get_by_nodes(const Fst& fst, const Bytes& key) {
  auto node = fst.root();
  if (!node) return std::unexpected(node.error());
  std::uint64_t sum = 0;
  for (std::uint8_t b : key) {
    const std::optional<unsigned> i = node->find_input(b);
    if (!i) return std::optional<std::uint64_t>();
    const FstTransition t = node->transition(*i);
    sum += t.output;
    node = fst.node(t.target);
    if (!node) return std::unexpected(node.error());
  }
  if (!node->is_final()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(sum + node->final_output());
}

TEST(FstCorruption, GetAnswersAsTheNodeWalkDoes) {
  const Bytes good = sample();
  std::vector<Bytes> probes = {bytes_of(""), bytes_of("a"), bytes_of("ab"), bytes_of("abd"), bytes_of("ba"),
                               bytes_of("bandana"), bytes_of("zz"), bytes_of("zz5"), bytes_of("zzz"), bytes_of("q")};
  auto same = [&](const Bytes& bytes) {
    auto fst = Fst::open(common::OwnedBytes::from_vector(bytes));
    if (!fst) return;
    for (const Bytes& p : probes) {
      const auto got = fst->get(p);
      const auto want = get_by_nodes(*fst, p);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (got) {
        EXPECT_EQ(*got, *want);
      } else {
        EXPECT_EQ(got.error().kind(), want.error().kind());
        EXPECT_EQ(got.error().message(), want.error().message());
      }
    }
  };
  same(good);
  for (std::size_t pos = 0; pos < good.size(); ++pos) {
    for (std::uint8_t value : {0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0xC0, 0xFF}) {
      Bytes bad = good;
      bad[pos] = value;
      same(bad);
    }
    Bytes flipped = good;
    flipped[pos] ^= 0x55;
    same(flipped);
  }
}

TEST(FstCorruption, TruncatedAndRandomData) {
  const Bytes good = sample();
  const std::vector<Bytes> probes = {bytes_of("a"), bytes_of("bandana")};
  for (std::size_t len = 0; len < good.size(); ++len) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(len));
    exercise(cut, probes);
  }
  std::mt19937_64 rng(1);
  for (int i = 0; i < 2000; ++i) {
    Bytes junk(32 + rng() % 200);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    junk[0] = 2;
    for (int j = 1; j < 8; ++j) junk[j] = 0;
    // A root address inside the data.
    std::uint64_t root = 16 + rng() % (junk.size() - 32 + 1);
    for (int j = 0; j < 8; ++j) junk[junk.size() - 8 + j] = static_cast<std::uint8_t>(root >> (8 * j));
    exercise(junk, probes);
  }
}

TEST(FstCorruption, BadAddressesAreInvalidDataErrors) {
  Bytes bytes = build_strings({{"a", 1}, {"b", 2}});
  // Root address beyond the data.
  Bytes far = bytes;
  far[far.size() - 8] = 200;
  Fst fst = open_fst(far);
  auto r = fst.get(span_of("a"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), common::IoErrorKind::InvalidData);

  // A single transition whose delta points below the start of the data.
  Bytes node = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x10, 0x85};
  for (std::uint64_t v : {std::uint64_t{1}, std::uint64_t{18}}) {
    for (int i = 0; i < 8; ++i) node.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Fst bad = open_fst(node);
  auto root = bad.root().value();
  EXPECT_EQ(root.transition(0).target, kInvalidAddress);
  auto g = bad.get(span_of("a"));
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().kind(), common::IoErrorKind::InvalidData);
  FstStream<MatchAllAutomaton> stream(bad, KeyBound::unbounded(), KeyBound::unbounded(), MatchAllAutomaton{});
  EXPECT_FALSE(stream.next().has_value());
  ASSERT_TRUE(stream.error().has_value());
  EXPECT_EQ(stream.error()->kind(), common::IoErrorKind::InvalidData);
}

// A chain of `depth` nodes, each with transitions a and b to the node below,
// so it spells every a/b word of that length; the trailer claims `key_count`.
Bytes fan_out_chain(unsigned depth, std::uint64_t key_count) {
  Bytes bytes = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::uint64_t below = 0;  // the empty final node
  for (unsigned i = 0; i < depth; ++i) {
    const std::uint8_t delta = below == 0 ? 0 : static_cast<std::uint8_t>(bytes.size() - below);
    for (std::uint8_t b : {delta, delta, std::uint8_t{'b'}, std::uint8_t{'a'}, std::uint8_t{0x10}, std::uint8_t{0x02}}) {
      bytes.push_back(b);
    }
    below = bytes.size() - 1;
  }
  for (std::uint64_t v : {key_count, below}) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return bytes;
}

TEST(FstCorruption, WalksStopAtTheClaimedKeyCount) {
  // Sound data: all 16 words come out.
  Fst small = open_fst(fan_out_chain(4, 16));
  auto all = range(small, KeyBound::unbounded(), KeyBound::unbounded());
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(keys_of(all).front(), "aaaa");
  EXPECT_EQ(keys_of(all).back(), "bbbb");

  // 2^60 words behind a trailer that claims 3: the walk ends with an error
  // instead of running for ages.
  Fst huge = open_fst(fan_out_chain(60, 3));
  FstStream<MatchAllAutomaton> stream(huge, KeyBound::unbounded(), KeyBound::unbounded(), MatchAllAutomaton{});
  std::size_t items = 0;
  while (stream.next()) ++items;
  EXPECT_EQ(items, 3u);
  ASSERT_TRUE(stream.error().has_value());
  EXPECT_EQ(stream.error()->kind(), common::IoErrorKind::InvalidData);
  EXPECT_EQ(stream.error()->message(), "Fst data is corrupted: a walk finds more keys than the 3 the transducer holds");
  // A lookup walks one path only and is unaffected.
  EXPECT_EQ(huge.get(Bytes(60, 'b')).value(), std::optional<std::uint64_t>(0));
}

TEST(FstCorruption, LeafThatEndsNoKeyIsAnError) {
  // Root: one transition a to a node that is neither final nor has transitions.
  Bytes bytes = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x10, 0x85};
  for (std::uint64_t v : {std::uint64_t{1}, std::uint64_t{21}}) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.get(span_of("a")).value(), std::nullopt);
  FstStream<MatchAllAutomaton> stream(fst, KeyBound::unbounded(), KeyBound::unbounded(), MatchAllAutomaton{});
  EXPECT_FALSE(stream.next().has_value());
  ASSERT_TRUE(stream.error().has_value());
  EXPECT_EQ(stream.error()->kind(), common::IoErrorKind::InvalidData);
}


Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(FstCorruption, IndexEntryNamingAnotherTransitionIsAbsent) {
  // The 33 one-byte keys A..a: the root has 33 transitions and so an index.
  std::vector<std::pair<Bytes, std::uint64_t>> items;
  for (std::uint8_t b = 'A'; b <= 'a'; ++b) items.push_back({Bytes{b}, 100u + b});
  Bytes bytes = build(items);
  const std::uint64_t root = common::load_u64_le(bytes.data() + bytes.size() - 8);
  // State byte at the root, pack-size byte below it, then the 256-byte index.
  const std::uint64_t index = root - 1 - 256;
  ASSERT_EQ(bytes[index + 'z'], 0xFF);
  bytes[index + 'z'] = 0;  // now names transition 0, whose input is A
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.get(span_of("z")).value(), std::nullopt);
  EXPECT_EQ(fst.get(span_of("A")).value(), std::optional<std::uint64_t>(100u + 'A'));
  EXPECT_TRUE(range(fst, KeyBound::included(bytes_of("z")), KeyBound::unbounded()).empty());
  EXPECT_EQ(keys_of(range(fst, KeyBound::included(bytes_of("`")), KeyBound::unbounded())),
            (std::vector<std::string>{"`", "a"}));
  EXPECT_EQ(fst.first_output_at_or_after(span_of("z")).value(), std::nullopt);
}

TEST(FstCorruption, TransitionsOutOfOrderAreInvalidData) {
  // A root of 22 transitions to the empty final node whose inputs are
  // mostly 0x00 with one 0x1F among them.
  Fst fst = open_fst(from_hex("01000000000000000100000000000000000000000000001f00000000000000161f00000000000000"));
  auto root = fst.root();
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().kind(), common::IoErrorKind::InvalidData);
  auto got = fst.get(Bytes{0});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), common::IoErrorKind::InvalidData);
  for (const KeyBound& lower : {KeyBound::unbounded(), KeyBound::included(Bytes{0x10})}) {
    FstStream<MatchAllAutomaton> stream(fst, lower, KeyBound::unbounded(), MatchAllAutomaton{});
    EXPECT_FALSE(stream.next().has_value());
    ASSERT_TRUE(stream.error().has_value());
    EXPECT_EQ(stream.error()->kind(), common::IoErrorKind::InvalidData);
  }

  // A sound node of two transitions with its inputs swapped, and with both
  // inputs equal.
  Bytes sound = build_strings({{"a", 1}, {"b", 2}});
  ASSERT_EQ(sound[20], 'b');
  ASSERT_EQ(sound[21], 'a');
  Bytes swapped = sound;
  std::swap(swapped[20], swapped[21]);
  Bytes repeated = sound;
  repeated[20] = 'a';
  for (const Bytes& bad : {swapped, repeated}) {
    Fst damaged = open_fst(bad);
    auto r = damaged.get(span_of("a"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), common::IoErrorKind::InvalidData);
  }
}

// Wide nodes have their inputs checked sixteen pairs at a time, then one by
// one: a pair out of order anywhere among them is an error. Widths on either
// side of sixteen and thirty-two (above which a node has an index).
TEST(FstCorruption, WideNodeWithInputsOutOfOrderIsAnError) {
  for (unsigned width : {16u, 17u, 24u, 32u, 33u, 40u}) {
    std::vector<std::pair<Bytes, std::uint64_t>> items;
    Bytes falling;
    for (unsigned i = 0; i < width; ++i) {
      items.push_back({Bytes{static_cast<std::uint8_t>(0x30 + i)}, i});
      falling.insert(falling.begin(), static_cast<std::uint8_t>(0x30 + i));
    }
    const Bytes good = build(items);
    // The root's inputs are stored falling, below its index when it has one.
    const auto found = std::search(good.begin(), good.end(), falling.begin(), falling.end());
    ASSERT_NE(found, good.end()) << width;
    const auto at = static_cast<std::size_t>(found - good.begin());
    ASSERT_EQ(open_fst(good).get(Bytes{0x30}).value(), std::optional<std::uint64_t>(0)) << width;
    for (std::size_t j = 0; j + 1 < width; ++j) {
      Bytes swapped = good;
      std::swap(swapped[at + j], swapped[at + j + 1]);
      Bytes repeated = good;
      repeated[at + j + 1] = repeated[at + j];
      for (const Bytes& bad : {swapped, repeated}) {
        auto r = open_fst(bad).get(Bytes{0x30});
        ASSERT_FALSE(r.has_value()) << width << " " << j;
        EXPECT_EQ(r.error().kind(), common::IoErrorKind::InvalidData);
      }
    }
  }
}

}  // namespace
}  // namespace sarnix::fst
