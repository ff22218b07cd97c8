// Compact space: which blanks the builder removes, the stored bytes, both
// views against a plain list, range search with bounds in blanks, and damaged
// metadata refused at open.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sarnix-columnar/compact_space.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"

namespace sarnix::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;
// All 128 bits set: the largest u128, used both as a stored value at the top of the space and as
// an upper bound that covers everything.
constexpr u128 kMax = ~u128{0};

// Passes the total value count through because the builder weighs it when deciding whether a blank
// is worth removing: the same two distinct values give one range with 2 values and two ranges with
// 2000.
CompactSpace build(std::vector<u128> distinct, std::uint32_t num_vals) {
  auto space = build_compact_space(distinct, num_vals);
  EXPECT_TRUE(space);
  return *space;
}

// Reduces each range to its start and end so whole spaces compare in one EXPECT_EQ; compact_start
// is checked on its own where it matters.
std::vector<std::pair<u128, u128>> ranges_of(const CompactSpace& space) {
  std::vector<std::pair<u128, u128>> out;
  for (const auto& r : space.ranges()) out.emplace_back(r.start, r.end);
  return out;
}

// Writes through the generic value-source interface into memory, so the bytes begin with the
// caller-side header that open later skips.
Bytes serialize(const std::vector<u128>& values) {
  common::VecSink sink;
  auto written = serialize_u128_column_values(SpanU128ValueSource(values), sink);
  EXPECT_TRUE(written) << written.error().message();
  return sink.take();
}

// Opens what serialize wrote: the caller's part (num_vals, code 1) skipped.
std::shared_ptr<const CompactSpaceReader> open(const Bytes& bytes) {
  // VInt::deserialize advances this span past the num_vals VInt, so the bytes consumed show up as
  // the drop in header.size().
  std::span<const std::uint8_t> header = bytes;
  auto num_vals = common::VInt::deserialize(header);
  EXPECT_TRUE(num_vals);
  EXPECT_EQ(header[0], 1);
  // VInt length plus one for the code byte; for 500 values the VInt takes 2 bytes, so skip is 3,
  // the same offset the corruption sweep cuts at.
  const std::size_t skip = bytes.size() - header.size() + 1;
  auto reader = CompactSpaceReader::open(OwnedBytes::copy_of(bytes).slice_from(skip));
  EXPECT_TRUE(reader) << reader.error().message();
  // An open error is reported here and turned into nullptr, so each caller can stop with
  // ASSERT_TRUE(reader).
  return reader ? *reader : nullptr;
}

TEST(CompactSpace, WorkedSpaces) {
  // Codes start at 1, so the range 10..12 maps 10 to 1 and 12 to 12 - 10 + 1 = 3; 13 lies outside
  // every range and has no code.
  const CompactSpace three = build({10, 11, 12}, 3);
  EXPECT_EQ(ranges_of(three), (std::vector<std::pair<u128, u128>>{{10, 12}}));
  EXPECT_EQ(three.ranges()[0].compact_start, 1u);
  EXPECT_EQ(three.value_to_code(10), 1u);
  EXPECT_EQ(three.value_to_code(12), 3u);
  EXPECT_EQ(three.value_to_code(13), std::nullopt);

  // The single unused value 2 is not removed, so 1 keeps code 1 and 3 gets code 3.
  const CompactSpace gap_of_one = build({1, 3}, 2);
  EXPECT_EQ(ranges_of(gap_of_one), (std::vector<std::pair<u128, u128>>{{1, 3}}));
  EXPECT_EQ(gap_of_one.value_to_code(3), 3u);

  // With only two values the 999-value blank stays, so codes run to 1000 - 0 + 1 = 1001.
  const CompactSpace rare = build({0, 1000}, 2);
  EXPECT_EQ(ranges_of(rare), (std::vector<std::pair<u128, u128>>{{0, 1000}}));
  EXPECT_EQ(rare.last_code(), 1001u);

  // With 2000 values the blank is removed: 0 keeps code 1 and 1000 follows directly as code 2.
  const CompactSpace frequent = build({0, 1000}, 2000);
  EXPECT_EQ(ranges_of(frequent), (std::vector<std::pair<u128, u128>>{{0, 0}, {1000, 1000}}));
  EXPECT_EQ(frequent.value_to_code(1000), 2u);
  EXPECT_EQ(frequent.code_to_value(2), u128{1000});

  // Even an empty input yields one range, {0, 0}.
  EXPECT_EQ(ranges_of(build({}, 0)), (std::vector<std::pair<u128, u128>>{{0, 0}}));
  // The blank between 0 and kMax spans nearly all 128 bits, so it is removed even for two values.
  const CompactSpace ends = build({0, kMax}, 2);
  EXPECT_EQ(ranges_of(ends), (std::vector<std::pair<u128, u128>>{{0, 0}, {kMax, kMax}}));
}

TEST(CompactSpace, CodeZeroHasNoRange) {
  const CompactSpace space = build({10, 11, 12}, 3);
  EXPECT_EQ(space.code_to_value(0), std::nullopt);
  EXPECT_EQ(space.code_to_value(1), u128{10});
  // The array only supplies an element type for a span of length 0; a space with no ranges has no
  // value for any code.
  const std::pair<u128, u128> none[] = {{0, 0}};
  EXPECT_EQ(CompactSpace(std::span(none, 0)).code_to_value(1), std::nullopt);
}

TEST(CompactSpace, StoredBytes) {
  // The input order 10, 12, 11 is kept in the stored codes, so the whole byte layout is compared
  // as one unit and any format change fails here.
  const Bytes bytes = serialize({10, 12, 11});
  EXPECT_EQ(bytes, (Bytes{0x83, 0x01, 0x2D, 0, 0, 0, 0, 0, 0, 0, 0, 0x8A, 0x8C, 0x83, 0x02, 0x81, 0x8A, 0x82, 0x0F,
                          0x00, 0x00, 0x00}));
  auto reader = open(bytes);
  ASSERT_TRUE(reader);
  // Codes 1 to 3 fit in 2 bits.
  EXPECT_EQ(reader->num_bits(), 2);
  // value_at follows row order, not sorted order: row 1 holds 12.
  EXPECT_EQ(reader->value_at(1), u128{12});
}

TEST(CompactSpace, SpreadValuesFitThirtyTwoBits) {
  std::mt19937_64 rng(1);
  std::set<u128> distinct;
  while (distinct.size() < 20'000) distinct.insert((u128{rng()} << 64) | rng());
  // Iterating the set gives the distinct values in ascending order, which is what the builder
  // receives here.
  const std::vector<u128> sorted(distinct.begin(), distinct.end());
  auto space = build_compact_space(sorted, 20'000);
  ASSERT_TRUE(space);
  // Spread across all 128 bits, the values only fit 32-bit codes once the builder removes the
  // blanks between them.
  EXPECT_LE(space->last_code(), 0xFFFF'FFFFu);
  for (u128 v : sorted) ASSERT_EQ(space->code_to_value(*space->value_to_code(v)), v);
}

// values holds the rows in order; reader is opened from their serialization, so every view can be
// checked against the plain list.
struct Fixture {
  std::vector<u128> values;
  std::shared_ptr<const CompactSpaceReader> reader;
};

Fixture clustered(std::mt19937_64& rng, std::size_t n) {
  // Clusters of addresses far apart, with repeats, so that blanks are removed
  // between clusters but small gaps stay.
  Fixture f;
  // Four far-apart bases; adding at most 2999 keeps the top cluster at or below kMax - 2001, so no
  // value wraps.
  const u128 bases[] = {u128{0xFFFF'0A00'0000} , (u128{0x2001'0DB8} << 96), (u128{0xFE80} << 112), kMax - 5000};
  // rng() % 4 picks a cluster and rng() % 3000 an offset inside it, so with thousands of rows many
  // values repeat.
  for (std::size_t i = 0; i < n; ++i) f.values.push_back(bases[rng() % 4] + rng() % 3000);
  f.reader = open(serialize(f.values));
  return f;
}

TEST(CompactSpace, ViewsAgreeWithAPlainList) {
  std::mt19937_64 rng(8);
  const Fixture f = clustered(rng, 3000);
  ASSERT_TRUE(f.reader);
  const auto addresses = std::make_shared<CompactSpaceIpv6Values>(f.reader);
  const auto codes = std::make_shared<CompactSpaceCodeValues>(f.reader);
  ASSERT_EQ(addresses->num_vals(), f.values.size());
  EXPECT_EQ(ipv6_to_u128(addresses->min_value()), *std::min_element(f.values.begin(), f.values.end()));
  EXPECT_EQ(ipv6_to_u128(addresses->max_value()), *std::max_element(f.values.begin(), f.values.end()));
  // The code view's maximum is the last code the space assigns, not the largest code actually
  // stored.
  EXPECT_EQ(codes->max_value(), f.reader->space().last_code());
  for (std::uint32_t i = 0; i < f.values.size(); ++i) {
    ASSERT_EQ(ipv6_to_u128(addresses->get_val(i)), f.values[i]);
    ASSERT_EQ(codes->get_val(i), *f.reader->space().value_to_code(f.values[i]));
  }
  auto it = addresses->iter();
  EXPECT_EQ(it.len(), f.values.size());
  EXPECT_EQ(ipv6_to_u128(*it.nth(5)), f.values[5]);

  // Bounds in used ranges, in the blanks between clusters, below and above all.
  std::vector<u128> bounds{0, 1, kMax, kMax - 1};
  // A step of 100,000 exceeds the 3000-wide clusters, so those bounds fall into removed blanks;
  // for the top cluster v + 100'000 wraps past kMax to a small value, which is still a valid
  // bound.
  for (int i = 0; i < 40; ++i) {
    const u128 v = f.values[rng() % f.values.size()];
    bounds.push_back(v);
    bounds.push_back(v + 1);
    bounds.push_back(v - 1);
    bounds.push_back(v + 100'000);
    bounds.push_back(v - 100'000);
  }
  for (int q = 0; q < 400; ++q) {
    // low may exceed high; the plain scan then expects nothing, and the reader has to agree.
    const u128 low = bounds[rng() % bounds.size()];
    const u128 high = bounds[rng() % bounds.size()];
    const auto from = static_cast<std::uint32_t>(rng() % 100);
    // to can run past the row count; only the expected scan clips it, so the reader must clip
    // itself.
    const auto to = static_cast<std::uint32_t>(from + rng() % 4000);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p = from; p < std::min<std::size_t>(to, f.values.size()); ++p) {
      if (low <= f.values[p] && f.values[p] <= high) expected.push_back(p);
    }
    std::vector<std::uint32_t> found;
    addresses->positions_in_value_range(u128_to_ipv6(low), u128_to_ipv6(high), from, to, found);
    ASSERT_EQ(found, expected) << q;
  }
  // Code bounds: 0 lies below every value, codes past the last one above.
  const std::uint64_t last = f.reader->space().last_code();
  // Includes an inverted pair {3, 2} and bounds entirely above the last code, both of which must
  // find no rows.
  for (auto [low, high] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 0}, {0, 5}, {0, last + 10}, {3, 2}, {last, ~std::uint64_t{0}}, {last + 1, last + 2}}) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p = 0; p < f.values.size(); ++p) {
      const std::uint64_t c = codes->get_val(p);
      if (low <= c && c <= high) expected.push_back(p);
    }
    std::vector<std::uint32_t> found;
    codes->positions_in_value_range(low, high, 0, codes->num_vals(), found);
    ASSERT_EQ(found, expected) << low << ".." << high;
  }
}

TEST(CompactSpace, BoundsInOneBlankOrBeforeTheFirstRange) {
  const auto reader = open(serialize({100, 5000, 5001}));
  ASSERT_TRUE(reader);
  // 100, 5000 and 5001 leave a blank of 4899 values that three values do not justify removing.
  EXPECT_EQ(reader->space().ranges().size(), 1u);  // three values cannot pay for a blank
  std::vector<u128> many(2000, 100);
  many.insert(many.end(), 2000, 5000);
  const auto two = open(serialize(many));
  // 2000 rows of 100 followed by 2000 rows of 5000: with this many values the blank between them
  // is removed.
  ASSERT_EQ(two->space().ranges().size(), 2u);
  std::vector<std::uint32_t> found;
  // found is reused; each query up to the last is expected to leave it empty.
  two->positions_in_value_range(200, 300, 0, 4000, found);    // one blank
  EXPECT_TRUE(found.empty());
  two->positions_in_value_range(0, 50, 0, 4000, found);       // before the first range
  EXPECT_TRUE(found.empty());
  two->positions_in_value_range(6000, kMax, 0, 4000, found);  // after the last
  EXPECT_TRUE(found.empty());
  // The low bound 200 lies in the removed blank, yet every 5000 is found, at rows 2000 to 3999.
  two->positions_in_value_range(200, 5000, 0, 4000, found);
  EXPECT_EQ(found.size(), 2000u);
  EXPECT_EQ(found.front(), 2000u);
}

TEST(CompactSpace, NoValues) {
  // The value count is still written when there are no values.
  const Bytes bytes = serialize({});
  EXPECT_EQ(bytes[0], 0x80);
  auto reader = open(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->num_vals(), 0u);
  std::vector<std::uint32_t> found;
  reader->positions_in_value_range(0, kMax, 0, 10, found);
  EXPECT_TRUE(found.empty());
}

TEST(CompactSpace, DamagedMetadataIsRefusedAtOpen) {
  // Opens raw bytes without the caller-side header, returning either "opened" or the exact error
  // text.
  auto error_of = [](const Bytes& bytes) {
    auto reader = CompactSpaceReader::open(OwnedBytes::copy_of(bytes));
    return reader ? std::string("opened") : reader.error().message();
  };
  auto with_meta = [](Bytes codes, Bytes meta) {
    Bytes out = std::move(codes);
    // The eight zero bytes go before meta, and the trailing 4-byte little-endian length counts
    // them, so it is meta.size() + 8.
    Bytes full(8, 0);
    full.insert(full.end(), meta.begin(), meta.end());
    out.insert(out.end(), full.begin(), full.end());
    common::append_uint_le(out, full.size(), 4);
    return out;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // Each case pairs damaged bytes with the exact message open must return; a case that opens
  // yields "opened" and fails its check.
  const std::vector<Case> cases = {
      {"short", {0, 0, 0}, "Compact space values shorter than their metadata length"},
      {"length beyond", {9, 0, 0, 0}, "Compact space metadata length 9 exceeds the 0 bytes left"},
      {"metadata below 8", {0, 0, 0, 3, 0, 0, 0}, "failed to fill whole buffer"},
      {"cut VInt", with_meta({}, {0x8A, 0x0C}), "Reach end of buffer while reading VInt"},
      {"width 33", with_meta({}, {0x8A, 0x8C, 0x83, 33, 0x81, 0x8A, 0x82}), "Invalid bit width 33 of compact codes"},
      {"no width", with_meta({}, {0x8A, 0x8C, 0x83}), "failed to fill whole buffer"},
      {"range count too large", with_meta({}, {0x8A, 0x8C, 0x83, 2, 0xFF, 0x8A, 0x82}),
       "Compact space metadata too short for its ranges"},
      {"ranges touch", with_meta({0x2D}, {0x8A, 0x8C, 0x83, 2, 0x82, 0x8A, 0x82, 0x81, 0x80}),
       "Compact space ranges overlap or wrap"},
      {"codes beyond 32 bits", with_meta({0x2D}, {0x8A, 0x8C, 0x83, 2, 0x81, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x90}),
       "Compact space ranges need codes beyond 32 bits"},
      {"max outside", with_meta({0x2D}, {0x8A, 0xFF, 0x83, 2, 0x81, 0x8A, 0x82}),
       "Compact space minimum or maximum lies outside its ranges"},
      {"codes short", with_meta({}, {0x8A, 0x8C, 0x83, 2, 0x81, 0x8A, 0x82}), "Compact space codes need 1 bytes but hold 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << c.name;
}

TEST(CompactSpace, CorruptionSweepNeverReadsOutside) {
  std::mt19937_64 rng(31);
  Fixture f = clustered(rng, 500);
  const Bytes original = serialize(f.values);
  // Same offset open() skips: the 2-byte VInt for 500 and the one code byte.
  const Bytes body(original.begin() + 3, original.end());  // after VInt 500 (2 bytes) and the code
  auto exercise = [](const Bytes& bytes) {
    auto reader = CompactSpaceReader::open(OwnedBytes::copy_of(bytes));
    if (!reader) return;
    u128 sum = 0;
    // At most 2000 reads; sum may wrap, and it only serves as an arbitrary upper bound for the
    // range search.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>((*reader)->num_vals(), 2000); ++i) sum += (*reader)->value_at(i);
    std::vector<std::uint32_t> out;
    (*reader)->positions_in_value_range(0, sum, 0, (*reader)->num_vals(), out);
  };
  // Every proper prefix of the body, from empty up to one byte short; the test has no expectations
  // and passes as long as each open either fails or serves these reads.
  for (std::size_t cut = 0; cut < body.size(); ++cut) exercise(Bytes(body.begin(), body.begin() + cut));
  for (int flip = 0; flip < 400; ++flip) {
    Bytes damaged = body;
    // Flips land in the last 64 bytes, where with_meta shows the metadata and its length trailer
    // are stored.
    const std::size_t at = rng() % std::min<std::size_t>(damaged.size(), 64);
    // The mask is 1 to 255, never 0, so the chosen byte always changes.
    damaged[damaged.size() - 1 - at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    exercise(damaged);
  }
}

}  // namespace
}  // namespace sarnix::columnar
