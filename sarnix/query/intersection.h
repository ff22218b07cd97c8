#pragma once
// The intersection of several cursors: the rarest one proposes candidates,
// the others are sought to them.

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

// Brings the doc sets to their first common document and returns it: the
// candidate is the largest current document; each doc set in order is
// sought to it, and one that lands beyond it restarts the pass with that
// document as the candidate.
DocId align_doc_sets(std::span<DocSet* const> docsets);

// Stable-sorts boxed cursors by size hint, rarest first.
template <class T>
void sort_by_size_hint(std::vector<std::unique_ptr<T>>& cursors) {
  std::stable_sort(cursors.begin(), cursors.end(),
                   [](const auto& a, const auto& b) { return a->size_hint() < b->size_hint(); });
}

// L, R: the types of the two rarest scorers (Scorer, or term scorers held
// without boxing into Scorer: TermScorer itself for postings, TermScorerBase
// for other term scorers); the others are boxed scorers.
template <class L, class R>
class IntersectionScorer final : public Scorer {
 public:
  // The parts already sorted by size hint and aligned on their first common document.
  IntersectionScorer(std::unique_ptr<L> left, std::unique_ptr<R> right, std::vector<BoxedScorer> others)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {}

  DocId advance() override {
    DocId candidate = left_->advance();
    for (;;) {
      for (;;) {
        DocId right_doc = right_->seek(candidate);
        candidate = left_->seek(right_doc);
        if (candidate == right_doc) break;
      }
      bool restart = false;
      for (auto& other : others_) {
        DocId other_doc = other->seek(candidate);
        if (other_doc > candidate) {
          candidate = left_->seek(other_doc);
          restart = true;
          break;
        }
      }
      if (!restart) return candidate;
    }
  }

  DocId seek(DocId target) override {
    left_->seek(target);
    std::vector<DocSet*> all = all_docsets();
    return align_doc_sets(all);
  }

  DocId doc() const override { return left_->doc(); }
  uint32_t size_hint() const override { return left_->size_hint(); }

  float score() override {
    float score = left_->score() + right_->score();
    for (auto& other : others_) score += other->score();
    return score;
  }

  const std::optional<EngineError>& error() const override {
    if (left_->error()) return left_->error();
    if (right_->error()) return right_->error();
    for (const auto& other : others_) {
      if (other->error()) return other->error();
    }
    return no_error();
  }

 private:
  std::vector<DocSet*> all_docsets() {
    std::vector<DocSet*> all{left_.get(), right_.get()};
    for (auto& other : others_) all.push_back(other.get());
    return all;
  }

  std::unique_ptr<L> left_;
  std::unique_ptr<R> right_;
  std::vector<BoxedScorer> others_;
};

// The intersection of two or more boxed scorers ("assertion failed:
// num_docsets >= 2" otherwise), sorted and aligned, even when the first
// common document is TERMINATED_DOC.
BoxedScorer make_intersection(std::vector<BoxedScorer> scorers);

}  // namespace sarnix
