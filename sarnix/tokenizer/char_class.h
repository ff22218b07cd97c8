#pragma once
// Character classes used by the tokenizers. The ASCII case is answered from a
// table; only bytes >= 0x80 reach Unicode data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sarnix::tokenizer_detail {

constexpr std::array<bool, 128> make_ascii_alnum() {
  std::array<bool, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  return table;
}

// ASCII letters and digits.
inline constexpr std::array<bool, 128> kAsciiAlnum = make_ascii_alnum();

// Class of a byte for the simple tokenizer's scan: one table lookup decides
// the ASCII case; only kNonAscii bytes need decoding.
enum ByteClass : uint8_t { kSeparator = 0, kAlnum = 1, kNonAscii = 2 };

constexpr std::array<uint8_t, 256> make_byte_classes() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = b >= 0x80 ? kNonAscii : kAsciiAlnum[b] ? kAlnum : kSeparator;
  }
  return table;
}

inline constexpr std::array<uint8_t, 256> kByteClass = make_byte_classes();

// Alphabetic from U+00AA on, or numeric (Nd, Nl, No) from U+00B2 on.
bool is_non_ascii_alphanumeric(char32_t c);

// Whether the character at text[pos] (a byte >= 0x80) is alphanumeric; sets
// len to its byte length. A byte that does not start a valid UTF-8 sequence
// is one separator byte, so any byte string can be walked.
bool non_ascii_token_char_at(std::string_view text, size_t pos, size_t& len);

}  // namespace sarnix::tokenizer_detail
