#pragma once
// The query that matches every document of every segment.

#include "sarnix/query/query.h"

namespace sarnix {

// Every document 0..max_doc-1 with one fixed score. Over an empty segment
// it starts exhausted.
class AllScorer final : public Scorer {
 public:
  AllScorer(uint32_t max_doc, float score) : doc_(max_doc == 0 ? TERMINATED_DOC : 0), max_doc_(max_doc), score_(score) {}

  DocId advance() override;
  size_t fill_buffer(DocBatch& buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }
  uint32_t count_including_deleted() override;
  float score() override { return score_; }

 private:
  DocId doc_;
  uint32_t max_doc_;
  float score_;
};

class AllWeight final : public ConstScoreWeight {
 public:
  // An AllScorer scoring `boost`.
  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "AllQuery" with value 1.0 for a document below max_doc.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override;
  // Every document with the score 1.0.
  Result<void> for_each(const SegmentReader& reader, const DocScoreCallback& callback) const override;
};

class AllQuery final : public Query {
 public:
  BoxedQuery box_clone() const override { return std::make_unique<AllQuery>(); }
  std::string debug() const override { return "AllQuery"; }
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
};

}  // namespace sarnix
