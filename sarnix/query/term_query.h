#pragma once
// The query of one term, scored with BM25.

#include <memory>

#include "sarnix/query/bm25.h"
#include "sarnix/query/query.h"
#include "sarnix/query/term_scorer.h"

namespace sarnix {

class TermWeight final : public Weight {
 public:
  // `record_option`: what the postings are opened with.
  TermWeight(Term term, Bm25Weight weight, bool scoring_enabled, RecordOption record_option)
      : term_(std::move(term)), weight_(std::move(weight)), scoring_enabled_(scoring_enabled),
        record_option_(record_option) {}

  // The term's scorer over the segment, standing on its first document (an
  // exhausted one when the segment lacks the term). Errors of the field's
  // reader, of its norms and of opening the postings are returned.
  Result<std::unique_ptr<TermScorer>> term_scorer(const SegmentReader& reader, float boost) const;

  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // The weight's explanation at `doc`, with the context "Term=<term>".
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  // Without deletes, the term's document frequency from the dictionary.
  Result<uint32_t> count(const SegmentReader& reader) const override;
  Result<void> for_each(const SegmentReader& reader, const DocScoreCallback& callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  // Skips every postings block whose score bound is below the threshold
  // without decoding it.
  Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;

  const Term& term() const { return term_; }
  const Bm25Weight& bm25() const { return weight_; }
  RecordOption record_option() const { return record_option_; }

 private:
  Term term_;
  Bm25Weight weight_;
  bool scoring_enabled_;
  RecordOption record_option_;
};

// The block-max loop of one term scorer: offers (doc, score) for the
// documents scoring strictly above the running threshold, skipping blocks
// whose bound is below it. Returns the postings' damage, if any.
Result<void> for_each_pruning_term(float threshold, TermScorer& scorer, const PruningCallback& callback);

class TermQuery final : public Query {
 public:
  // `record_option`: what the postings deliver when scoring (the parser uses freq).
  TermQuery(Term term, RecordOption record_option) : term_(std::move(term)), record_option_(record_option) {}

  BoxedQuery box_clone() const override { return std::make_unique<TermQuery>(term_, record_option_); }
  // "TermQuery(<term debug>)".
  std::string debug() const override;
  // SchemaError "Field \"name\" is not indexed." for a field that is not.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  // The concrete weight (what weight() boxes).
  Result<std::unique_ptr<TermWeight>> term_weight(const ScoringMode& mode) const;
  void query_terms(const QueryTermVisitor& visitor) const override { visitor(term_, false); }

  const Term& term() const { return term_; }
  RecordOption record_option() const { return record_option_; }

 private:
  Term term_;
  RecordOption record_option_;
};

}  // namespace sarnix
