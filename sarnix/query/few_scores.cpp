/*
 * Fills the few-scores table from a BM25 weight.
 */
#include "sarnix/query/few_scores.h"

#include <cstdint>

namespace sarnix {

void write_few_scores(const Bm25Weight& weight, float* out) {
  // The counter is uint32_t so that it can reach 256. A uint8_t counter would wrap to 0 and never
  // end.
  for (uint32_t id = 0; id < 256; ++id) {
    out[id] = weight.score(static_cast<uint8_t>(id), 1);
    out[256 + id] = weight.score(static_cast<uint8_t>(id), 2);
  }
}

}  // namespace sarnix
