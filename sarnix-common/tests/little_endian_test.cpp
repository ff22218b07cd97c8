/*
 * Checks the little-endian helpers at every variable width from 0 to 8 bytes and at the fixed 16,
 * 32 and 64 bit widths. Fixed-width stores and loads are done at odd offsets into a byte array, so
 * they must work at unaligned addresses.
 */
#include "sarnix-common/little_endian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sarnix::common {
namespace {

// Every width from 0 to 8 bytes: the appended bytes, the stored bytes and the
// value read back agree, and only the low bytes of the value are kept.
TEST(LittleEndianTest, VariableWidthsKeepTheLowBytesLowFirst) {
  // Byte i of this value is i + 1, so each expected byte can be written as i + 1 at any width.
  const std::uint64_t value = 0x0807060504030201;
  for (unsigned n = 0; n <= 8; ++n) {
    // The leading 0xEE shows that appending keeps what the vector already holds and writes only
    // after it.
    std::vector<std::uint8_t> appended = {0xEE};
    append_uint_le(appended, value, n);
    ASSERT_EQ(appended.size(), 1 + n);
    std::uint8_t stored[9];
    std::fill(stored, stored + 9, std::uint8_t{0xEE});
    store_uint_le(stored, value, n);
    for (unsigned i = 0; i < n; ++i) {
      EXPECT_EQ(appended[1 + i], i + 1) << "width " << n;
      EXPECT_EQ(stored[i], i + 1) << "width " << n;
    }
    // The buffer has nine slots, so stored[n] exists even at width 8 and still holds the 0xEE
    // fill.
    EXPECT_EQ(stored[n], 0xEE) << "width " << n << " wrote past its bytes";
    // Width 8 is taken apart because shifting a 64-bit one by 64 is undefined. At width 3 the mask
    // is (1 << 24) - 1, which keeps 0x030201.
    const std::uint64_t low = n == 8 ? value : value & ((std::uint64_t{1} << (8 * n)) - 1);
    EXPECT_EQ(read_uint_le(appended.data() + 1, n), low) << "width " << n;
  }
}

TEST(LittleEndianTest, FixedWidthsAtUnalignedAddresses) {
  std::uint8_t bytes[16] = {};
  store_u64_le(bytes + 1, 0x8877665544332211);
  EXPECT_EQ(bytes[1], 0x11);
  EXPECT_EQ(bytes[8], 0x88);
  EXPECT_EQ(load_u64_le(bytes + 1), 0x8877665544332211u);

  store_u32_le(bytes + 3, 0xDEADBEEF);
  EXPECT_EQ(bytes[3], 0xEF);
  EXPECT_EQ(bytes[6], 0xDE);
  EXPECT_EQ(load_u32_le(bytes + 3), 0xDEADBEEFu);

  store_u16_le(bytes + 11, 0xABCD);
  EXPECT_EQ(bytes[11], 0xCD);
  EXPECT_EQ(bytes[12], 0xAB);
  EXPECT_EQ(load_u16_le(bytes + 11), 0xABCDu);

  EXPECT_EQ(u32_le_bytes(0x04030201), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace sarnix::common
