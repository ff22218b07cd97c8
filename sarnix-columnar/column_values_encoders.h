#pragma once
// Writing a block of column values: one pass gathers the statistics and a
// size estimate per candidate codec, a second pass writes the codec byte of
// the smallest and that codec's body.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-columnar/column_values_format.h"
#include "sarnix-columnar/fast_divide.h"
#include "sarnix-columnar/value_chunks.h"
#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {

// An ordered sequence of u64 values that can be walked from the start any
// number of times, each walk giving the same values.
class ValueSource {
 public:
  using Visitor = std::function<void(std::span<const std::uint64_t>)>;
  virtual ~ValueSource() = default;
  // Calls `visit` with consecutive chunks that together hold every value, in
  // position order.
  virtual void walk(const Visitor& visit) const = 0;
};

// The values of a borrowed list of u64.
class SpanValueSource final : public ValueSource {
 public:
  explicit SpanValueSource(std::span<const std::uint64_t> values) : values_(values) {}
  void walk(const Visitor& visit) const override {
    if (!values_.empty()) visit(values_);
  }

 private:
  std::span<const std::uint64_t> values_;
};

// The values of a borrowed list of u32, widened to u64.
class U32SpanValueSource final : public ValueSource {
 public:
  explicit U32SpanValueSource(std::span<const std::uint32_t> values) : values_(values) {}
  void walk(const Visitor& visit) const override;

 private:
  std::span<const std::uint32_t> values_;
};

// Values produced afresh on every walk: `make()` returns an object whose
// next() gives std::optional<u64> (nothing at the end).
template <class Make>
class GeneratedValueSource final : public ValueSource {
 public:
  explicit GeneratedValueSource(Make make) : make_(std::move(make)) {}
  void walk(const Visitor& visit) const override {
    auto it = make_();
    ChunkEmitter<std::uint64_t, Visitor> out(visit);
    while (auto v = it.next()) out.push(static_cast<std::uint64_t>(*v));
  }

 private:
  Make make_;
};

// Minimum, maximum, count and the gcd of the differences from the first value.
class StatsCollector {
 public:
  void collect(std::uint64_t value);
  // The statistics; min and max 0 and gcd 1 without values, gcd 1 when all
  // values are equal.
  ColumnStats finalize() const;

 private:
  std::uint64_t min_ = ~std::uint64_t{0};
  std::uint64_t max_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t first_ = 0;
  std::optional<FastDivider> divisor_;
};

// One codec's size estimate and body writer.
class CodecEstimator {
 public:
  virtual ~CodecEstimator() = default;
  // Sees the next value.
  virtual void collect(std::uint64_t value) = 0;
  // No more values.
  virtual void finalize() = 0;
  // The body's byte size (codec byte excluded), or nothing when the codec
  // cannot encode the values.
  virtual std::optional<std::uint64_t> estimate(const ColumnStats& stats) const = 0;
  // Writes the body (statistics first) from a second walk of the values,
  // which must be those collected. Only after an estimate was given.
  virtual IoResult<void> serialize(const ColumnStats& stats, const ValueSource& values,
                                   common::ByteSink& sink) const = 0;
};

// (value - min) / gcd in one bit stream; always applicable, estimate exact.
class BitpackedEstimator final : public CodecEstimator {
 public:
  void collect(std::uint64_t) override {}
  void finalize() override {}
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, const ValueSource& values,
                           common::ByteSink& sink) const override;
};

// One line fitted on the first 512 values, residuals above it; applicable
// from 512 values on, estimate exact.
class LinearEstimator final : public CodecEstimator {
 public:
  static constexpr std::size_t kFitLen = 512;
  void collect(std::uint64_t value) override;
  void finalize() override;
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, const ValueSource& values,
                           common::ByteSink& sink) const override;

 private:
  void observe(std::uint64_t value, std::uint32_t position);
  bool fitted_ = false;
  std::vector<std::uint64_t> buffer_;
  Line line_;
  std::uint32_t seen_ = 0;
  std::uint64_t min_biased_ = ~std::uint64_t{0};
  std::uint64_t max_biased_ = 0;
};

// A line per block of 512 values; always applicable. The estimate fits raw
// values and credits the bits the division by gcd saves, so it approximates
// the size written.
class BlockwiseLinearEstimator final : public CodecEstimator {
 public:
  static constexpr std::size_t kBlockLen = 512;
  void collect(std::uint64_t value) override;
  void finalize() override;
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, const ValueSource& values,
                           common::ByteSink& sink) const override;

 private:
  void flush_block();
  std::vector<std::uint64_t> buffer_;
  std::uint64_t packed_bytes_ = 0;
  std::uint64_t meta_bytes_ = 0;
};

// A fresh estimator of a codec.
std::unique_ptr<CodecEstimator> make_estimator(CodecType codec);

// Candidates of column values (numbers, bools, dates, term ordinals).
inline constexpr CodecType kValueCodecs[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};
// Candidates of the row start offsets of multi-valued column indexes.
inline constexpr CodecType kStartOffsetCodecs[] = {CodecType::Bitpacked, CodecType::Linear};

// Writes one block of column values: the codec byte of the candidate with the
// smallest estimate (the earlier one on ties) and its body. Fails with the
// sink's error, or InvalidData "No available applicable codec." (nothing
// written) when no candidate applies.
IoResult<void> serialize_u64_based_column_values(const ValueSource& values, std::span<const CodecType> candidates,
                                                 common::ByteSink& sink);
// Same, over a list of values.
IoResult<void> serialize_u64_based_column_values(std::span<const std::uint64_t> values,
                                                 std::span<const CodecType> candidates, common::ByteSink& sink);

}  // namespace sarnix::columnar
