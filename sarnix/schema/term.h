#pragma once
// A term: the field number as 4 big-endian bytes, the value type's code
// letter, then the value bytes. Numeric values are mapped so that byte
// order is value order; a JSON term carries its path (segments separated by
// 0x01), the byte 0x00, then the inner value's code and bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix-common/datetime.h"
#include "sarnix/schema/facet.h"
#include "sarnix/schema/field_type.h"

namespace sarnix {

// The order-keeping images of numbers used by terms (and stored values for f64).
uint64_t i64_to_u64(int64_t value);
int64_t u64_to_i64(uint64_t value);
uint64_t f64_to_u64(double value);
double u64_to_f64(uint64_t value);
// Appends `value` as the 8 value bytes of a numeric term: big-endian, so
// that byte order is value order.
void append_term_u64(std::vector<uint8_t>& out, uint64_t value);

class Term {
 public:
  static constexpr size_t kHeaderLen = 5;

  // The header alone: field number and type code.
  static Term with_type_and_field(ValueType type, Field field);
  static Term from_field_u64(Field field, uint64_t value);
  static Term from_field_i64(Field field, int64_t value);
  static Term from_field_f64(Field field, double value);
  static Term from_field_bool(Field field, bool value);
  static Term from_field_date(Field field, common::DateTime value);
  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_facet(Field field, const Facet& facet);
  static Term from_field_bytes(Field field, std::span<const uint8_t> bytes);
  // `ip` is the IPv6 address, first octet first.
  static Term from_field_ip_addr(Field field, const std::array<uint8_t, 16>& ip);
  // Wraps built term bytes; at least the 5 header bytes with a valid type
  // code are the caller's invariant (checked when the type is read).
  static Term from_bytes(std::vector<uint8_t> bytes) { return Term(std::move(bytes)); }

  // Appends raw value bytes.
  void append_bytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  Field field() const;
  // The type of the code byte; a byte outside the ten letters stops the
  // process with "The term has an invalid type code".
  ValueType type() const;
  std::span<const uint8_t> value_bytes() const { return std::span<const uint8_t>(bytes_).subspan(kHeaderLen); }
  const std::vector<uint8_t>& as_bytes() const { return bytes_; }
  std::vector<uint8_t>& mutable_bytes() { return bytes_; }

  // "Term(field=2, type=U64, 7)"; value bytes that do not fit the type are
  // left out ("Term(field=0, type=U64, )").
  std::string debug() const;

  friend auto operator<=>(const Term&, const Term&) = default;

 private:
  explicit Term(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
};

// "Facet(" + the facet's display text + ")".
std::string facet_debug(const Facet& facet);
// The standard IPv6 text: lowercase hex groups, the longest run of two or
// more zero groups as "::", IPv4-mapped addresses as "::ffff:a.b.c.d".
std::string ipv6_to_string(const std::array<uint8_t, 16>& octets);
// A float as debug texts show it: "1.0", "0.1", "1e16", "1e-5", "NaN", "inf".
std::string f64_debug(double value);
// The same form with the shortest digits of a 32-bit float.
std::string f32_debug(float value);

}  // namespace sarnix
