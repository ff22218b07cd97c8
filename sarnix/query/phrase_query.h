#pragma once
// The query of a sequence of terms of one text or JSON field at given
// relative positions, exactly or within a slop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sarnix/query/bm25.h"
#include "sarnix/query/phrase_scorer.h"
#include "sarnix/query/query.h"

namespace sarnix {

// (offset within the phrase, term) pairs.
using PhraseTerms = std::vector<std::pair<uint64_t, Term>>;

// SchemaError "Applied phrase query on field \"name\", which does not have
// positions indexed" unless the field is a text or JSON field indexed with positions.
Result<void> check_positions_indexed(const Schema& schema, Field field);
// "[(0, Term(...)), (1, Term(...))]".
std::string phrase_terms_debug(const PhraseTerms& terms);
// Each term's postings with positions, in the given order; nothing when a
// term is absent from the segment.
Result<std::optional<std::vector<std::pair<uint64_t, SegmentPostings>>>> open_phrase_postings(
    const SegmentReader& reader, const PhraseTerms& terms);
// The field's norms when scoring (a constant id 1 reader when the segment
// has none, or without scoring).
Result<FieldNormReader> phrase_norms(const SegmentReader& reader, Field field, bool scoring);
// Per pair, the index of the first pair whose term is equal to its term.
std::vector<uint32_t> phrase_words(const PhraseTerms& terms);

// The iteration operations over a positional scorer (one that keeps a
// sticky error): the defaults, then the damage that ended the cursor early.
template <class S>
Result<void> scorer_outcome(const S& scorer) {
  if (const auto& error = scorer.error()) return std::unexpected(*error);
  return {};
}
template <class S>
Result<uint32_t> count_positional(S* scorer, const SegmentReader& reader) {
  if (scorer == nullptr) return 0u;
  const common::LiveDocBits* alive = reader_alive_bitset(reader);
  const uint32_t n = alive != nullptr ? scorer->count(*alive) : scorer->count_including_deleted();
  if (auto outcome = scorer_outcome(*scorer); !outcome) return std::unexpected(std::move(outcome.error()));
  return n;
}
template <class S>
Result<void> for_each_positional(S* scorer, const DocScoreCallback& callback) {
  if (scorer == nullptr) return {};
  for_each_scorer(*scorer, callback);
  return scorer_outcome(*scorer);
}
template <class S>
Result<void> for_each_no_score_positional(S* scorer, const DocBatchCallback& callback) {
  if (scorer == nullptr) {
    callback({});
    return {};
  }
  for_each_docset_batch(*scorer, callback);
  return scorer_outcome(*scorer);
}
// The scorer is told each threshold, to pass over what cannot beat it, and
// the loop ends once nothing can.
template <class S>
Result<void> for_each_pruning_positional(S* scorer, float threshold, const PruningCallback& callback) {
  if (scorer == nullptr) return {};
  scorer->set_threshold(threshold);
  for (DocId doc = scorer->doc(); doc != TERMINATED_DOC && scorer->may_beat(threshold); doc = scorer->advance()) {
    const float score = scorer->score();
    if (score > threshold) {
      threshold = callback(doc, score);
      scorer->set_threshold(threshold);
    }
  }
  return scorer_outcome(*scorer);
}

class PhraseWeight final : public Weight {
 public:
  PhraseWeight(PhraseTerms terms, std::optional<Bm25Weight> similarity, uint32_t slop)
      : terms_(std::move(terms)), words_(phrase_words(terms_)), similarity_(std::move(similarity)), slop_(slop) {}

  // The phrase scorer of the segment; null when a term is absent from it.
  Result<std::unique_ptr<PhraseScorer>> phrase_scorer(const SegmentReader& reader, float boost) const;

  // The empty scorer when a term is absent from the segment.
  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "Phrase Scorer" with the BM25 explanation of the phrase count.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override;
  Result<void> for_each(const SegmentReader& reader, const DocScoreCallback& callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;

 private:
  PhraseTerms terms_;
  std::vector<uint32_t> words_;
  std::optional<Bm25Weight> similarity_;
  uint32_t slop_;
};

class PhraseQuery final : public Query {
 public:
  // Sorts the pairs by offset (stable). At least two pairs ("A phrase query
  // is required to have strictly more than one term.") of one field ("All
  // terms from a phrase query must belong to the same field") are the
  // caller's invariants.
  PhraseQuery(PhraseTerms terms, uint32_t slop);

  BoxedQuery box_clone() const override { return std::make_unique<PhraseQuery>(*this); }
  // "PhraseQuery { field: Field(0), phrase_terms: [(0, Term(...)), ...], slop: 0 }".
  std::string debug() const override;
  // SchemaError for a field without positions; the summed-idf BM25 weight when scoring.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  // The concrete weight (what weight() boxes).
  Result<std::unique_ptr<PhraseWeight>> phrase_weight(const ScoringMode& mode) const;
  // Every phrase term in offset order, positions needed.
  void query_terms(const QueryTermVisitor& visitor) const override;

  Field field() const { return field_; }
  const PhraseTerms& phrase_terms() const { return terms_; }
  uint32_t slop() const { return slop_; }

 private:
  Field field_;
  PhraseTerms terms_;
  uint32_t slop_;
};

}  // namespace sarnix
