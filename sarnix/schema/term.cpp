/*
 * Encodes typed values as terms and turns term bytes back into debug text. Fixed-width values are
 * mapped by i64_to_u64 or f64_to_u64 and written by term_u64; Term::debug reads the header with
 * field() and type() and hands the value bytes to append_value_debug, which uses ipv6_to_string,
 * facet_debug and f64_debug.
 */
#include "sarnix/schema/term.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sarnix-common/big_endian.h"
#include "sarnix-common/byte_list.h"
#include "sarnix-common/byte_view.h"
#include "sarnix-common/json_reader.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/unicode.h"

namespace sarnix {

namespace {

constexpr uint64_t kHighBit = uint64_t{1} << 63;

// Every 8-byte kind shares this: the header, then the already mapped value as 8 big-endian bytes.
Term term_u64(ValueType type, Field field, uint64_t value) {
  Term term = Term::with_type_and_field(type, field);
  append_term_u64(term.mutable_bytes(), value);
  return term;
}

// Appends the value part for bytes of `type`; false when they do not fit.
bool append_value_debug(std::string& out, ValueType type, std::span<const uint8_t> bytes) {
  switch (type) {
    case ValueType::Str: {
      const std::string_view text = common::bytes_as_text(bytes);
      // Invalid UTF-8 prints no value rather than being repaired.
      if (!common::is_valid_utf8(text)) return false;
      out += common::debug_quote(text);
      return true;
    }
    case ValueType::U64:
    case ValueType::I64:
    case ValueType::F64:
    case ValueType::Bool:
    case ValueType::Date: {
      // Each of these kinds is exactly 8 value bytes, undone here by the same mappings that built
      // them.
      if (bytes.size() != 8) return false;
      const uint64_t v = common::read_uint_be(bytes.data(), 8);
      switch (type) {
        case ValueType::U64: out += std::to_string(v); break;
        case ValueType::I64: out += std::to_string(u64_to_i64(v)); break;
        case ValueType::F64: out += f64_debug(u64_to_f64(v)); break;
        case ValueType::Bool: out += v != 0 ? "true" : "false"; break;
        // Only Date is left here; its nanoseconds were stored through i64_to_u64.
        default: out += common::DateTime::from_timestamp_nanos(u64_to_i64(v)).debug(); break;
      }
      return true;
    }
    case ValueType::Facet: {
      const std::string_view text = common::bytes_as_text(bytes);
      if (!common::is_valid_utf8(text)) return false;
      out += facet_debug(Facet::from_encoded(std::string(text)));
      return true;
    }
    case ValueType::Bytes: {
      common::append_byte_list(out, bytes);
      return true;
    }
    case ValueType::IpAddr: {
      if (bytes.size() != 16) return false;
      std::array<uint8_t, 16> octets{};
      std::memcpy(octets.data(), bytes.data(), 16);
      out += ipv6_to_string(octets);
      return true;
    }
    case ValueType::Json: {
      // Term bytes can come from disk, so a value that nests JSON markers
      // again and again is followed in a loop rather than by recursion.
      std::span<const uint8_t> rest = bytes;
      for (;;) {
        size_t end = 0;
        while (end < rest.size() && rest[end] != 0) ++end;
        // The path ends at the first 0x00; without one this returns false, though text from
        // earlier rounds of the loop stays in out.
        if (end == rest.size()) return false;
        std::string path(common::bytes_as_text(rest.first(end)));
        for (char& c : path) {
          if (c == '\x01') c = '.';
        }
        // A path that is not UTF-8 is shown lossily rather than failing.
        out += "path=" + common::utf8_lossy(path) + ", ";
        rest = rest.subspan(end + 1);
        // A path with no code after it, or with a code byte not in the table, ends the text after
        // the path.
        if (rest.empty()) return true;
        const std::optional<ValueType> inner = value_type_from_code(rest[0]);
        if (!inner) return true;
        out += "type=";
        out += value_type_name(*inner);
        out += ", ";
        rest = rest.subspan(1);
        // A non-JSON inner value ends the chain, and its own result is not passed on; a JSON inner
        // type goes round the loop again with the bytes after its code.
        if (*inner != ValueType::Json) {
          append_value_debug(out, *inner, rest);
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

void append_term_u64(std::vector<uint8_t>& out, uint64_t value) {
  common::append_uint_be(out, value, 8);
}

// Flipping the sign bit maps i64 onto u64 in order: INT64_MIN becomes 0, -1 becomes
// 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000.
uint64_t i64_to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ kHighBit; }
int64_t u64_to_i64(uint64_t value) { return static_cast<int64_t>(value ^ kHighBit); }

uint64_t f64_to_u64(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  // Non-negative doubles get the sign bit set and negative ones have every bit inverted, so larger
  // values give larger words: 1.0 becomes 0xBFF0000000000000, -1.0 becomes 0x400FFFFFFFFFFFFF, and
  // -0.0 sorts just below 0.0.
  return (bits & kHighBit) == 0 ? bits | kHighBit : ~bits;
}

double u64_to_f64(uint64_t value) {
  // A set high bit means f64_to_u64 saw a non-negative double, so the bit is cleared; a clear high
  // bit means the bits were inverted, so they are inverted back.
  return std::bit_cast<double>((value & kHighBit) != 0 ? value & ~kHighBit : ~value);
}

Term Term::with_type_and_field(ValueType type, Field field) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kHeaderLen + 8);
  common::append_uint_be(bytes, field, 4);
  bytes.push_back(value_type_code(type));
  return Term(std::move(bytes));
}

Term Term::from_field_u64(Field field, uint64_t value) { return term_u64(ValueType::U64, field, value); }
Term Term::from_field_i64(Field field, int64_t value) { return term_u64(ValueType::I64, field, i64_to_u64(value)); }
Term Term::from_field_f64(Field field, double value) { return term_u64(ValueType::F64, field, f64_to_u64(value)); }
Term Term::from_field_bool(Field field, bool value) { return term_u64(ValueType::Bool, field, value ? 1 : 0); }
Term Term::from_field_date(Field field, common::DateTime value) {
  return term_u64(ValueType::Date, field, i64_to_u64(value.nanos));
}

Term Term::from_field_text(Field field, std::string_view text) {
  Term term = with_type_and_field(ValueType::Str, field);
  term.append_bytes(common::text_as_bytes(text));
  return term;
}

Term Term::from_field_facet(Field field, const Facet& facet) {
  Term term = with_type_and_field(ValueType::Facet, field);
  term.append_bytes(common::text_as_bytes(facet.encoded()));
  return term;
}

Term Term::from_field_bytes(Field field, std::span<const uint8_t> bytes) {
  Term term = with_type_and_field(ValueType::Bytes, field);
  term.append_bytes(bytes);
  return term;
}

Term Term::from_field_ip_addr(Field field, const std::array<uint8_t, 16>& ip) {
  Term term = with_type_and_field(ValueType::IpAddr, field);
  term.append_bytes(ip);
  return term;
}

Field Term::field() const {
  if (bytes_.size() < 4) {
    common::assertion_failed("a term holds at least its 4 field bytes");
  }
  return static_cast<Field>(common::read_uint_be(bytes_.data(), 4));
}

ValueType Term::type() const {
  std::optional<ValueType> type;
  // A term shorter than the header and an unknown code byte both abort with the same message.
  if (bytes_.size() >= kHeaderLen) type = value_type_from_code(bytes_[4]);
  if (!type) {
    common::assertion_failed("The term has an invalid type code");
  }
  return *type;
}

std::string Term::debug() const {
  const ValueType t = type();
  std::string out = "Term(field=" + std::to_string(field()) + ", type=" + value_type_name(t) + ", ";
  // The result is not used; whatever append_value_debug wrote stands before the closing ')'.
  append_value_debug(out, t, value_bytes());
  out.push_back(')');
  return out;
}

std::string facet_debug(const Facet& facet) { return "Facet(" + facet.to_text() + ")"; }

std::string ipv6_to_string(const std::array<uint8_t, 16>& o) {
  char buffer[64];
  bool mapped = true;
  // The mapped form needs octets 0 to 9 zero and octets 10 and 11 equal to 0xff; the last four
  // octets then print in decimal.
  for (int k = 0; k < 10; ++k) mapped = mapped && o[k] == 0;
  if (mapped && o[10] == 0xff && o[11] == 0xff) {
    std::snprintf(buffer, sizeof buffer, "::ffff:%u.%u.%u.%u", o[12], o[13], o[14], o[15]);
    return buffer;
  }
  uint16_t groups[8];
  for (int k = 0; k < 8; ++k) groups[k] = static_cast<uint16_t>((o[2 * k] << 8) | o[2 * k + 1]);
  int best_start = -1, best_len = 0;
  for (int k = 0; k < 8;) {
    if (groups[k] != 0) {
      ++k;
      continue;
    }
    int end = k;
    while (end < 8 && groups[end] == 0) ++end;
    // Strict > keeps the first of equally long zero runs.
    if (end - k > best_len) {
      best_start = k;
      best_len = end - k;
    }
    k = end;
  }
  // A single zero group is written as "0", not shortened.
  if (best_len < 2) best_start = -1;
  std::string out;
  for (int k = 0; k < 8; ++k) {
    if (k == best_start) {
      out += "::";
      // The run is skipped whole: 2001:db8:0:0:0:0:0:1 gives "2001", "db8", "::", then "1" with no
      // extra ':' because out already ends in ':', so "2001:db8::1"; all zeros give "::".
      k += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buffer, sizeof buffer, "%x", groups[k]);
    out += buffer;
  }
  return out;
}

namespace {

// Shared by both widths so an f32 shows its own shortest digits (0.1f is
// "0.1", not the digits of its widened double).
template <class Float>
std::string float_debug(Float value) {
  // NaN and the infinities are named before the sign is looked at, so a negative NaN still shows
  // as "NaN".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out = std::signbit(value) ? "-" : "";
  const Float magnitude = std::fabs(value);
  if (magnitude == Float(0)) return out + "0.0";
  char buffer[64];
  // Scientific format with no precision gives the shortest digits that read back to the same
  // value, such as "1.2345e+02" for 123.45.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // digits now holds the significant digits without the point ("12345"), and atoi reads the
  // exponent after 'e', sign included (2).
  const int exp10 = std::atoi(std::string(text.substr(e + 1)).c_str());
  // Exponents below -4 or from 16 up stay scientific, with no '+' or padding: 1e16 gives "1e16"
  // and 0.00001 gives "1e-5".
  if (exp10 < -4 || exp10 >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exp10);
  }
  const int point = exp10 + 1;  // digits before the decimal point
  // 0.1 is digits "1" with point 0, giving "0.1"; 0.001 has point -2, giving "0.001".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // Whole numbers are padded with zeros and get ".0": 100.0 is digits "1" with point 3, giving
    // "100.0".
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string f64_debug(double value) { return float_debug(value); }

std::string f32_debug(float value) { return float_debug(value); }

}  // namespace sarnix
