#pragma once
// Top-N collection of a disjunction of term scorers window by window: the
// scorers whose block bounds together cannot beat the threshold are only
// probed for the documents of the others. What block_wand runs for
// postings term scorers.

#include <cstddef>

#include "sarnix/query/combinators.h"
#include "sarnix/query/weight.h"

namespace sarnix {

// The most scorers max_score_union takes (one bit each in a 64-bit mask).
inline constexpr size_t kMaxScoreUnionTerms = 64;

// The same callbacks as block_wand, computed window by window: each window
// ends at the first block end of any scorer, so every scorer's block bound
// holds over all of it, or, for postings scorers, at the first block end of
// those that are not probed, the probed ones bounded by their largest block
// bound over it. Scorers whose bounds together cannot beat the
// threshold are only probed for the documents of the others (documents
// whose partial score plus their bounds can still win); a window whose
// bounds all together cannot win is passed over. A document's score is the
// sum of its scorers' scores in list order. At most kMaxScoreUnionTerms
// scorers (a broken invariant otherwise), whose scores are not negative
// (bounds and scores are added in different orders, which only a small
// padding of the bounds makes up for, and only without cancellation).
Result<void> max_score_union(TermDisjunction disjunction, float threshold, const PruningCallback& callback);

}  // namespace sarnix
