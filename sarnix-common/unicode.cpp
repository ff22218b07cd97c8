/*
 * Validates, decodes, encodes, trims and lower-cases UTF-8 in place, without first building
 * strings of code points. Multi-byte sequences are judged in one place, scan_sequence, whose
 * valid/complete/value result feeds validation, decode_utf8, utf8_lossy and, through decode_utf8,
 * trimming and lower-casing, so all of them agree on what is well-formed. Lower-casing takes an
 * ASCII path and hands other scalar values to ICU's u_strToLower one at a time. Counting and
 * cutting by scalar values look only at continuation-byte bit patterns and do no validation.
 */
#include "sarnix-common/unicode.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace sarnix::common {

namespace {

// Length of the valid prefix of the UTF-8 sequence at text[pos] (0 when the
// byte there cannot start one), and whether that prefix is the whole
// sequence. The second-byte ranges exclude overlongs, surrogates and values
// beyond U+10FFFF.
struct SequenceScan {
  // Bytes that passed their range checks; utf8_lossy skips this many for a broken sequence, so a
  // sequence cut short becomes one replacement.
  std::size_t valid = 0;
  bool complete = false;
  // Set only when complete is true.
  char32_t value = 0;
};

SequenceScan scan_sequence(std::string_view text, std::size_t pos) {
  SequenceScan scan;
  const unsigned char b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    scan.valid = 1;
    scan.complete = true;
    scan.value = b0;
    return scan;
  }
  std::size_t need = 0;
  // Range allowed for the first continuation byte; narrowed below for the lead bytes E0, ED, F0
  // and F4.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    // E0 needs A0..BF to rule out overlong three-byte forms; ED needs 80..9F to rule out the
    // surrogates U+D800..U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    // F0 needs 90..BF to rule out overlong four-byte forms; F4 needs 80..8F to stay at or below
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return scan;  // continuation byte or a byte that never occurs in UTF-8
  }
  scan.valid = 1;
  for (std::size_t k = 1; k <= need; ++k) {
    // Input ends mid-sequence: valid keeps the count of bytes checked so far and complete stays
    // false.
    if (pos + k >= text.size()) return scan;
    const unsigned char b = static_cast<unsigned char>(text[pos + k]);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return scan;
    // Example: E2 82 AC gives 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC.
    value = (value << 6) | (b & 0x3F);
    scan.valid = k + 1;
  }
  scan.complete = true;
  scan.value = value;
  return scan;
}

void append_lowercase_slow(std::string& out, char32_t c) {
  UChar source[2];
  int32_t source_length = 0;
  // Writes one UTF-16 unit for a BMP value or a surrogate pair above it.
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  // Full mappings are at most three characters; one code point alone has no
  // context, so no context-dependent rule (final sigma) can apply.
  UChar lowered[16];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale (""), so no language-specific rules apply.
  const int32_t length = u_strToLower(lowered, 16, source, source_length, "", &status);
  // On any ICU failure, including a result longer than the buffer, the character is appended
  // unchanged.
  if (U_FAILURE(status) || length > 16) {
    append_utf8(out, c);
    return;
  }
  for (int32_t k = 0; k < length;) {
    UChar32 cp;
    U16_NEXT(lowered, k, length, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII path; scan_sequence would give the same one-byte result.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const SequenceScan scan = scan_sequence(text, pos);
    // Stops at the start of the first bad or truncated sequence, so the result always ends on a
    // character boundary.
    if (!scan.complete) return pos;
    pos += scan.valid;
  }
  return pos;
}

bool is_valid_utf8(std::string_view text) { return utf8_valid_prefix(text) == text.size(); }

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t* pos) {
  if (*pos >= text.size()) return std::nullopt;
  const SequenceScan scan = scan_sequence(text, *pos);
  if (!scan.complete) return std::nullopt;
  *pos += scan.valid;
  return scan.value;
}

std::optional<std::u32string> decode_utf8_all(std::string_view text) {
  std::u32string out;
  // Each scalar value takes at least one byte, so text.size() bounds the output length.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = decode_utf8(text, &pos);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

// Example: 0x20AC is below 0x10000, so it yields E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const SequenceScan scan = scan_sequence(bytes, pos);
    if (scan.complete) {
      out.append(bytes, pos, scan.valid);
      pos += scan.valid;
    } else {
      out += "\xEF\xBF\xBD";
      // A byte that cannot start a sequence is replaced alone; otherwise the checked prefix of a
      // broken sequence becomes one U+FFFD. Example: E2 82 41 gives one U+FFFD, then A.
      pos += scan.valid == 0 ? 1 : scan.valid;
    }
  }
  return out;
}

std::string into_valid_utf8(std::string text) {
  // Valid input comes back as is; only invalid input is rebuilt byte by byte.
  if (is_valid_utf8(text)) return text;
  return utf8_lossy(text);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    auto c = decode_utf8(text, &next);
    // An invalid sequence stops trimming as a non-space character would.
    if (!c || !is_white_space(*c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The walk-back above steps over at most three continuation bytes, the most a valid sequence
    // has.
    std::size_t next = start;
    auto c = decode_utf8(text, &next);
    // The decoded character must end exactly at end; otherwise the walk-back landed inside broken
    // input and trimming stops there.
    if (!c || next != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    // ASCII letters are mapped here without ICU; other ASCII bytes pass through.
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  append_lowercase_slow(out, c);
}

std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      ++pos;
      continue;
    }
    auto c = decode_utf8(text, &pos);
    // decode_utf8 leaves pos unchanged on failure, so the byte at pos is copied and skipped,
    // keeping invalid bytes in the output.
    if (!c) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    append_lowercase_slow(out, *c);
  }
  return out;
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Counts bytes whose top two bits are not 10, that is ASCII and lead bytes.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view first_scalar_values(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Example: for 61 C3 A9 and count 1, the lead byte C3 at i = 1 is the second counted byte, so
    // the result is the first byte only.
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace sarnix::common
