/*
 * Checks the block codec's packed layout and that every vector path agrees with the scalar
 * reference. A block holds 128 u32 values packed at one width into four interleaved 32-bit lanes.
 * The first tests pin that layout down with hand-worked bytes. Later tests compare each path from
 * vector_paths with the scalar functions at every width from 0 to 32, for packing and for plain,
 * strict, delta and plus-one unpacking. random_block supplies blocks whose widest value has
 * exactly the requested bit length.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "sarnix-common/little_endian.h"
#include "sarnix/postings/block_codec.h"

namespace sarnix {
namespace {

namespace codec = block_codec;
using Block = std::array<uint32_t, codec::kBlockLen>;
using Packed = std::array<uint8_t, codec::packed_len(32)>;

Block random_block(std::mt19937& rng, uint8_t num_bits) {
  Block values{};
  // A shift by 32 is undefined for uint32_t, so width 32 takes the full mask directly; width 0
  // gives mask 0, an all-zero block.
  const uint32_t mask = num_bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << num_bits) - 1;
  for (uint32_t& v : values) v = rng() & mask;
  // One value is set to the mask, so num_bits of the block equals num_bits exactly; at width 0
  // there is no such value to set.
  if (num_bits > 0) values[rng() % codec::kBlockLen] = mask;  // the width is reached
  return values;
}

TEST(BlockCodec, WidthOneKeepsValueFourKPlusLaneInBitKOfTheLaneWord) {
  std::mt19937 rng(1);
  const Block values = random_block(rng, 1);
  Packed packed{};
  // 128 values at 1 bit each are 16 bytes, one 32-bit word per lane.
  ASSERT_EQ(codec::pack(values.data(), 1, packed.data()), 16u);
  for (size_t lane = 0; lane < 4; ++lane) {
    const uint32_t word = common::load_u32_le(packed.data() + 4 * lane);
    // Lane l's word holds value 4k+l in bit k, so consecutive values go to consecutive lanes.
    for (size_t k = 0; k < 32; ++k) EXPECT_EQ((word >> k) & 1, values[4 * k + lane]) << lane << " " << k;
  }
}

TEST(BlockCodec, WidthIsTheBitLengthOfTheLargest) {
  Block values{};
  EXPECT_EQ(codec::num_bits(values.data()), 0);
  Packed packed{};
  // At width 0 nothing is written.
  EXPECT_EQ(codec::pack(values.data(), 0, packed.data()), 0u);
  values[77] = 5;
  EXPECT_EQ(codec::num_bits(values.data()), 3);
  // 5 needs 3 bits, and 128 × 3 / 8 = 48 bytes.
  EXPECT_EQ(codec::pack(values.data(), 3, packed.data()), 48u);
}

TEST(BlockCodec, WidthThirtyTwoIsTheValuesInOrder) {
  std::mt19937 rng(2);
  const Block values = random_block(rng, 32);
  Packed packed{};
  ASSERT_EQ(codec::pack(values.data(), 32, packed.data()), 512u);
  for (size_t i = 0; i < codec::kBlockLen; ++i) EXPECT_EQ(common::load_u32_le(packed.data() + 4 * i), values[i]);
}

TEST(BlockCodec, AValueContinuesInTheLanesNextWord) {
  // Width 5: slot 6 of lane 0 (value 24) takes bits 30..34 of the lane's stream.
  Block values{};
  values[24] = 0b10111;
  Packed packed{};
  // Width 5 gives 80 bytes: 20 words, 5 per lane, and word j of lane l starts at byte 4 × (4j +
  // l).
  ASSERT_EQ(codec::pack(values.data(), 5, packed.data()), 80u);
  for (size_t i = 0; i < 80; ++i) {
    // Bits 30 and 31 take the low two bits (11), the top of byte 3, giving 0xC0. The remaining 101
    // (5) starts lane 0's next word, at byte 16.
    const uint8_t expected = i == 3 ? 0xC0 : i == 16 ? 0x05 : 0x00;
    EXPECT_EQ(packed[i], expected) << "byte " << i;
  }
}

TEST(BlockCodec, StrictDeltasStartFromTheGivenValue) {
  Block docs{};
  for (size_t i = 0; i < codec::kBlockLen; ++i) docs[i] = static_cast<uint32_t>(i);
  // From 0xFFFFFFFF the deltas of 0, 1, 2, ... are all 0.
  EXPECT_EQ(codec::num_bits_strict(docs.data(), 0xFFFFFFFFu), 0);
  Block decoded{};
  // Width 0 reads no bytes, so no buffer is passed. Each value is the previous one plus 1 plus a
  // zero delta, and 0xFFFFFFFF + 1 wraps to document 0.
  codec::unpack_strict(nullptr, 0xFFFFFFFFu, 0, decoded.data());
  EXPECT_EQ(decoded, docs);
  for (uint32_t& d : docs) d += 1000;
  // A strict delta is doc − previous − 1: 1000 − 0xFFFFFFFF − 1 wraps to 1000, which needs 10
  // bits.
  EXPECT_EQ(codec::num_bits_strict(docs.data(), 0xFFFFFFFFu), 10);  // first delta is 1000
  // From 999 the first delta is 1000 − 999 − 1 = 0, and each later one is 0 too.
  EXPECT_EQ(codec::num_bits_strict(docs.data(), 999), 0);
}

// A vector path: the functions of one namespace.
struct Path {
  const char* name;
  uint8_t (*num_bits)(const uint32_t*);
  uint8_t (*num_bits_strict)(const uint32_t*, uint32_t);
  size_t (*pack)(const uint32_t*, uint8_t, uint8_t*);
  size_t (*pack_strict)(const uint32_t*, uint32_t, uint8_t, uint8_t*);
  size_t (*unpack)(const uint8_t*, uint8_t, uint32_t*);
  size_t (*unpack_strict)(const uint8_t*, uint32_t, uint8_t, uint32_t*);
  size_t (*unpack_delta)(const uint8_t*, uint32_t, uint8_t, uint32_t*);
  size_t (*unpack_plus_one)(const uint8_t*, uint8_t, uint32_t*);
};

// #ns names the path for SCOPED_TRACE.
#define SARNIX_PATH(ns) \
  Path { #ns, codec::ns::num_bits, codec::ns::num_bits_strict, codec::ns::pack, codec::ns::pack_strict, \
         codec::ns::unpack, codec::ns::unpack_strict, codec::ns::unpack_delta, codec::ns::unpack_plus_one }

// The portable path is always listed; the SSE2 path is listed only when its macro is defined.
std::vector<Path> vector_paths() {
  std::vector<Path> paths{SARNIX_PATH(portable)};
#if defined(SARNIX_BLOCK_CODEC_HAS_SSE2)
  paths.push_back(SARNIX_PATH(sse2));
#endif
  return paths;
}

// Every vector path gives the same bytes and values as the scalar reference.
TEST(BlockCodec, VectorPathsEqualTheScalarReference) {
  for (const Path& path : vector_paths()) {
    SCOPED_TRACE(path.name);
    std::mt19937 rng(3);
    for (uint8_t bits = 0; bits <= 32; ++bits) {
      for (int round = 0; round < 20; ++round) {
        const Block values = random_block(rng, bits);
        ASSERT_EQ(path.num_bits(values.data()), codec::scalar::num_bits(values.data()));
        Packed scalar_packed{}, vector_packed{};
        const size_t len = codec::scalar::pack(values.data(), bits, scalar_packed.data());
        ASSERT_EQ(path.pack(values.data(), bits, vector_packed.data()), len);
        // The packed bytes must match, not just the decoded values, so data written by either path
        // reads back with the other.
        ASSERT_EQ(scalar_packed, vector_packed) << "width " << int(bits);

        Block scalar_out{}, vector_out{};
        ASSERT_EQ(codec::scalar::unpack(scalar_packed.data(), bits, scalar_out.data()), len);
        ASSERT_EQ(path.unpack(scalar_packed.data(), bits, vector_out.data()), len);
        ASSERT_EQ(scalar_out, values);
        ASSERT_EQ(vector_out, values);

        // A random start makes the running sums wrap in u32 for some blocks, and both paths must
        // wrap alike.
        const uint32_t start = rng();
        codec::scalar::unpack_strict(scalar_packed.data(), start, bits, scalar_out.data());
        path.unpack_strict(scalar_packed.data(), start, bits, vector_out.data());
        ASSERT_EQ(scalar_out, vector_out);
        codec::scalar::unpack_delta(scalar_packed.data(), start, bits, scalar_out.data());
        path.unpack_delta(scalar_packed.data(), start, bits, vector_out.data());
        ASSERT_EQ(scalar_out, vector_out);
        ASSERT_EQ(codec::scalar::unpack_plus_one(scalar_packed.data(), bits, scalar_out.data()), len);
        ASSERT_EQ(path.unpack_plus_one(scalar_packed.data(), bits, vector_out.data()), len);
        ASSERT_EQ(scalar_out, vector_out);
        // Plus-one adds 1 to each raw value. At width 32 the mask value wraps to 0, and values[i]
        // + 1 wraps the same way.
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(scalar_out[i], values[i] + 1) << "width " << int(bits);
      }
    }
  }
}

// Each value read alone is the value the whole block unpacks to, at every
// width and place (values that straddle two words included).
TEST(BlockCodec, ValueReadAloneEqualsTheUnpackedBlock) {
  std::mt19937 rng(5);
  for (uint8_t bits = 0; bits <= 32; ++bits) {
    const Block values = random_block(rng, bits);
    // Exactly the packed bytes: reading past them would show under the sanitizers.
    std::vector<uint8_t> packed(codec::packed_len(bits));
    codec::scalar::pack(values.data(), bits, packed.data());
    for (size_t i = 0; i < codec::kBlockLen; ++i) {
      // unpack_one must find a value from its lane and slot alone, including when it spans two of
      // its lane's words.
      ASSERT_EQ(codec::unpack_one(packed.data(), bits, i), values[i]) << "width " << int(bits) << " value " << i;
    }
  }
}

TEST(BlockCodec, VectorStrictPackEqualsScalarAndRoundTrips) {
  for (const Path& path : vector_paths()) {
    SCOPED_TRACE(path.name);
    std::mt19937 rng(4);
    for (uint32_t gap : {1u, 2u, 3u, 100u, 70000u, 16000000u}) {
      for (uint32_t start : {0xFFFFFFFFu, 0u, 12345u}) {
        Block docs{};
        uint32_t doc = start;
        for (uint32_t& d : docs) {
          // Each document is at least one above the previous, so every strict delta is below gap.
          doc += 1 + rng() % gap;
          d = doc;
        }
        // The scalar width is taken as the truth, and the vector path must report the same one.
        const uint8_t bits = codec::scalar::num_bits_strict(docs.data(), start);
        ASSERT_EQ(path.num_bits_strict(docs.data(), start), bits);
        Packed scalar_packed{}, vector_packed{};
        codec::scalar::pack_strict(docs.data(), start, bits, scalar_packed.data());
        path.pack_strict(docs.data(), start, bits, vector_packed.data());
        ASSERT_EQ(scalar_packed, vector_packed) << "gap " << gap;
        Block decoded{};
        // Decoding the vector path's bytes from the same start must give back the documents.
        path.unpack_strict(vector_packed.data(), start, bits, decoded.data());
        ASSERT_EQ(decoded, docs);
      }
    }
  }
}

}  // namespace
}  // namespace sarnix
