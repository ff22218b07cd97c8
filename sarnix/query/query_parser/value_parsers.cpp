/*
 * Reads typed values from query text under strict rules. Integers go through one overflow-checked
 * digit loop, and floats have their grammar checked by hand before strtod is called. Base64 has
 * its padding and trailing bits checked before decoding, IP addresses go through inet_pton, and
 * dates go through the common RFC 3339 reader. Each reader returns the value or a typed error and
 * keeps no state between calls.
 */
#include "sarnix/query/query_parser/value_parsers.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace sarnix {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be lowercase ASCII; only ASCII letters of `text` are folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The magnitude of a digit text; the first fault met, left to right, is the error.
std::expected<uint64_t, ParseIntError> magnitude(std::string_view digits, ParseIntError::Kind overflow) {
  // Reached when the text was only a sign, as in "+" or "-", which therefore reports InvalidDigit
  // rather than Empty.
  if (digits.empty()) return std::unexpected(ParseIntError(ParseIntError::Kind::InvalidDigit));
  uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::unexpected(ParseIntError(ParseIntError::Kind::InvalidDigit));
    // Faults are taken in text order: "1a" stops at 'a' with InvalidDigit, while twenty nines
    // overflow at the twentieth digit, before any later bad character is seen.
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      return std::unexpected(ParseIntError(overflow));
    }
  }
  return value;
}

int8_t base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::expected<uint64_t, ParseIntError> parse_u64_strict(std::string_view text) {
  // Only one leading '+' is dropped; in "+-5" the '-' is left for the digit loop to refuse.
  if (text.empty()) return std::unexpected(ParseIntError(ParseIntError::Kind::Empty));
  if (text.front() == '+') text.remove_prefix(1);
  return magnitude(text, ParseIntError::Kind::PosOverflow);
}

std::expected<int64_t, ParseIntError> parse_i64_strict(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseIntError(ParseIntError::Kind::Empty));
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  // The magnitude is read unsigned so that the negative limit, one above int64_t's maximum, can be
  // held before the sign is applied.
  auto value = magnitude(text, negative ? ParseIntError::Kind::NegOverflow : ParseIntError::Kind::PosOverflow);
  if (!value) return std::unexpected(value.error());
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (*value > kMaxPositive + 1) return std::unexpected(ParseIntError(ParseIntError::Kind::NegOverflow));
    // Example: "-9223372036854775808" has magnitude max+1 and maps straight to the minimum, since
    // negating max+1 after a cast to int64_t would overflow.
    return *value == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*value);
  }
  if (*value > kMaxPositive) return std::unexpected(ParseIntError(ParseIntError::Kind::PosOverflow));
  return static_cast<int64_t>(*value);
}

std::expected<double, ParseFloatError> parse_f64_strict(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseFloatError(ParseFloatError::Kind::Empty));
  std::string_view body = text;
  const bool negative = body.front() == '-';
  // The sign is stripped here and applied by negation at the end, so strtod and the word checks
  // see only an unsigned body; "-0" gives negative zero.
  if (negative || body.front() == '+') body.remove_prefix(1);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  // digits [. digits] [e [sign] digits], one mantissa digit at least.
  size_t p = 0;
  size_t mantissa_digits = 0;
  while (p < body.size() && is_digit(body[p])) ++p, ++mantissa_digits;
  if (p < body.size() && body[p] == '.') {
    ++p;
    while (p < body.size() && is_digit(body[p])) ++p, ++mantissa_digits;
  }
  // Examples: ".5" and "5." pass, while "." and "-" have no mantissa digit and are Invalid.
  if (mantissa_digits == 0) return std::unexpected(ParseFloatError(ParseFloatError::Kind::Invalid));
  if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
    ++p;
    if (p < body.size() && (body[p] == '+' || body[p] == '-')) ++p;
    const size_t exponent_start = p;
    while (p < body.size() && is_digit(body[p])) ++p;
    if (p == exponent_start) return std::unexpected(ParseFloatError(ParseFloatError::Kind::Invalid));
  }
  if (p != body.size()) return std::unexpected(ParseFloatError(ParseFloatError::Kind::Invalid));
  // The text is now plain decimal syntax, which strtod reads the same way in
  // the "C" locale the process runs in; overflow gives infinity, underflow zero.
  const std::string digits(body);
  const double value = std::strtod(digits.c_str(), nullptr);
  return negative ? -value : value;
}

std::expected<bool, ParseBoolError> parse_bool_strict(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::unexpected(ParseBoolError());
}

std::expected<std::vector<uint8_t>, Base64DecodeError> decode_base64_strict(std::string_view text) {
  // Padding is the run of '=' at the end; any other '=' is a bad byte.
  size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  for (size_t i = 0; i < symbols; ++i) {
    // Example: "QQ=Q" ends in a symbol, so nothing is stripped and the '=' at index 2 is reported
    // as an invalid byte.
    if (base64_value(text[i]) < 0) return std::unexpected(Base64DecodeError::invalid_byte(i, static_cast<uint8_t>(text[i])));
  }
  const size_t tail = symbols % 4;
  if (tail == 1) return std::unexpected(Base64DecodeError::invalid_length(symbols));
  const size_t padding = text.size() - symbols;
  // Two leftover symbols need "==" and three need "=": "QQ" without padding and "====" alone fail
  // here, while an empty text passes with no bytes.
  if (padding != (4 - tail) % 4) return std::unexpected(Base64DecodeError::invalid_padding());
  if (tail != 0) {
    // The last symbol's bits beyond the final byte must be zero.
    const int8_t last = base64_value(text[symbols - 1]);
    // Two symbols carry 12 bits for one byte, leaving the last one's low 4 bits unused; three
    // carry 18 for two bytes, leaving 2. Example: "QQ==" ends in 'Q' (16) and passes, "QR==" ends
    // in 'R' (17) and is refused.
    const int8_t unused_mask = tail == 2 ? 0x0f : 0x03;
    if ((last & unused_mask) != 0) {
      return std::unexpected(
          Base64DecodeError::invalid_last_symbol(symbols - 1, static_cast<uint8_t>(text[symbols - 1])));
    }
  }
  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>(base64_value(text[i]));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
      // Only bits not yet emitted are kept, so `bits` stays within 12 bits and the shift loses
      // nothing.
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

std::expected<std::array<uint8_t, 16>, AddrParseError> parse_ip_addr(std::string_view text) {
  // The address parsers read up to a NUL byte, which must therefore be refused
  // here; no address text is longer than an IPv6 one with an IPv4 tail.
  if (text.empty() || text.size() > 45 || text.find('\0') != std::string_view::npos) {
    return std::unexpected(AddrParseError());
  }
  const std::string owned(text);
  std::array<uint8_t, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, owned.c_str(), &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, owned.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::unexpected(AddrParseError());
}

std::expected<common::DateTime, DateParseError> parse_date_strict(std::string_view text) {
  // The reader works in checked arithmetic: an instant beyond 64-bit
  // nanoseconds, however far, is refused, never wrapped.
  if (auto date = common::parse_rfc3339(text)) return *date;
  return std::unexpected(DateParseError());
}

}  // namespace sarnix
