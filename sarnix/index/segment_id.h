#pragma once
// A segment's identity: a random (version 4) UUID, named in files by 32 lowercase hex digits.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sarnix {

class SegmentId {
 public:
  // A version 4 UUID: 122 fresh bits from the operating system's
  // cryptographic random source, version 4 and variant 10 in the other six.
  static SegmentId generate_random();
  // The id with exactly these bytes.
  static SegmentId from_bytes(const std::array<uint8_t, 16>& bytes) { return SegmentId(bytes); }
  // Parses the 32-digit form (either case); nullopt for anything else.
  static std::optional<SegmentId> from_uuid_string(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  // 32 lowercase hex digits, byte by byte, high digit first.
  std::string uuid_string() const;
  // The first 8 characters of uuid_string().
  std::string short_uuid_string() const;
  // "Seg(\"xxxxxxxx\")" with the short form.
  std::string debug() const;

  friend auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  explicit SegmentId(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace sarnix

template <>
struct std::hash<sarnix::SegmentId> {
  size_t operator()(const sarnix::SegmentId& id) const noexcept;
};
