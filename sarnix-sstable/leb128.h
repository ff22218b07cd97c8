#pragma once
// Unsigned LEB128: 7 bits per byte, least significant group first, the high
// bit set on every byte but the last. Tables use it for block headers and
// value sections; it is not the engine's VInt, which marks the last byte.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sarnix::sstable {

// Longest form of a u64 (ten 7-bit groups).
inline constexpr std::size_t kMaxLeb128Len = 10;

// Appends the LEB128 form of `value` (1 to 10 bytes) to `out`.
void write_leb128(std::uint64_t value, std::vector<std::uint8_t>& out);

// Reads one value at `pos` and moves `pos` past it; nothing when the bytes
// end first, the value runs past 10 bytes, or it overflows 64 bits.
// Inline: value sections decode one number per key.
inline std::optional<std::uint64_t> read_leb128(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  const std::size_t size = bytes.size();
  const std::uint8_t* data = bytes.data();
  std::uint64_t value = 0;
  for (unsigned shift = 0; shift < 7 * kMaxLeb128Len; shift += 7) {
    if (pos >= size) return std::nullopt;
    const std::uint8_t byte = data[pos++];
    // The tenth byte may only carry the top bit of a u64.
    if (shift == 63 && (byte & 0x7F) > 1) return std::nullopt;
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace sarnix::sstable
