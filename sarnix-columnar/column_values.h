#pragma once
// Random access to a column's values by position, the order-keeping maps that
// store every value type as u64, and the typed readers over the three codecs.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-columnar/column_values_format.h"
#include "sarnix-common/datetime.h"

namespace sarnix::columnar {

// Stops the process: get_vals or get_vals_opt got lists of different lengths.
[[noreturn]] void get_vals_length_mismatch();

template <class T>
class ColumnValues;

// Walks the values of a column in position order; holds the column alive.
template <class T>
class ColumnValuesIter {
 public:
  ColumnValuesIter(std::shared_ptr<const ColumnValues<T>> values, std::uint32_t pos, std::uint32_t end)
      : values_(std::move(values)), pos_(pos), end_(end) {}
  // The next value, or nothing at the end.
  std::optional<T> next() {
    if (pos_ >= end_) return std::nullopt;
    return values_->get_val(pos_++);
  }
  // The exact number of values left.
  std::uint32_t len() const { return end_ - pos_; }
  // Skips up to n values without reading them; returns how many could not be
  // skipped.
  std::uint64_t advance_by(std::uint64_t n) {
    const std::uint64_t step = std::min<std::uint64_t>(n, len());
    pos_ += static_cast<std::uint32_t>(step);
    return n - step;
  }
  // advance_by(n), then next().
  std::optional<T> nth(std::uint64_t n) {
    if (advance_by(n) != 0) return std::nullopt;
    return next();
  }

 private:
  std::shared_ptr<const ColumnValues<T>> values_;
  std::uint32_t pos_;
  std::uint32_t end_;
};

// The values of one column by position 0..num_vals()-1. Immutable and shared:
// every implementation is created through std::make_shared, and any number
// of threads may call it at once. The concrete reader behind it is recovered
// with dynamic_cast (or `as<R>()`).
template <class T>
class ColumnValues : public std::enable_shared_from_this<ColumnValues<T>> {
 public:
  using Value = T;
  virtual ~ColumnValues() = default;

  // The value at `position` (< num_vals(), the caller's invariant).
  virtual T get_val(std::uint32_t position) const = 0;
  // output[k] = get_val(indexes[k]) for every k, in list order. Lists of
  // different lengths stop the process ("assertion failed: indexes.len() ==
  // output.len()").
  virtual void get_vals(std::span<const std::uint32_t> indexes, std::span<T> output) const {
    if (indexes.size() != output.size()) get_vals_length_mismatch();
    for (std::size_t k = 0; k < indexes.size(); ++k) output[k] = get_val(indexes[k]);
  }
  // As get_vals, every entry set (present); same assertion.
  virtual void get_vals_opt(std::span<const std::uint32_t> indexes, std::span<std::optional<T>> output) const {
    if (indexes.size() != output.size()) get_vals_length_mismatch();
    for (std::size_t k = 0; k < indexes.size(); ++k) output[k] = get_val(indexes[k]);
  }
  // output[k] = get_val(start + k), positions computed in 32 bits.
  virtual void get_range(std::uint64_t start, std::span<T> output) const {
    for (std::size_t k = 0; k < output.size(); ++k) {
      output[k] = get_val(static_cast<std::uint32_t>(start + k));
    }
  }
  // Appends to `out`, ascending, every position p in [start, min(end,
  // num_vals())) whose value lies in [low, high] (both included).
  virtual void positions_in_value_range(T low, T high, std::uint32_t start, std::uint32_t end,
                                        std::vector<std::uint32_t>& out) const = 0;
  // The smallest and largest value, and the count; constant time.
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  virtual std::uint32_t num_vals() const = 0;

  // Every value in position order; the iterator shares this object.
  ColumnValuesIter<T> iter() const { return ColumnValuesIter<T>(this->shared_from_this(), 0, num_vals()); }
  // The concrete reader, or null when this is another implementation.
  template <class R>
  const R* as() const {
    return dynamic_cast<const R*>(this);
  }
};

// Order-keeping map of a value type to the stored u64 and back: a < b exactly
// when to_u64(a) < to_u64(b).
template <class T>
struct U64Mapping;

template <>
struct U64Mapping<std::uint64_t> {
  static std::uint64_t to_u64(std::uint64_t v) { return v; }
  static std::uint64_t from_u64(std::uint64_t v) { return v; }
};

template <>
struct U64Mapping<std::uint32_t> {
  static std::uint64_t to_u64(std::uint32_t v) { return v; }
  // The low 32 bits.
  static std::uint32_t from_u64(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
};

template <>
struct U64Mapping<std::int64_t> {
  static constexpr std::uint64_t kHighest = std::uint64_t{1} << 63;
  static std::uint64_t to_u64(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ kHighest; }
  static std::int64_t from_u64(std::uint64_t v) { return static_cast<std::int64_t>(v ^ kHighest); }
};

template <>
struct U64Mapping<common::DateTime> {
  static std::uint64_t to_u64(common::DateTime v) { return U64Mapping<std::int64_t>::to_u64(v.nanos); }
  static common::DateTime from_u64(std::uint64_t v) {
    return common::DateTime::from_timestamp_nanos(U64Mapping<std::int64_t>::from_u64(v));
  }
};

template <>
struct U64Mapping<double> {
  static constexpr std::uint64_t kHighest = std::uint64_t{1} << 63;
  // Sign clear: set it; sign set: invert every bit. -0.0 lands below +0.0.
  static std::uint64_t to_u64(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits & kHighest) == 0 ? bits | kHighest : ~bits;
  }
  static double from_u64(std::uint64_t v) {
    return std::bit_cast<double>((v & kHighest) != 0 ? v & ~kHighest : ~v);
  }
};

template <>
struct U64Mapping<bool> {
  static std::uint64_t to_u64(bool v) { return v ? 1 : 0; }
  // Any value but 0 is true.
  static bool from_u64(std::uint64_t v) { return v != 0; }
};

// A codec reader (BitpackedReader, LinearReader, BlockwiseLinearReader) seen
// through the U64Mapping of T.
template <class T, class Codec>
class MappedReader final : public ColumnValues<T> {
 public:
  using Mapping = U64Mapping<T>;
  explicit MappedReader(Codec codec) : codec_(std::move(codec)) {}

  const Codec& codec() const { return codec_; }

  T get_val(std::uint32_t position) const override { return Mapping::from_u64(codec_.get(position)); }
  void get_vals(std::span<const std::uint32_t> indexes, std::span<T> output) const override {
    if (indexes.size() != output.size()) get_vals_length_mismatch();
    // Random positions miss the cache: ask for the bytes a few reads ahead.
    constexpr std::size_t kAhead = 16;
    const std::size_t n = indexes.size();
    std::size_t k = 0;
    for (; k + kAhead < n; ++k) {
      codec_.prefetch(indexes[k + kAhead]);
      output[k] = Mapping::from_u64(codec_.get(indexes[k]));
    }
    for (; k < n; ++k) output[k] = Mapping::from_u64(codec_.get(indexes[k]));
  }
  void get_vals_opt(std::span<const std::uint32_t> indexes, std::span<std::optional<T>> output) const override {
    if (indexes.size() != output.size()) get_vals_length_mismatch();
    for (std::size_t k = 0; k < indexes.size(); ++k) output[k] = Mapping::from_u64(codec_.get(indexes[k]));
  }
  void get_range(std::uint64_t start, std::span<T> output) const override {
    for (std::size_t k = 0; k < output.size(); ++k) {
      output[k] = Mapping::from_u64(codec_.get(static_cast<std::uint32_t>(start + k)));
    }
  }
  void positions_in_value_range(T low, T high, std::uint32_t start, std::uint32_t end,
                                std::vector<std::uint32_t>& out) const override {
    const std::uint64_t low_u = Mapping::to_u64(low);
    const std::uint64_t high_u = Mapping::to_u64(high);
    codec_.positions_in_value_range(low_u, high_u, start, end, out);
  }
  T min_value() const override { return Mapping::from_u64(codec_.stats().min_value); }
  T max_value() const override { return Mapping::from_u64(codec_.stats().max_value); }
  std::uint32_t num_vals() const override { return codec_.stats().num_rows; }

 private:
  Codec codec_;
};

// Shared column values of type T over whichever codec a block holds.
template <class T>
std::shared_ptr<const ColumnValues<T>> map_codec_reader(CodecReader reader) {
  return std::visit(
      [](auto&& codec) -> std::shared_ptr<const ColumnValues<T>> {
        using Codec = std::decay_t<decltype(codec)>;
        return std::make_shared<MappedReader<T, Codec>>(std::move(codec));
      },
      std::move(reader));
}

// Loads a block of column values (load_codec_reader) and views it as T. T is
// one of u64, u32, i64, DateTime, double, bool. Errors: those of the load.
template <class T>
IoResult<std::shared_ptr<const ColumnValues<T>>> load_column_values(OwnedBytes bytes) {
  auto reader = load_codec_reader(std::move(bytes));
  if (!reader) return std::unexpected(reader.error());
  return map_codec_reader<T>(std::move(*reader));
}

// The u64 form of load_column_values: a shared reader of u64 values.
inline IoResult<std::shared_ptr<const ColumnValues<std::uint64_t>>> load_u64_based_column_values(
    OwnedBytes bytes) {
  return load_column_values<std::uint64_t>(std::move(bytes));
}

}  // namespace sarnix::columnar
