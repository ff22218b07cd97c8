/*
 * Creates segment ids from the system random source or from 32 hex digits, renders them as hex
 * text, and hashes them for unordered containers.
 */
#include "sarnix/index/segment_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "sarnix-common/hex.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix {

SegmentId SegmentId::generate_random() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues from the count already
  // filled; a call interrupted by a signal (EINTR) is retried.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source no segment can be named safely.
      common::assertion_failed(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  // A version 4 UUID (RFC 4122): version bits 0100, variant bits 10.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return SegmentId(bytes);
}

std::optional<SegmentId> SegmentId::from_uuid_string(std::string_view text) {
  // Only the plain 32-digit form is accepted here; parse_segment_id_text strips hyphens before
  // calling this.
  if (text.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 16; ++i) {
    const int high = common::hex_digit_value(text[2 * i]);
    const int low = common::hex_digit_value(text[2 * i + 1]);
    // Any non-hex character rejects the whole text.
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return SegmentId(bytes);
}

std::string SegmentId::uuid_string() const {
  std::string out;
  out.reserve(32);
  for (uint8_t byte : bytes_) common::append_hex_byte(out, byte);
  return out;
}

// The first eight hex digits, that is the first four bytes, as shown by debug.
std::string SegmentId::short_uuid_string() const { return uuid_string().substr(0, 8); }

std::string SegmentId::debug() const { return "Seg(\"" + short_uuid_string() + "\")"; }

}  // namespace sarnix

size_t std::hash<sarnix::SegmentId>::operator()(const sarnix::SegmentId& id) const noexcept {
  uint64_t a = 0;
  uint64_t b = 0;
  std::memcpy(&a, id.bytes().data(), 8);
  std::memcpy(&b, id.bytes().data() + 8, 8);
  // The two 64-bit halves are combined, the second multiplied by an odd constant first so that
  // equal halves do not simply cancel under xor.
  return static_cast<size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}
