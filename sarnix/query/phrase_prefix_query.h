#pragma once
// The query of a phrase followed, right behind it, by any term that begins
// with a prefix. Per segment the prefix is expanded, in dictionary order,
// into at most max_expansions terms. A query of the prefix alone is a range
// query over the prefix's terms.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sarnix/query/phrase_prefix_scorer.h"
#include "sarnix/query/phrase_query.h"

namespace sarnix {

// The most terms a prefix expands to.
inline constexpr uint32_t kDefaultMaxExpansions = 50;

class PhrasePrefixWeight final : public Weight {
 public:
  PhrasePrefixWeight(PhraseTerms phrase, std::pair<uint64_t, Term> prefix, std::optional<Bm25Weight> similarity,
                     uint32_t max_expansions)
      : phrase_(std::move(phrase)),
        words_(phrase_.size() > 1 ? phrase_words(phrase_) : std::vector<uint32_t>{}),
        prefix_(std::move(prefix)),
        similarity_(std::move(similarity)),
        max_expansions_(max_expansions) {}

  // The scorer of the segment; null when a phrase term is absent from it.
  Result<std::unique_ptr<PhrasePrefixScorer>> prefix_scorer(const SegmentReader& reader, float boost) const;

  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "Phrase Prefix Scorer"; its BM25 detail uses the suffix count.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override;
  Result<void> for_each(const SegmentReader& reader, const DocScoreCallback& callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;

 private:
  PhraseTerms phrase_;
  // phrase_words(phrase_) for a phrase side of two words or more (a single
  // word is read as a term's postings).
  std::vector<uint32_t> words_;
  std::pair<uint64_t, Term> prefix_;
  std::optional<Bm25Weight> similarity_;
  uint32_t max_expansions_;
};

class PhrasePrefixQuery final : public Query {
 public:
  // Sorts the pairs by offset (stable); the last one becomes the prefix.
  // At least one pair ("A phrase prefix query is required to have at least
  // one term.") of one field ("All terms from a phrase query must belong to
  // the same field") are the caller's invariants.
  explicit PhrasePrefixQuery(PhraseTerms terms);

  BoxedQuery box_clone() const override { return std::make_unique<PhrasePrefixQuery>(*this); }
  // "PhrasePrefixQuery { field: Field(0), phrase_terms: [...], prefix: (2,
  // Term(...)), max_expansions: 50 }".
  std::string debug() const override;
  // With phrase terms: SchemaError for a field without positions, BM25 over
  // the phrase terms when scoring. Prefix alone: a RangeQuery's weight.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  // The phrase terms (not the prefix), positions needed.
  void query_terms(const QueryTermVisitor& visitor) const override;

  Field field() const { return field_; }
  const PhraseTerms& phrase_terms() const { return phrase_; }
  const std::pair<uint64_t, Term>& prefix() const { return prefix_; }
  uint32_t max_expansions() const { return max_expansions_; }

 private:
  Field field_;
  PhraseTerms phrase_;
  std::pair<uint64_t, Term> prefix_;
  uint32_t max_expansions_ = kDefaultMaxExpansions;
};

}  // namespace sarnix
