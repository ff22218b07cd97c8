#include "sarnix/tokenizer/char_class.h"

#include <unicode/uchar.h>

#include <array>

#include "sarnix-common/unicode.h"

namespace sarnix::tokenizer_detail {

namespace {

bool icu_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (c >= 0xAA && u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
    return true;
  }
  if (c >= 0xB2) {
    const int8_t type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  }
  return false;
}

// One bit per character of the Basic Multilingual Plane, filled once, so
// that mixed-script text pays a table lookup rather than property searches.
struct BmpAlnumTable {
  std::array<uint64_t, 1024> bits{};
  BmpAlnumTable() {
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (icu_alphanumeric(c)) bits[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
};

}  // namespace

bool is_non_ascii_alphanumeric(char32_t c) {
  if (c < 0x10000) {
    static const BmpAlnumTable table;
    return (table.bits[c >> 6] >> (c & 63)) & 1;
  }
  return icu_alphanumeric(c);
}

bool non_ascii_token_char_at(std::string_view text, size_t pos, size_t& len) {
  size_t next = pos;
  if (auto c = common::decode_utf8(text, &next)) {
    len = next - pos;
    return is_non_ascii_alphanumeric(*c);
  }
  len = 1;
  return false;
}

}  // namespace sarnix::tokenizer_detail
