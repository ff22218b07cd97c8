/*
 * Declares the scorer, weight and query that match nothing. The scorer is exhausted from
 * construction, so every loop over it ends before its first callback.
 */
#pragma once
// The query that matches nothing.

#include "sarnix/query/query.h"

namespace sarnix {

// Overrides each cursor method with a constant answer instead of the DocSet defaults, so no call
// moves it or reports a document below TERMINATED_DOC. error() keeps the base default of no error.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return TERMINATED_DOC; }
  DocId seek(DocId) override { return TERMINATED_DOC; }
  size_t fill_buffer(DocBatch&) override { return 0; }
  DocId doc() const override { return TERMINATED_DOC; }
  uint32_t size_hint() const override { return 0; }
  uint32_t count(const common::LiveDocBits&) override { return 0; }
  uint32_t count_including_deleted() override { return 0; }
  // The shared loops check doc() before score(), so they never reach this; 0 is for callers that
  // ask directly.
  float score() override { return 0.0f; }
};

class EmptyWeight final : public Weight {
 public:
  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override;
  Result<void> for_each(const SegmentReader& reader, const DocScoreCallback& callback) const override;
  // One empty batch.
  Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;
};

class EmptyQuery final : public Query {
 public:
  // The query holds no state, so a fresh instance serves as the clone.
  BoxedQuery box_clone() const override { return std::make_unique<EmptyQuery>(); }
  std::string debug() const override { return "EmptyQuery"; }
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  // Checks the segment ordinal, then: does not match.
  Result<ScoreExplanation> explain(const Searcher& searcher, DocAddress address) const override;
  Result<uint64_t> count(const Searcher& searcher) const override;
};

}  // namespace sarnix
