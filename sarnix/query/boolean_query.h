#pragma once
// A query that combines sub-queries, each tagged with an Occur: a document
// matches when it matches every Must clause, none of the MustNot clauses,
// and, without Must clauses, at least one Should clause.

#include <utility>
#include <vector>

#include "sarnix/query/combinators.h"
#include "sarnix/query/occur.h"
#include "sarnix/query/query.h"

namespace sarnix {

// A clause scorer: one scorer, or a disjunction of term scorers kept for
// block-max WAND.
using ClauseScorer = UnionResult;

// Assembles the scorers of a boolean query's clauses (in clause order) for
// one segment: a union of the Should scorers, an intersection of the Must
// scorers, a required-optional scorer when both exist and scoring is on
// (else the required part alone), and the exclusion of the MustNot
// scorers' union. `kind` builds the unions of scored parts.
ClauseScorer combine_clause_scorers(std::vector<std::pair<Occur, BoxedScorer>> scorers, bool scoring_enabled,
                                    CombinerKind kind);

class BooleanWeight final : public Weight {
 public:
  BooleanWeight(std::vector<std::pair<Occur, BoxedWeight>> weights, bool scoring_enabled, CombinerKind kind)
      : weights_(std::move(weights)), scoring_enabled_(scoring_enabled), kind_(kind) {}

  // The clause scorers combined with `kind`; the first clause error is returned.
  Result<ClauseScorer> build_clause_scorer(const SegmentReader& reader, float boost, CombinerKind kind) const;

  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "BooleanClause. sum of ..." with the explanations of the matching
  // non-excluded clauses, or "BooleanQuery with no scoring".
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<void> for_each(const SegmentReader& reader, const DocScoreCallback& callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  // A term disjunction goes through block-max WAND, a conjunction of
  // postings terms through block_max_conjunction, one postings term through
  // its block-max loop; excluded clauses filter what those offer.
  Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;

 private:
  // for_each_pruning over clause scorers of which none is excluded, or all
  // are. `union_sums`: every score is summed as the clauses' scorer (their
  // union) sums it.
  Result<void> prune_clauses(std::vector<std::pair<Occur, BoxedScorer>> scorers, float threshold,
                             const PruningCallback& callback, bool union_sums) const;
  // The clauses' scorers in clause order; the first clause error is returned.
  Result<std::vector<std::pair<Occur, BoxedScorer>>> clause_scorers(const SegmentReader& reader, float boost) const;

  std::vector<std::pair<Occur, BoxedWeight>> weights_;
  bool scoring_enabled_;
  CombinerKind kind_;
};

class BooleanQuery final : public Query {
 public:
  explicit BooleanQuery(std::vector<std::pair<Occur, BoxedQuery>> subqueries) : subqueries_(std::move(subqueries)) {}

  const std::vector<std::pair<Occur, BoxedQuery>>& clauses() const { return subqueries_; }

  BoxedQuery box_clone() const override;
  // "BooleanQuery { subqueries: [(Must, ...), (Should, ...)] }".
  std::string debug() const override;
  // One weight per clause with the same mode, the summing combiner.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  // Every clause's terms in clause order, MustNot clauses included.
  void query_terms(const QueryTermVisitor& visitor) const override;

 private:
  std::vector<std::pair<Occur, BoxedQuery>> subqueries_;
};

}  // namespace sarnix
