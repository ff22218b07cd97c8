/*
 * Builds intersection scorers. align_doc_sets leapfrogs any set of cursors to a shared document.
 * make_intersection sorts scorers rarest first, aligns them, then picks the IntersectionScorer
 * instantiation whose two leading types let their leapfrog avoid virtual calls when both are term
 * scorers.
 */
#include "sarnix/query/intersection.h"

#include "sarnix/query/term_scorer.h"
#include "sarnix/query/term_scorer_base.h"

namespace sarnix {

DocId align_doc_sets(std::span<DocSet* const> docsets) {
  if (docsets.empty()) common::assertion_failed("assertion failed: !docsets.is_empty()");
  DocId candidate = 0;
  // No common document can lie below the largest current one, so the search starts there.
  for (DocSet* docset : docsets) candidate = std::max(candidate, docset->doc());
  for (;;) {
    bool restart = false;
    for (DocSet* docset : docsets) {
      // Seeking never moves a cursor back, so a set already on the candidate stays put. A set that
      // lands beyond it leaves the earlier sets behind, hence the restart. Example: with cursors
      // on 3 and 5, the candidate is 5; if the first one seeks to 7, the pass restarts with 7.
      DocId doc = docset->seek(candidate);
      if (doc > candidate) {
        candidate = doc;
        restart = true;
        break;
      }
    }
    // Once every set is exhausted, each seek returns TERMINATED_DOC, which equals the candidate,
    // so the loop also ends there.
    if (!restart) return candidate;
  }
}

namespace {

// Splits aligned, sorted scorers into left, right and the others; the term
// form when the two rarest are both term scorers.
BoxedScorer split_intersection(std::vector<BoxedScorer> scorers) {
  std::vector<BoxedScorer> others;
  // Only indexes 2 and up go to others; the two rarest are moved into left and right below.
  for (size_t i = 2; i < scorers.size(); ++i) others.push_back(std::move(scorers[i]));
  // Postings term scorers are held by their final type, so that the
  // leapfrog between the two rarest inlines their seeks.
  if (downcast<TermScorer>(*scorers[0]) != nullptr && downcast<TermScorer>(*scorers[1]) != nullptr) {
    auto left = downcast_box<TermScorer>(scorers[0]);
    auto right = downcast_box<TermScorer>(scorers[1]);
    return std::make_unique<IntersectionScorer<TermScorer, TermScorer>>(std::move(left), std::move(right),
                                                                      std::move(others));
  }
  // Next option: two term scorers that are not both postings TermScorers still avoid the Scorer
  // box. Any other pair falls through to the fully boxed form.
  if (downcast<TermScorerBase>(*scorers[0]) != nullptr && downcast<TermScorerBase>(*scorers[1]) != nullptr) {
    auto left = downcast_box<TermScorerBase>(scorers[0]);
    auto right = downcast_box<TermScorerBase>(scorers[1]);
    return std::make_unique<IntersectionScorer<TermScorerBase, TermScorerBase>>(std::move(left), std::move(right),
                                                                              std::move(others));
  }
  return std::make_unique<IntersectionScorer<Scorer, Scorer>>(std::move(scorers[0]), std::move(scorers[1]),
                                                            std::move(others));
}

}  // namespace

BoxedScorer make_intersection(std::vector<BoxedScorer> scorers) {
  if (scorers.size() < 2) common::assertion_failed("assertion failed: num_docsets >= 2");
  // A stable sort keeps the input order among equal hints, so the choice of leading scorer is
  // deterministic.
  sort_by_size_hint(scorers);
  std::vector<DocSet*> all;
  for (auto& scorer : scorers) all.push_back(scorer.get());
  // The result is not needed. What matters is that every scorer now stands on the first common
  // document, which IntersectionScorer's constructor expects.
  align_doc_sets(all);
  return split_intersection(std::move(scorers));
}

}  // namespace sarnix
