#pragma once
// Keeps the best N entries of a stream of scored entries: entries are
// appended until the buffer holds 2 × N, then cut back to the N best; the
// score of the best entry dropped becomes the threshold below which later
// entries are ignored. A cut selects in linear time, except in the usual
// case of a segment's collection (document numbers, N up to 32, scores that
// are numbers of positive sign): there each entry is one 64-bit key, the N
// entries that came since the last cut are sorted by a fixed network of
// compare-exchanges and merged with the N kept ones, which such a cut leaves
// sorted. Neither step branches on the data, where a selection mispredicts
// about every other comparison. Both cuts keep exactly the same entries.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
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

// The compare-exchanges (i, j), i < j, that sort n values: Batcher's
// odd-even merge sort for the next power of two, without those that reach
// past n (the missing values count as the worst, which never move up).
inline std::vector<std::pair<uint8_t, uint8_t>> sorting_network(size_t n) {
  std::vector<std::pair<uint8_t, uint8_t>> out;
  size_t size = 1;
  while (size < n) size <<= 1;
  for (size_t p = 1; p < size; p <<= 1) {
    for (size_t k = p; k >= 1; k >>= 1) {
      for (size_t j = k % p; j + k < size; j += 2 * k) {
        for (size_t i = 0; i < std::min(k, size - j - k); ++i) {
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n) {
            out.emplace_back(static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k));
          }
        }
      }
    }
  }
  return out;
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

  static constexpr size_t kKeyedMax = 32;

  // Keeps the top_n best entries; returns the score of the entry that ranks
  // at position top_n. Only called with more than top_n.
  float truncate_top_n() {
    if constexpr (std::is_same_v<E, uint32_t>) {
      if (top_n_ >= 1 && top_n_ <= kKeyedMax && entries_.size() == 2 * top_n_) {
        if (auto score = cut_by_keys()) return *score;
      }
    }
    kept_sorted_ = false;
    auto nth = entries_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    std::nth_element(entries_.begin(), nth, entries_.end(), better);
    float score = nth->first;
    entries_.erase(nth, entries_.end());
    return score;
  }

  // The cut on keys: (score bits, inverted document) orders as the entries
  // do when no score has its sign bit set or is NaN (nothing otherwise), and
  // holds each entry whole.
  std::optional<float> cut_by_keys() {
    const size_t n = static_cast<size_t>(top_n_);
    std::array<uint64_t, 2 * kKeyedMax> keys;
    bool plain = true;
    for (size_t i = 0; i < 2 * n; ++i) {
      const uint32_t bits = std::bit_cast<uint32_t>(entries_[i].first);
      plain &= bits <= 0x7F800000u;
      keys[i] = uint64_t{bits} << 32 | static_cast<uint32_t>(~entries_[i].second);
    }
    if (!plain) return std::nullopt;
    const auto& network = sorting_networks()[n];
    uint64_t* kept = keys.data();
    uint64_t* arrived = kept + n;
    if (!kept_sorted_) sort_keys(network, kept);
    sort_keys(network, arrived);
    // The first n + 1 of the two runs merged, best first: one run may run
    // out, never both.
    std::array<uint64_t, kKeyedMax + 1> merged;
    size_t i = 0, j = 0;
    for (size_t k = 0; k <= n; ++k) {
      const uint64_t a = kept[std::min(i, n - 1)];
      const uint64_t b = arrived[std::min(j, n - 1)];
      const bool take_arrived = (i == n) | ((j < n) & (b > a));
      merged[k] = take_arrived ? b : a;
      i += take_arrived ? 0 : 1;
      j += take_arrived ? 1 : 0;
    }
    entries_.resize(n);
    for (size_t k = 0; k < n; ++k) {
      entries_[k] = {std::bit_cast<float>(static_cast<uint32_t>(merged[k] >> 32)), ~static_cast<uint32_t>(merged[k])};
    }
    kept_sorted_ = true;
    return std::bit_cast<float>(static_cast<uint32_t>(merged[n] >> 32));
  }

  // Sorts keys, best (largest) first, through `network`.
  static void sort_keys(const std::vector<std::pair<uint8_t, uint8_t>>& network, uint64_t* keys) {
    for (const auto& [low, high] : network) {
      const uint64_t a = keys[low];
      const uint64_t b = keys[high];
      keys[low] = a > b ? a : b;
      keys[high] = a > b ? b : a;
    }
  }

  // The networks for 0 to kKeyedMax values, made once.
  static const std::array<std::vector<std::pair<uint8_t, uint8_t>>, kKeyedMax + 1>& sorting_networks() {
    static const auto networks = [] {
      std::array<std::vector<std::pair<uint8_t, uint8_t>>, kKeyedMax + 1> out;
      for (size_t n = 0; n <= kKeyedMax; ++n) out[n] = sorting_network(n);
      return out;
    }();
    return networks;
  }

  uint64_t top_n_;
  uint64_t capacity_;
  std::vector<std::pair<float, E>> entries_;
  std::optional<float> threshold_;
  // Whether entries_[0..top_n) are in ranking order (after a cut on keys).
  bool kept_sorted_ = false;
};

}  // namespace sarnix
