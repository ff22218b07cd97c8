#pragma once
// Variable-length unsigned integers: 7-bit groups, least significant first,
// the high bit 0x80 set on the last byte only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sarnix-common/io_error.h"

namespace sarnix::common {

using u128 = unsigned __int128;

struct VInt {
  static constexpr size_t kMaxLen = 10;

  // Writes v at the start of buf and returns the byte count (1 to 10).
  static size_t serialize_into(uint64_t v, std::array<uint8_t, kMaxLen>& buf);
  // Appends the bytes of v.
  static void serialize_into_vec(uint64_t v, std::vector<uint8_t>& out);
  // Reads one value from the front of `reader` and advances it. InvalidData
  // "Reach end of buffer while reading VInt" when the input ends first,
  // "Invalid VInt: longer than 10 bytes" when no stop bit comes within 10.
  static IoResult<uint64_t> deserialize(std::span<const uint8_t>& reader);
  // Reads a 32-bit value (at most 5 bytes) and advances `reader`; InvalidData
  // "Corrupted data. Invalid VInt 32" when read_u32 fails.
  static IoResult<uint32_t> deserialize_u32(std::span<const uint8_t>& reader);
  // Reads one value of at most 5 bytes that fits 32 bits from the front of
  // `reader` and advances it; false (reader unchanged) when the input ends
  // first, no stop bit comes within 5 bytes, or the value exceeds 32 bits.
  // Inline, for the loops that decode postings and positions value by value.
  static bool read_u32(std::span<const uint8_t>& reader, uint32_t& value);
  // read_u32 from a byte source with at_end() and next_byte(), for bytes
  // that lie in pieces; on false the source may have moved on.
  template <class Source>
  static bool read_u32_from(Source& source, uint32_t& value);
};

template <class Source>
inline bool VInt::read_u32_from(Source& source, uint32_t& value) {
  uint64_t result = 0;
  for (uint32_t shift = 0; shift < 35 && !source.at_end(); shift += 7) {
    const uint8_t byte = source.next_byte();
    result |= uint64_t{byte & 0x7Fu} << shift;
    if (byte & 0x80) {
      if (result > UINT32_MAX) return false;
      value = static_cast<uint32_t>(result);
      return true;
    }
  }
  return false;
}

inline bool VInt::read_u32(std::span<const uint8_t>& reader, uint32_t& value) {
  // Most values (small deltas, frequencies and positions) take one byte.
  if (!reader.empty() && (reader[0] & 0x80)) [[likely]] {
    value = reader[0] & 0x7Fu;
    reader = reader.subspan(1);
    return true;
  }
  struct SpanSource {
    std::span<const uint8_t> rest;
    bool at_end() const { return rest.empty(); }
    uint8_t next_byte() {
      const uint8_t byte = rest.front();
      rest = rest.subspan(1);
      return byte;
    }
  } source{reader};
  if (!read_u32_from(source, value)) return false;
  reader = source.rest;
  return true;
}

struct VIntU128 {
  static constexpr size_t kMaxLen = 19;

  // Appends the bytes of v (1 to 19).
  static void serialize_into_vec(u128 v, std::vector<uint8_t>& out);
  // Reads one value and advances `reader`; InvalidData "Reach end of buffer
  // while reading VInt" or "Invalid VInt: longer than 19 bytes".
  static IoResult<u128> deserialize(std::span<const uint8_t>& reader);
};

}  // namespace sarnix::common
