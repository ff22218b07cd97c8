#pragma once
// Top-N collection of a disjunction of term scorers with block-max WAND:
// whole-posting and per-block score bounds let it skip documents, and whole
// blocks, that cannot beat the running threshold, while offering exactly the
// documents (with the same scores) that the exhaustive union would.

#include "sarnix/query/combinators.h"
#include "sarnix/query/max_score_union.h"
#include "sarnix/query/weight.h"

namespace sarnix {

// Calls `callback` with each document whose summed score is strictly above
// the threshold; the callback returns the new threshold. The bounds of the
// term scorers must be true upper bounds. Returns the damage of postings
// that ended early, if any.
// Postings term scorers (up to kMaxScoreUnionTerms of them, none with a
// negative weight) run through max_score_union; other term scorers through
// the pivot loop.
Result<void> block_wand(TermDisjunction disjunction, float threshold, const PruningCallback& callback);

}  // namespace sarnix
