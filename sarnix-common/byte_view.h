#pragma once
// Raw bytes and text are the same storage seen two ways; these views convert
// without copying or checking anything.

#include <cstdint>
#include <span>
#include <string_view>

namespace sarnix::common {

// The bytes seen as text (no copy; not checked for UTF-8).
inline std::string_view bytes_as_text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The text's bytes (no copy).
inline std::span<const std::uint8_t> text_as_bytes(std::string_view text) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace sarnix::common
