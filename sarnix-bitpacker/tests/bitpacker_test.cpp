/*
 * Checks the packer and unpacker against a bit-at-a-time reference model over every accepted width
 * and several value counts. It also covers hand-worked byte layouts, the sink path and its errors,
 * tail reads, width checks and aborts, and the batch range filter against both the scalar filter
 * and a direct scan.
 */
#include "sarnix-bitpacker/bitpacker.h"

#include <gtest/gtest.h>

#include <random>

namespace sarnix::bitpacker {
namespace {

// Reference model: the stream read and written one bit at a time.
std::vector<std::uint8_t> pack_bitwise(const std::vector<std::uint64_t>& values, unsigned w) {
  // Allocates ceil(n * w / 8) bytes, the length close() leaves after the last partial word.
  std::vector<std::uint8_t> out((values.size() * w + 7) / 8, 0);
  std::uint64_t bit = 0;
  for (std::uint64_t v : values) {
    for (unsigned j = 0; j < w; ++j, ++bit) {
      // Bit j of the value goes to stream bit `bit`, filling each byte from its least significant
      // bit first.
      if ((v >> j) & 1) out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

std::uint64_t get_bitwise(const std::vector<std::uint8_t>& data, std::uint64_t pos, unsigned w) {
  std::uint64_t v = 0;
  for (unsigned j = 0; j < w; ++j) {
    std::uint64_t bit = pos * w + j;
    if ((data[bit / 8] >> (bit % 8)) & 1) v |= std::uint64_t{1} << j;
  }
  return v;
}

// These are the widths valid_width accepts: 0 through 56, and 64.
std::vector<unsigned> all_widths() {
  std::vector<unsigned> widths;
  for (unsigned w = 0; w <= 56; ++w) widths.push_back(w);
  widths.push_back(64);
  return widths;
}

std::vector<std::uint64_t> random_values(std::mt19937_64& rng, std::size_t n, unsigned w) {
  std::uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
  std::vector<std::uint64_t> values(n);
  for (auto& v : values) v = rng() & mask;
  if (n > 0) values[n - 1] = mask;  // all bits of the last value set
  return values;
}

// Meets ByteSink; with fail set, every write_all returns an Other error and keeps nothing.
struct Sink {
  std::vector<std::uint8_t> bytes;
  bool fail = false;
  common::IoResult<void> write_all(std::span<const std::uint8_t> b) {
    if (fail) return std::unexpected(common::IoError::with_message(common::IoErrorKind::Other, "boom"));
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
};

TEST(ComputeNumBits, SignificantBitsThen64AboveFiftySix) {
  struct Case { std::uint64_t amplitude; std::uint8_t bits; };
  // 2^56 - 1 has 56 significant bits and stays 56; 2^56 has 57 and is raised to 64.
  for (auto c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 3}, Case{255, 8},
                 Case{(1ull << 56) - 1, 56}, Case{1ull << 56, 64}, Case{(1ull << 63) - 1, 64},
                 Case{~0ull, 64}}) {
    EXPECT_EQ(compute_num_bits(c.amplitude), c.bits) << c.amplitude;
  }
}

TEST(BitPacker, MatchesBitwiseModelForEveryWidth) {
  std::mt19937_64 rng(42);
  for (unsigned w : all_widths()) {
    // With w = 1, these counts fall on none, part of a word, just under, exactly on and just over
    // one word boundary, and across several words.
    for (std::size_t n : {0u, 1u, 7u, 63u, 64u, 65u, 300u}) {
      auto values = random_values(rng, n, w);
      std::vector<std::uint8_t> packed;
      BitPacker packer;
      for (auto v : values) packer.write(v, static_cast<std::uint8_t>(w), packed);
      packer.close(packed);
      ASSERT_EQ(packed, pack_bitwise(values, w)) << "w=" << w << " n=" << n;
      BitUnpacker unpacker(static_cast<std::uint8_t>(w));
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(unpacker.get(i, packed), values[i]) << "w=" << w << " i=" << i;
        ASSERT_EQ(get_bitwise(packed, i, w), values[i]);
      }
    }
  }
}

TEST(BitPacker, ThreeValuesOfWidthThree) {
  std::vector<std::uint8_t> out;
  BitPacker packer;
  for (std::uint64_t v : {5, 2, 7}) packer.write(v, 3, out);
  packer.close(out);
  // 5, 2 and 7 take bits 0-2, 3-5 and 6-8, giving 0x05 | 0x10 | 0xC0 = 0xD5 in byte 0 and the top
  // bit of 7 in byte 1; 9 bits need 2 bytes.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xD5, 0x01}));
}

TEST(BitPacker, WidthZeroStoresNothingAndReadsZero) {
  std::vector<std::uint8_t> out;
  BitPacker packer;
  for (int i = 0; i < 100; ++i) packer.write(0, 0, out);
  packer.close(out);
  EXPECT_TRUE(out.empty());
  BitUnpacker unpacker(0);
  EXPECT_EQ(unpacker.mask(), 0u);
  // With empty data and a far position, get_at_bit returns 0 for width 0 before get_slow could
  // check the byte offset.
  EXPECT_EQ(unpacker.get(12345, out), 0u);
  // The preset 99 shows that the call replaces the vector rather than appending to it.
  std::vector<std::uint32_t> positions{99};
  unpacker.positions_in_value_range(0, 10, 3, 9, out, positions);
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8}));
}

TEST(BitPacker, Width64IsOneWholeWord) {
  std::vector<std::uint8_t> out;
  BitPacker packer;
  packer.write(0x0102030405060708ull, 64, out);
  packer.write(~0ull, 64, out);
  packer.close(out);
  ASSERT_EQ(out.size(), 16u);
  // Little-endian order puts the low byte 0x08 first.
  EXPECT_EQ(out[0], 0x08);
  EXPECT_EQ(out[7], 0x01);
  BitUnpacker unpacker(64);
  EXPECT_EQ(unpacker.mask(), ~0ull);
  EXPECT_EQ(unpacker.get(0, out), 0x0102030405060708ull);
  EXPECT_EQ(unpacker.get(1, out), ~0ull);
}

TEST(BitPacker, SinkWritesSameBytesAndPropagatesErrors) {
  std::mt19937_64 rng(3);
  auto values = random_values(rng, 77, 13);
  Sink sink;
  std::vector<std::uint8_t> vec;
  BitPacker a, b;
  for (auto v : values) {
    ASSERT_TRUE(a.write(v, 13, sink).has_value());
    b.write(v, 13, vec);
  }
  ASSERT_TRUE(a.close(sink).has_value());
  b.close(vec);
  EXPECT_EQ(sink.bytes, vec);

  Sink failing{.bytes = {}, .fail = true};
  BitPacker c;
  bool failed = false;
  // push yields a word only once 64 bits fill: 4 values of 13 bits make 52 and the fifth makes 65,
  // so the sink is first called, and fails, on the fifth write.
  for (int i = 0; i < 10 && !failed; ++i) failed = !c.write(1, 13, failing).has_value();
  EXPECT_TRUE(failed);
}

TEST(BitUnpacker, TailReadEqualsPaddedRead) {
  std::mt19937_64 rng(9);
  for (unsigned w : all_widths()) {
    auto values = random_values(rng, 11, w);
    std::vector<std::uint8_t> packed;
    BitPacker packer;
    for (auto v : values) packer.write(v, static_cast<std::uint8_t>(w), packed);
    packer.close(packed);
    auto padded = packed;
    // Eight zero bytes past the end send every read through the 8-byte load, so the unpadded reads
    // that go through get_slow must match them.
    padded.resize(packed.size() + 8, 0);
    BitUnpacker unpacker(static_cast<std::uint8_t>(w));
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(unpacker.get(i, packed), unpacker.get(i, padded)) << "w=" << w;
    }
  }
}

TEST(BitUnpacker, CheckedRefusesWidthsNoWriterProduces) {
  for (unsigned w = 57; w <= 63; ++w) EXPECT_FALSE(BitUnpacker::checked(static_cast<std::uint8_t>(w)));
  EXPECT_FALSE(BitUnpacker::checked(65));
  EXPECT_TRUE(BitUnpacker::checked(56));
  EXPECT_TRUE(BitUnpacker::checked(64));
}

TEST(BitUnpackerDeathTest, InvalidWidthAborts) {
  // EXPECT_DEATH takes a regular expression, so * and | are escaped.
  EXPECT_DEATH(BitUnpacker(57), "assertion failed: num_bits <= 7 \\* 8 \\|\\| num_bits == 64");
}

TEST(BitUnpackerDeathTest, BatchRangeBeyondDataAborts) {
  std::vector<std::uint8_t> data(10, 0);
  BitUnpacker unpacker(8);
  std::vector<std::uint32_t> out;
  // 11 values of 8 bits need 11 bytes, but the data has only 10.
  EXPECT_DEATH(unpacker.positions_in_value_range(0, 1, 0, 11, data, out),
               "Requested index is out of bounds.");
}

TEST(BitUnpacker, BatchFilterEqualsPerValueFilter) {
  std::mt19937_64 rng(7);
  for (unsigned w = 0; w <= 32; ++w) {
    std::uint64_t max = w == 0 ? 0 : (1ull << w) - 1;
    std::vector<std::uint64_t> values(700);
    for (auto& v : values) v = max == 0 ? 0 : rng() % (max + 1);
    std::vector<std::uint8_t> packed;
    BitPacker packer;
    for (auto v : values) packer.write(v, static_cast<std::uint8_t>(w), packed);
    packer.close(packed);
    BitUnpacker unpacker(static_cast<std::uint8_t>(w));
    struct Range { std::uint32_t start, end; };
    // {8, 40}: 8 + 8 + 32 > 40, so all are decoded singly. {5, 44} and {1, 41}: one batch with
    // leading and trailing singles. {0, 0} and {100, 50}: empty. {17, 690}: many batches.
    for (auto r : {Range{0, 700}, Range{3, 100}, Range{8, 40}, Range{5, 44}, Range{1, 41},
                   Range{0, 0}, Range{100, 50}, Range{699, 700}, Range{17, 690}}) {
      for (int q = 0; q < 4; ++q) {
        std::uint64_t a = max == 0 ? 0 : rng() % (max + 1);
        std::uint64_t b = max == 0 ? 0 : rng() % (max + 1);
        std::uint64_t low = std::min(a, b), high = std::max(a, b);
        // batch starts non-empty to check that the call replaces its contents.
        std::vector<std::uint32_t> batch{1, 2, 3}, scalar, model;
        unpacker.positions_in_value_range(low, high, r.start, r.end, packed, batch);
        unpacker.positions_in_value_range_scalar(low, high, r.start, r.end, packed, scalar);
        for (std::uint32_t p = r.start; p < r.end; ++p) {
          if (values[p] >= low && values[p] <= high) model.push_back(p);
        }
        ASSERT_EQ(batch, model) << "w=" << w << " [" << r.start << "," << r.end << ")";
        ASSERT_EQ(scalar, model);
      }
    }
  }
}

TEST(BitUnpacker, FilterBoundsAbove32Bits) {
  std::vector<std::uint8_t> packed;
  BitPacker packer;
  for (std::uint64_t v : {0xFFFFFFFFull, 0ull, 5ull}) packer.write(v, 32, packed);
  packer.close(packed);
  BitUnpacker unpacker(32);
  std::vector<std::uint32_t> out{7};
  // low is 2^32, above any 32-bit value, so the early return empties out.
  unpacker.positions_in_value_range(1ull << 32, ~0ull, 0, 3, packed, out);
  EXPECT_TRUE(out.empty());
  // high is clamped to 2^32 - 1; 0xFFFFFFFF and 5 match, and 0 does not.
  unpacker.positions_in_value_range(5, ~0ull, 0, 3, packed, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 2}));

  // Widths above 32 compare full 64-bit values.
  std::vector<std::uint8_t> wide;
  BitPacker wide_packer;
  for (std::uint64_t v : {1ull << 40, 3ull}) wide_packer.write(v, 41, wide);
  wide_packer.close(wide);
  BitUnpacker wide_unpacker(41);
  // Width 41 takes the scalar path, so 2^40 matches and 3 does not.
  wide_unpacker.positions_in_value_range(1ull << 32, ~0ull, 0, 2, wide, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0}));
}

}  // namespace
}  // namespace sarnix::bitpacker
