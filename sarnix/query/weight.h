#pragma once
// A query prepared for one search: it makes one scorer per segment and runs
// the per-segment iterations that collectors drive. Weights hold no mutable
// state, so the collections of several segments may share one.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "sarnix/core/error.h"
#include "sarnix/query/explanation.h"
#include "sarnix/query/reader_access.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

// Called with each matching document and its score.
using DocScoreCallback = std::function<void(DocId, float)>;
// Called with consecutive batches of at most 64 matching documents.
using DocBatchCallback = std::function<void(std::span<const DocId>)>;
// Called with a document that beats the threshold and its score; returns
// the new threshold.
using PruningCallback = std::function<float(DocId, float)>;

class Weight {
 public:
  virtual ~Weight() = default;

  // A scorer over the segment, its scores multiplied by `boost`.
  virtual Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const = 0;
  // The explanation of `doc`'s score; InvalidArgument "Document #(doc) does
  // not match" when it does not match.
  virtual Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const = 0;
  // Matching documents of the segment that are not deleted.
  virtual Result<uint32_t> count(const SegmentReader& reader) const;
  // Every matching document with its score, in increasing order.
  virtual Result<void> for_each(const SegmentReader& reader, const DocScoreCallback& callback) const;
  // The matching documents in batches of 64, ending with a shorter (possibly empty) batch.
  virtual Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const;
  // Offers the matching documents whose score is strictly above the running
  // threshold; may skip documents that cannot beat it.
  virtual Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                        const PruningCallback& callback) const;
};

using BoxedWeight = std::unique_ptr<Weight>;

// A weight whose scorers score their boost on every document: a pruned
// collection ends as soon as the threshold reaches that score, since no
// later document can beat it.
class ConstScoreWeight : public Weight {
 public:
  Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;
};

// Nothing, or the damage that ended the cursor early (checked once a loop ends).
Result<void> docset_outcome(const DocSet& docset);

// The InvalidArgument error "Document #(doc) does not match".
EngineError does_not_match(DocId doc);

// The iteration loops the weight defaults run over a scorer, from its
// current document to the end.
void for_each_scorer(Scorer& scorer, const DocScoreCallback& callback);
void for_each_docset_batch(DocSet& docset, const DocBatchCallback& callback);
// Offers documents scoring strictly above the threshold, and stops once the
// threshold reaches `score_bound`, a bound of every score; returns the last threshold.
float for_each_pruning_scorer(float threshold, Scorer& scorer, const PruningCallback& callback,
                              float score_bound = std::numeric_limits<float>::infinity());

}  // namespace sarnix
