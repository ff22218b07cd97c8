#include "sarnix/query/entry_cuts.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sarnix::entry_cuts {

namespace {

#if defined(__SSE2__)
// Per mask of four lanes, the lanes that pass, first ones first (the rest
// of the row is never read as a result: only the count moves on).
struct Lanes {
  std::array<std::array<uint32_t, 4>, 16> order;
  std::array<uint8_t, 16> count;
};
constexpr Lanes make_lanes() {
  Lanes lanes{};
  for (uint32_t mask = 0; mask < 16; ++mask) {
    uint8_t n = 0;
    for (uint32_t lane = 0; lane < 4; ++lane) {
      if ((mask >> lane) & 1) lanes.order[mask][n++] = lane;
    }
    lanes.count[mask] = n;
  }
  return lanes;
}
alignas(16) constexpr Lanes kLanes = make_lanes();
#endif

}  // namespace

size_t list_scalar(const DocId* docs, const uint32_t* freqs, const uint8_t* id_of, size_t begin, size_t end, Cuts cuts,
                   uint32_t* out) {
  size_t listed = 0;
  for (size_t i = begin; i < end; ++i) {
    const uint32_t freq = freqs[i];
    out[listed] = static_cast<uint32_t>(i);
    listed += freq > 2 || id_of[docs[i]] < (freq == 2 ? cuts.twice : cuts.once) ? 1 : 0;
  }
  return listed;
}

size_t list(const DocId* docs, const uint32_t* freqs, const uint8_t* id_of, size_t begin, size_t end, Cuts cuts,
            uint32_t* out) {
  size_t listed = 0;
  size_t i = begin;
#if defined(__SSE2__)
  // Frequencies compare as unsigned through a bias; ids and cuts as signed
  // lanes, the cuts capped at 256, which every id is below already.
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  const __m128i two = _mm_set1_epi32(2);
  const __m128i two_biased = _mm_set1_epi32(static_cast<int32_t>(2u ^ 0x80000000u));
  const __m128i once = _mm_set1_epi32(static_cast<int32_t>(std::min<uint32_t>(cuts.once, 256)));
  const __m128i twice = _mm_set1_epi32(static_cast<int32_t>(std::min<uint32_t>(cuts.twice, 256)));
  // Each step stores four indexes at out + listed, which stays within
  // out[0..end - begin): listed never exceeds the entries gone through.
  for (; i + 4 <= end; i += 4) {
    const __m128i freq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(freqs + i));
    const __m128i id = _mm_setr_epi32(id_of[docs[i]], id_of[docs[i + 1]], id_of[docs[i + 2]], id_of[docs[i + 3]]);
    const __m128i is_two = _mm_cmpeq_epi32(freq, two);
    const __m128i cut = _mm_or_si128(_mm_and_si128(is_two, twice), _mm_andnot_si128(is_two, once));
    const __m128i pass =
        _mm_or_si128(_mm_cmplt_epi32(id, cut), _mm_cmpgt_epi32(_mm_xor_si128(freq, bias), two_biased));
    const auto mask = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(pass)));
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kLanes.order[mask].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + listed),
                     _mm_add_epi32(lanes, _mm_set1_epi32(static_cast<int32_t>(i))));
    listed += kLanes.count[mask];
  }
#endif
  // The last entries (all of them without SSE2), one at a time.
  return listed + list_scalar(docs, freqs, id_of, i, end, cuts, out + listed);
}

}  // namespace sarnix::entry_cuts
