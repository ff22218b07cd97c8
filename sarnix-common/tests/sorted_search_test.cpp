#include "sarnix-common/sorted_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace sarnix::common {
namespace {

// Every length up to a block and a half, with repeated values and gaps, and
// every target from below the first value to above the last: the binary
// search and the gallop from the front land where the standard lower
// bound does.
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
      ASSERT_EQ(gallop_not_below(values.data(), len, target), expected) << "length " << len << ", target " << target;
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
    EXPECT_EQ(gallop_not_below(values.data(), values.size(), c.target) - values.data(),
              static_cast<std::ptrdiff_t>(c.index))
        << "target " << c.target;
  }
}

// Sixteen values against every target around them, with the extremes of
// the range among them (the vector compare is unsigned).
TEST(SortedSearchTest, CountBelowSixteenAgreesWithTheOneByOneCount) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint32_t> values(16);
    for (auto& v : values) {
      switch (rng() % 4) {
        case 0: v = rng(); break;
        case 1: v = UINT32_MAX - rng() % 3; break;
        case 2: v = rng() % 3; break;
        default: v = 0x7FFFFFFFu + rng() % 3 - 1; break;
      }
    }
    if (round % 2 == 0) std::sort(values.begin(), values.end());
    for (uint32_t base : values) {
      for (uint32_t target : {base - 1, base, base + 1, 0u, UINT32_MAX}) {
        ASSERT_EQ(count_below_16(values.data(), target), count_below_16_scalar(values.data(), target))
            << "round " << round << ", target " << target;
      }
    }
  }
}

// Blocks of 128 ascending values with runs of equal ones, and every target
// up to the last value: the same index as the standard lower bound.
TEST(SortedSearchTest, FirstNotBelowInABlockAgreesWithTheStandardLowerBound) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint32_t> values(128);
    uint32_t value = round % 3 == 0 ? 0 : rng() % 1000;
    const uint32_t step = 1 + round % 7;
    for (auto& v : values) {
      value += rng() % (step + 1);
      v = value;
    }
    if (round % 5 == 0) values[127] = UINT32_MAX;
    for (uint32_t target = 0; target <= values[126] + 1; ++target) {
      const auto expected = std::lower_bound(values.begin(), values.end(), target) - values.begin();
      ASSERT_EQ(first_not_below_128(values.data(), target), static_cast<size_t>(expected))
          << "round " << round << ", target " << target;
    }
    EXPECT_EQ(first_not_below_128(values.data(), values[127]),
              static_cast<size_t>(std::lower_bound(values.begin(), values.end(), values[127]) - values.begin()));
  }
}

}  // namespace
}  // namespace sarnix::common
