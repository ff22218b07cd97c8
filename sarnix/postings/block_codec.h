#pragma once
// The 128-integer block codec of postings and positions:
//
//   128 u32 values, each in b bits (b = bit length of the largest, 0..=32),
//   16*b bytes seen as b groups of four little-endian u32 words. Value i
//   belongs to lane i%4, slot i/4. Lane L's bit stream is the words at bytes
//   16*j + 4*L (j = 0..b-1), each word from its least significant bit; slot k
//   takes bits k*b .. k*b+b-1 of that stream, so a value may continue at bit
//   0 of the lane's next word. b = 32 is the values in order; b = 0 is empty.
//
//   Strictly increasing delta form: value i is replaced by x[i]-x[i-1]-1
//   (x[-1] a given start, u32 arithmetic, so a start of 0xFFFFFFFF makes the
//   first value x[0]) before packing.
//
// Because lane L slot k is value 4k+L, one 128-bit register holds four
// consecutive values: the vector path packs, unpacks and prefix-sums four at
// a time. The scalar path is the reference the tests hold it equal to.

#include <cstddef>
#include <cstdint>

namespace sarnix::block_codec {

inline constexpr size_t kBlockLen = 128;

// Bytes of a packed block of width b.
constexpr size_t packed_len(uint8_t num_bits) { return size_t{16} * num_bits; }

// Each set of functions has the same contract:
//  num_bits: bit length of the largest of in[0..128).
//  num_bits_strict: bit length of the largest strict delta from `start`.
//  pack: writes in[0..128) (each < 2^b) to out[0..16b); returns 16b.
//  pack_strict: packs the strict deltas of in (from `start`, each < 2^b).
//  unpack: reads 16b bytes; out[i] = value i; returns 16b.
//  unpack_strict: out[i] = out[i-1] + value i + 1, out[-1] = start (u32 wrap).
//  unpack_delta: out[i] = out[i-1] + value i, out[-1] = start (u32 wrap).
//  unpack_plus_one: out[i] = value i + 1 (u32 wrap; frequencies stored less one).
// b must be at most 32.
#define SARNIX_BLOCK_CODEC_API                                                        \
  uint8_t num_bits(const uint32_t* in);                                               \
  uint8_t num_bits_strict(const uint32_t* in, uint32_t start);                        \
  size_t pack(const uint32_t* in, uint8_t num_bits, uint8_t* out);                    \
  size_t pack_strict(const uint32_t* in, uint32_t start, uint8_t num_bits, uint8_t* out); \
  size_t unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out);                  \
  size_t unpack_strict(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out); \
  size_t unpack_delta(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out); \
  size_t unpack_plus_one(const uint8_t* in, uint8_t num_bits, uint32_t* out);

namespace scalar {
SARNIX_BLOCK_CODEC_API
}  // namespace scalar

// The four-lane code over the compiler's generic 128-bit vectors (GCC and
// Clang): what builds without SSE2, such as 64-bit Arm, use.
namespace portable {
SARNIX_BLOCK_CODEC_API
}  // namespace portable

#if defined(__SSE2__)
#define SARNIX_BLOCK_CODEC_HAS_SSE2 1
namespace sse2 {
SARNIX_BLOCK_CODEC_API
}  // namespace sse2
#endif

// The fastest path this build has (SSE2 on x86-64, the portable vectors elsewhere).
SARNIX_BLOCK_CODEC_API

#undef SARNIX_BLOCK_CODEC_API

// Value `index` (below 128) of a packed block of width `num_bits` (at most
// 32), read alone from the one or two words that hold its bits.
uint32_t unpack_one(const uint8_t* in, uint8_t num_bits, size_t index);

}  // namespace sarnix::block_codec
