#pragma once
// Bounds of the BM25 scores of a postings block from the (norm id, term
// frequency) pair the writer stored for it, for loops that meet many
// blocks: a per-norm table, and a cache of recently met pairs.

#include <algorithm>
#include <array>
#include <cstdint>

#include "sarnix/query/bm25.h"

namespace sarnix {

// Block bounds by their stored pair for one weight and one segment average,
// from a per-norm table made once, in f32: each is at least
// Bm25Weight::block_max_bound's and at most 0.2% above it. For loops that go
// through many blocks of one postings list, whose stored pairs are mostly
// met once or twice.
class Bm25BlockBounds {
 public:
  // The bounds under `weight` of blocks written under `segment_average`.
  Bm25BlockBounds(const Bm25Weight& weight, float segment_average);
  // A true bound of the scores of a block storing the pair (id, tf); the
  // pair (0, 0), a weight that is not positive or an unusable segment
  // average give max_score().
  float bound(uint8_t fieldnorm_id, uint32_t term_freq) const {
    if (term_freq == 0) return cap_;
    const float tf = static_cast<float>(term_freq);
    return std::min(cap_, scaled_ * (tf / (k_segment_[fieldnorm_id] + tf)));
  }

 private:
  float cap_;
  // The weight times max(1, query average / segment average), rounded up
  // by far more than f32 arithmetic can err; +infinity where every pair's
  // bound is cap_.
  float scaled_;
  std::array<float, 256> k_segment_;  // K by norm id under the segment's average
};

// Bm25Weight::block_max_bound of recently met stored pairs, by a hash of
// the pair: the blocks of a postings list mostly store one of a few pairs.
// One cache serves one weight and one segment average.
class BlockBoundCache {
 public:
  // weight.block_max_bound(fieldnorm_id, term_freq, segment_average).
  float bound(const Bm25Weight& weight, uint8_t fieldnorm_id, uint32_t term_freq, float segment_average) {
    Slot& slot = slots_[((uint32_t{fieldnorm_id} << 24 ^ term_freq) * 0x9E3779B1u) >> 26];
    if (!slot.filled || slot.term_freq != term_freq || slot.fieldnorm_id != fieldnorm_id) {
      slot = {term_freq, fieldnorm_id, true, weight.block_max_bound(fieldnorm_id, term_freq, segment_average)};
    }
    return slot.bound;
  }

 private:
  struct Slot {
    uint32_t term_freq = 0;
    uint8_t fieldnorm_id = 0;
    bool filled = false;
    float bound = 0.0f;
  };
  std::array<Slot, 64> slots_{};
};

}  // namespace sarnix
