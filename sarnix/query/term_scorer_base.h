#pragma once
// What the combinators and block-max WAND need of a scorer over one term's
// postings in one segment, beyond being a scorer: per-block score bounds
// read from the skip data. Term scorers derive from this class; the
// combinators recognise them by down-casting.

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

}  // namespace sarnix
