#pragma once
// What the combinators and block-max WAND need of a scorer over one term's
// postings in one segment, beyond being a scorer: per-block score bounds
// read from the skip data. Term scorers derive from this class; the
// combinators recognise them by down-casting.

#include <cmath>
#include <cstddef>
#include <limits>

#include "sarnix/query/scorer.h"

namespace sarnix {

class TermScorerBase : public Scorer {
 public:
  // Whether the postings decode term frequencies (only then is the
  // disjunction of such scorers run through block-max WAND).
  virtual bool reads_term_freqs() const = 0;
  // An upper bound of every score this scorer can give (a true bound, e.g.
  // Bm25Weight::max_score()).
  virtual float score_upper_bound() const = 0;
  // The last document of the postings block the skip reader stands on;
  // TERMINATED_DOC past the last full block.
  virtual DocId last_doc_in_block() const = 0;
  // Moves the skip reader forward until last_doc_in_block() >= target,
  // decoding nothing; forgets the loaded block when it moved.
  virtual void shallow_seek(DocId target) = 0;
  // An upper bound of the scores within the skip reader's current block (a
  // true bound: Bm25Weight::block_max_bound of the stored pair under the
  // segment's own average for a full block, score_upper_bound() for a tail
  // not yet decoded, the largest real score of a decoded tail).
  virtual float block_max_score() = 0;
};

// The relative padding that makes up for the order in which `values`
// score bounds (not negative) are added, against the order of the scores
// they bound: two orders give sums apart by less than
// 2 sinh((values - 1) 2^-24) of the exact sum, which 2^-12 covers twice over
// up to 1024 values and values 2^-22 covers up to 2^25 values. Beyond, no
// padding is finite, and bounds prune nothing.
inline float bound_padding(size_t values) {
  if (values <= 1024) return 0x1p-12f;
  if (values <= (size_t{1} << 25)) return 0x1p-22f * static_cast<float>(values);
  return std::numeric_limits<float>::infinity();
}

// A sum of score bounds as the pruned loops compare it with a threshold,
// padded by `padding` (bound_padding of the number of values it adds up).
inline float padded_bound(float sum, float padding) {
  if (padding == std::numeric_limits<float>::infinity()) return padding;
  return sum + std::fabs(sum) * padding;
}
// The same for sums of at most 1024 values.
inline float padded_bound(float sum) { return padded_bound(sum, bound_padding(1024)); }

// A value below which a part `x` cannot make padded_bound(x + others,
// padding) beat `floor` (with x and `others` not negative): a cheap filter
// ahead of that exact comparison. Its margin of 8 paddings of the floor
// (2^-9 for at most 1024 values) exceeds the padding and the roundings;
// -infinity when the floor is not positive.
inline float lowest_winning_part(float floor, float others, float padding = bound_padding(1024)) {
  if (!(floor > 0.0f)) return -std::numeric_limits<float>::infinity();
  const double floor_d = floor;
  return static_cast<float>((floor_d - others) - floor_d * (8.0 * padding));
}

}  // namespace sarnix
