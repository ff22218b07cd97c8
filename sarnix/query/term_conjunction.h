#pragma once
// Top-N collection of an intersection of term scorers with per-block score
// bounds: stretches where the block bounds of all the terms together cannot
// beat the threshold are passed over without decoding, and the other terms
// are sought only for documents of the rarest term whose score plus the
// others' block bounds can still win. Where the bounds let nearly every
// document through, the lead's blocks are intersected whole, and only the
// others past the second are bounded, document by document.

#include <memory>
#include <vector>

#include "sarnix/query/term_scorer_base.h"
#include "sarnix/query/weight.h"

namespace sarnix {

// Calls `callback` with each document of every scorer whose score is
// strictly above the threshold, exactly as the pruning loop over
// intersect_scorers of the same scorers does: the scorers in the order of
// their size hints (stable), the score (first + second) + the others in
// that order. The callback returns the new threshold. The bounds of the
// scorers must be true upper bounds, and their scores not negative (bounds
// and scores are added in different orders, which only a small padding of
// the bounds makes up for, and only without cancellation). At least two
// scorers (a broken invariant otherwise). Returns the damage of postings that ended early,
// if any.
Result<void> block_max_conjunction(std::vector<std::unique_ptr<TermScorerBase>> scorers, float threshold,
                                   const PruningCallback& callback);

}  // namespace sarnix
