#include "sarnix-common/sorted_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace sarnix::common {
namespace {

// Every length up to a block and a half, with repeated values and gaps, and
// every target from below the first value to above the last: the same
// position as the standard lower bound.
TEST(SortedSearchTest, FirstNotBelowAgreesWithTheStandardLowerBound) {
  std::mt19937 rng(7);
  for (size_t len = 0; len <= 192; ++len) {
    std::vector<uint32_t> values(len);
    uint32_t value = 3;
    for (auto& v : values) {
      value += rng() % 4;  // steps of 0 repeat a value
      v = value;
    }
    const uint32_t top = len == 0 ? 4 : values.back() + 2;
    for (uint32_t target = 0; target <= top; ++target) {
      const auto* expected = std::lower_bound(values.data(), values.data() + len, target);
      ASSERT_EQ(first_not_below(values.data(), len, target), expected) << "length " << len << ", target " << target;
    }
  }
}

TEST(SortedSearchTest, ExtremeValues) {
  const std::vector<uint32_t> values = {0, 0, 1, UINT32_MAX - 1, UINT32_MAX, UINT32_MAX};
  struct Case {
    uint32_t target;
    size_t index;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{2, 3}, Case{UINT32_MAX - 1, 3}, Case{UINT32_MAX, 4}}) {
    EXPECT_EQ(first_not_below(values.data(), values.size(), c.target) - values.data(),
              static_cast<std::ptrdiff_t>(c.index))
        << "target " << c.target;
  }
}

}  // namespace
}  // namespace sarnix::common
