#include "sarnix-common/big_endian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sarnix::common {
namespace {

// The low n bytes of a value go out most significant first and read back;
// what lies above them is dropped.
TEST(BigEndianTest, LowBytesHighFirst) {
  struct Case {
    std::uint64_t value;
    unsigned n;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {0x0807060504030201, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
      {0x0807060504030201, 4, {4, 3, 2, 1}},
      {0xFFFFFFFF, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0xABCD, 1, {0xCD}},
      {0xABCD, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out = {0xEE};  // what was there stays in front
    append_uint_be(out, c.value, c.n);
    ASSERT_EQ(out.size(), 1 + c.bytes.size()) << c.n;
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), out.begin() + 1)) << c.n;
    const std::uint64_t low = c.n == 8 ? c.value : c.value & ((std::uint64_t{1} << (8 * c.n)) - 1);
    EXPECT_EQ(read_uint_be(out.data() + 1, c.n), low) << c.n;
  }
}

// The encoded bytes of one width compare as the numbers do, which is what
// term keys rely on.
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
