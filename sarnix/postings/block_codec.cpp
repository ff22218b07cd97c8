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

uint32_t mask_of(uint8_t num_bits) { return num_bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << num_bits) - 1; }

// Word j of lane L sits at byte 16*j + 4*L.
uint8_t* word_at(uint8_t* base, size_t j, size_t lane) { return base + 16 * j + 4 * lane; }
const uint8_t* word_at(const uint8_t* base, size_t j, size_t lane) { return base + 16 * j + 4 * lane; }

void strict_deltas(const uint32_t* in, uint32_t start, uint32_t* deltas) {
  uint32_t previous = start;
  for (size_t i = 0; i < kBlockLen; ++i) {
    deltas[i] = in[i] - previous - 1;
    previous = in[i];
  }
}

}  // namespace

uint8_t num_bits(const uint32_t* in) {
  uint32_t all = 0;
  for (size_t i = 0; i < kBlockLen; ++i) all |= in[i];
  return static_cast<uint8_t>(std::bit_width(all));
}

uint8_t num_bits_strict(const uint32_t* in, uint32_t start) {
  uint32_t deltas[kBlockLen];
  strict_deltas(in, start, deltas);
  return num_bits(deltas);
}

size_t pack(const uint32_t* in, uint8_t num_bits, uint8_t* out) {
  const size_t len = packed_len(num_bits);
  if (num_bits == 0) return 0;
  std::memset(out, 0, len);
  const uint32_t mask = mask_of(num_bits);
  for (size_t lane = 0; lane < 4; ++lane) {
    for (size_t slot = 0; slot < 32; ++slot) {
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
      uint32_t value = common::load_u32_le(word_at(in, word, lane)) >> shift;
      if (shift + num_bits > 32) value |= common::load_u32_le(word_at(in, word + 1, lane)) << (32 - shift);
      out[4 * slot + lane] = value & mask;
    }
  }
  return packed_len(num_bits);
}

size_t unpack_strict(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  const size_t len = unpack(in, num_bits, out);
  uint32_t previous = start;
  for (size_t i = 0; i < kBlockLen; ++i) {
    previous = previous + out[i] + 1;
    out[i] = previous;
  }
  return len;
}

size_t unpack_delta(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  const size_t len = unpack(in, num_bits, out);
  uint32_t previous = start;
  for (size_t i = 0; i < kBlockLen; ++i) {
    previous += out[i];
    out[i] = previous;
  }
  return len;
}

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

namespace {

using Vec = __m128i;

inline Vec load(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
inline void store(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }

// Prefix sum of four lanes plus the broadcast carry; the new carry is lane 3.
inline Vec prefix_sum(Vec v, Vec& carry) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
  v = _mm_add_epi32(v, carry);
  carry = _mm_shuffle_epi32(v, 0xFF);
  return v;
}

// Whatever happens to each unpacked group of four values before it is stored.
struct Plain {
  Vec operator()(Vec v) { return v; }
};
struct Strict {
  Vec carry;
  Vec one = _mm_set1_epi32(1);
  Vec operator()(Vec v) { return prefix_sum(_mm_add_epi32(v, one), carry); }
};
struct Delta {
  Vec carry;
  Vec operator()(Vec v) { return prefix_sum(v, carry); }
};

// Group k (values 4k..4k+3) of a block of width B.
template <unsigned B, unsigned K>
inline Vec unpack_group(const uint8_t* in) {
  constexpr unsigned bit = K * B;
  constexpr unsigned word = bit / 32;
  constexpr unsigned shift = bit % 32;
  Vec v = _mm_srli_epi32(load(in + 16 * word), shift);
  if constexpr (shift + B > 32) v = _mm_or_si128(v, _mm_slli_epi32(load(in + 16 * (word + 1)), 32 - shift));
  if constexpr (B < 32) v = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>((1u << B) - 1)));
  return v;
}

template <unsigned B, class Step, unsigned... K>
inline void unpack_groups(const uint8_t* in, uint32_t* out, Step& step, std::integer_sequence<unsigned, K...>) {
  ((store(out + 4 * K, step(unpack_group<B, K>(in)))), ...);
}

template <unsigned B, class Step>
void unpack_width(const uint8_t* in, uint32_t* out, Step& step) {
  // A local copy keeps the running carry in a register: stores through `out`
  // may alias any vector in memory, but not a local whose address stays here.
  Step local = step;
  unpack_groups<B>(in, out, local, std::make_integer_sequence<unsigned, 32>());
}

template <class Step, unsigned... B>
inline void unpack_dispatch(const uint8_t* in, uint8_t num_bits, uint32_t* out, Step& step,
                            std::integer_sequence<unsigned, B...>) {
  using Fn = void (*)(const uint8_t*, uint32_t*, Step&);
  static constexpr Fn table[] = {&unpack_width<B + 1, Step>...};
  table[num_bits - 1](in, out, step);
}

template <class Step>
size_t unpack_with(const uint8_t* in, uint8_t num_bits, uint32_t* out, Step step) {
  if (num_bits == 0) {
    const Vec zero = _mm_setzero_si128();
    for (size_t k = 0; k < 32; ++k) store(out + 4 * k, step(zero));
    return 0;
  }
  unpack_dispatch(in, num_bits, out, step, std::make_integer_sequence<unsigned, 32>());
  return packed_len(num_bits);
}

// Packs group K (values 4K..4K+3) into the accumulator, storing full words.
template <unsigned B, unsigned K>
inline void pack_group(Vec v, Vec& acc, uint8_t* out) {
  constexpr unsigned bit = K * B;
  constexpr unsigned word = bit / 32;
  constexpr unsigned shift = bit % 32;
  if constexpr (shift == 0) {
    acc = v;
  } else {
    acc = _mm_or_si128(acc, _mm_slli_epi32(v, shift));
  }
  if constexpr (shift + B >= 32) {
    store(out + 16 * word, acc);
    if constexpr (shift + B > 32) acc = _mm_srli_epi32(v, 32 - shift);
  }
}

template <unsigned B, class Source, unsigned... K>
inline void pack_groups(Source& source, uint8_t* out, std::integer_sequence<unsigned, K...>) {
  Vec acc = _mm_setzero_si128();
  ((pack_group<B, K>(source(K), acc, out)), ...);
}

template <unsigned B, class Source>
void pack_width(Source& source, uint8_t* out) {
  pack_groups<B>(source, out, std::make_integer_sequence<unsigned, 32>());
}

template <class Source, unsigned... B>
inline void pack_dispatch(Source& source, uint8_t num_bits, uint8_t* out, std::integer_sequence<unsigned, B...>) {
  using Fn = void (*)(Source&, uint8_t*);
  static constexpr Fn table[] = {&pack_width<B + 1, Source>...};
  table[num_bits - 1](source, out);
}

// Values as they are, masked to the width (as the scalar path does).
struct PlainSource {
  const uint32_t* in;
  Vec mask;
  Vec operator()(unsigned k) const { return _mm_and_si128(load(in + 4 * k), mask); }
};

// Strict deltas: x[i] - x[i-1] - 1, computed four at a time.
struct StrictSource {
  const uint32_t* in;
  Vec mask;
  Vec start;  // the starting value in lane 0
  Vec one = _mm_set1_epi32(1);
  Vec operator()(unsigned k) const {
    const Vec current = load(in + 4 * k);
    const Vec carried = k == 0 ? start : _mm_srli_si128(load(in + 4 * k - 4), 12);
    const Vec previous = _mm_or_si128(_mm_slli_si128(current, 4), carried);
    return _mm_and_si128(_mm_sub_epi32(_mm_sub_epi32(current, previous), one), mask);
  }
};

Vec mask_vec(uint8_t num_bits) {
  return _mm_set1_epi32(static_cast<int>(num_bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << num_bits) - 1));
}

uint8_t width_of(Vec all) {
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<Vec*>(lanes), all);
  return static_cast<uint8_t>(std::bit_width(lanes[0] | lanes[1] | lanes[2] | lanes[3]));
}

}  // namespace

uint8_t num_bits(const uint32_t* in) {
  Vec all = _mm_setzero_si128();
  for (size_t k = 0; k < 32; ++k) all = _mm_or_si128(all, load(in + 4 * k));
  return width_of(all);
}

uint8_t num_bits_strict(const uint32_t* in, uint32_t start) {
  const StrictSource source{in, _mm_set1_epi32(-1), _mm_cvtsi32_si128(static_cast<int>(start))};
  Vec all = _mm_setzero_si128();
  for (unsigned k = 0; k < 32; ++k) all = _mm_or_si128(all, source(k));
  return width_of(all);
}

size_t pack(const uint32_t* in, uint8_t num_bits, uint8_t* out) {
  if (num_bits == 0) return 0;
  PlainSource source{in, mask_vec(num_bits)};
  pack_dispatch(source, num_bits, out, std::make_integer_sequence<unsigned, 32>());
  return packed_len(num_bits);
}

size_t pack_strict(const uint32_t* in, uint32_t start, uint8_t num_bits, uint8_t* out) {
  if (num_bits == 0) return 0;
  StrictSource source{in, mask_vec(num_bits), _mm_cvtsi32_si128(static_cast<int>(start))};
  pack_dispatch(source, num_bits, out, std::make_integer_sequence<unsigned, 32>());
  return packed_len(num_bits);
}

size_t unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out) { return unpack_with(in, num_bits, out, Plain{}); }

size_t unpack_strict(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  return unpack_with(in, num_bits, out, Strict{_mm_set1_epi32(static_cast<int>(start))});
}

size_t unpack_delta(const uint8_t* in, uint32_t start, uint8_t num_bits, uint32_t* out) {
  return unpack_with(in, num_bits, out, Delta{_mm_set1_epi32(static_cast<int>(start))});
}

}  // namespace sse2

namespace active = sse2;
#else
namespace active = scalar;
#endif

namespace {
inline void check_width(uint8_t num_bits) {
  if (num_bits > 32) common::assertion_failed("block width above 32 bits");
}
}  // namespace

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

}  // namespace sarnix::block_codec
