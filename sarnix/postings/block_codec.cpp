/*
 * Implements the 128-value four-lane bit packing three ways: a scalar reference loop, and one
 * templated vector version (Lanes) built over SSE2 intrinsics and over GCC/Clang vector
 * extensions. Lanes unrolls each width 1..32 at compile time and picks the instance through a
 * function-pointer table indexed by width minus one. Unpacking passes each group of four values
 * through a step functor that applies the plain, strict, delta or plus-one transform, carrying
 * prefix sums between groups in a vector. A macro emits the public function set per namespace,
 * `active` aliases the build's vector one, and the top-level functions check the width before
 * forwarding to it.
 */
#include "sarnix/postings/block_codec.h"

#include <bit>
#include <cstring>
#include <utility>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sarnix::block_codec {

namespace scalar {

namespace {

// Width 32 is handled apart because shifting a 32-bit 1 left by 32 is undefined in C++.
uint32_t mask_of(uint8_t num_bits) { return num_bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << num_bits) - 1; }

// Word j of lane L sits at byte 16*j + 4*L.
uint8_t* word_at(uint8_t* base, size_t j, size_t lane) { return base + 16 * j + 4 * lane; }
const uint8_t* word_at(const uint8_t* base, size_t j, size_t lane) { return base + 16 * j + 4 * lane; }

// Uses wrapping u32 arithmetic; with start 4 and inputs 5, 9 the deltas are 5-4-1 = 0 and 9-5-1 =
// 3.
void strict_deltas(const uint32_t* in, uint32_t start, uint32_t* deltas) {
  uint32_t previous = start;
  for (size_t i = 0; i < kBlockLen; ++i) {
    deltas[i] = in[i] - previous - 1;
    previous = in[i];
  }
}

}  // namespace

// The OR of all values has the same highest set bit as the largest value, so its bit_width is the
// block width; an all-zero block gives 0.
uint8_t num_bits(const uint32_t* in) {
  uint32_t all = 0;
  for (size_t i = 0; i < kBlockLen; ++i) all |= in[i];
  return static_cast<uint8_t>(std::bit_width(all));
}

// The deltas go to a stack buffer, so the caller's input is left unchanged.
uint8_t num_bits_strict(const uint32_t* in, uint32_t start) {
  uint32_t deltas[kBlockLen];
  strict_deltas(in, start, deltas);
  return num_bits(deltas);
}

// The output is zeroed first because every value is ORed in. For width 5, slot 6 starts at bit 30
// of word 0: its low 2 bits land there and its high 3 bits (value >> 2) at bit 0 of the same
// lane's word 1.
size_t pack(const uint32_t* in, uint8_t num_bits, uint8_t* out) {
  const size_t len = packed_len(num_bits);
  // A width-0 block is 0 bytes long, so nothing is written to out.
  if (num_bits == 0) return 0;
  std::memset(out, 0, len);
  const uint32_t mask = mask_of(num_bits);
  for (size_t lane = 0; lane < 4; ++lane) {
    for (size_t slot = 0; slot < 32; ++slot) {
      // Masking to the width keeps any higher bits of a value out of the next slot.
      const uint32_t value = in[4 * slot + lane] & mask;
      const size_t bit = slot * num_bits;
      const size_t word = bit / 32;
      const size_t shift = bit % 32;
      uint8_t* low = word_at(out, word, lane);
      common::store_u32_le(low, common::load_u32_le(low) | (value << shift));
      if (shift + num_bits > 32) {
        uint8_t* high = word_at(out, word + 1, lane);
        common::store_u32_le(high, common::load_u32_le(high) | (value >> (32 - shift)));
      }
    }
  }
  return len;
}

size_t pack_strict(const uint32_t* in, uint32_t start, uint8_t num_bits, uint8_t* out) {
  uint32_t deltas[kBlockLen];
  strict_deltas(in, start, deltas);
  return pack(deltas, num_bits, out);
}

// Width 0 still writes all 128 outputs as zeros, so out never keeps earlier contents.
size_t unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out) {
  if (num_bits == 0) {
    std::memset(out, 0, kBlockLen * sizeof(uint32_t));
    return 0;
  }
  const uint32_t mask = mask_of(num_bits);
  for (size_t lane = 0; lane < 4; ++lane) {
    for (size_t slot = 0; slot < 32; ++slot) {
      const size_t bit = slot * num_bits;
      const size_t word = bit / 32;
      const size_t shift = bit % 32;
      // The second word is read only when the value crosses a word boundary, which needs shift >
      // 0, so the left shift by 32-shift is never by 32. For width 5, slot 6 takes bits 30-31 of
      // word 0 and bits 0-2 of word 1.
      uint32_t value = common::load_u32_le(word_at(in, word, lane)) >> shift;
      if (shift + num_bits > 32) value |= common::load_u32_le(word_at(in, word + 1, lane)) << (32 - shift);
      out[4 * slot + lane] = value & mask;
    }
  }
  return packed_len(num_bits);
}

// Adds back the 1 removed by strict_deltas: start 4 with stored values 0, 3 gives 5, 9.
size_t unpack_strict(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  const size_t len = unpack(in, num_bits, out);
  uint32_t previous = start;
  for (size_t i = 0; i < kBlockLen; ++i) {
    previous = previous + out[i] + 1;
    out[i] = previous;
  }
  return len;
}

// A plain running sum: start 10 with values 2, 3 gives 12, 15.
size_t unpack_delta(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  const size_t len = unpack(in, num_bits, out);
  uint32_t previous = start;
  for (size_t i = 0; i < kBlockLen; ++i) {
    previous += out[i];
    out[i] = previous;
  }
  return len;
}

size_t unpack_plus_one(const uint8_t* in, uint8_t num_bits, uint32_t* out) {
  const size_t len = unpack(in, num_bits, out);
  for (size_t i = 0; i < kBlockLen; ++i) out[i] += 1;
  return len;
}

}  // namespace scalar

namespace {

// The four-lane block code, written once over a small set of 128-bit
// operations (`Ops`): each vector path supplies those operations.
template <class Ops>
struct Lanes {
  using Vec = typename Ops::Vec;

  // Prefix sum of four lanes plus the broadcast carry; the new carry is lane 3.
  static Vec prefix_sum(Vec v, Vec& carry) {
    // Two shifted adds give the in-register inclusive sum: (a,b,c,d) becomes (a,a+b,b+c,c+d), then
    // (a,a+b,a+b+c,a+b+c+d). Adding the broadcast carry continues the sum from the previous group,
    // and lane 3 of the result becomes the next carry.
    v = Ops::add(v, Ops::shift_lanes_up1(v));
    v = Ops::add(v, Ops::shift_lanes_up2(v));
    v = Ops::add(v, carry);
    carry = Ops::broadcast_lane3(v);
    return v;
  }

  // Whatever happens to each unpacked group of four values before it is stored.
  struct Plain {
    Vec operator()(Vec v) { return v; }
  };
  struct Strict {
    Vec carry;
    // Adding 1 before the prefix sum matches the scalar out[i-1] + value + 1.
    Vec operator()(Vec v) { return prefix_sum(Ops::add(v, Ops::splat(1)), carry); }
  };
  struct Delta {
    Vec carry;
    Vec operator()(Vec v) { return prefix_sum(v, carry); }
  };
  struct PlusOne {
    Vec operator()(Vec v) { return Ops::add(v, Ops::splat(1)); }
  };

  // Group K (values 4K..4K+3) of a block of width B.
  template <unsigned B, unsigned K>
  static Vec unpack_group(const uint8_t* in) {
    constexpr unsigned bit = K * B;
    constexpr unsigned word = bit / 32;
    constexpr unsigned shift = bit % 32;
    // All four lanes hold slot K at the same bit offset K*B, so one vector shift extracts four
    // values at once. For B = 5 and K = 6 the shift is 30, and the next word's low bits are ORed
    // in below.
    Vec v = Ops::template shift_right<shift>(Ops::load(in + 16 * word));
    if constexpr (shift + B > 32) {
      v = Ops::bit_or(v, Ops::template shift_left<32 - shift>(Ops::load(in + 16 * (word + 1))));
    }
    // Width 32 skips the mask, since 1u << 32 is undefined and all bits are kept anyway.
    if constexpr (B < 32) v = Ops::bit_and(v, Ops::splat((1u << B) - 1));
    return v;
  }

  // The comma fold expands to 32 calls with compile-time K, evaluated left to right, so groups are
  // stored in order and the step's carry passes through them in sequence.
  template <unsigned B, class Step, unsigned... K>
  static void unpack_groups(const uint8_t* in, uint32_t* out, Step& step, std::integer_sequence<unsigned, K...>) {
    ((Ops::store(out + 4 * K, step(unpack_group<B, K>(in)))), ...);
  }

  template <unsigned B, class Step>
  static void unpack_width(const uint8_t* in, uint32_t* out, Step& step) {
    // A local copy keeps the running carry in a register: stores through
    // `out` may alias any vector in memory, but not a local whose address
    // stays here.
    Step local = step;
    unpack_groups<B>(in, out, local, std::make_integer_sequence<unsigned, 32>());
  }

  template <class Step, unsigned... B>
  static void unpack_dispatch(const uint8_t* in, uint8_t num_bits, uint32_t* out, Step& step,
                              std::integer_sequence<unsigned, B...>) {
    using Fn = void (*)(const uint8_t*, uint32_t*, Step&);
    // Entry i is the unpacker for width i+1, so a runtime width of 1..32 selects a fully unrolled
    // instance; width 0 is handled before dispatch and never indexes the table.
    static constexpr Fn table[] = {&unpack_width<B + 1, Step>...};
    table[num_bits - 1](in, out, step);
  }

  template <class Step>
  static size_t unpack_with(const uint8_t* in, uint8_t num_bits, uint32_t* out, Step step) {
    // Width 0 still runs the step on zeros, so unpack_delta yields start 128 times, unpack_strict
    // yields start+1 .. start+128, and unpack_plus_one yields all ones.
    if (num_bits == 0) {
      const Vec zero = Ops::splat(0);
      for (size_t k = 0; k < 32; ++k) Ops::store(out + 4 * k, step(zero));
      return 0;
    }
    unpack_dispatch(in, num_bits, out, step, std::make_integer_sequence<unsigned, 32>());
    return packed_len(num_bits);
  }

  // Packs group K into the accumulator, storing each word as it fills.
  template <unsigned B, unsigned K>
  static void pack_group(Vec v, Vec& acc, uint8_t* out) {
    constexpr unsigned bit = K * B;
    constexpr unsigned word = bit / 32;
    constexpr unsigned shift = bit % 32;
    // The accumulator holds the partly filled output word. A group at shift 0 starts a new word,
    // any other is ORed in at its offset, and once the word reaches 32 bits it is stored, with the
    // overflow bits (v >> (32-shift)) starting the next word. For B = 5, K = 6 at shift 30 stores
    // word 0 and carries 3 bits. Group 31 always ends exactly at bit 32*B, so every word is
    // written and out needs no zeroing.
    if constexpr (shift == 0) {
      acc = v;
    } else {
      acc = Ops::bit_or(acc, Ops::template shift_left<shift>(v));
    }
    if constexpr (shift + B >= 32) {
      Ops::store(out + 16 * word, acc);
      if constexpr (shift + B > 32) acc = Ops::template shift_right<32 - shift>(v);
    }
  }

  template <unsigned B, class Source, unsigned... K>
  static void pack_groups(const Source& source, uint8_t* out, std::integer_sequence<unsigned, K...>) {
    Vec acc = Ops::splat(0);
    ((pack_group<B, K>(source(K), acc, out)), ...);
  }

  template <unsigned B, class Source>
  static void pack_width(const Source& source, uint8_t* out) {
    pack_groups<B>(source, out, std::make_integer_sequence<unsigned, 32>());
  }

  template <class Source, unsigned... B>
  static void pack_dispatch(const Source& source, uint8_t num_bits, uint8_t* out,
                            std::integer_sequence<unsigned, B...>) {
    using Fn = void (*)(const Source&, uint8_t*);
    // The table is indexed like the unpack table: entry i packs width i+1; width 0 returns before
    // reaching it.
    static constexpr Fn table[] = {&pack_width<B + 1, Source>...};
    table[num_bits - 1](source, out);
  }

  static Vec mask_of(uint8_t num_bits) { return Ops::splat(num_bits >= 32 ? 0xFFFFFFFFu : (1u << num_bits) - 1); }

  // The values as they are, masked to the width (as the scalar path does).
  struct PlainSource {
    const uint32_t* in;
    Vec mask;
    Vec operator()(unsigned k) const { return Ops::bit_and(Ops::load(in + 4 * k), mask); }
  };

  // Strict deltas x[i] - x[i-1] - 1, four at a time.
  struct StrictSource {
    const uint32_t* in;
    Vec mask;
    uint32_t start;
    Vec operator()(unsigned k) const {
      const Vec current = Ops::load(in + 4 * k);
      // shift_lanes_up1 gives (0, x0, x1, x2), and lane 0 receives the value before the group
      // (start for K = 0, otherwise in[4K-1]), so each lane sees its predecessor. With start 4,
      // group (5, 9, 10, 20) yields (0, 3, 0, 9).
      const Vec previous = Ops::with_lane0(Ops::shift_lanes_up1(current), k == 0 ? start : in[4 * k - 1]);
      return Ops::bit_and(Ops::sub(Ops::sub(current, previous), Ops::splat(1)), mask);
    }
  };

  template <class Source>
  static uint8_t width_of(const Source& source) {
    Vec all = Ops::splat(0);
    // ORs all 32 groups, then the four lanes, which has the same bit width as the largest value.
    for (unsigned k = 0; k < 32; ++k) all = Ops::bit_or(all, source(k));
    uint32_t lanes[4];
    Ops::store(lanes, all);
    return static_cast<uint8_t>(std::bit_width(lanes[0] | lanes[1] | lanes[2] | lanes[3]));
  }

  // An all-ones mask leaves the values unchanged while the width is measured.
  static uint8_t num_bits(const uint32_t* in) { return width_of(PlainSource{in, Ops::splat(0xFFFFFFFFu)}); }
  static uint8_t num_bits_strict(const uint32_t* in, uint32_t start) {
    return width_of(StrictSource{in, Ops::splat(0xFFFFFFFFu), start});
  }
  static size_t pack(const uint32_t* in, uint8_t num_bits, uint8_t* out) {
    if (num_bits == 0) return 0;
    pack_dispatch(PlainSource{in, mask_of(num_bits)}, num_bits, out, std::make_integer_sequence<unsigned, 32>());
    return packed_len(num_bits);
  }
  static size_t pack_strict(const uint32_t* in, uint32_t start, uint8_t num_bits, uint8_t* out) {
    if (num_bits == 0) return 0;
    pack_dispatch(StrictSource{in, mask_of(num_bits), start}, num_bits, out,
                  std::make_integer_sequence<unsigned, 32>());
    return packed_len(num_bits);
  }
  static size_t unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out) {
    return unpack_with(in, num_bits, out, Plain{});
  }
  static size_t unpack_strict(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
    return unpack_with(in, num_bits, out, Strict{Ops::splat(start)});
  }
  static size_t unpack_delta(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
    return unpack_with(in, num_bits, out, Delta{Ops::splat(start)});
  }
  static size_t unpack_plus_one(const uint8_t* in, uint8_t num_bits, uint32_t* out) {
    return unpack_with(in, num_bits, out, PlusOne{});
  }
};

#if defined(__SSE2__)
struct Sse2Ops {
  using Vec = __m128i;
  static Vec load(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
  static void store(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }
  // The cast to int keeps the bit pattern, so values at or above 2^31 splat unchanged.
  static Vec splat(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  static Vec add(Vec a, Vec b) { return _mm_add_epi32(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm_sub_epi32(a, b); }
  static Vec bit_or(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec bit_and(Vec a, Vec b) { return _mm_and_si128(a, b); }
  template <unsigned N>
  static Vec shift_left(Vec v) { return _mm_slli_epi32(v, N); }
  template <unsigned N>
  static Vec shift_right(Vec v) { return _mm_srli_epi32(v, N); }
  // Lanes (0, a0, a1, a2) and (0, 0, a0, a1).
  static Vec shift_lanes_up1(Vec v) { return _mm_slli_si128(v, 4); }
  static Vec shift_lanes_up2(Vec v) { return _mm_slli_si128(v, 8); }
  // Immediate 0xFF selects source lane 3 for each of the four result lanes.
  static Vec broadcast_lane3(Vec v) { return _mm_shuffle_epi32(v, 0xFF); }
  // v with x in lane 0, where v's lane 0 is 0.
  static Vec with_lane0(Vec v, uint32_t x) { return _mm_or_si128(v, _mm_cvtsi32_si128(static_cast<int>(x))); }
};
#endif

// GCC and Clang vector extensions: four u32 lanes in one 128-bit register,
// which both compilers map to SSE2 on x86-64 and NEON on 64-bit Arm.
struct PortableOps {
  using Vec = uint32_t __attribute__((vector_size(16)));
  // memcpy puts no alignment or aliasing requirement on p.
  static Vec load(const void* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(void* p, Vec v) { std::memcpy(p, &v, sizeof v); }
  static Vec splat(uint32_t x) { return Vec{x, x, x, x}; }
  static Vec add(Vec a, Vec b) { return a + b; }
  static Vec sub(Vec a, Vec b) { return a - b; }
  static Vec bit_or(Vec a, Vec b) { return a | b; }
  static Vec bit_and(Vec a, Vec b) { return a & b; }
  template <unsigned N>
  static Vec shift_left(Vec v) {
    if constexpr (N >= 32) return splat(0);
    else return v << N;
  }
  template <unsigned N>
  static Vec shift_right(Vec v) {
    if constexpr (N >= 32) return splat(0);
    else return v >> N;
  }
  // Index 4 picks lane 0 of the zero vector, giving (0, a0, a1, a2), the same as the SSE2 byte
  // shift.
  static Vec shift_lanes_up1(Vec v) { return __builtin_shufflevector(v, splat(0), 4, 0, 1, 2); }
  // Indices 4 and 5 take zeros, giving (0, 0, a0, a1).
  static Vec shift_lanes_up2(Vec v) { return __builtin_shufflevector(v, splat(0), 4, 5, 0, 1); }
  static Vec broadcast_lane3(Vec v) { return __builtin_shufflevector(v, v, 3, 3, 3, 3); }
  static Vec with_lane0(Vec v, uint32_t x) {
    v[0] = x;
    return v;
  }
};

}  // namespace

// Emits the full public function set in namespace ns, each forwarding to Lanes<ops>, so each
// vector namespace has the same signatures as scalar.
#define SARNIX_BLOCK_CODEC_FORWARD(ns, ops)                                                          \
  namespace ns {                                                                                     \
  uint8_t num_bits(const uint32_t* in) { return Lanes<ops>::num_bits(in); }                          \
  uint8_t num_bits_strict(const uint32_t* in, uint32_t start) {                                      \
    return Lanes<ops>::num_bits_strict(in, start);                                                   \
  }                                                                                                  \
  size_t pack(const uint32_t* in, uint8_t num_bits, uint8_t* out) {                                  \
    return Lanes<ops>::pack(in, num_bits, out);                                                      \
  }                                                                                                  \
  size_t pack_strict(const uint32_t* in, uint32_t start, uint8_t num_bits, uint8_t* out) {           \
    return Lanes<ops>::pack_strict(in, start, num_bits, out);                                        \
  }                                                                                                  \
  size_t unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out) {                                \
    return Lanes<ops>::unpack(in, num_bits, out);                                                    \
  }                                                                                                  \
  size_t unpack_strict(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {         \
    return Lanes<ops>::unpack_strict(in, start, num_bits, out);                                      \
  }                                                                                                  \
  size_t unpack_delta(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {          \
    return Lanes<ops>::unpack_delta(in, start, num_bits, out);                                       \
  }                                                                                                  \
  size_t unpack_plus_one(const uint8_t* in, uint8_t num_bits, uint32_t* out) {                       \
    return Lanes<ops>::unpack_plus_one(in, num_bits, out);                                           \
  }                                                                                                  \
  }

// portable is built on every build; active names sse2 when SSE2 is available and portable
// otherwise.
SARNIX_BLOCK_CODEC_FORWARD(portable, PortableOps)
#if defined(__SSE2__)
SARNIX_BLOCK_CODEC_FORWARD(sse2, Sse2Ops)
namespace active = sse2;
#else
namespace active = portable;
#endif
#undef SARNIX_BLOCK_CODEC_FORWARD

namespace {
// Widths above 32 are rejected before dispatch, whose tables have entries only for widths 1..32.
inline void check_width(uint8_t num_bits) {
  if (num_bits > 32) common::assertion_failed("block width above 32 bits");
}
}  // namespace

// These two take no width argument, so they forward without a check.
uint8_t num_bits(const uint32_t* in) { return active::num_bits(in); }
uint8_t num_bits_strict(const uint32_t* in, uint32_t start) { return active::num_bits_strict(in, start); }
size_t pack(const uint32_t* in, uint8_t num_bits, uint8_t* out) { check_width(num_bits);
  return active::pack(in, num_bits, out); }
size_t pack_strict(const uint32_t* in, uint32_t start, uint8_t num_bits, uint8_t* out) {
  check_width(num_bits);
  return active::pack_strict(in, start, num_bits, out);
}
size_t unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out) { check_width(num_bits);
  return active::unpack(in, num_bits, out); }
size_t unpack_strict(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  check_width(num_bits);
  return active::unpack_strict(in, start, num_bits, out);
}
size_t unpack_delta(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  check_width(num_bits);
  return active::unpack_delta(in, start, num_bits, out);
}
size_t unpack_plus_one(const uint8_t* in, uint8_t num_bits, uint32_t* out) {
  check_width(num_bits);
  return active::unpack_plus_one(in, num_bits, out);
}

// For index 13 at width 5: lane 1, bit 15, word 0, shift 15, so it reads the word at byte 4, and
// since 15 + 5 <= 32 no second word is needed.
uint32_t unpack_one(const uint8_t* in, uint8_t num_bits, size_t index) {
  check_width(num_bits);
  if (num_bits == 0) return 0;
  // Value i is slot i/4 of lane i%4, read as scalar::unpack reads it.
  const size_t lane = index % 4;
  const size_t bit = (index / 4) * num_bits;
  const size_t word = bit / 32;
  const size_t shift = bit % 32;
  uint32_t value = common::load_u32_le(scalar::word_at(in, word, lane)) >> shift;
  if (shift + num_bits > 32) value |= common::load_u32_le(scalar::word_at(in, word + 1, lane)) << (32 - shift);
  return value & scalar::mask_of(num_bits);
}

}  // namespace sarnix::block_codec
