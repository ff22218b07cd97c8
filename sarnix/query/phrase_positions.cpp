#include "sarnix/query/phrase_positions.h"

#include <algorithm>
#include <limits>

namespace sarnix {

// The merges below step without branches on the comparisons: in short
// lists which side moves on looks random, and a mispredicted branch costs
// more than the few steps themselves.

size_t intersect_positions(std::span<uint32_t> left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0, kept = 0;
  uint32_t* out = left.data();
  while (i < left.size() && j < right.size()) {
    const uint32_t a = out[i];
    const uint32_t b = right[j];
    // kept <= i: the value written is never one still to be read.
    out[kept] = a;
    kept += a == b ? 1 : 0;
    i += a <= b ? 1 : 0;
    j += b <= a ? 1 : 0;
  }
  return kept;
}

uint32_t count_common_positions(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t x = a[i];
    const uint32_t y = b[j];
    count += x == y ? 1 : 0;
    i += x <= y ? 1 : 0;
    j += y <= x ? 1 : 0;
  }
  return count;
}

bool has_common_position(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (a[i] > b[j]) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

uint32_t count_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < candidates.size() && j < terms.size()) {
    const uint32_t c = candidates[i];
    const uint32_t t = terms[j];
    if (c < t && t - c > slop) {
      ++i;
    } else if (c >= t && c - t > slop) {
      ++j;
    } else {
      ++count;
      ++i;
      while (i < candidates.size() && candidates[i] <= t) ++i;
      ++j;
    }
  }
  return count;
}

bool any_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop) {
  size_t i = 0, j = 0;
  while (i < candidates.size() && j < terms.size()) {
    const uint32_t c = candidates[i];
    const uint32_t t = terms[j];
    if (c < t && t - c > slop) {
      ++i;
    } else if (c >= t && c - t > slop) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

namespace {

constexpr uint64_t kInfinite = std::numeric_limits<uint64_t>::max() / 4;

uint64_t slop_at(std::span<const uint32_t> slops, size_t i) { return i < slops.size() ? slops[i] : 0; }

}  // namespace

void SlopMerger::term_costs(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                            std::span<const uint32_t> terms) {
  costs_.assign(terms.size(), kInfinite);
  // From the left: t - c + S(c) for c <= t, the least (S(c) - c) so far.
  size_t i = 0;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (size_t k = 0; k < terms.size(); ++k) {
    while (i < positions.size() && positions[i] <= terms[k]) {
      best = std::min<int64_t>(best, static_cast<int64_t>(slop_at(slops, i)) - positions[i]);
      ++i;
    }
    if (best != std::numeric_limits<int64_t>::max()) costs_[k] = static_cast<uint64_t>(static_cast<int64_t>(terms[k]) + best);
  }
  // From the right: c - t + S(c) for c >= t, the least (c + S(c)) so far.
  size_t r = positions.size();
  uint64_t best_right = kInfinite;
  for (size_t k = terms.size(); k-- > 0;) {
    while (r > 0 && positions[r - 1] >= terms[k]) {
      --r;
      best_right = std::min<uint64_t>(best_right, positions[r] + slop_at(slops, r));
    }
    if (best_right != kInfinite) costs_[k] = std::min<uint64_t>(costs_[k], best_right - terms[k]);
  }
}

void SlopMerger::merge(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops,
                       std::span<const uint32_t> terms, uint32_t slop) {
  out_positions_.clear();
  out_slops_.clear();
  if (positions.empty() || terms.empty()) {
    positions.clear();
    slops.clear();
    return;
  }
  term_costs(positions, slops, terms);
  // Both sides ascending: walk them together, the nearest term of each
  // candidate found on the way, and emit the smaller position first.
  size_t i = 0, k = 0;
  size_t near = 0;  // first term >= positions[i]
  auto candidate_cost = [&](size_t index) {
    while (near < terms.size() && terms[near] < positions[index]) ++near;
    uint64_t distance = kInfinite;
    if (near < terms.size()) distance = terms[near] - positions[index];
    if (near > 0) distance = std::min<uint64_t>(distance, positions[index] - terms[near - 1]);
    return distance + slop_at(slops, index);
  };
  auto put = [&](uint32_t position, uint64_t cost) {
    if (cost > slop) return;
    const uint32_t carried = static_cast<uint32_t>(cost);
    if (!out_positions_.empty() && out_positions_.back() == position) {
      out_slops_.back() = std::min(out_slops_.back(), carried);
    } else {
      out_positions_.push_back(position);
      out_slops_.push_back(carried);
    }
  };
  while (i < positions.size() || k < terms.size()) {
    if (k == terms.size() || (i < positions.size() && positions[i] <= terms[k])) {
      put(positions[i], candidate_cost(i));
      ++i;
    } else {
      put(terms[k], costs_[k]);
      ++k;
    }
  }
  positions.swap(out_positions_);
  slops.swap(out_slops_);
}

uint32_t SlopMerger::count_final(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                                 std::span<const uint32_t> terms, uint32_t slop, bool first_only) {
  if (positions.empty() || terms.empty()) return 0;
  term_costs(positions, slops, terms);
  uint32_t count = 0;
  for (uint64_t cost : costs_) {
    if (cost <= slop) {
      ++count;
      if (first_only) break;
    }
  }
  return count;
}

}  // namespace sarnix
