#pragma once
// A number recorded for a fast field: the three numerical types, a value of
// one of them (its 64 bits and its type), and their names and debug form.

#include <cstdint>
#include <string>

namespace sarnix::columnar {

// The three number types of numerical columns; codes equal the column codes.
enum class NumericalType : uint8_t { I64 = 0, U64 = 1, F64 = 2 };

// "I64", "U64" or "F64".
const char* numerical_type_name(NumericalType type);

// One recorded number and its type.
class NumericalValue {
 public:
  // U64 0.
  constexpr NumericalValue() = default;
  static constexpr NumericalValue from_i64(int64_t v) { return NumericalValue(NumericalType::I64, static_cast<uint64_t>(v)); }
  static constexpr NumericalValue from_u64(uint64_t v) { return NumericalValue(NumericalType::U64, v); }
  static NumericalValue from_f64(double v);

  constexpr NumericalType type() const { return type_; }
  // The payload read as each type; meaningful for the value's own type.
  constexpr int64_t as_i64() const { return static_cast<int64_t>(bits_); }
  constexpr uint64_t as_u64() const { return bits_; }
  double as_f64() const;
  // The payload's 64 bits (an f64's IEEE-754 pattern).
  constexpr uint64_t bits() const { return bits_; }
  // The nearest f64 of the value (integers rounded to nearest).
  double to_f64() const;

  friend constexpr bool operator==(const NumericalValue&, const NumericalValue&) = default;

 private:
  constexpr NumericalValue(NumericalType type, uint64_t bits) : type_(type), bits_(bits) {}
  NumericalType type_ = NumericalType::U64;
  uint64_t bits_ = 0;
};

// "U64(7)", "I64(-3)", "F64(1.5)": floats in the shortest round-trip digits
// with at least one decimal, in exponent form from 1e16 on and below 1e-4.
std::string numerical_value_debug(const NumericalValue& value);

}  // namespace sarnix::columnar
