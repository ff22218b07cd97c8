// The 128-bit column values of an IpAddr column:
//
//   VInt num_vals
//   u8 codec code            1, the only one
//   packed codes             num_vals codes of num_bits bits (least significant
//                            bit first, 64-bit LE words, last word cut)
//   8 zero bytes             <- the metadata starts here
//   VIntU128 min value
//   VIntU128 max value
//   VInt num_vals
//   u8 num_bits              significant bits of the max value's code
//   VInt range count
//   per used range:          VIntU128 start - previous end (the first: start),
//                            VIntU128 end - start
//   u32 LE metadata length   bytes from the padding to the end of the ranges
//
// Used ranges are inclusive, ascending, separated by at least one unused
// value; the first range's codes start at 1, each next range's where the
// previous one's end.

#include "sarnix-columnar/compact_space.h"

#include <algorithm>
#include <bit>
#include <queue>
#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"

namespace sarnix::columnar {

using common::VInt;
using common::VIntU128;

namespace {

constexpr u128 kU128Max = ~u128{0};

// Significant bits of a 128-bit number.
unsigned bit_width_u128(u128 x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  if (high != 0) return 128 - static_cast<unsigned>(std::countl_zero(high));
  return static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(x)));
}

struct Blank {
  u128 start;
  u128 end;  // inclusive
  u128 size() const { return end - start + 1; }
};

}  // namespace

u128 ipv6_to_u128(const Ipv6Address& address) {
  u128 value = 0;
  for (std::uint8_t octet : address) value = (value << 8) | octet;
  return value;
}

Ipv6Address u128_to_ipv6(u128 value) {
  Ipv6Address address;
  for (int i = 15; i >= 0; --i) {
    address[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return address;
}

CompactSpace::CompactSpace(std::span<const std::pair<u128, u128>> ranges) {
  std::uint32_t compact_start = 1;
  ranges_.reserve(ranges.size());
  for (const auto& [start, end] : ranges) {
    ranges_.push_back(CompactRange{start, end, compact_start});
    compact_start += static_cast<std::uint32_t>(end - start + 1);
  }
}

std::size_t CompactSpace::range_at_or_after(u128 value) const {
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), value,
                             [](const CompactRange& range, u128 v) { return range.end < v; });
  return static_cast<std::size_t>(it - ranges_.begin());
}

std::optional<std::uint32_t> CompactSpace::value_to_code(u128 value) const {
  const std::size_t i = range_at_or_after(value);
  if (i == ranges_.size() || ranges_[i].start > value) return std::nullopt;
  return ranges_[i].compact_start + static_cast<std::uint32_t>(value - ranges_[i].start);
}

std::optional<u128> CompactSpace::code_to_value(std::uint32_t code) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                             [](std::uint32_t c, const CompactRange& range) { return c < range.compact_start; });
  // `it` is the first range starting above the code: the range holding it is
  // the one before, and there is none for a code below the first range.
  if (it == ranges_.begin()) return std::nullopt;
  --it;
  return it->start + (code - it->compact_start);
}

std::uint32_t CompactSpace::last_code() const {
  if (ranges_.empty()) return 0;
  const CompactRange& last = ranges_.back();
  return last.compact_start + static_cast<std::uint32_t>(last.end - last.start);
}

IoResult<CompactSpace> build_compact_space(std::span<const u128> distinct, std::uint32_t num_vals) {
  std::vector<Blank> removed;
  u128 amplitude = 1;
  if (distinct.empty()) {
    removed.push_back(Blank{1, kU128Max});
  } else {
    const u128 min = distinct.front();
    const u128 max = distinct.back();
    const u128 span = max - min;
    amplitude = span == kU128Max ? kU128Max : span + 1;
    if (min > 0) removed.push_back(Blank{0, min - 1});
    if (max < kU128Max) removed.push_back(Blank{max + 1, kU128Max});
  }

  // Gaps of at least 3 unused values, largest first (ties: later gap first).
  auto smaller = [](const Blank& a, const Blank& b) {
    return a.size() != b.size() ? a.size() < b.size() : a.start < b.start;
  };
  std::priority_queue<Blank, std::vector<Blank>, decltype(smaller)> candidates(smaller);
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    const u128 p = distinct[i - 1];
    const u128 n = distinct[i];
    if (n - p >= 4) candidates.push(Blank{p + 1, n - 1});
  }

  unsigned bits = bit_width_u128(amplitude);
  std::vector<Blank> staged;
  u128 staged_size = 0;
  while (!candidates.empty()) {
    staged.push_back(candidates.top());
    candidates.pop();
    staged_size += staged.back().size();
    const unsigned new_bits = bit_width_u128(amplitude - staged_size);
    if (new_bits == bits) continue;
    // A removed blank costs a range in the metadata; it must pay for itself
    // by the bits it saves on every value, unless codes would not fit 32 bits.
    const bool pays = 36 * std::uint64_t{staged.size()} < std::uint64_t{bits - new_bits} * num_vals;
    if (new_bits < bits && (bits > 32 || pays)) {
      amplitude -= staged_size;
      bits = new_bits;
      removed.insert(removed.end(), staged.begin(), staged.end());
      staged.clear();
      staged_size = 0;
    }
  }
  if (bits > 32) {
    return std::unexpected(corrupt_data("Too many distinct values for a compact space: codes would need " +
                                        std::to_string(bits) + " bits"));
  }

  std::sort(removed.begin(), removed.end(), [](const Blank& a, const Blank& b) { return a.start < b.start; });
  std::vector<std::pair<u128, u128>> used;
  if (removed.empty()) {
    used.emplace_back(0, 0);
  } else {
    if (removed.front().start != 0) used.emplace_back(0, removed.front().start - 1);
    for (std::size_t i = 1; i < removed.size(); ++i) {
      if (removed[i - 1].end >= removed[i].start || removed[i - 1].end + 1 == removed[i].start) {
        common::assertion_failed("overlapping or adjacent ranges detected");
      }
      used.emplace_back(removed[i - 1].end + 1, removed[i].start - 1);
    }
    if (removed.back().end != kU128Max) used.emplace_back(removed.back().end + 1, kU128Max);
  }
  return CompactSpace(used);
}

IoResult<void> serialize_u128_column_values(const U128ValueSource& values, common::ByteSink& sink) {
  std::vector<u128> distinct;
  values.walk([&](std::span<const u128> chunk) { distinct.insert(distinct.end(), chunk.begin(), chunk.end()); });
  if (distinct.size() > 0xFFFF'FFFFull) {
    return std::unexpected(corrupt_data("Too many values for one column: " + std::to_string(distinct.size())));
  }
  const auto num_vals = static_cast<std::uint32_t>(distinct.size());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  auto space = build_compact_space(distinct, num_vals);
  if (!space) return std::unexpected(space.error());
  const u128 min = distinct.empty() ? 0 : distinct.front();
  const u128 max = distinct.empty() ? 0 : distinct.back();
  const auto max_code = space->value_to_code(max);
  if (!max_code || *max_code != space->last_code()) {
    common::assertion_failed("could not convert max value to compact space");
  }
  const auto num_bits = static_cast<std::uint8_t>(32 - std::countl_zero(*max_code));
  distinct = {};

  std::vector<std::uint8_t> out;
  VInt::serialize_into_vec(num_vals, out);
  out.push_back(1);
  bitpacker::BitPacker packer;
  IoResult<void> status;
  values.walk([&](std::span<const u128> chunk) {
    if (!status) return;
    for (u128 v : chunk) {
      const auto code = space->value_to_code(v);
      if (!code) {
        status = std::unexpected(corrupt_data("Could not convert value to compact_space. This is a bug."));
        return;
      }
      packer.write(*code, num_bits, out);
    }
    if (out.size() >= (1 << 16)) {
      status = sink.write_all(out);
      out.clear();
    }
  });
  if (!status) return status;
  packer.close(out);

  std::vector<std::uint8_t> meta(8, 0);
  VIntU128::serialize_into_vec(min, meta);
  VIntU128::serialize_into_vec(max, meta);
  VInt::serialize_into_vec(num_vals, meta);
  meta.push_back(num_bits);
  VInt::serialize_into_vec(space->ranges().size(), meta);
  u128 previous_end = 0;
  for (const CompactRange& range : space->ranges()) {
    VIntU128::serialize_into_vec(range.start - previous_end, meta);
    VIntU128::serialize_into_vec(range.end - range.start, meta);
    previous_end = range.end;
  }
  common::append_uint_le(meta, meta.size(), 4);
  out.insert(out.end(), meta.begin(), meta.end());
  return sink.write_all(out);
}

IoResult<std::shared_ptr<const CompactSpaceReader>> CompactSpaceReader::open(OwnedBytes bytes) {
  if (bytes.len() < 4) return std::unexpected(corrupt_data("Compact space values shorter than their metadata length"));
  const std::uint64_t meta_len = common::load_u32_le(bytes.data() + bytes.len() - 4);
  if (meta_len > bytes.len() - 4) {
    return std::unexpected(corrupt_data("Compact space metadata length " + std::to_string(meta_len) +
                                        " exceeds the " + std::to_string(bytes.len() - 4) + " bytes left"));
  }
  if (meta_len < 8) {
    return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  }
  const std::uint64_t codes_len = bytes.len() - 4 - meta_len;
  std::span<const std::uint8_t> meta = bytes.as_span().subspan(codes_len + 8, meta_len - 8);

  std::shared_ptr<CompactSpaceReader> reader(new CompactSpaceReader());
  auto min = VIntU128::deserialize(meta);
  if (!min) return std::unexpected(min.error());
  auto max = VIntU128::deserialize(meta);
  if (!max) return std::unexpected(max.error());
  auto num_vals = VInt::deserialize(meta);
  if (!num_vals) return std::unexpected(num_vals.error());
  if (*num_vals > 0xFFFF'FFFFull) return std::unexpected(corrupt_data("Compact space value count exceeds 32 bits"));
  if (meta.empty()) return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  const std::uint8_t num_bits = meta[0];
  meta = meta.subspan(1);
  if (num_bits > 32) {
    return std::unexpected(corrupt_data("Invalid bit width " + std::to_string(num_bits) + " of compact codes"));
  }
  auto num_ranges = VInt::deserialize(meta);
  if (!num_ranges) return std::unexpected(num_ranges.error());
  // Every range takes at least two bytes: refuse a count the metadata cannot
  // hold before reserving room for it.
  if (*num_ranges > meta.size() / 2) return std::unexpected(corrupt_data("Compact space metadata too short for its ranges"));
  std::vector<std::pair<u128, u128>> ranges;
  ranges.reserve(*num_ranges);
  u128 previous_end = 0;
  std::uint64_t codes = 1;  // the next range's first code
  for (std::uint64_t i = 0; i < *num_ranges; ++i) {
    auto delta = VIntU128::deserialize(meta);
    if (!delta) return std::unexpected(delta.error());
    auto length = VIntU128::deserialize(meta);
    if (!length) return std::unexpected(length.error());
    const u128 start = previous_end + *delta;
    const u128 end = start + *length;
    if (start < previous_end || end < start || (i > 0 && *delta < 2)) {
      return std::unexpected(corrupt_data("Compact space ranges overlap or wrap"));
    }
    if (*length >= (u128{1} << 32) || (codes += static_cast<std::uint64_t>(*length) + 1) > (std::uint64_t{1} << 32)) {
      return std::unexpected(corrupt_data("Compact space ranges need codes beyond 32 bits"));
    }
    ranges.emplace_back(start, end);
    previous_end = end;
  }
  reader->space_ = CompactSpace(ranges);
  if (*num_vals > 0 && (!reader->space_.value_to_code(*min) || !reader->space_.value_to_code(*max))) {
    return std::unexpected(corrupt_data("Compact space minimum or maximum lies outside its ranges"));
  }
  const std::uint64_t need = (*num_vals * num_bits + 7) / 8;
  if (need > codes_len) {
    return std::unexpected(corrupt_data("Compact space codes need " + std::to_string(need) + " bytes but hold " +
                                        std::to_string(codes_len)));
  }
  reader->codes_ = bytes.slice(0, codes_len);
  reader->unpacker_ = bitpacker::BitUnpacker(num_bits);
  reader->min_value_ = *min;
  reader->max_value_ = *max;
  reader->num_vals_ = static_cast<std::uint32_t>(*num_vals);
  return std::shared_ptr<const CompactSpaceReader>(std::move(reader));
}

u128 CompactSpaceReader::value_at(std::uint32_t position) const {
  if (auto value = space_.code_to_value(code_at(position))) return *value;
  return space_.ranges().empty() ? 0 : space_.ranges().front().start;
}

void CompactSpaceReader::positions_in_value_range(u128 low, u128 high, std::uint32_t from, std::uint32_t to,
                                                  std::vector<std::uint32_t>& out) const {
  const auto& ranges = space_.ranges();
  if (low > high || ranges.empty()) return;
  // Lower code: in its range, or the first code of the next range.
  const std::size_t lo_range = space_.range_at_or_after(low);
  if (lo_range == ranges.size()) return;
  const CompactRange& lr = ranges[lo_range];
  const std::uint32_t lower = lr.start <= low ? lr.compact_start + static_cast<std::uint32_t>(low - lr.start)
                                              : lr.compact_start;
  // Upper code: in its range, or the last code of the range before the blank.
  const std::size_t hi_range = space_.range_at_or_after(high);
  std::uint32_t upper;
  if (hi_range < ranges.size() && ranges[hi_range].start <= high) {
    upper = ranges[hi_range].compact_start + static_cast<std::uint32_t>(high - ranges[hi_range].start);
  } else {
    if (hi_range == 0) return;  // below the first range: nothing before it
    const CompactRange& before = ranges[hi_range - 1];
    upper = before.compact_start + static_cast<std::uint32_t>(before.end - before.start);
  }
  if (lower > upper) return;  // both bounds in one blank
  positions_in_code_range(lower, upper, from, to, out);
}

void CompactSpaceReader::positions_in_code_range(std::uint64_t low, std::uint64_t high, std::uint32_t from,
                                                 std::uint32_t to, std::vector<std::uint32_t>& out) const {
  // Codes are dense: a code bound turned into a value and back is the bound
  // itself, clamped to the codes in use (code 0 lies below every value).
  low = std::max<std::uint64_t>(low, 1);
  high = std::min<std::uint64_t>(high, space_.last_code());
  if (low > high) return;
  to = std::min(to, num_vals_);
  if (out.empty()) {
    unpacker_.positions_in_value_range(low, high, from, to, codes_.as_span(), out);
    return;
  }
  std::vector<std::uint32_t> found;
  unpacker_.positions_in_value_range(low, high, from, to, codes_.as_span(), found);
  out.insert(out.end(), found.begin(), found.end());
}

}  // namespace sarnix::columnar
