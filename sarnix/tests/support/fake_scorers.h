#pragma once
// Scorers over in-memory document lists for the query tests: a plain one and
// a term scorer with 128-document blocks and per-block score bounds.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "sarnix/query/term_scorer_base.h"

namespace sarnix::testing {

// One matching document and its score.
struct ScoredDoc {
  DocId doc;
  float score;
  friend bool operator==(const ScoredDoc&, const ScoredDoc&) = default;
};

// Walks a sorted list of scored documents.
class VecScorer : public Scorer {
 public:
  explicit VecScorer(std::vector<ScoredDoc> docs) : docs_(std::move(docs)) {}

  DocId advance() override {
    if (pos_ < docs_.size()) ++pos_;
    return doc();
  }
  DocId doc() const override { return pos_ < docs_.size() ? docs_[pos_].doc : TERMINATED_DOC; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  float score() override { return docs_[pos_].score; }

 protected:
  std::vector<ScoredDoc> docs_;
  size_t pos_ = 0;
};

// How a fake term scorer's current document follows a shallow seek.
enum class ShallowSeekCursor {
  Stays,      // the current document stays until the next seek
  Jumps,      // a seek into a later block stands on that block's first
              // document at once, as the postings cursor does
};

// A term scorer over a document list cut into blocks of 128; the last,
// partial block has no skip entry (last_doc_in_block is TERMINATED_DOC
// there). Block bounds are the block maxima times `slack` (at least 1).
// Each score() adds one to `*scored` when given (it outlives the scorer).
class FakeTermScorer final : public TermScorerBase {
 public:
  FakeTermScorer(std::vector<ScoredDoc> docs, bool reads_freqs = true, float slack = 1.0f,
                 size_t* scored = nullptr, ShallowSeekCursor cursor = ShallowSeekCursor::Stays)
      : docs_(std::move(docs)), reads_freqs_(reads_freqs), scored_(scored), cursor_(cursor) {
    for (size_t start = 0; start < docs_.size(); start += 128) {
      float best = 0.0f;
      for (size_t i = start; i < std::min(docs_.size(), start + 128); ++i) best = std::max(best, docs_[i].score);
      block_max_.push_back(best * slack);
      upper_bound_ = std::max(upper_bound_, best * slack);
    }
  }

  DocId advance() override {
    if (pos_ < docs_.size()) ++pos_;
    follow();
    return doc();
  }
  DocId seek(DocId target) override {
    if (doc() >= target) return doc();
    auto it = std::lower_bound(docs_.begin() + static_cast<std::ptrdiff_t>(pos_), docs_.end(), target,
                               [](const ScoredDoc& d, DocId t) { return d.doc < t; });
    pos_ = static_cast<size_t>(it - docs_.begin());
    follow();
    return doc();
  }
  DocId doc() const override { return pos_ < docs_.size() ? docs_[pos_].doc : TERMINATED_DOC; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  float score() override {
    if (scored_ != nullptr) ++*scored_;
    return docs_[pos_].score;
  }

  bool reads_term_freqs() const override { return reads_freqs_; }
  float score_upper_bound() const override { return upper_bound_; }
  DocId last_doc_in_block() const override {
    size_t end = (block_ + 1) * 128;
    return end <= docs_.size() ? docs_[end - 1].doc : TERMINATED_DOC;
  }
  void shallow_seek(DocId target) override {
    const size_t before = block_;
    while (last_doc_in_block() < target) ++block_;
    if (cursor_ == ShallowSeekCursor::Jumps && block_ != before) pos_ = std::min(docs_.size(), block_ * 128);
  }
  float block_max_score() override { return block_ < block_max_.size() ? block_max_[block_] : 0.0f; }

 private:
  // The skip reader never stands behind the block of the current document.
  void follow() { block_ = std::max(block_, pos_ / 128); }

  std::vector<ScoredDoc> docs_;
  bool reads_freqs_;
  std::vector<float> block_max_;
  float upper_bound_ = 0.0f;
  size_t pos_ = 0;
  size_t block_ = 0;
  size_t* scored_;
  ShallowSeekCursor cursor_;
};

// `count` distinct random documents below `max_doc`, sorted, each with a
// score that is a multiple of 1/64 between 1/64 and `max_units`/64 (sums of
// such scores are exact in f32, whatever the order of addition).
inline std::vector<ScoredDoc> random_docs(std::mt19937& rng, size_t count, DocId max_doc, int max_units = 640) {
  std::set<DocId> docs;
  std::uniform_int_distribution<DocId> pick(0, max_doc - 1);
  while (docs.size() < std::min<size_t>(count, max_doc)) docs.insert(pick(rng));
  std::uniform_int_distribution<int> units(1, max_units);
  std::vector<ScoredDoc> out;
  for (DocId doc : docs) out.push_back({doc, static_cast<float>(units(rng)) / 64.0f});
  return out;
}

// Everything a scorer yields from its current document on.
inline std::vector<ScoredDoc> drain(Scorer& scorer) {
  std::vector<ScoredDoc> out;
  for (DocId doc = scorer.doc(); doc != TERMINATED_DOC; doc = scorer.advance()) out.push_back({doc, scorer.score()});
  return out;
}

}  // namespace sarnix::testing
