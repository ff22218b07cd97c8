// Which loop runs when: a disjunction of postings term scorers
// (TermScorer), at most kMaxScoreUnionTerms of them and none with a
// negative weight, is collected window by window by max_score_union
// (max_score_union.cpp). Any other disjunction (term scorers of another
// kind, a negative weight, whose scores would cancel others' where the
// union's padded bounds need sums without cancellation, or more terms than
// its 64-bit masks hold) falls back to the pivot loop here, run_block_wand.
#include "sarnix/query/block_wand.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sarnix/query/max_score_union.h"
#include "sarnix/query/term_scorer.h"

namespace sarnix {

namespace {

// The pivot loop's entry (S: TermScorerBase).
template <class S>
struct WandEntry {
  S* scorer;
  float upper_bound;
  DocId doc() const { return scorer->doc(); }
};

// A stable sort by current document. The array is short and nearly sorted
// (only the advanced entries moved), so insertion sort beats a merge sort
// and allocates nothing.
template <class S>
void sort_entries(std::vector<WandEntry<S>>& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    WandEntry<S> moving = entries[i];
    DocId doc = moving.doc();
    size_t j = i;
    for (; j > 0 && entries[j - 1].doc() > doc; --j) entries[j] = entries[j - 1];
    entries[j] = moving;
  }
}

// Removes entry i by moving the last entry into its place.
template <class S>
void swap_remove(std::vector<WandEntry<S>>& entries, size_t i) {
  entries[i] = entries.back();
  entries.pop_back();
}

template <class S>
void run_block_wand(std::vector<S*> scorers, float threshold, const PruningCallback& callback) {
  std::vector<WandEntry<S>> entries;
  entries.reserve(scorers.size());
  for (S* scorer : scorers) entries.push_back({scorer, scorer->score_upper_bound()});
  if (entries.size() > 1) sort_entries(entries);

  for (;;) {
    // The pivot: the first entry where the summed upper bounds beat the threshold.
    size_t pivot = entries.size();
    float bound_sum = 0.0f;
    for (size_t i = 0; i < entries.size(); ++i) {
      bound_sum += entries[i].upper_bound;
      if (bound_sum > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == entries.size()) return;
    const DocId pivot_doc = entries[pivot].doc();
    if (pivot_doc == TERMINATED_DOC) return;
    size_t range_end = pivot + 1;
    while (range_end < entries.size() && entries[range_end].doc() == pivot_doc) ++range_end;

    float block_max_sum = 0.0f;
    for (size_t i = 0; i < range_end; ++i) {
      entries[i].scorer->shallow_seek(pivot_doc);
      block_max_sum += entries[i].scorer->block_max_score();
    }

    if (block_max_sum <= threshold) {
      // No document up to the nearest block end can win: move the scorer with
      // the largest bound past it (ties go to the entry nearest the end).
      size_t candidate = range_end - 1;
      float best_bound = entries[candidate].upper_bound;
      DocId limit = entries[candidate].scorer->last_doc_in_block();
      for (size_t i = candidate; i-- > 0;) {
        limit = std::min(limit, entries[i].scorer->last_doc_in_block());
        if (entries[i].upper_bound > best_bound) {
          candidate = i;
          best_bound = entries[i].upper_bound;
        }
      }
      DocId target = limit == TERMINATED_DOC ? TERMINATED_DOC : limit + 1;
      for (size_t i = range_end; i < entries.size(); ++i) target = std::min(target, entries[i].doc());
      entries[candidate].scorer->seek(target);
      // The shallow seeks above may have put other cursors on the first
      // document of a later block, past entries that stand after them:
      // restore the whole order, or the next pivot is taken from a stale
      // order (documents skipped, or the same pivot for ever).
      sort_entries(entries);
      continue;
    }

    // Align the entries before the pivot on the pivot document.
    bool moved = false;
    for (size_t i = pivot; i-- > 0;) {
      if (entries[i].scorer->seek(pivot_doc) == pivot_doc) continue;
      if (entries[i].doc() == TERMINATED_DOC) swap_remove(entries, i);
      moved = true;
      break;
    }
    if (moved) {
      // The same holds for the entries before i, shallow-seeked but not yet aligned.
      sort_entries(entries);
      continue;
    }

    float score = 0.0f;
    for (size_t i = 0; i < range_end; ++i) score += entries[i].scorer->score();
    if (score > threshold) threshold = callback(pivot_doc, score);

    for (size_t i = 0; i < range_end; ++i) entries[i].scorer->advance();
    for (size_t i = 0; i < entries.size();) {
      if (entries[i].doc() == TERMINATED_DOC) {
        swap_remove(entries, i);
      } else {
        ++i;
      }
    }
    if (entries.empty()) return;
    if (entries.size() > 1) sort_entries(entries);
  }
}

}  // namespace

Result<void> block_wand(TermDisjunction disjunction, float threshold, const PruningCallback& callback) {
  bool postings_only = disjunction.scorers.size() <= kMaxScoreUnionTerms;
  for (auto& scorer : disjunction.scorers) {
    auto* typed = downcast<TermScorer>(*scorer);
    if (typed == nullptr || typed->weight().weight() < 0.0f) postings_only = false;
  }
  if (postings_only) return max_score_union(std::move(disjunction), threshold, callback);
  std::vector<TermScorerBase*> scorers;
  for (auto& scorer : disjunction.scorers) scorers.push_back(scorer.get());
  run_block_wand(std::move(scorers), threshold, callback);
  return disjunction_outcome(disjunction);
}

}  // namespace sarnix
