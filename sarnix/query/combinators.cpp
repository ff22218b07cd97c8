/*
 * Decides how a segment's scorers are combined. union_scorers keeps a set of term scorers that all
 * read frequencies as a TermDisjunction for block-max WAND, and otherwise builds a buffered union.
 * disjunction_to_union and union_result_to_scorer turn such a disjunction into one scorer when
 * WAND is not used. intersect_scorers sorts by size hint and aligns the sets before building an
 * intersection, and disjunction_outcome reports an error held by a disjunction's scorers.
 */
#include "sarnix/query/combinators.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/query/term_scorer.h"

namespace sarnix {

BoxedScorer disjunction_to_union(TermDisjunction disjunction, CombinerKind kind) {
  // Postings term scorers are held by their final type, so that the window
  // fill inlines their advance and score.
  for (auto& scorer : disjunction.scorers) {
    // If any scorer is not a postings TermScorer, the union holds them all through TermScorerBase.
    if (downcast<TermScorer>(*scorer) == nullptr) return make_union(std::move(disjunction.scorers), kind);
  }
  std::vector<std::unique_ptr<TermScorer>> postings;
  postings.reserve(disjunction.scorers.size());
  for (auto& scorer : disjunction.scorers) postings.push_back(downcast_box<TermScorer>(scorer));
  return make_union(std::move(postings), kind);
}

Result<void> disjunction_outcome(const TermDisjunction& disjunction) {
  for (const auto& scorer : disjunction.scorers) {
    // Null entries are skipped; the first scorer holding an error gives the result.
    if (scorer && scorer->error()) return std::unexpected(*scorer->error());
  }
  return {};
}

BoxedScorer union_result_to_scorer(UnionResult result, CombinerKind kind) {
  if (auto* disjunction = std::get_if<TermDisjunction>(&result)) {
    return disjunction_to_union(std::move(*disjunction), kind);
  }
  return std::move(std::get<BoxedScorer>(result));
}

UnionResult union_scorers(std::vector<BoxedScorer> scorers, CombinerKind kind) {
  if (scorers.empty()) common::assertion_failed("assertion failed: !scorers.is_empty()");
  // One scorer needs no union and is returned unchanged, whatever its type.
  if (scorers.size() == 1) return std::move(scorers.front());
  bool all_terms = true;
  bool all_read_freqs = true;
  for (const auto& scorer : scorers) {
    const auto* term = downcast<TermScorerBase>(*scorer);
    if (term == nullptr) {
      all_terms = false;
      break;
    }
    // A single term scorer that skips frequencies rules out the disjunction, though the set still
    // gets a union of term scorers.
    all_read_freqs = all_read_freqs && term->reads_term_freqs();
  }
  if (!all_terms) return make_union(std::move(scorers), kind);
  TermDisjunction disjunction;
  for (auto& scorer : scorers) disjunction.scorers.push_back(downcast_box<TermScorerBase>(scorer));
  if (all_read_freqs) return disjunction;
  return disjunction_to_union(std::move(disjunction), kind);
}

BoxedScorer intersect_scorers(std::vector<BoxedScorer> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers.front());
  // Sorted by size hint before aligning, so the sets are visited in that order.
  sort_by_size_hint(scorers);
  std::vector<DocSet*> all;
  for (auto& scorer : scorers) all.push_back(scorer.get());
  // Aligns every set on its first common document; TERMINATED_DOC means no document is in all of
  // them.
  if (align_doc_sets(all) == TERMINATED_DOC) {
    // Damaged postings end early: keep them, so that the damage is reported.
    const bool damaged = std::any_of(all.begin(), all.end(), [](const DocSet* d) { return d->error().has_value(); });
    if (!damaged) return std::make_unique<EmptyScorer>();
  }
  return make_intersection(std::move(scorers));
}

}  // namespace sarnix
