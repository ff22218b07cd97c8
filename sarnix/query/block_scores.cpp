#include "sarnix/query/block_scores.h"

#include <cstring>

namespace sarnix::block_scores {

namespace {

// GCC and Clang vector extensions: four lanes in one 128-bit register,
// SSE2 on x86-64 and NEON on 64-bit Arm. Their operations and conversions
// are the scalar ones lane by lane, with the same rounding.
using Floats = float __attribute__((vector_size(16)));
using Words = uint32_t __attribute__((vector_size(16)));

}  // namespace

void compute_scalar(const Bm25Weight& weight, const DocId* docs, const uint32_t* freqs, const uint8_t* id_of,
                    size_t begin, size_t end, float* out) {
  for (size_t i = begin; i < end; ++i) out[i - begin] = weight.score(id_of[docs[i]], freqs[i]);
}

void compute(const Bm25Weight& weight, const DocId* docs, const uint32_t* freqs, const uint8_t* id_of, size_t begin,
             size_t end, float* out) {
  // The f32 operations of Bm25Weight::score in the same order, four lanes
  // at a time: weight × (tf ÷ (cache[id] + tf)).
  const float* cache = weight.norm_cache().data();
  const float w = weight.weight();
  const Floats weights = {w, w, w, w};
  size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    Words freq;
    std::memcpy(&freq, freqs + i, sizeof freq);
    const Floats tf = __builtin_convertvector(freq, Floats);
    const Floats k = {cache[id_of[docs[i]]], cache[id_of[docs[i + 1]]], cache[id_of[docs[i + 2]]],
                      cache[id_of[docs[i + 3]]]};
    const Floats scores = weights * (tf / (k + tf));
    std::memcpy(out + (i - begin), &scores, sizeof scores);
  }
  // The last entries, one at a time.
  compute_scalar(weight, docs, freqs, id_of, i, end, out + (i - begin));
}

}  // namespace sarnix::block_scores
