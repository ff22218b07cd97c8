#pragma once
// The debug text of raw bytes in messages: "[1, 2, 3]".

#include <cstdint>
#include <span>
#include <string>

namespace sarnix::common {

// Appends the bytes as decimal numbers joined by ", " inside brackets ("[]" when empty).
inline void append_byte_list(std::string& out, std::span<const std::uint8_t> bytes) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out.push_back(']');
}

// The bytes as append_byte_list writes them.
inline std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_byte_list(out, bytes);
  return out;
}

}  // namespace sarnix::common
