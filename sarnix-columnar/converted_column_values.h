#pragma once
// Views that convert every value of an inner column as it is read: number
// type changes while merging columns of different numerical types, and the
// maps of each value type to the stored u64 form. Every conversion keeps the
// order of values, so bounds convert too; range queries convert their bounds
// back with the inverse and ask the inner values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "sarnix-columnar/column_values.h"
#include "sarnix-common/datetime.h"

namespace sarnix::columnar {

template <class In, class Out, class Conversion>
class ConvertedColumnValues final : public ColumnValues<Out> {
 public:
  explicit ConvertedColumnValues(std::shared_ptr<const ColumnValues<In>> inner) : inner_(std::move(inner)) {}

  Out get_val(std::uint32_t position) const override { return Conversion::to(inner_->get_val(position)); }
  // The inner range read in chunks, then converted.
  void get_range(std::uint64_t start, std::span<Out> output) const override {
    In chunk[256];
    for (std::size_t done = 0; done < output.size();) {
      const std::size_t n = std::min<std::size_t>(256, output.size() - done);
      inner_->get_range(start + done, std::span<In>(chunk, n));
      for (std::size_t k = 0; k < n; ++k) output[done + k] = Conversion::to(chunk[k]);
      done += n;
    }
  }
  void positions_in_value_range(Out low, Out high, std::uint32_t start, std::uint32_t end,
                                std::vector<std::uint32_t>& out) const override {
    inner_->positions_in_value_range(Conversion::back(low), Conversion::back(high), start, end, out);
  }
  Out min_value() const override { return Conversion::to(inner_->min_value()); }
  Out max_value() const override { return Conversion::to(inner_->max_value()); }
  std::uint32_t num_vals() const override { return inner_->num_vals(); }
  const ColumnValues<In>& inner() const { return *inner_; }

 private:
  std::shared_ptr<const ColumnValues<In>> inner_;
};

namespace conversion {

// f64 to an integer type: truncation toward zero, saturating, NaN to 0.
template <class I>
I saturating_trunc(double v) {
  if (std::isnan(v)) return 0;
  // The limits as doubles: min is exact, max + 1 is a power of two.
  constexpr double kMin = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double kMaxPlusOne = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
  if (v <= kMin) return std::numeric_limits<I>::min();
  if (v >= kMaxPlusOne) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

struct I64ToF64 {
  static double to(std::int64_t v) { return static_cast<double>(v); }
  static std::int64_t back(double v) { return saturating_trunc<std::int64_t>(v); }
};
struct U64ToF64 {
  static double to(std::uint64_t v) { return static_cast<double>(v); }
  static std::uint64_t back(double v) { return saturating_trunc<std::uint64_t>(v); }
};
struct U64ToI64 {
  static std::int64_t to(std::uint64_t v) { return static_cast<std::int64_t>(v); }
  static std::uint64_t back(std::int64_t v) { return static_cast<std::uint64_t>(v); }
};
struct I64ToU64 {
  static std::uint64_t to(std::int64_t v) { return static_cast<std::uint64_t>(v); }
  static std::int64_t back(std::uint64_t v) { return static_cast<std::int64_t>(v); }
};
// To the stored u64 form of each type (U64Mapping) and back.
template <class T>
struct ToStored {
  static std::uint64_t to(T v) { return U64Mapping<T>::to_u64(v); }
  static T back(std::uint64_t v) { return U64Mapping<T>::from_u64(v); }
};

}  // namespace conversion

// The nine views.
using I64ToF64Values = ConvertedColumnValues<std::int64_t, double, conversion::I64ToF64>;
using U64ToF64Values = ConvertedColumnValues<std::uint64_t, double, conversion::U64ToF64>;
using U64ToI64Values = ConvertedColumnValues<std::uint64_t, std::int64_t, conversion::U64ToI64>;
using I64ToU64Values = ConvertedColumnValues<std::int64_t, std::uint64_t, conversion::I64ToU64>;
using BoolToStoredValues = ConvertedColumnValues<bool, std::uint64_t, conversion::ToStored<bool>>;
using I64ToStoredValues = ConvertedColumnValues<std::int64_t, std::uint64_t, conversion::ToStored<std::int64_t>>;
using U64ToStoredValues = ConvertedColumnValues<std::uint64_t, std::uint64_t, conversion::ToStored<std::uint64_t>>;
using F64ToStoredValues = ConvertedColumnValues<double, std::uint64_t, conversion::ToStored<double>>;
using DateTimeToStoredValues =
    ConvertedColumnValues<common::DateTime, std::uint64_t, conversion::ToStored<common::DateTime>>;

}  // namespace sarnix::columnar
