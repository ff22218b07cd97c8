#pragma once
// A block of column values: a codec byte, the column statistics and a codec
// body (bit-packed, linear or blockwise linear) holding u64 values addressed by
// position. The layout is drawn at the top of column_values_encoders.cpp,
// which writes it; the readers here load it and compute any value in constant
// time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sarnix-bitpacker/bitpacker.h"
#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix::columnar {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;
using common::OwnedBytes;

// An InvalidData I/O error with `message`: how corrupt stored data is reported.
IoError corrupt_data(std::string message);

// Statistics of one block of values.
struct ColumnStats {
  std::uint64_t min_value = 0;  // 0 without values
  std::uint64_t max_value = 0;  // 0 without values
  std::uint64_t gcd = 1;        // of the differences; never 0
  std::uint32_t num_rows = 0;

  // (max_value - min_value) / gcd.
  std::uint64_t amplitude() const { return (max_value - min_value) / gcd; }
  // Byte size of the stored form (the four VInt lengths).
  std::uint64_t num_bytes() const;
  // Appends the stored form: VInts min_value, gcd, amplitude, num_rows.
  void serialize(std::vector<std::uint8_t>& out) const;
  // Reads the stored form from the front of `reader` and advances it.
  // max_value = min + gcd * amplitude (wrapping); num_rows keeps the low 32
  // bits. Errors: a VInt running out ("Reach end of buffer while reading
  // VInt"), a gcd of 0 ("GCD of 0 is forbidden"), both InvalidData.
  static IoResult<ColumnStats> deserialize(std::span<const std::uint8_t>& reader);

  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

// The first byte of every block of column values.
enum class CodecType : std::uint8_t { Bitpacked = 0, Linear = 1, BlockwiseLinear = 2 };

// The codec of a stored codec byte; nothing for 3 and above.
std::optional<CodecType> codec_type_from_code(std::uint8_t code);

// A line with a signed 32.32 fixed-point slope, as the linear codecs model
// their values.
struct Line {
  std::uint64_t slope = 0;  // slope * 2^32, two's complement
  std::uint64_t intercept = 0;

  // intercept + ((slope * x) >> 32), the shift arithmetic, all wrapping.
  std::uint64_t eval(std::uint32_t x) const {
    const auto product = static_cast<std::int64_t>(slope * std::uint64_t{x});
    return intercept + static_cast<std::uint64_t>(product >> 32);
  }
  // The line of values a(0)..a(n-1) (n >= 1, at most 512 in practice): the
  // slope through the first and last value (0 when they differ by 2^32 or
  // more), the intercept the lowest detrended value relative to a(0), the
  // earliest on ties. One value gives the line 0, 0.
  static Line train(std::span<const std::uint64_t> values);

  // Byte size of the stored form (VInt slope, VInt intercept).
  std::uint64_t num_bytes() const;
  // Appends VInt slope, VInt intercept.
  void serialize(std::vector<std::uint8_t>& out) const;
  // Reads VInt slope, VInt intercept and advances `reader`; VInt errors.
  static IoResult<Line> deserialize(std::span<const std::uint8_t>& reader);

  friend bool operator==(const Line&, const Line&) = default;
};

// Bytes that n entries of `num_bits` bits take in a packed stream, without
// overflow.
inline std::uint64_t packed_len(std::uint64_t n, std::uint8_t num_bits) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * num_bits + 7) / 8);
}

// Values stored as (value - min_value) / gcd in one bit stream whose width is
// computed from the amplitude.
class BitpackedReader {
 public:
  // Opens a codec body (the bytes after the codec byte). Beyond the stats
  // errors, a stream shorter than num_rows entries need is InvalidData.
  static IoResult<BitpackedReader> open(OwnedBytes body);

  // The value at `position`; position < num_rows is the caller's invariant.
  std::uint64_t get(std::uint32_t position) const {
    return stats_.min_value + stats_.gcd * unpacker_.get(position, data_.as_span());
  }
  // Appends to `out` the positions in [start, min(end, num_rows)) whose value
  // lies in [low, high], ascending, filtering packed entries in batches.
  void positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                std::uint32_t end, std::vector<std::uint32_t>& out) const;
  // Hints the cache that `position` will be read soon; reads nothing.
  void prefetch(std::uint32_t position) const {
    __builtin_prefetch(data_.data() + ((std::uint64_t{position} * unpacker_.num_bits()) >> 3));
  }
  const ColumnStats& stats() const { return stats_; }
  std::uint8_t num_bits() const { return unpacker_.num_bits(); }

 private:
  BitpackedReader(OwnedBytes data, ColumnStats stats, bitpacker::BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), unpacker_(unpacker) {}
  OwnedBytes data_;
  ColumnStats stats_;
  bitpacker::BitUnpacker unpacker_;
};

// Values stored as residuals above one line: value = line.eval(i) + r(i);
// min_value and gcd take no part in the value.
class LinearReader {
 public:
  // Opens a codec body. Beyond the stats and line errors: a missing width
  // byte is UnexpectedEof "failed to fill whole buffer"; a width no writer
  // produces, or a stream shorter than num_rows entries need, is InvalidData.
  static IoResult<LinearReader> open(OwnedBytes body);

  // The value at `position`; position < num_rows is the caller's invariant.
  std::uint64_t get(std::uint32_t position) const {
    return line_.eval(position) + unpacker_.get(position, data_.as_span());
  }
  // Hints the cache that `position` will be read soon; reads nothing.
  void prefetch(std::uint32_t position) const {
    __builtin_prefetch(data_.data() + ((std::uint64_t{position} * unpacker_.num_bits()) >> 3));
  }
  // Appends to `out` the positions in [start, min(end, num_rows)) whose value
  // lies in [low, high], ascending.
  void positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                std::uint32_t end, std::vector<std::uint32_t>& out) const;
  const ColumnStats& stats() const { return stats_; }
  const Line& line() const { return line_; }
  std::uint8_t num_bits() const { return unpacker_.num_bits(); }

 private:
  LinearReader(OwnedBytes data, ColumnStats stats, Line line, bitpacker::BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), line_(line), unpacker_(unpacker) {}
  OwnedBytes data_;
  ColumnStats stats_;
  Line line_;
  bitpacker::BitUnpacker unpacker_;
};

// Blocks of 512 values, each with its own line and width:
// value = min_value + gcd * (line_k.eval(i mod 512) + r(i)).
class BlockwiseLinearReader {
 public:
  static constexpr std::uint32_t kBlockLen = 512;

  struct Block {
    Line line;
    bitpacker::BitUnpacker unpacker{0};
    std::uint64_t data_start_offset = 0;  // within the residual area
  };

  // Opens a codec body. Beyond the stats and VInt errors, InvalidData when
  // the metadata length does not fit, a width byte is not one a writer
  // produces, or the blocks' residuals need more bytes than the area holds.
  static IoResult<BlockwiseLinearReader> open(OwnedBytes body);

  // The value at `position`. A position beyond the blocks is a caller error
  // and stops the process (it never reads outside the data).
  std::uint64_t get(std::uint32_t position) const {
    const std::uint32_t k = position >> 9;
    if (k >= num_blocks_) position_out_of_range();
    const Block& block = blocks_[k];
    const std::uint32_t in_block = position & (kBlockLen - 1);
    const std::span<const std::uint8_t> data = area_.as_span().subspan(block.data_start_offset);
    return stats_.min_value + stats_.gcd * (block.line.eval(in_block) + block.unpacker.get(in_block, data));
  }
  // Hints the cache that `position` will be read soon; reads nothing.
  void prefetch(std::uint32_t position) const {
    const std::uint32_t k = position >> 9;
    if (k < num_blocks_) __builtin_prefetch(&blocks_[k]);
  }
  // Appends to `out` the positions in [start, min(end, num_rows)) whose value
  // lies in [low, high], ascending.
  void positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                std::uint32_t end, std::vector<std::uint32_t>& out) const;
  const ColumnStats& stats() const { return stats_; }
  // The shared block table, one record per block.
  const std::vector<Block>& blocks() const { return *table_; }

 private:
  BlockwiseLinearReader(OwnedBytes area, ColumnStats stats, std::shared_ptr<const std::vector<Block>> table)
      : area_(std::move(area)), stats_(stats), table_(std::move(table)),
        blocks_(table_->data()), num_blocks_(static_cast<std::uint32_t>(table_->size())) {}
  [[noreturn]] static void position_out_of_range();

  OwnedBytes area_;
  ColumnStats stats_;
  std::shared_ptr<const std::vector<Block>> table_;
  const Block* blocks_;
  std::uint32_t num_blocks_;
};

// Whichever codec reader a block of column values holds.
using CodecReader = std::variant<BitpackedReader, LinearReader, BlockwiseLinearReader>;

// Loads a whole block (codec byte first). An empty block or a codec byte of 3
// or more is InvalidData "Failed to read codec type"; otherwise the errors of
// the codec's open. Copies no value data; a failed load keeps nothing.
IoResult<CodecReader> load_codec_reader(OwnedBytes bytes);

}  // namespace sarnix::columnar
