#include "sarnix-common/big_endian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sarnix::common {
namespace {

// Every width from 0 to 8 bytes: the appended bytes come most significant
// first, only the low bytes of the value are kept, and they read back.
TEST(BigEndianTest, VariableWidthsKeepTheLowBytesHighFirst) {
  const std::uint64_t value = 0x0807060504030201;
  for (unsigned n = 0; n <= 8; ++n) {
    std::vector<std::uint8_t> appended = {0xEE};
    append_uint_be(appended, value, n);
    ASSERT_EQ(appended.size(), 1 + n);
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(appended[1 + i], n - i) << "width " << n;
    const std::uint64_t low = n == 8 ? value : value & ((std::uint64_t{1} << (8 * n)) - 1);
    EXPECT_EQ(read_uint_be(appended.data() + 1, n), low) << "width " << n;
  }
}

// The encoded bytes of a width compare as the numbers do.
TEST(BigEndianTest, BytesCompareLikeTheValues) {
  const std::vector<std::uint64_t> values = {0, 1, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
  for (std::uint64_t a : values) {
    for (std::uint64_t b : values) {
      std::vector<std::uint8_t> ea;
      std::vector<std::uint8_t> eb;
      append_uint_be(ea, a, 4);
      append_uint_be(eb, b, 4);
      EXPECT_EQ(std::lexicographical_compare(ea.begin(), ea.end(), eb.begin(), eb.end()), a < b) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace sarnix::common
