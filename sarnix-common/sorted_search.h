#pragma once
// Searches of short sorted runs of 32-bit values (decoded postings blocks)
// whose outcome differs from call to call, so that a branch on the data
// would mispredict about half of the time.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sarnix::common {

// The first of first[0..len) that is not below `target` (first + len when
// none is), the run ascending: a binary search without branches on the data.
inline const uint32_t* first_not_below(const uint32_t* first, size_t len, uint32_t target) {
  if (len == 0) return first;
  while (len > 1) {
    const size_t half = len / 2;
    // A mask rather than a conditional expression, which compilers turn
    // into a branch; a multiplication would lengthen the dependency chain.
    first += half & (size_t{0} - static_cast<size_t>(first[half - 1] < target));
    len -= half;
  }
  return first + (*first < target ? 1 : 0);
}

// The first of first[0..len) that is not below `target` (first + len when
// none is), the run ascending, found from the front by steps that double
// and then a binary search: a few steps when it lies near the front, as
// when a sorted run is walked in order.
inline const uint32_t* gallop_not_below(const uint32_t* first, size_t len, uint32_t target) {
  if (len == 0 || first[0] >= target) return first;
  size_t below = 0, step = 1;  // first[below] < target
  while (below + step < len && first[below + step] < target) {
    below += step;
    step *= 2;
  }
  const size_t end = below + step < len ? below + step : len;  // first[end] >= target, or the end
  return first_not_below(first + below + 1, end - below - 1, target);
}

// How many of values[0..16) are below `target`: four compares of four
// lanes (GCC and Clang vector extensions, SSE2 on x86-64 and NEON on
// 64-bit Arm), none waiting on another.
inline uint32_t count_below_16(const uint32_t* values, uint32_t target) {
  using Lanes = uint32_t __attribute__((vector_size(16)));
  using SignedLanes = int32_t __attribute__((vector_size(16)));
  const Lanes t = {target, target, target, target};
  Lanes a, b, c, d;
  std::memcpy(&a, values, sizeof a);
  std::memcpy(&b, values + 4, sizeof b);
  std::memcpy(&c, values + 8, sizeof c);
  std::memcpy(&d, values + 12, sizeof d);
  // A lane that compares true is -1.
  const SignedLanes sum = (SignedLanes)(a < t) + (SignedLanes)(b < t) + (SignedLanes)(c < t) + (SignedLanes)(d < t);
  return static_cast<uint32_t>(-(sum[0] + sum[1] + sum[2] + sum[3]));
}

// count_below_16 one value at a time: the reference the tests hold it to.
inline uint32_t count_below_16_scalar(const uint32_t* values, uint32_t target) {
  uint32_t below = 0;
  for (size_t i = 0; i < 16; ++i) below += values[i] < target ? 1u : 0u;
  return below;
}

// The index of the first of values[0..128) that is not below `target`,
// the run ascending and values[127] not below it: the last values of the
// sixteen-value groups pick the group, then the group is counted. Short
// of a binary search's seven loads in a row, the loads here are independent.
inline size_t first_not_below_128(const uint32_t* values, uint32_t target) {
  uint32_t group = 0;
  for (size_t g = 0; g < 7; ++g) group += values[16 * g + 15] < target ? 1u : 0u;
  return 16 * size_t{group} + count_below_16(values + 16 * group, target);
}

}  // namespace sarnix::common
