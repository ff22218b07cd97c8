#pragma once
// The union of several scorers: a window of 4096 documents is filled from
// every sub-scorer at once (bits plus one score combiner per document), then
// read out in order with one bit scan per document.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "sarnix/query/score_combiner.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

inline constexpr uint32_t kUnionHorizon = 4096;
inline constexpr size_t kUnionWords = kUnionHorizon / 64;

// The last document of the window of kUnionHorizon documents from `start`
// (below TERMINATED_DOC), at most TERMINATED_DOC - 1: the span over which
// the pruned loops keep per-document bits and scores.
inline DocId horizon_last(DocId start) { return span_last(start, kUnionHorizon); }

// S: the sub-scorer type (Scorer, or a term scorer held without boxing
// into Scorer); C: SumCombiner or ConstCombiner.
template <class S, class C>
class BufferedUnionScorer final : public Scorer {
 public:
  // Sub-scorers already exhausted are dropped; the union stands on the
  // first document of any of them.
  explicit BufferedUnionScorer(std::vector<std::unique_ptr<S>> scorers) {
    for (auto& scorer : scorers) {
      if (scorer->doc() != TERMINATED_DOC) {
        scorers_.push_back(std::move(scorer));
      } else if (!error_ && scorer->error()) {
        error_ = scorer->error();
      }
    }
    if constexpr (kHasSlots) slots_.resize(kUnionHorizon);
    if (refill()) {
      advance();
    } else {
      doc_ = TERMINATED_DOC;
    }
  }

  DocId advance() override {
    for (;;) {
      for (; cursor_ < kUnionWords; ++cursor_) {
        uint64_t& word = bits_[cursor_];
        if (word != 0) {
          uint32_t bit = static_cast<uint32_t>(std::countr_zero(word));
          word &= word - 1;
          uint32_t delta = static_cast<uint32_t>(cursor_) * 64 + bit;
          doc_ = offset_ + delta;
          if constexpr (kHasSlots) {
            score_ = slots_[delta].score();
            slots_[delta].clear();
          } else {
            score_ = C().score();
          }
          return doc_;
        }
      }
      if (!refill()) {
        doc_ = TERMINATED_DOC;
        return doc_;
      }
    }
  }

  DocId seek(DocId target) override {
    // The window loop below stops at the target, which no document passes.
    target = std::min(target, TERMINATED_DOC);
    if (doc_ >= target) return doc_;
    uint32_t gap = target - offset_;
    if (gap < kUnionHorizon) {
      size_t target_word = gap / 64;
      for (size_t w = cursor_; w < target_word; ++w) {
        bits_[w] = 0;
        if constexpr (kHasSlots) {
          for (size_t k = w * 64; k < w * 64 + 64; ++k) slots_[k].clear();
        }
      }
      cursor_ = target_word;
      while (advance() < target) {
      }
      return doc_;
    }
    clear_window();
    for (size_t i = 0; i < scorers_.size();) {
      if (scorers_[i]->doc() < target) scorers_[i]->seek(target);
      if (scorers_[i]->doc() == TERMINATED_DOC) {
        swap_remove(i);
      } else {
        ++i;
      }
    }
    if (refill()) {
      advance();
    } else {
      doc_ = TERMINATED_DOC;
    }
    return doc_;
  }

  DocId doc() const override { return doc_; }

  uint32_t size_hint() const override {
    uint32_t hint = 0;
    for (const auto& scorer : scorers_) hint = std::max(hint, scorer->size_hint());
    return hint;
  }

  uint32_t count_including_deleted() override {
    if (doc_ == TERMINATED_DOC) return 0;
    uint32_t count = 1;
    for (size_t w = cursor_; w < kUnionWords; ++w) count += static_cast<uint32_t>(std::popcount(bits_[w]));
    clear_window();
    while (refill()) {
      for (uint64_t word : bits_) count += static_cast<uint32_t>(std::popcount(word));
      clear_window();
    }
    cursor_ = kUnionWords;
    doc_ = TERMINATED_DOC;
    return count;
  }

  float score() override { return score_; }

  const std::optional<EngineError>& error() const override {
    if (error_) return error_;
    for (const auto& scorer : scorers_) {
      if (scorer->error()) return scorer->error();
    }
    return no_error();
  }

 private:
  static constexpr bool kHasSlots = !std::is_empty_v<C>;
  // Whether S walks its decoded postings block itself (a term scorer held
  // by its final type).
  static constexpr bool kWalksBlocks = requires(S& s) { s.for_each_doc_until(DocId{0}, [](DocId) {}); };

  // Loads the next window from the sub-scorers; false when none is left.
  bool refill() {
    if (scorers_.empty()) return false;
    DocId min_doc = TERMINATED_DOC;
    for (const auto& scorer : scorers_) min_doc = std::min(min_doc, scorer->doc());
    offset_ = min_doc;
    cursor_ = 0;
    doc_ = min_doc;
    const uint32_t horizon = offset_ + kUnionHorizon;
    for (size_t i = 0; i < scorers_.size();) {
      S& scorer = *scorers_[i];
      DocId doc = scorer.doc();
      if constexpr (kWalksBlocks) {
        // The decoded block is walked in place; the score is score()'s.
        if (doc < horizon && doc != TERMINATED_DOC) {
          const DocId last = std::min(horizon - 1, TERMINATED_DOC - 1);
          if constexpr (kHasSlots) {
            scorer.for_each_freq_until(last, [&](DocId d, uint32_t term_freq) {
              const uint32_t delta = d - offset_;
              bits_[delta / 64] |= uint64_t{1} << (delta % 64);
              slots_[delta].add(scorer.score_of(d, term_freq));
            });
          } else {
            scorer.for_each_doc_until(last, [&](DocId d) {
              const uint32_t delta = d - offset_;
              bits_[delta / 64] |= uint64_t{1} << (delta % 64);
            });
          }
          doc = scorer.doc();
        }
      } else {
        while (doc < horizon && doc != TERMINATED_DOC) {
          uint32_t delta = doc - offset_;
          bits_[delta / 64] |= uint64_t{1} << (delta % 64);
          if constexpr (kHasSlots) slots_[delta].update(scorer);
          doc = scorer.advance();
        }
      }
      if (doc == TERMINATED_DOC) {
        swap_remove(i);
      } else {
        ++i;
      }
    }
    return true;
  }

  void clear_window() {
    bits_.fill(0);
    if constexpr (kHasSlots) {
      for (C& slot : slots_) slot.clear();
    }
  }

  // Releases sub-scorer i, moving the last one into its place (keeping
  // the damage that ended it, if any).
  void swap_remove(size_t i) {
    if (!error_ && scorers_[i]->error()) error_ = scorers_[i]->error();
    scorers_[i] = std::move(scorers_.back());
    scorers_.pop_back();
  }

  std::vector<std::unique_ptr<S>> scorers_;
  std::array<uint64_t, kUnionWords> bits_{};
  std::vector<C> slots_;
  size_t cursor_ = kUnionWords;
  DocId offset_ = 0;
  DocId doc_ = 0;
  float score_ = 0.0f;
  std::optional<EngineError> error_;
};

}  // namespace sarnix
