#pragma once
// 128-bit column values (IPv6 addresses read as big-endian numbers) stored as
// small dense codes: large unused stretches ("blanks") are cut out of the
// value space, the remaining used ranges are numbered from code 1, and every
// value's code is bit-packed. The layout is drawn at the top of
// compact_space.cpp.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-bitpacker/bitpacker.h"
#include "sarnix-columnar/column_values.h"
#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {

using u128 = unsigned __int128;

// An IPv6 address, first octet first.
using Ipv6Address = std::array<std::uint8_t, 16>;
// The address as a number, its first octet most significant.
u128 ipv6_to_u128(const Ipv6Address& address);
Ipv6Address u128_to_ipv6(u128 value);

// A used range of the value space, inclusive, with the code of its start.
struct CompactRange {
  u128 start = 0;
  u128 end = 0;
  std::uint32_t compact_start = 0;
  friend bool operator==(const CompactRange&, const CompactRange&) = default;
};

class CompactSpace {
 public:
  // Numbers disjoint ascending inclusive ranges (start, end) from code 1.
  explicit CompactSpace(std::span<const std::pair<u128, u128>> ranges);

  // The code of a value inside a used range; nothing for a value in a blank.
  std::optional<std::uint32_t> value_to_code(u128 value) const;
  // The value of a code: range found by binary search on compact_start;
  // nothing for a code below the first range (code 0) or without ranges.
  std::optional<u128> code_to_value(std::uint32_t code) const;
  const std::vector<CompactRange>& ranges() const { return ranges_; }
  // The code of the last value of the last range (0 without ranges).
  std::uint32_t last_code() const;

 private:
  friend class CompactSpaceReader;
  CompactSpace() = default;
  // Index of the first range ending at or after `value` (ranges_.size() when none).
  std::size_t range_at_or_after(u128 value) const;

  std::vector<CompactRange> ranges_;
};

// The space for `distinct` (ascending, no repeats) and `num_vals` values in
// all (repeats counted): blanks below the minimum and above the maximum are
// always removed; gaps of at least 3 unused values are removed, largest first,
// when the bits they save on every value pay for them. Fails with InvalidData
// when codes would need more than 32 bits (only from 2^30 distinct values on).
IoResult<CompactSpace> build_compact_space(std::span<const u128> distinct, std::uint32_t num_vals);

// A sequence of 128-bit values that can be walked from the start any number
// of times, each walk giving the same values.
class U128ValueSource {
 public:
  using Visitor = std::function<void(std::span<const u128>)>;
  virtual ~U128ValueSource() = default;
  // Calls `visit` with consecutive chunks holding every value in order.
  virtual void walk(const Visitor& visit) const = 0;
};

// The values of a borrowed list.
class SpanU128ValueSource final : public U128ValueSource {
 public:
  explicit SpanU128ValueSource(std::span<const u128> values) : values_(values) {}
  void walk(const Visitor& visit) const override {
    if (!values_.empty()) visit(values_);
  }

 private:
  std::span<const u128> values_;
};

// Writes the 128-bit column values of an IpAddr column: VInt num_vals, the
// codec code 1, the packed codes and the compact-space metadata. Fails with
// the sink's error, or InvalidData when there are more than 2^32 - 1 values
// or the space cannot be built.
IoResult<void> serialize_u128_column_values(const U128ValueSource& values, common::ByteSink& sink);

// An opened compact-space column: packed codes and the space they refer to.
class CompactSpaceReader {
 public:
  // Opens the values bytes after the num_vals VInt and the codec code.
  // Errors: fewer than 4 bytes or a metadata length beyond them (InvalidData);
  // fewer than 8 metadata bytes (UnexpectedEof "failed to fill whole buffer");
  // a VInt running past the metadata ("Reach end of buffer while reading
  // VInt"); a width above 32, ranges that wrap, overlap or need codes beyond
  // 32 bits, a minimum or maximum outside the ranges, or packed codes shorter
  // than num_vals need (InvalidData).
  static IoResult<std::shared_ptr<const CompactSpaceReader>> open(OwnedBytes bytes);

  // The code at `position` (< num_vals, the caller's invariant).
  std::uint32_t code_at(std::uint32_t position) const {
    return static_cast<std::uint32_t>(unpacker_.get(position, codes_.as_span()));
  }
  // The value at `position`; a code below the first range (only in damaged
  // data) reads as the first range's start.
  u128 value_at(std::uint32_t position) const;
  // Appends to `out`, ascending, the positions in [from, min(to, num_vals))
  // whose value lies in [low, high]; bounds in blanks move to the neighbouring
  // ranges, and both in one blank match nothing without reading any code.
  void positions_in_value_range(u128 low, u128 high, std::uint32_t from, std::uint32_t to,
                                std::vector<std::uint32_t>& out) const;
  // Appends the positions whose code lies in [low, high]; code 0 lies below
  // every value.
  void positions_in_code_range(std::uint64_t low, std::uint64_t high, std::uint32_t from, std::uint32_t to,
                               std::vector<std::uint32_t>& out) const;

  const CompactSpace& space() const { return space_; }
  u128 min_value() const { return min_value_; }
  u128 max_value() const { return max_value_; }
  std::uint32_t num_vals() const { return num_vals_; }
  std::uint8_t num_bits() const { return unpacker_.num_bits(); }

 private:
  CompactSpaceReader() = default;

  OwnedBytes codes_;
  bitpacker::BitUnpacker unpacker_{0};
  u128 min_value_ = 0;
  u128 max_value_ = 0;
  std::uint32_t num_vals_ = 0;
  CompactSpace space_;
};

// The IPv6 view of a compact-space column: values as addresses.
class CompactSpaceIpv6Values final : public ColumnValues<Ipv6Address> {
 public:
  explicit CompactSpaceIpv6Values(std::shared_ptr<const CompactSpaceReader> reader) : reader_(std::move(reader)) {}
  const CompactSpaceReader& reader() const { return *reader_; }

  Ipv6Address get_val(std::uint32_t position) const override { return u128_to_ipv6(reader_->value_at(position)); }
  void positions_in_value_range(Ipv6Address low, Ipv6Address high, std::uint32_t start, std::uint32_t end,
                                std::vector<std::uint32_t>& out) const override {
    reader_->positions_in_value_range(ipv6_to_u128(low), ipv6_to_u128(high), start, end, out);
  }
  Ipv6Address min_value() const override { return u128_to_ipv6(reader_->min_value()); }
  Ipv6Address max_value() const override { return u128_to_ipv6(reader_->max_value()); }
  std::uint32_t num_vals() const override { return reader_->num_vals(); }

 private:
  std::shared_ptr<const CompactSpaceReader> reader_;
};

// The compact-code view of a compact-space column: the raw codes as u64.
class CompactSpaceCodeValues final : public ColumnValues<std::uint64_t> {
 public:
  explicit CompactSpaceCodeValues(std::shared_ptr<const CompactSpaceReader> reader) : reader_(std::move(reader)) {}
  const CompactSpaceReader& reader() const { return *reader_; }

  std::uint64_t get_val(std::uint32_t position) const override { return reader_->code_at(position); }
  void positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start, std::uint32_t end,
                                std::vector<std::uint32_t>& out) const override {
    reader_->positions_in_code_range(low, high, start, end, out);
  }
  std::uint64_t min_value() const override { return reader_->space().value_to_code(reader_->min_value()).value_or(0); }
  std::uint64_t max_value() const override { return reader_->space().value_to_code(reader_->max_value()).value_or(0); }
  std::uint32_t num_vals() const override { return reader_->num_vals(); }

 private:
  std::shared_ptr<const CompactSpaceReader> reader_;
};

}  // namespace sarnix::columnar
