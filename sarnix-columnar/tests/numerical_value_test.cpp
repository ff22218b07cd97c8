// The debug form of recorded numbers.

#include "sarnix-columnar/numerical_value.h"

#include <gtest/gtest.h>

#include <utility>

namespace sarnix::columnar {
namespace {

TEST(NumericalValue, DebugForm) {
  // Whole floats keep a trailing ".0"; the form switches to an exponent between 0.0001 and 1e-5
  // and between 1e15 and 1e16, and the exponent carries no plus sign or leading zeros.
  const std::pair<NumericalValue, const char*> cases[] = {
      {NumericalValue::from_u64(7), "U64(7)"},
      {NumericalValue::from_i64(-3), "I64(-3)"},
      {NumericalValue::from_f64(1.0), "F64(1.0)"},
      {NumericalValue::from_f64(-0.5), "F64(-0.5)"},
      {NumericalValue::from_f64(0.0), "F64(0.0)"},
      {NumericalValue::from_f64(0.0001), "F64(0.0001)"},
      {NumericalValue::from_f64(0.00001), "F64(1e-5)"},
      {NumericalValue::from_f64(1.5e-7), "F64(1.5e-7)"},
      {NumericalValue::from_f64(1e15), "F64(1000000000000000.0)"},
      {NumericalValue::from_f64(1e16), "F64(1e16)"},
      {NumericalValue::from_f64(-2.5e300), "F64(-2.5e300)"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(numerical_value_debug(value), text);
}

}  // namespace
}  // namespace sarnix::columnar
