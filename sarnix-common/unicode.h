#pragma once
// Unicode helpers shared by the app and the engine: UTF-8 validation and
// decoding, the White_Space property, trimming, per-character lower-casing
// and counting and cutting by scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sarnix::common {

// Length in bytes of the longest valid UTF-8 prefix of `text`.
std::size_t utf8_valid_prefix(std::string_view text);
// Whether `text` is valid UTF-8 (no overlongs, surrogates or values beyond U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the scalar value starting at text[*pos] and advances *pos past it;
// nullopt (and *pos unchanged) when the bytes there are not valid UTF-8.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t* pos);
// Every scalar value of valid UTF-8 `text`; nullopt when it is not valid.
std::optional<std::u32string> decode_utf8_all(std::string_view text);
// Appends the UTF-8 bytes of the scalar value `c` (must be a valid scalar value).
void append_utf8(std::string& out, char32_t c);
// Copy of `bytes` with each maximal invalid UTF-8 subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// `text` itself when it is valid UTF-8, else utf8_lossy(text): the one rule
// by which the engine turns raw bytes into text values.
std::string into_valid_utf8(std::string text);

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);
// `text` (valid UTF-8) without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);
// `text` (valid UTF-8) without White_Space characters at the start / end.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Appends the full lower-case mapping of `c` (one or more characters, e.g.
// U+0130 gives "i" + U+0307), without context rules (no final sigma).
void append_lowercase(std::string& out, char32_t c);
// `text` lower-cased character by character as append_lowercase does; bytes
// that are not valid UTF-8 are copied unchanged.
std::string to_lowercase(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 `text` (every byte that does
// not continue a sequence counts as one).
std::size_t count_scalar_values(std::string_view text);
// The first `count` scalar values of `text`, counted as count_scalar_values
// does: the bytes before the (count + 1)-th byte that does not continue a
// sequence, or all of `text` when it has no such byte.
std::string_view first_scalar_values(std::string_view text, std::size_t count);

}  // namespace sarnix::common
