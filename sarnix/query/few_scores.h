#pragma once
// The table of the BM25 scores of documents holding a term once or twice,
// by norm id: most documents hold a term once or twice, so loops that
// score or rule out many documents read the table rather than divide.

#include <cstddef>

#include "sarnix/query/bm25.h"

namespace sarnix {

// The entries of a table of few scores: holding the term once (0..255),
// then twice (256..511), by norm id.
inline constexpr size_t kFewScoresLen = 512;

// Writes weight.score(id, 1) to out[id] and weight.score(id, 2) to
// out[256 + id] for every norm id (`out` has kFewScoresLen entries).
void write_few_scores(const Bm25Weight& weight, float* out);

}  // namespace sarnix
