#pragma once
// How the pruned loops (block-max WAND, the window by window union, the
// block-max conjunction) compare sums of score bounds with a threshold:
// the padding that makes up for the order in which floats are added, and
// a cheap filter ahead of the exact comparison.

#include <cmath>
#include <cstddef>
#include <limits>

namespace sarnix {

// The relative padding that makes up for the order in which `values`
// score bounds (not negative) are added, against the order of the scores
// they bound: two orders give sums apart by less than
// 2 sinh((values - 1) 2^-24) of the exact sum, which 2^-12 covers twice over
// up to 1024 values and values 2^-22 covers up to 2^25 values. Beyond, no
// padding is finite, and bounds prune nothing.
inline float bound_padding(size_t values) {
  if (values <= 1024) return 0x1p-12f;
  if (values <= (size_t{1} << 25)) return 0x1p-22f * static_cast<float>(values);
  return std::numeric_limits<float>::infinity();
}

// A sum of score bounds as the pruned loops compare it with a threshold,
// padded by `padding` (bound_padding of the number of values it adds up).
inline float padded_bound(float sum, float padding) {
  if (padding == std::numeric_limits<float>::infinity()) return padding;
  return sum + std::fabs(sum) * padding;
}
// The same for sums of at most 1024 values.
inline float padded_bound(float sum) { return padded_bound(sum, bound_padding(1024)); }

// A value below which a part `x` cannot make padded_bound(x + others,
// padding) beat `floor` (with x and `others` not negative): a cheap filter
// ahead of that exact comparison. Its margin of 8 paddings of the floor
// (2^-9 for at most 1024 values) exceeds the padding and the roundings;
// -infinity when the floor is not positive.
inline float lowest_winning_part(float floor, float others, float padding = bound_padding(1024)) {
  if (!(floor > 0.0f)) return -std::numeric_limits<float>::infinity();
  const double floor_d = floor;
  return static_cast<float>((floor_d - others) - floor_d * (8.0 * padding));
}

}  // namespace sarnix
