/*
 * Loads and queries stored blocks of column values. load_codec_reader reads the codec byte and
 * passes the rest to one of three open functions. Each open reads ColumnStats, then its codec
 * metadata, checks that the packed bytes are long enough, and keeps a slice of the input as data.
 * The readers then answer point lookups and position filters, and both linear readers share
 * filter_positions.
 */
#include "sarnix-columnar/column_values_format.h"

#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"

namespace sarnix::columnar {

using common::VInt;

IoError corrupt_data(std::string message) {
  return IoError::with_message(IoErrorKind::InvalidData, std::move(message));
}

namespace {

// Measures a VInt by writing it into a scratch buffer of the maximum length and returning how many
// bytes were written; nothing is appended anywhere.
std::uint64_t vint_len(std::uint64_t v) {
  std::array<std::uint8_t, VInt::kMaxLen> buf;
  return VInt::serialize_into(v, buf);
}

// BitUnpacker::checked refuses widths no writer produces, and the refused width is named in the
// InvalidData message.
IoResult<bitpacker::BitUnpacker> stored_width(std::uint8_t num_bits) {
  if (auto unpacker = bitpacker::BitUnpacker::checked(num_bits)) return *unpacker;
  return std::unexpected(corrupt_data("Invalid bit width " + std::to_string(num_bits) + " in column values"));
}

IoError too_short(std::uint64_t need, std::uint64_t have) {
  return corrupt_data("Column values need " + std::to_string(need) + " data bytes but hold " + std::to_string(have));
}

// Appends the positions p in [start, end) with low <= value(p) <= high,
// deciding a chunk at a time without branches on the comparison.
template <class ValueAt>
void filter_positions(std::uint64_t low, std::uint64_t high, std::uint32_t start, std::uint32_t end,
                      std::vector<std::uint32_t>& out, ValueAt value_at) {
  // The chunk length bounds the stack buffer `found`. Example: start 0, end 2500 gives chunks
  // [0,1024), [1024,2048) and [2048,2500).
  constexpr std::uint32_t kChunk = 1024;
  std::uint32_t found[kChunk];
  for (std::uint32_t from = start; from < end;) {
    const std::uint32_t to = end - from > kChunk ? from + kChunk : end;
    std::uint32_t k = 0;
    for (std::uint32_t p = from; p < to; ++p) {
      const std::uint64_t v = value_at(p);
      // Every position is written to the next free slot, but k advances only on a match. A miss is
      // overwritten by the following position, so the first k slots hold exactly the matches,
      // ascending.
      found[k] = p;
      k += (low <= v) & (v <= high);
    }
    out.insert(out.end(), found, found + k);
    from = to;
  }
}

}  // namespace

// Amplitude is recomputed from max, min and gcd, so this size equals what serialize appends, four
// VInts in the same order.
std::uint64_t ColumnStats::num_bytes() const {
  return vint_len(min_value) + vint_len(gcd) + vint_len(amplitude()) + vint_len(num_rows);
}

void ColumnStats::serialize(std::vector<std::uint8_t>& out) const {
  VInt::serialize_into_vec(min_value, out);
  VInt::serialize_into_vec(gcd, out);
  VInt::serialize_into_vec(amplitude(), out);
  VInt::serialize_into_vec(num_rows, out);
}

IoResult<ColumnStats> ColumnStats::deserialize(std::span<const std::uint8_t>& reader) {
  ColumnStats stats;
  auto min_value = VInt::deserialize(reader);
  if (!min_value) return std::unexpected(min_value.error());
  auto gcd = VInt::deserialize(reader);
  if (!gcd) return std::unexpected(gcd.error());
  // Checked before anything divides by it: amplitude() and the bitpacked range filter both divide
  // by gcd.
  if (*gcd == 0) return std::unexpected(corrupt_data("GCD of 0 is forbidden"));
  auto amplitude = VInt::deserialize(reader);
  if (!amplitude) return std::unexpected(amplitude.error());
  auto num_rows = VInt::deserialize(reader);
  if (!num_rows) return std::unexpected(num_rows.error());
  stats.min_value = *min_value;
  stats.gcd = *gcd;
  stats.max_value = *min_value + *gcd * *amplitude;
  stats.num_rows = static_cast<std::uint32_t>(*num_rows);
  return stats;
}

std::optional<CodecType> codec_type_from_code(std::uint8_t code) {
  if (code > 2) return std::nullopt;
  return static_cast<CodecType>(code);
}

Line Line::train(std::span<const std::uint64_t> values) {
  const std::size_t n = values.size();
  // An empty span also takes this path and gets the zero line, without touching front() or back().
  if (n <= 1) return Line{};
  const std::uint64_t first = values.front();
  const std::uint64_t last = values.back();
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
  Line line;
  const std::uint64_t d = last - first;
  // A difference with the top bit set is read as last below first. The magnitude first - last is
  // scaled to 32.32, and its bitwise complement is stored as the negative slope. Example: first 0,
  // last 10, n 11 gives slope (10 << 32) / 10 = 2^32, which is 1.0 per position.
  if (static_cast<std::int64_t>(d) < 0) {
    const std::uint64_t q = first - last;
    line.slope = q >= kLimit ? 0 : ~((q << 32) / (n - 1));
  } else {
    // A difference of 2^32 or more would lose bits in the shift by 32, so the slope falls back to
    // 0.
    line.slope = d >= kLimit ? 0 : (d << 32) / (n - 1);
  }
  // The intercept is the lowest detrended value, judged relative to the first
  // so that values somewhat below it still count as lower.
  constexpr std::uint64_t kBias = kLimit - 1;
  line.intercept = first;
  // Position 0 detrends to first itself, whose key is exactly kBias. The loop therefore starts at
  // 1, and only a strictly lower key replaces it, which keeps the earliest on ties. Example:
  // values {10, 9, 12} give slope 2^32. Position 1 detrends to 8 with key kBias - 2 and becomes
  // the intercept; position 2 detrends to 10 and does not.
  std::uint64_t best_key = kBias;
  for (std::size_t i = 1; i < n; ++i) {
    const auto product = static_cast<std::int64_t>(line.slope * i);
    const std::uint64_t y = values[i] - static_cast<std::uint64_t>(product >> 32);
    const std::uint64_t key = y - first + kBias;
    if (key < best_key) {
      best_key = key;
      line.intercept = y;
    }
  }
  return line;
}

std::uint64_t Line::num_bytes() const { return vint_len(slope) + vint_len(intercept); }

void Line::serialize(std::vector<std::uint8_t>& out) const {
  VInt::serialize_into_vec(slope, out);
  VInt::serialize_into_vec(intercept, out);
}

IoResult<Line> Line::deserialize(std::span<const std::uint8_t>& reader) {
  auto slope = VInt::deserialize(reader);
  if (!slope) return std::unexpected(slope.error());
  auto intercept = VInt::deserialize(reader);
  if (!intercept) return std::unexpected(intercept.error());
  return Line{*slope, *intercept};
}

// This codec stores no width: it is recomputed from the amplitude, so the stats alone fix the
// stream length.
IoResult<BitpackedReader> BitpackedReader::open(OwnedBytes body) {
  std::span<const std::uint8_t> reader = body.as_span();
  auto stats = ColumnStats::deserialize(reader);
  if (!stats) return std::unexpected(stats.error());
  const std::uint8_t num_bits = bitpacker::compute_num_bits(stats->amplitude());
  const std::uint64_t need = packed_len(stats->num_rows, num_bits);
  if (reader.size() < need) return std::unexpected(too_short(need, reader.size()));
  // The data starts after the bytes the stats consumed, which is body.len() minus what remains in
  // reader.
  OwnedBytes data = body.slice_from(body.len() - reader.size());
  return BitpackedReader(std::move(data), *stats, bitpacker::BitUnpacker(num_bits));
}

void BitpackedReader::positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                               std::uint32_t end, std::vector<std::uint32_t>& out) const {
  // An empty or disjoint range returns before any division, which also guarantees high >=
  // min_value below.
  if (high < low || high < stats_.min_value || stats_.max_value < low) return;
  const std::uint64_t from_min = std::max(low, stats_.min_value) - stats_.min_value;
  // The value bounds become packed-entry bounds: low rounds up and high rounds down to the gcd
  // grid. Example: min 100, gcd 10, low 105 and high 130 give packed 1..3, which are the values
  // 110, 120 and 130.
  const std::uint64_t packed_low = from_min / stats_.gcd + (from_min % stats_.gcd != 0 ? 1 : 0);
  const std::uint64_t packed_high = (high - stats_.min_value) / stats_.gcd;
  end = std::min(end, stats_.num_rows);
  // Filtered in chunks aligned on multiples of the chunk length: the decoded
  // chunk stays in the first-level cache and only matches reach `out`.
  constexpr std::uint32_t kChunk = 4096;
  std::vector<std::uint32_t> found;
  found.reserve(kChunk);
  for (std::uint32_t from = start; from < end;) {
    const std::uint32_t to = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(end, (std::uint64_t{from} / kChunk + 1) * kChunk));
    unpacker_.positions_in_value_range(packed_low, packed_high, from, to, data_.as_span(), found);
    out.insert(out.end(), found.begin(), found.end());
    from = to;
  }
}

IoResult<LinearReader> LinearReader::open(OwnedBytes body) {
  std::span<const std::uint8_t> reader = body.as_span();
  auto stats = ColumnStats::deserialize(reader);
  if (!stats) return std::unexpected(stats.error());
  auto line = Line::deserialize(reader);
  if (!line) return std::unexpected(line.error());
  // The width byte follows the line; when it is missing, the error carries the same UnexpectedEof
  // message as a short read.
  if (reader.empty()) {
    return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  }
  auto unpacker = stored_width(reader[0]);
  if (!unpacker) return std::unexpected(unpacker.error());
  reader = reader.subspan(1);
  const std::uint64_t need = packed_len(stats->num_rows, unpacker->num_bits());
  if (reader.size() < need) return std::unexpected(too_short(need, reader.size()));
  OwnedBytes data = body.slice_from(body.len() - reader.size());
  return LinearReader(std::move(data), *stats, *line, *unpacker);
}

void LinearReader::positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                            std::uint32_t end, std::vector<std::uint32_t>& out) const {
  // Nothing is pruned by the stats here: every position in range is decoded with get and compared.
  if (high < low) return;
  filter_positions(low, high, start, std::min(end, stats_.num_rows), out,
                   [this](std::uint32_t p) { return get(p); });
}

void BlockwiseLinearReader::positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                                     std::uint32_t end, std::vector<std::uint32_t>& out) const {
  if (high < low) return;
  end = std::min(end, stats_.num_rows);
  // Block by block, so the block's line and data are looked up once.
  for (std::uint32_t from = start; from < end;) {
    // A shift by 9 divides by the block length 512, and block_start rounds from down to its block.
    // Because end is clamped to num_rows, the block always exists. Example: start 700, end 1200
    // filters [700,1024) in block 1, then [1024,1200) in block 2.
    const Block& block = blocks_[from >> 9];
    const std::uint32_t block_start = from & ~(kBlockLen - 1);
    const std::uint32_t to = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::uint64_t{block_start} + kBlockLen));
    const std::span<const std::uint8_t> data = area_.as_span().subspan(block.data_start_offset);
    const ColumnStats& stats = stats_;
    filter_positions(low, high, from, to, out, [&](std::uint32_t p) {
      const std::uint32_t i = p - block_start;
      return stats.min_value + stats.gcd * (block.line.eval(i) + block.unpacker.get(i, data));
    });
    from = to;
  }
}

void BlockwiseLinearReader::position_out_of_range() {
  common::assertion_failed("position beyond the values of a blockwise-linear column");
}

// After the stats, the body holds the residual area, then the block metadata, and last a
// little-endian u32 metadata length read from the final four bytes.
IoResult<BlockwiseLinearReader> BlockwiseLinearReader::open(OwnedBytes body) {
  std::span<const std::uint8_t> reader = body.as_span();
  auto stats = ColumnStats::deserialize(reader);
  if (!stats) return std::unexpected(stats.error());
  if (reader.size() < 4) {
    return std::unexpected(corrupt_data("Blockwise-linear column values lack their metadata length"));
  }
  const std::uint64_t meta_len = common::load_u32_le(reader.data() + reader.size() - 4);
  if (meta_len > reader.size() - 4) {
    return std::unexpected(corrupt_data("Blockwise-linear metadata length " + std::to_string(meta_len) +
                                        " exceeds the " + std::to_string(reader.size() - 4) + " bytes left"));
  }
  const std::uint64_t area_len = reader.size() - 4 - meta_len;
  std::span<const std::uint8_t> meta = reader.subspan(area_len, meta_len);
  // Counted in 64 bits: a row count near 2^32 must not wrap to no blocks.
  const std::uint64_t num_blocks = (std::uint64_t{stats->num_rows} + kBlockLen - 1) / kBlockLen;
  // Every record takes at least 3 bytes: a count the metadata cannot hold is
  // refused before anything is allocated for it.
  if (num_blocks > meta.size() / 3) {
    return std::unexpected(corrupt_data("Blockwise-linear metadata too short for " + std::to_string(num_blocks) +
                                        " blocks"));
  }
  // The table is held by shared_ptr, so copies of the reader share one block list.
  auto table = std::make_shared<std::vector<Block>>();
  table->reserve(num_blocks);
  std::uint64_t offset = 0;
  for (std::uint64_t k = 0; k < num_blocks; ++k) {
    auto line = Line::deserialize(meta);
    if (!line) return std::unexpected(line.error());
    if (meta.empty()) {
      return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
    auto unpacker = stored_width(meta[0]);
    if (!unpacker) return std::unexpected(unpacker.error());
    meta = meta.subspan(1);
    // Every block holds 512 entries except the last, which holds the remainder. Example: 1300 rows
    // give three blocks, the last with 1300 - 1024 = 276.
    const std::uint64_t entries =
        k + 1 < num_blocks ? kBlockLen : stats->num_rows - k * std::uint64_t{kBlockLen};
    const std::uint64_t need = offset + packed_len(entries, unpacker->num_bits());
    if (need > area_len) return std::unexpected(too_short(need, area_len));
    table->push_back(Block{*line, *unpacker, offset});
    // 64 * num_bits bytes is a full block of 512 entries at num_bits bits each, so each block
    // starts where a full predecessor ends.
    offset += 64 * std::uint64_t{unpacker->num_bits()};
  }
  OwnedBytes area = body.slice(body.len() - reader.size(), body.len() - reader.size() + area_len);
  return BlockwiseLinearReader(std::move(area), *stats, std::move(table));
}

IoResult<CodecReader> load_codec_reader(OwnedBytes bytes) {
  // An empty block has no codec byte and is reported like an unknown code.
  const std::optional<CodecType> codec =
      bytes.is_empty() ? std::nullopt : codec_type_from_code(bytes[0]);
  if (!codec) return std::unexpected(corrupt_data("Failed to read codec type"));
  OwnedBytes body = bytes.slice_from(1);
  switch (*codec) {
    case CodecType::Bitpacked: {
      auto reader = BitpackedReader::open(std::move(body));
      if (!reader) return std::unexpected(reader.error());
      return CodecReader(std::move(*reader));
    }
    case CodecType::Linear: {
      auto reader = LinearReader::open(std::move(body));
      if (!reader) return std::unexpected(reader.error());
      return CodecReader(std::move(*reader));
    }
    case CodecType::BlockwiseLinear: {
      auto reader = BlockwiseLinearReader::open(std::move(body));
      if (!reader) return std::unexpected(reader.error());
      return CodecReader(std::move(*reader));
    }
  }
  // codec_type_from_code yields only the three enumerators handled above; this return just
  // completes the function.
  return std::unexpected(corrupt_data("Failed to read codec type"));
}

}  // namespace sarnix::columnar
