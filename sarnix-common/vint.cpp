/*
 * Encodes unsigned integers as 7-bit groups, least significant first, with 0x80 marking the last
 * byte, and decodes them from the front of a span. One template encoder and one template decoder
 * serve both the 64-bit and 128-bit types, with the byte limit passed in; 32-bit reads go through
 * read_u32.
 */
#include "sarnix-common/vint.h"

namespace sarnix::common {

namespace {

IoError end_of_buffer() {
  return IoError::with_message(IoErrorKind::InvalidData, "Reach end of buffer while reading VInt");
}

template <class T>
size_t encode(T v, uint8_t* out) {
  size_t n = 0;
  // Example: 300 writes 300 & 0x7F = 0x2C, then 2 | 0x80 = 0x82, two bytes in all.
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v | 0x80);
  return n;
}

template <class T>
IoResult<T> decode(std::span<const uint8_t>& reader, size_t max_len) {
  T value = 0;
  for (size_t i = 0; i < reader.size(); ++i) {
    // Checked before reading byte i, so exactly max_len bytes are allowed: 10 for 64 bits, 19 for
    // 128.
    if (i == max_len) {
      // A stop bit this late cannot belong to a value of this width: the
      // encoding is corrupt, and shifting further would be meaningless.
      return std::unexpected(IoError::with_message(
          IoErrorKind::InvalidData, "Invalid VInt: longer than " + std::to_string(max_len) + " bytes"));
    }
    const uint8_t byte = reader[i];
    // Casting to T before shifting keeps shifts beyond 31 within T's width.
    value |= static_cast<T>(byte & 0x7F) << (7 * i);
    if (byte & 0x80) {
      // The reader is advanced only here; on either error it keeps its old position.
      reader = reader.subspan(i + 1);
      return value;
    }
  }
  return std::unexpected(end_of_buffer());
}

}  // namespace

size_t VInt::serialize_into(uint64_t v, std::array<uint8_t, kMaxLen>& buf) { return encode(v, buf.data()); }

void VInt::serialize_into_vec(uint64_t v, std::vector<uint8_t>& out) {
  uint8_t buffer[kMaxLen];
  size_t n = encode(v, buffer);
  out.insert(out.end(), buffer, buffer + n);
}

IoResult<uint64_t> VInt::deserialize(std::span<const uint8_t>& reader) { return decode<uint64_t>(reader, kMaxLen); }

IoResult<uint32_t> VInt::deserialize_u32(std::span<const uint8_t>& reader) {
  uint32_t value = 0;
  if (read_u32(reader, value)) return value;
  return std::unexpected(IoError::with_message(IoErrorKind::InvalidData, "Corrupted data. Invalid VInt 32"));
}

void VIntU128::serialize_into_vec(u128 v, std::vector<uint8_t>& out) {
  uint8_t buffer[kMaxLen];
  size_t n = encode(v, buffer);
  out.insert(out.end(), buffer, buffer + n);
}

IoResult<u128> VIntU128::deserialize(std::span<const uint8_t>& reader) { return decode<u128>(reader, kMaxLen); }

}  // namespace sarnix::common
