#pragma once
// Keeps the best N entries of a stream of scored entries: entries are
// appended until the buffer holds 2 × N, then cut back to the N best by a
// linear-time selection; the score of the best entry dropped becomes the
// threshold below which later entries are ignored.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace sarnix {

// Total order on scores: a NaN ranks below every number, NaNs equal each other.
inline bool score_less(float a, float b) {
  if (std::isnan(a)) return !std::isnan(b);
  if (std::isnan(b)) return false;
  return a < b;
}

// Whether (score_a, entry_a) ranks before (score_b, entry_b): the higher
// score first, then the lower entry (document number or address).
template <class E>
bool ranks_before(float score_a, const E& entry_a, float score_b, const E& entry_b) {
  if (score_less(score_b, score_a)) return true;
  if (score_less(score_a, score_b)) return false;
  return entry_a < entry_b;
}

// a + b, or the largest value when that overflows.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

template <class E>
class TopNBuffer {
 public:
  // Keeps `top_n` entries with a capacity of 2 × max(1, top_n) (saturated);
  // room is reserved only for `expected_entries` at most and grows on demand.
  TopNBuffer(uint64_t top_n, uint64_t expected_entries)
      : top_n_(top_n), capacity_(saturating_add(std::max<uint64_t>(1, top_n), std::max<uint64_t>(1, top_n))) {
    entries_.reserve(static_cast<size_t>(std::min(capacity_, expected_entries)));
  }

  // Appends the entry unless it scores below the threshold; cuts the
  // buffer back to top_n first when it is full.
  void push(float score, E entry) {
    if (threshold_ && score_less(score, *threshold_)) return;
    if (entries_.size() >= capacity_) threshold_ = truncate_top_n();
    entries_.emplace_back(score, std::move(entry));
  }

  // The score of the best entry ever dropped, if any was.
  std::optional<float> threshold() const { return threshold_; }

  // The top_n best entries, best first.
  std::vector<std::pair<float, E>> into_sorted_vec() && {
    if (entries_.size() > top_n_) truncate_top_n();
    std::sort(entries_.begin(), entries_.end(), better);
    return std::move(entries_);
  }

 private:
  static bool better(const std::pair<float, E>& a, const std::pair<float, E>& b) {
    return ranks_before(a.first, a.second, b.first, b.second);
  }

  // Keeps the top_n best entries (unordered); returns the score of the
  // entry that ranks at position top_n. Only called with more than top_n.
  float truncate_top_n() {
    auto nth = entries_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    std::nth_element(entries_.begin(), nth, entries_.end(), better);
    float score = nth->first;
    entries_.erase(nth, entries_.end());
    return score;
  }

  uint64_t top_n_;
  uint64_t capacity_;
  std::vector<std::pair<float, E>> entries_;
  std::optional<float> threshold_;
};

}  // namespace sarnix
