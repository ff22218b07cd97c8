#pragma once
// Searches of short sorted runs of 32-bit values (decoded postings blocks)
// whose outcome differs from call to call, so that a branch on the data
// would mispredict about half of the time.

#include <cstddef>
#include <cstdint>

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

}  // namespace sarnix::common
