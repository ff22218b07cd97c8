/*
 * Gives the numbers of fast fields their f64 form and their debug text. The value holds raw 64
 * bits, and f64 values are bit-cast in and out. The debug text tags each value with its type, and
 * floats use a plain or exponent form depending on their magnitude.
 */
#include "sarnix-columnar/numerical_value.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "sarnix-columnar/columnar_format.h"
#include "sarnix-common/json_writer.h"

namespace sarnix::columnar {

namespace {

// Zero, non-finite values and magnitudes in [1e-4, 1e16) take the plain form. Other values take
// shortest scientific digits with the exponent's '+' and leading zeros dropped: 1e20 goes from
// "1e+20" to "1e20", and 1.5e-7 from "1.5e-07" to "1.5e-7".
std::string float_debug(double v) {
  const double magnitude = std::fabs(v);
  if (!std::isfinite(v) || v == 0.0 || (magnitude < 1e16 && magnitude >= 1e-4)) {
    return common::format_double_plain(v);
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::scientific);
  const std::string text(buffer, result.ptr);
  const std::size_t e = text.find('e');
  std::string out = text.substr(0, e + 1);
  std::size_t k = e + 1;
  if (text[k] == '+') {
    ++k;
  } else if (text[k] == '-') {
    out.push_back('-');
    ++k;
  }
  while (k + 1 < text.size() && text[k] == '0') ++k;
  out.append(text, k);
  return out;
}

}  // namespace

const char* numerical_type_name(NumericalType type) { return column_type_name(column_type_of(type)); }

NumericalValue NumericalValue::from_f64(double v) { return NumericalValue(NumericalType::F64, std::bit_cast<uint64_t>(v)); }

double NumericalValue::as_f64() const { return std::bit_cast<double>(bits_); }

double NumericalValue::to_f64() const {
  switch (type_) {
    case NumericalType::I64: return static_cast<double>(as_i64());
    case NumericalType::U64: return static_cast<double>(as_u64());
    case NumericalType::F64: return as_f64();
  }
  // Reached only by a type value outside the three enumerators.
  return 0.0;
}

std::string numerical_value_debug(const NumericalValue& value) {
  switch (value.type()) {
    case NumericalType::I64: return "I64(" + std::to_string(value.as_i64()) + ")";
    case NumericalType::U64: return "U64(" + std::to_string(value.as_u64()) + ")";
    case NumericalType::F64: return "F64(" + float_debug(value.as_f64()) + ")";
  }
  return {};
}

}  // namespace sarnix::columnar
