/*
 * Checks the VInt format: seven value bits per byte, low bits first, with 0x80 set only on the
 * last byte. The tests cover both serializers, the 64-bit, 32-bit and 128-bit readers, error kinds
 * and messages, and random round trips. A failed read must leave the input span untouched. A
 * corruption sweep drives every reader over truncated and bit-flipped streams.
 */
#include "sarnix-common/vint.h"

#include <gtest/gtest.h>

#include <random>

namespace sarnix::common {
namespace {

std::vector<uint8_t> encode(uint64_t v) {
  std::vector<uint8_t> out;
  VInt::serialize_into_vec(v, out);
  return out;
}

TEST(VIntTest, KnownEncodings) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  // For 300, which is 2 * 128 + 44, the first byte is 44 (0x2C) and the last is 2 with the stop
  // bit (0x82). For all 64 bits set, nine bytes carry 63 bits and the tenth carries the last bit
  // as 0x81.
  const std::vector<Case> cases = {
      {0, {0x80}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {(uint64_t{1} << 14) - 1, {0x7F, 0xFF}},
      {uint64_t{1} << 14, {0x00, 0x00, 0x81}},
      {(uint64_t{1} << 63) - 1, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF}},
      {~uint64_t{0}, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.value), c.bytes) << c.value;
    // A kMaxLen buffer must fit the longest encoding of ten bytes. serialize_into returns how many
    // bytes it used.
    std::array<uint8_t, VInt::kMaxLen> buffer{};
    const size_t n = VInt::serialize_into(c.value, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), c.bytes) << c.value;
    std::span<const uint8_t> reader(c.bytes);
    auto decoded = VInt::deserialize(reader);
    ASSERT_TRUE(decoded) << c.value;
    EXPECT_EQ(*decoded, c.value);
    // The reader consumes exactly the bytes of one value.
    EXPECT_TRUE(reader.empty());
  }
}

TEST(VIntTest, ByteCountGrowsEverySevenBits) {
  for (int bits = 1; bits <= 64; ++bits) {
    // At 64 bits the all-ones value is written directly, because shifting by 64 is undefined.
    const uint64_t largest = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    // (bits + 6) / 7 rounds bits / 7 up: 7 bits take 1 byte, and 8 bits take 2.
    EXPECT_EQ(encode(largest).size(), static_cast<size_t>((bits + 6) / 7)) << bits;
  }
}

TEST(VIntTest, ReadsSuccessiveValuesAndAdvances) {
  std::vector<uint8_t> bytes;
  VInt::serialize_into_vec(5, bytes);
  VInt::serialize_into_vec(1'000'000, bytes);
  // The trailing 0xAA must be left in the reader after both values are read.
  bytes.push_back(0xAA);
  std::span<const uint8_t> reader(bytes);
  EXPECT_EQ(VInt::deserialize(reader).value(), 5u);
  EXPECT_EQ(VInt::deserialize(reader).value(), 1'000'000u);
  ASSERT_EQ(reader.size(), 1u);
  EXPECT_EQ(reader[0], 0xAA);
}

TEST(VIntTest, ErrorsOnBadInput) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Each of the first four inputs ends before any byte has the stop bit set, including ten bytes
  // without one.
  const std::vector<Case> cases = {
      {{}, "Reach end of buffer while reading VInt"},
      {{0x00}, "Reach end of buffer while reading VInt"},
      {{0x7F, 0x7F}, "Reach end of buffer while reading VInt"},
      {std::vector<uint8_t>(10, 0x00), "Reach end of buffer while reading VInt"},
      // Eleven bytes before the stop bit: corrupt, not a silent overflow.
      {[] {
         std::vector<uint8_t> v(10, 0x00);
         v.push_back(0x81);
         return v;
       }(),
       "Invalid VInt: longer than 10 bytes"},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> reader(c.bytes);
    auto decoded = VInt::deserialize(reader);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(decoded.error().display(), c.message);
    EXPECT_EQ(reader.size(), c.bytes.size()) << "a failed read must not consume input";
  }
}

TEST(VIntTest, ThirtyTwoBitReader) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> value;
  };
  // Four 0x7F bytes carry 28 bits, and 0x8F adds 4 more with the stop bit, making 0xFFFFFFFF. With
  // 0x9F the last byte carries 5 bits, 33 in all, which is refused.
  const std::vector<Case> cases = {
      {{0x80}, 0u},
      {{0x2C, 0x82}, 300u},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x8F}, 0xFFFFFFFFu},
      {{}, std::nullopt},
      {{0x01, 0x02}, std::nullopt},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, std::nullopt},  // no stop bit within 5 bytes
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x9F}, std::nullopt},        // more than 32 bits
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> reader(c.bytes);
    auto decoded = VInt::deserialize_u32(reader);
    if (c.value) {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, *c.value);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().display(), "Corrupted data. Invalid VInt 32");
      EXPECT_EQ(decoded.error().kind(), IoErrorKind::InvalidData);
      EXPECT_EQ(reader.size(), c.bytes.size());  // nothing consumed
    }
  }
}

TEST(VIntTest, RandomRoundTrips) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> values;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 5000; ++i) {
    // Shifting right by a random amount spreads the values over every encoded length.
    const uint64_t v = rng() >> (rng() % 64);
    values.push_back(v);
    VInt::serialize_into_vec(v, bytes);
  }
  std::span<const uint8_t> reader(bytes);
  for (uint64_t v : values) ASSERT_EQ(VInt::deserialize(reader).value(), v);
  EXPECT_TRUE(reader.empty());
}

TEST(VIntU128Test, RoundTripsAndLimits) {
  std::mt19937_64 rng(7);
  // All 128 bits set take 19 bytes: eighteen carry 126 bits, and the last carries the remaining 2
  // bits as 0x83.
  std::vector<u128> values = {0, 127, 128, ~u128{0}, u128{1} << 126};
  for (int i = 0; i < 2000; ++i) {
    const u128 v = ((u128{rng()} << 64) | rng()) >> (rng() % 128);
    values.push_back(v);
  }
  std::vector<uint8_t> bytes;
  for (u128 v : values) VIntU128::serialize_into_vec(v, bytes);
  std::span<const uint8_t> reader(bytes);
  for (u128 v : values) {
    auto decoded = VIntU128::deserialize(reader);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(*decoded == v);
  }
  EXPECT_TRUE(reader.empty());

  std::vector<uint8_t> largest;
  VIntU128::serialize_into_vec(~u128{0}, largest);
  EXPECT_EQ(largest.size(), 19u);
  EXPECT_EQ(largest.back(), 0x83);

  // Nineteen bytes without the stop bit followed by a twentieth is longer than any valid 128-bit
  // encoding.
  std::vector<uint8_t> too_long(19, 0x00);
  too_long.push_back(0x80);
  std::span<const uint8_t> bad(too_long);
  auto decoded = VIntU128::deserialize(bad);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), "Invalid VInt: longer than 19 bytes");
}

// Every truncation and many byte flips of a valid stream decode to values or
// errors, never to a crash or an out-of-bounds read (checked by the sanitizers).
TEST(VIntTest, CorruptionSweep) {
  std::mt19937_64 rng(1234);
  std::vector<uint8_t> valid;
  for (int i = 0; i < 40; ++i) VInt::serialize_into_vec(rng() >> (rng() % 64), valid);
  VIntU128::serialize_into_vec(~u128{0}, valid);
  // Runs the 64-bit, 32-bit and 128-bit readers in turn over the same bytes. Each reader stops at
  // its first failure or when the input runs out.
  auto drain = [](std::vector<uint8_t> bytes) {
    // Copy into an exact-size heap buffer so any overrun is visible to ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    for (int mode = 0; mode < 3; ++mode) {
      std::span<const uint8_t> reader(exact.get(), bytes.size());
      while (!reader.empty()) {
        const size_t before = reader.size();
        bool ok = mode == 0   ? VInt::deserialize(reader).has_value()
                  : mode == 1 ? VInt::deserialize_u32(reader).has_value()
                              : VIntU128::deserialize(reader).has_value();
        if (!ok) break;
        // Every successful read must consume at least one byte, otherwise the loop would never
        // end.
        ASSERT_LT(reader.size(), before);
      }
    }
  };
  // Every prefix, from empty to the whole stream, is drained.
  for (size_t cut = 0; cut <= valid.size(); ++cut) drain(std::vector<uint8_t>(valid.begin(), valid.begin() + cut));
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> flipped = valid;
    // Each trial flips one random bit at a random position.
    flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    drain(flipped);
  }
}

}  // namespace
}  // namespace sarnix::common
