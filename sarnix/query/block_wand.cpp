#include "sarnix/query/block_wand.h"

#include "sarnix/query/term_scorer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace sarnix {

namespace {

// S: TermScorer when every scorer is one (its calls then inline), else
// TermScorerBase.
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

// Bubbles entry i forward past entries on strictly smaller documents.
template <class S>
void restore_order(std::vector<WandEntry<S>>& entries, size_t i) {
  while (i + 1 < entries.size() && entries[i + 1].doc() < entries[i].doc()) {
    std::swap(entries[i], entries[i + 1]);
    ++i;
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
      restore_order(entries, candidate);
      continue;
    }

    // Align the entries before the pivot on the pivot document.
    bool moved = false;
    for (size_t i = pivot; i-- > 0;) {
      if (entries[i].scorer->seek(pivot_doc) == pivot_doc) continue;
      if (entries[i].doc() == TERMINATED_DOC) swap_remove(entries, i);
      if (i < entries.size()) restore_order(entries, i);
      moved = true;
      break;
    }
    if (moved) continue;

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
  std::vector<TermScorer*> postings_scorers;
  for (auto& scorer : disjunction.scorers) {
    if (auto* typed = downcast<TermScorer>(*scorer)) postings_scorers.push_back(typed);
  }
  if (postings_scorers.size() == disjunction.scorers.size()) {
    run_block_wand(std::move(postings_scorers), threshold, callback);
  } else {
    std::vector<TermScorerBase*> scorers;
    for (auto& scorer : disjunction.scorers) scorers.push_back(scorer.get());
    run_block_wand(std::move(scorers), threshold, callback);
  }
  // Postings cut short by damage look exhausted: report the damage.
  for (const auto& scorer : disjunction.scorers) {
    if (scorer && scorer->error()) return std::unexpected(*scorer->error());
  }
  return {};
}

}  // namespace sarnix
