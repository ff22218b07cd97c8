#pragma once
// Top-N collection of a disjunction of term scorers with block-max WAND:
// whole-posting and per-block score bounds let it skip documents, and whole
// blocks, that cannot beat the running threshold, while offering exactly the
// documents (with the same scores) that the exhaustive union would.

#include "sarnix/query/combinators.h"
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

// The most scorers max_score_union takes (one bit each in a 64-bit mask).
inline constexpr size_t kMaxScoreUnionTerms = 64;

// The same callbacks as block_wand, computed window by window: each window
// ends at the first block end of any scorer, so every scorer's block bound
// holds over all of it. Scorers whose bounds together cannot beat the
// threshold are only probed for the documents of the others (documents
// whose partial score plus their bounds can still win); a window whose
// bounds all together cannot win is passed over. A document's score is the
// sum of its scorers' scores in list order. At most kMaxScoreUnionTerms
// scorers (a broken invariant otherwise), whose scores are not negative
// (bounds and scores are added in different orders, which only a small
// padding of the bounds makes up for, and only without cancellation).
Result<void> max_score_union(TermDisjunction disjunction, float threshold, const PruningCallback& callback);

}  // namespace sarnix
