// A block of column values, as written here and read by column_values_format:
//
//   block      := codec:u8 body                      (no length of its own)
//   stats      := VInt min, VInt gcd, VInt (max-min)/gcd, VInt num_rows
//   codec 0    := stats packed[(v-min)/gcd; w = compute_num_bits(amplitude)]
//   codec 1    := stats VInt slope, VInt intercept, w:u8, packed[v - line(i); w]
//   codec 2    := stats packed_block_0 .. packed_block_{k-1}
//                 (VInt slope, VInt intercept, w:u8) * k   meta_len:u32 LE
//                 block j: up to 512 entries (v-min)/gcd - line_j(i mod 512),
//                 starting at byte sum_{i<j} 64 * w_i of the packed area
//
//   packed[..]: least significant bit first, 64-bit little-endian words, the
//   last word cut to the bytes that hold written bits. line(x) = intercept +
//   ((slope * x) >> 32) with an arithmetic shift; all arithmetic wraps.

#include "sarnix-columnar/column_values_encoders.h"

#include <cmath>
#include <numeric>

#include "sarnix-bitpacker/bitpacker.h"
#include "sarnix-common/little_endian.h"

namespace sarnix::columnar {

using bitpacker::BitPacker;
using bitpacker::compute_num_bits;

namespace {

// Gathers small writes into a buffer that goes to the sink in large pieces.
class ChunkedWriter {
 public:
  // The buffer is flushed once it reaches 64 KiB. The extra reserved bytes give room for the
  // appends made between two flush checks.
  static constexpr std::size_t kChunk = 1 << 16;
  explicit ChunkedWriter(common::ByteSink& sink) : sink_(sink) { buffer_.reserve(kChunk + 64); }

  // The buffer to append to; call maybe_flush() after appending.
  std::vector<std::uint8_t>& buffer() { return buffer_; }
  // This writes only once at least kChunk bytes are buffered, so the tail must still be sent with
  // flush() after the last value.
  IoResult<void> maybe_flush() {
    if (buffer_.size() < kChunk) return {};
    return flush();
  }
  IoResult<void> flush() {
    if (buffer_.empty()) return {};
    auto written = sink_.write_all(buffer_);
    // The buffer is cleared even when the write fails, and the failure is returned to the caller.
    buffer_.clear();
    return written;
  }

 private:
  common::ByteSink& sink_;
  std::vector<std::uint8_t> buffer_;
};

// Walks the values one by one, stopping the work (not the walk) at the first
// write error, which it then returns.
template <class Fn>
IoResult<void> for_each_value(const ValueSource& values, ChunkedWriter& out, Fn&& fn) {
  // Status starts as success. Because walk cannot be stopped early, every chunk after a failed
  // flush is skipped here instead.
  IoResult<void> status;
  values.walk([&](std::span<const std::uint64_t> chunk) {
    if (!status) return;
    for (std::uint64_t v : chunk) fn(v);
    status = out.maybe_flush();
  });
  return status;
}

// The bias is added to each wrapped residual v - line(i). Small negative residuals then land just
// below 2^63-1 and small positive ones just above it, so min and max stay close together. For
// example, a residual of -3 becomes 2^63-4.
constexpr std::uint64_t kResidualBias = (std::uint64_t{1} << 63) - 1;

}  // namespace

// Widens the u32 values into a stack buffer of u64s, kValueChunkLen at a time, and passes each
// filled prefix to the visitor.
void U32SpanValueSource::walk(const Visitor& visit) const {
  std::uint64_t chunk[kValueChunkLen];
  for (std::size_t i = 0; i < values_.size(); i += kValueChunkLen) {
    const std::size_t n = std::min<std::size_t>(kValueChunkLen, values_.size() - i);
    for (std::size_t k = 0; k < n; ++k) chunk[k] = values_[i + k];
    visit(std::span<const std::uint64_t>(chunk, n));
  }
}

// Keeps the gcd of each value's distance from the first value. For example, values 10, 16 and 22
// give deltas 6 and 12, so the divisor is 6; a further value 13 gives delta 3, and 6 mod 3 is not
// 0, so the divisor becomes gcd(3, 6) = 3.
void StatsCollector::collect(std::uint64_t value) {
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  if (count_++ == 0) {
    first_ = value;
    return;
  }
  const std::uint64_t delta = value > first_ ? value - first_ : first_ - value;
  if (delta == 0) return;
  if (!divisor_) {
    divisor_.emplace(delta);
    return;
  }
  // A divisor of 1 can never shrink, and a delta it already divides leaves it unchanged, so both
  // cases skip the gcd.
  if (divisor_->divisor() == 1 || divisor_->remainder(delta) == 0) return;
  divisor_.emplace(std::gcd(delta, divisor_->divisor()));
}

ColumnStats StatsCollector::finalize() const {
  ColumnStats stats;
  // With no values, or with all values equal, no nonzero delta is ever seen, so gcd defaults to 1.
  stats.gcd = divisor_ ? divisor_->divisor() : 1;
  stats.min_value = count_ == 0 ? 0 : min_;
  stats.max_value = count_ == 0 ? 0 : max_;
  stats.num_rows = static_cast<std::uint32_t>(count_);
  return stats;
}

std::optional<std::uint64_t> BitpackedEstimator::estimate(const ColumnStats& stats) const {
  return stats.num_bytes() + packed_len(stats.num_rows, compute_num_bits(stats.amplitude()));
}

IoResult<void> BitpackedEstimator::serialize(const ColumnStats& stats, const ValueSource& values,
                                             common::ByteSink& sink) const {
  ChunkedWriter out(sink);
  stats.serialize(out.buffer());
  const std::uint8_t num_bits = compute_num_bits(stats.amplitude());
  const FastDivider divider(stats.gcd);
  BitPacker packer;
  auto status = for_each_value(values, out, [&](std::uint64_t v) {
    // Each value is stored as (v - min) / gcd, so the smallest value packs to 0.
    packer.write(divider.divide(v - stats.min_value), num_bits, out.buffer());
  });
  if (!status) return status;
  packer.close(out.buffer());
  return out.flush();
}

void LinearEstimator::observe(std::uint64_t value, std::uint32_t position) {
  const std::uint64_t biased = value - line_.eval(position) + kResidualBias;
  min_biased_ = std::min(min_biased_, biased);
  max_biased_ = std::max(max_biased_, biased);
}

// Buffers the first kFitLen values to train the line, then replays them through observe at
// positions 0 onward. Each later value is observed directly at the next position.
void LinearEstimator::collect(std::uint64_t value) {
  if (fitted_) {
    observe(value, seen_++);
    return;
  }
  buffer_.push_back(value);
  if (buffer_.size() < kFitLen) return;
  line_ = Line::train(buffer_);
  for (std::size_t i = 0; i < buffer_.size(); ++i) observe(buffer_[i], static_cast<std::uint32_t>(i));
  seen_ = static_cast<std::uint32_t>(buffer_.size());
  buffer_ = {};
  fitted_ = true;
}

void LinearEstimator::finalize() {
  // Shifting the intercept by the smallest residual makes every residual v - line(i) fall between
  // 0 and max_biased_ - min_biased_. This is the range serialize packs, with no bias applied.
  if (fitted_) line_.intercept += min_biased_ - kResidualBias;
}

std::optional<std::uint64_t> LinearEstimator::estimate(const ColumnStats& stats) const {
  // With fewer than kFitLen values no line has been trained, so this codec drops out of the
  // selection.
  if (!fitted_) return std::nullopt;
  const std::uint8_t num_bits = compute_num_bits(max_biased_ - min_biased_);
  // The extra 1 is the num_bits byte written after the line.
  return stats.num_bytes() + line_.num_bytes() + 1 + packed_len(stats.num_rows, num_bits);
}

IoResult<void> LinearEstimator::serialize(const ColumnStats& stats, const ValueSource& values,
                                          common::ByteSink& sink) const {
  ChunkedWriter out(sink);
  stats.serialize(out.buffer());
  line_.serialize(out.buffer());
  const std::uint8_t num_bits = compute_num_bits(max_biased_ - min_biased_);
  out.buffer().push_back(num_bits);
  BitPacker packer;
  std::uint32_t position = 0;
  auto status = for_each_value(values, out, [&](std::uint64_t v) {
    // Linear packs raw values against the shifted line and applies neither the min nor the gcd.
    packer.write(v - line_.eval(position++), num_bits, out.buffer());
  });
  if (!status) return status;
  packer.close(out.buffer());
  return out.flush();
}

void BlockwiseLinearEstimator::collect(std::uint64_t value) {
  buffer_.push_back(value);
  if (buffer_.size() == kBlockLen) flush_block();
}

void BlockwiseLinearEstimator::finalize() {
  if (!buffer_.empty()) flush_block();
}

void BlockwiseLinearEstimator::flush_block() {
  const Line line = Line::train(buffer_);
  std::uint64_t max_residual = 0;
  for (std::size_t i = 0; i < buffer_.size(); ++i) {
    // Residuals are unsigned, so the widest one in the block sets the bit width for every entry of
    // that block.
    max_residual = std::max(max_residual, buffer_[i] - line.eval(static_cast<std::uint32_t>(i)));
  }
  packed_bytes_ += packed_len(buffer_.size(), compute_num_bits(max_residual));
  meta_bytes_ += line.num_bytes() + 1;
  buffer_.clear();
}

std::optional<std::uint64_t> BlockwiseLinearEstimator::estimate(const ColumnStats& stats) const {
  // The 4 bytes are the trailing meta_len u32. This estimate fits raw values, while serialize fits
  // (v - min) / gcd.
  std::uint64_t estimate = stats.num_bytes() + meta_bytes_ + packed_bytes_ + 4;
  if (stats.gcd > 1) {
    // Fitting raw values ignores the bits the division by gcd saves.
    const float saved_bits = std::floor(std::log2(static_cast<float>(stats.gcd)));
    const auto credit = static_cast<std::uint64_t>(saved_bits * static_cast<float>(stats.num_rows) * 0.125f);
    estimate = estimate > credit ? estimate - credit : 0;
  }
  return estimate;
}

IoResult<void> BlockwiseLinearEstimator::serialize(const ColumnStats& stats, const ValueSource& values,
                                                   common::ByteSink& sink) const {
  ChunkedWriter out(sink);
  stats.serialize(out.buffer());
  // This rounds up: with 512-entry blocks, 1025 rows need 3 blocks. The count is checked against
  // blocks_written after the walk.
  const std::uint64_t num_blocks = (std::uint64_t{stats.num_rows} + kBlockLen - 1) / kBlockLen;
  const FastDivider divider(stats.gcd);
  std::vector<std::uint8_t> meta;
  std::vector<std::uint64_t> block;
  block.reserve(kBlockLen);
  std::uint64_t blocks_written = 0;
  BitPacker packer;
  auto write_block = [&] {
    const Line line = Line::train(block);
    std::uint8_t num_bits = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      // Residuals replace the block's entries in place, and num_bits grows to fit the widest one.
      block[i] -= line.eval(static_cast<std::uint32_t>(i));
      num_bits = std::max(num_bits, compute_num_bits(block[i]));
    }
    // The packer is not closed between blocks, so blocks lie back to back in one packed area. A
    // full block of 512 entries takes exactly 64 * w bytes.
    for (std::uint64_t r : block) packer.write(r, num_bits, out.buffer());
    // Block metadata is gathered separately because it goes after the whole packed area.
    line.serialize(meta);
    meta.push_back(num_bits);
    ++blocks_written;
    block.clear();
  };
  auto status = for_each_value(values, out, [&](std::uint64_t v) {
    block.push_back(divider.divide(v - stats.min_value));
    if (block.size() == kBlockLen) write_block();
  });
  if (!status) return status;
  if (!block.empty()) write_block();
  if (blocks_written != num_blocks) common::assertion_failed("assertion failed: !buffer.is_empty()");
  packer.close(out.buffer());
  out.buffer().insert(out.buffer().end(), meta.begin(), meta.end());
  // meta_len comes last, so a reader can find the metadata by counting back from the end of the
  // block.
  common::append_uint_le(out.buffer(), meta.size(), 4);
  return out.flush();
}

std::unique_ptr<CodecEstimator> make_estimator(CodecType codec) {
  switch (codec) {
    case CodecType::Bitpacked:
      return std::make_unique<BitpackedEstimator>();
    case CodecType::Linear:
      return std::make_unique<LinearEstimator>();
    case CodecType::BlockwiseLinear:
      return std::make_unique<BlockwiseLinearEstimator>();
  }
  // This is reached only by a CodecType value with no case above, which then gets the bitpacked
  // estimator.
  return std::make_unique<BitpackedEstimator>();
}

// Works in two passes over the same source. The first pass feeds the stats collector and every
// estimator. The codec with the smallest estimate then writes its code byte and walks the values
// again, so the source must yield identical values both times.
IoResult<void> serialize_u64_based_column_values(const ValueSource& values, std::span<const CodecType> candidates,
                                                 common::ByteSink& sink) {
  StatsCollector collector;
  std::vector<std::unique_ptr<CodecEstimator>> estimators;
  for (CodecType codec : candidates) estimators.push_back(make_estimator(codec));
  values.walk([&](std::span<const std::uint64_t> chunk) {
    for (std::uint64_t v : chunk) {
      collector.collect(v);
      for (auto& estimator : estimators) estimator->collect(v);
    }
  });
  for (auto& estimator : estimators) estimator->finalize();
  const ColumnStats stats = collector.finalize();
  std::optional<std::size_t> best;
  std::uint64_t best_size = 0;
  for (std::size_t i = 0; i < estimators.size(); ++i) {
    const auto size = estimators[i]->estimate(stats);
    // A nullopt estimate is skipped. The comparison is strict, so on a tie the earlier candidate
    // in the list wins.
    if (size && (!best || *size < best_size)) {
      best = i;
      best_size = *size;
    }
  }
  // This happens with an empty candidate list, or when every candidate declines, such as Linear
  // alone with fewer than kFitLen values.
  if (!best) return std::unexpected(corrupt_data("No available applicable codec."));
  const std::uint8_t code = static_cast<std::uint8_t>(candidates[*best]);
  // The codec byte goes straight to the sink before the chosen serialize creates its own
  // ChunkedWriter on the same sink.
  if (auto written = sink.write_all(std::span<const std::uint8_t>(&code, 1)); !written) return written;
  return estimators[*best]->serialize(stats, values, sink);
}

IoResult<void> serialize_u64_based_column_values(std::span<const std::uint64_t> values,
                                                 std::span<const CodecType> candidates, common::ByteSink& sink) {
  return serialize_u64_based_column_values(SpanValueSource(values), candidates, sink);
}

}  // namespace sarnix::columnar
