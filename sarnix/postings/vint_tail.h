#pragma once
// Inline reading of the 32-bit VInts in postings and positions tails, where
// a call per value (VInt::deserialize_u32) would dominate decoding short lists.

#include <cstdint>
#include <span>

namespace sarnix::vint_tail {

// Reads one value of at most 5 bytes that fits 32 bits from the front of
// `bytes` and advances it; false (bytes unchanged) when the input ends first,
// no stop bit comes within 5 bytes, or the value exceeds 32 bits.
inline bool read_u32(std::span<const uint8_t>& bytes, uint32_t& value) {
  uint64_t result = 0;
  const size_t limit = bytes.size() < 5 ? bytes.size() : 5;
  for (size_t i = 0; i < limit; ++i) {
    const uint8_t b = bytes[i];
    result |= uint64_t{b & 0x7Fu} << (7 * i);
    if (b & 0x80) {
      if (result > UINT32_MAX) return false;
      value = static_cast<uint32_t>(result);
      bytes = bytes.subspan(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace sarnix::vint_tail
