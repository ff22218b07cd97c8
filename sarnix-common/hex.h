#pragma once
// Hexadecimal digits in the engine's texts: lowercase when written, either
// case when read.

#include <cstdint>
#include <string>

namespace sarnix::common {

// The value of one hex digit ('0'-'9', 'a'-'f', 'A'-'F'), or -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lowercase hex digit of v (0..=15).
inline char lower_hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Appends the byte as two lowercase hex digits, high digit first.
inline void append_hex_byte(std::string& out, std::uint8_t byte) {
  out.push_back(lower_hex_digit(byte >> 4));
  out.push_back(lower_hex_digit(byte & 15));
}

// Appends "\u{" + v in lowercase hex without leading zeros ("0" for 0) + "}".
inline void append_braced_unicode_escape(std::string& out, std::uint32_t v) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = lower_hex_digit(v & 15);
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

}  // namespace sarnix::common
