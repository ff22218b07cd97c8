// Index region of a table (integers little-endian), between the end marker
// and the footer:
//
//   fewer than 2 blocks:   u64 0
//
//   otherwise:
//   +---------------------------+
//   | transducer (F bytes)      |  block key -> block ordinal
//   +---------------------------+
//   | u64 M                     |
//   | group metas (M bytes)     |  36 bytes per group of 128 blocks
//   | residuals                 |  each group's bit stream, byte aligned
//   +---------------------------+
//   | u64 F                     |
//   +---------------------------+
//
// Group meta:
//   u64 residual_offset   offset of the group's residuals in the residual bytes
//   u64 start_first       byte start of the group's block 0
//   u64 ordinal_first     first ordinal of block 0
//   u32 start_slope S     u32 ordinal_slope O
//   u8  ordinal_bits b    u8  start_bits c      u16 count_minus_one
//
// With s_k, o_k the start and first ordinal of block k relative to block 0
// and e the end of the last block relative to block 0's start, the bit
// stream (least significant bit first in little-endian u64 words, the last
// word cut to its bytes) holds, for k = 1 .. n-1,
//   s_k - k*S + 2^(c-1) in c bits, then o_k - k*O + 2^(b-1) in b bits,
// and finally e - n*S + 2^(c-1) in c bits. All arithmetic wraps on u64.
// Block k ends where block k+1 starts, so its end is the next start residual
// (or the end residual for the last block).
//
// Version 2 indexes (read only) are blocks in the table's block format whose
// keys are block keys and whose value section is: LEB128 count n, LEB128
// base start, then n pairs (LEB128 length, LEB128 ordinal delta); ordinals
// are the running sum of deltas within each index block.

#include "sarnix-sstable/sstable_index.h"

#include <algorithm>
#include <cstring>

#include "sarnix-bitpacker/bitpacker.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-fst/builder.h"
#include "sarnix-sstable/block_reader.h"
#include "sarnix-sstable/leb128.h"

namespace sarnix::sstable {

using common::IoError;
using common::IoResult;
using common::OwnedBytes;

namespace {

// Widths the residual decoder reads with one unaligned 8-byte load.
constexpr std::uint8_t kMaxResidualBits = 56;

struct Point {
  std::uint64_t k;
  std::uint64_t y;
};

// The slope nearest to the mean of the points of smallest and largest
// quotient y / k (quotients compared as u32; ties go to the later point).
std::uint32_t line_slope(const std::vector<Point>& points) {
  if (points.empty()) return 0;
  Point low = points[0];
  Point high = points[0];
  std::uint32_t low_q = static_cast<std::uint32_t>(low.y / low.k);
  std::uint32_t high_q = low_q;
  for (const Point& p : points) {
    const auto q = static_cast<std::uint32_t>(p.y / p.k);
    if (q <= low_q) {
      low_q = q;
      low = p;
    }
    if (q >= high_q) {
      high_q = q;
      high = p;
    }
  }
  const std::uint64_t ks = low.k + high.k;
  return static_cast<std::uint32_t>((low.y + high.y + ks / 2) / ks);
}

std::uint64_t abs_deviation(std::uint64_t y, std::uint64_t k, std::uint32_t slope) {
  const std::uint64_t d = y - k * slope;
  return static_cast<std::int64_t>(d) < 0 ? std::uint64_t{0} - d : d;
}

std::uint8_t residual_bits(std::uint64_t max_deviation) {
  const unsigned bits = bitpacker::compute_num_bits(max_deviation) + 1u;
  // A deviation of 2^55 bytes or blocks lies far beyond any table that
  // can exist; its residuals could not be read back.
  if (bits > kMaxResidualBits) common::assertion_failed("assertion failed: num_bits <= 56");
  return static_cast<std::uint8_t>(bits);
}

// `width` (1 to 56) bits at bit `bit` of `bytes`; bytes past the end read as zero.
std::uint64_t read_bits(std::span<const std::uint8_t> bytes, std::uint64_t bit, std::uint8_t width) {
  if (bit / 8 > bytes.size()) return 0;
  return bitpacker::BitUnpacker(width).get_at_bit(bit, bytes);
}

struct GroupMeta {
  std::uint64_t residual_offset;
  std::uint64_t start_first;
  std::uint64_t ordinal_first;
  std::uint32_t start_slope;
  std::uint32_t ordinal_slope;
  std::uint8_t ordinal_bits;
  std::uint8_t start_bits;
  std::uint16_t count_minus_one;
};

GroupMeta read_meta(const std::uint8_t* p) {
  return GroupMeta{common::read_uint_le(p, 8),
                   common::read_uint_le(p + 8, 8),
                   common::read_uint_le(p + 16, 8),
                   static_cast<std::uint32_t>(common::read_uint_le(p + 24, 4)),
                   static_cast<std::uint32_t>(common::read_uint_le(p + 28, 4)),
                   p[32],
                   p[33],
                   static_cast<std::uint16_t>(common::read_uint_le(p + 34, 2))};
}

bool valid_width(std::uint8_t bits) { return bits >= 1 && bits <= kMaxResidualBits; }

IoError from_fst_error(const fst::FstError& error) {
  return error.is_io() ? error.io() : fst::fst_error_to_io_error(error);
}

}  // namespace

// ---- address store, writing ----

BlockAddrStoreWriter::BlockAddrStoreWriter() { pending_.reserve(kBlocksPerGroup); }

void BlockAddrStoreWriter::push(const BlockAddr& addr) {
  pending_.push_back(addr);
  if (pending_.size() == kBlocksPerGroup) flush_block();
}

void BlockAddrStoreWriter::flush_block() {
  if (pending_.empty()) return;
  const std::uint64_t n = pending_.size();
  const std::uint64_t start_first = pending_[0].byte_range.start;
  const std::uint64_t ordinal_first = pending_[0].first_ordinal;
  auto rel_start = [&](std::uint64_t k) { return pending_[k].byte_range.start - start_first; };
  auto rel_ordinal = [&](std::uint64_t k) { return pending_[k].first_ordinal - ordinal_first; };
  const std::uint64_t rel_end = pending_[n - 1].byte_range.end - start_first;

  std::vector<Point> start_points;
  std::vector<Point> ordinal_points;
  for (std::uint64_t k = 1; k < n; ++k) {
    start_points.push_back({k, rel_start(k)});
    ordinal_points.push_back({k, rel_ordinal(k)});
  }
  start_points.push_back({n, rel_end});
  const std::uint32_t start_slope = line_slope(start_points);
  const std::uint32_t ordinal_slope = line_slope(ordinal_points);

  std::uint64_t start_dev = abs_deviation(rel_end, n, start_slope);
  std::uint64_t ordinal_dev = 0;
  for (std::uint64_t k = 1; k < n; ++k) {
    start_dev = std::max(start_dev, abs_deviation(rel_start(k), k, start_slope));
    ordinal_dev = std::max(ordinal_dev, abs_deviation(rel_ordinal(k), k, ordinal_slope));
  }
  const std::uint8_t c = residual_bits(start_dev);
  const std::uint8_t b = residual_bits(ordinal_dev);

  common::append_uint_le(metas_, residuals_.size(), 8);
  common::append_uint_le(metas_, start_first, 8);
  common::append_uint_le(metas_, ordinal_first, 8);
  common::append_uint_le(metas_, start_slope, 4);
  common::append_uint_le(metas_, ordinal_slope, 4);
  metas_.push_back(b);
  metas_.push_back(c);
  common::append_uint_le(metas_, n - 1, 2);

  const std::uint64_t start_bias = std::uint64_t{1} << (c - 1);
  const std::uint64_t ordinal_bias = std::uint64_t{1} << (b - 1);
  bitpacker::BitPacker packer;
  for (std::uint64_t k = 1; k < n; ++k) {
    packer.write(rel_start(k) - k * start_slope + start_bias, c, residuals_);
    packer.write(rel_ordinal(k) - k * ordinal_slope + ordinal_bias, b, residuals_);
  }
  packer.write(rel_end - n * start_slope + start_bias, c, residuals_);
  packer.close(residuals_);
  pending_.clear();
}

IoResult<void> BlockAddrStoreWriter::serialize(common::ByteSink& sink) {
  flush_block();
  if (auto r = write_le(sink, metas_.size(), 8); !r) return r;
  if (auto r = sink.write_all(metas_); !r) return r;
  return sink.write_all(residuals_);
}

// ---- address store, reading ----

IoResult<BlockAddrStore> BlockAddrStore::open(OwnedBytes bytes) {
  if (bytes.len() < 8) return std::unexpected(corruption_error());
  const std::uint64_t meta_len = common::read_uint_le(bytes.data(), 8);
  if (meta_len > bytes.len() - 8) return std::unexpected(corruption_error());
  BlockAddrStore store;
  store.metas_ = bytes.slice(8, 8 + meta_len);
  store.residuals_ = bytes.slice_from(8 + meta_len);
  // Checked once here so that lookups need no error path.
  for (std::uint64_t at = 0; at + kGroupMetaLen <= meta_len; at += kGroupMetaLen) {
    const GroupMeta meta = read_meta(store.metas_.data() + at);
    if (meta.residual_offset > store.residuals_.len() || !valid_width(meta.ordinal_bits) ||
        !valid_width(meta.start_bits)) {
      return std::unexpected(corruption_error());
    }
  }
  return store;
}

std::optional<BlockAddr> BlockAddrStore::get(std::uint64_t ordinal) const {
  const std::uint64_t group = ordinal / kBlocksPerGroup;
  if (group >= metas_.len() / kGroupMetaLen) return std::nullopt;
  const GroupMeta meta = read_meta(metas_.data() + group * kGroupMetaLen);
  const auto residuals = residuals_.as_span().subspan(static_cast<std::size_t>(meta.residual_offset));
  const std::uint64_t k = ordinal % kBlocksPerGroup;
  const std::uint8_t b = meta.ordinal_bits;
  const std::uint8_t c = meta.start_bits;
  const std::uint64_t start_bias = std::uint64_t{1} << (c - 1);
  const std::uint64_t ordinal_bias = std::uint64_t{1} << (b - 1);
  const std::uint64_t S = meta.start_slope;
  const std::uint64_t O = meta.ordinal_slope;
  const std::uint64_t record = std::uint64_t{b} + c;

  if (k == 0) {
    const std::uint64_t end = meta.start_first + S + read_bits(residuals, 0, c) - start_bias;
    return BlockAddr{ByteRange{meta.start_first, end}, meta.ordinal_first};
  }
  if (k > meta.count_minus_one) return std::nullopt;
  if (residuals.size() < (k * record + c + 7) / 8) return std::nullopt;
  const std::uint64_t at = (k - 1) * record;
  const std::uint64_t start = meta.start_first + k * S + read_bits(residuals, at, c) - start_bias;
  const std::uint64_t first_ordinal = meta.ordinal_first + k * O + read_bits(residuals, at + c, b) - ordinal_bias;
  const std::uint64_t end = meta.start_first + (k + 1) * S + read_bits(residuals, k * record, c) - start_bias;
  return BlockAddr{ByteRange{start, end}, first_ordinal};
}

// ---- index versions ----

IoResult<SSTableIndexV3> SSTableIndexV3::load(OwnedBytes bytes, std::uint64_t fst_len) {
  if (fst_len > bytes.len()) return std::unexpected(corruption_error());
  auto fst = fst::Fst::open(bytes.slice(0, fst_len));
  if (!fst) return std::unexpected(corruption_error());
  auto store = BlockAddrStore::open(bytes.slice_from(fst_len));
  if (!store) return std::unexpected(store.error());
  return SSTableIndexV3(std::move(*fst), std::move(*store));
}

IoResult<SSTableIndexV2> SSTableIndexV2::load(OwnedBytes bytes) {
  SSTableIndexV2 index;
  BlockReader reader(std::move(bytes));
  std::uint64_t key_len = 0;  // of the previous key
  std::vector<BlockAddr> entries;
  while (true) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) break;
    const auto body = reader.block();
    std::size_t pos = 0;
    auto count = read_leb128(body, pos);
    if (!count) return std::unexpected(corruption_error());
    entries.clear();
    // The base start follows the count; a block of no entries may end
    // before it.
    if (*count > 0 || pos < body.size()) {
      auto base = read_leb128(body, pos);
      if (!base) return std::unexpected(corruption_error());
      // Each entry takes at least two bytes, so the body bounds the list.
      entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, (body.size() - pos) / 2)));
      std::uint64_t start = *base;
      // Ordinals restart from 0 in every index block.
      std::uint64_t ordinal = 0;
      for (std::uint64_t i = 0; i < *count; ++i) {
        auto length = read_leb128(body, pos);
        if (!length) return std::unexpected(corruption_error());
        auto delta = read_leb128(body, pos);
        if (!delta) return std::unexpected(corruption_error());
        ordinal += *delta;
        entries.push_back(BlockAddr{ByteRange{start, start + *length}, ordinal});
        start += *length;
      }
    }
    for (std::size_t k = 0; pos < body.size(); ++k) {
      auto delta = read_key_delta(body, pos);
      if (!delta) return std::unexpected(delta.error());
      if (delta->keep > key_len || k >= entries.size()) return std::unexpected(corruption_error());
      if (delta->keep == 0) index.whole_.push_back(index.entries_.size());
      index.entries_.push_back(Entry{delta->keep, index.added_.size(), delta->added.size(), entries[k]});
      index.added_.insert(index.added_.end(), delta->added.begin(), delta->added.end());
      key_len = delta->keep + delta->added.size();
    }
  }
  return index;
}

std::vector<std::uint8_t> SSTableIndexV2::key(std::size_t ordinal) const {
  // Walk back to the key stored whole, then lay the added bytes back on.
  std::vector<std::size_t> chain;
  for (std::size_t i = ordinal;; --i) {
    chain.push_back(i);
    if (entries_[i].keep == 0) break;
  }
  std::vector<std::uint8_t> key;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Entry& entry = entries_[*it];
    key.resize(static_cast<std::size_t>(entry.keep));
    const auto bytes = added(entry);
    key.insert(key.end(), bytes.begin(), bytes.end());
  }
  return key;
}

std::optional<std::uint64_t> SSTableIndexV2::locate(std::span<const std::uint8_t> probe) const {
  if (entries_.empty()) return std::nullopt;
  auto three_way = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  // The last key stored whole that is below the probe starts the scan; the
  // first one that is not below ends it.
  const auto first_not_below = std::partition_point(whole_.begin(), whole_.end(), [&](std::size_t i) {
    return three_way(added(entries_[i]), probe) < 0;
  });
  if (first_not_below == whole_.begin()) return 0;
  const std::size_t from = *(first_not_below - 1);
  const std::size_t to = first_not_below == whole_.end() ? entries_.size() : *first_not_below + 1;
  // Compare each key with the probe from the previous comparison: lcp is
  // the prefix shared with the probe, cmp the order against it.
  std::uint64_t lcp = 0;
  int cmp = -1;
  for (std::size_t i = from; i < to; ++i) {
    const Entry& entry = entries_[i];
    if (i == from || entry.keep <= lcp) {
      // The key is the probe's first `keep` bytes followed by its own.
      const std::uint64_t keep = i == from ? 0 : entry.keep;
      const auto rest = probe.subspan(static_cast<std::size_t>(keep));
      const auto bytes = added(entry);
      const auto diff = std::mismatch(bytes.begin(), bytes.end(), rest.begin(), rest.end());
      lcp = keep + static_cast<std::uint64_t>(diff.first - bytes.begin());
      cmp = three_way(bytes, rest);
    }
    // Otherwise the key keeps the byte where the previous one left the
    // probe (or went past its end), so the order stays.
    if (cmp >= 0) return i;
  }
  return std::nullopt;
}

SSTableIndex SSTableIndex::empty(std::uint64_t index_offset) {
  return SSTableIndex(BlockAddr{ByteRange{0, index_offset}, 0});
}

IoResult<std::optional<std::uint64_t>> SSTableIndex::locate_with_key(std::span<const std::uint8_t> key) const {
  if (const auto* v2 = std::get_if<SSTableIndexV2>(&index_)) return v2->locate(key);
  if (const auto* v3 = std::get_if<SSTableIndexV3>(&index_)) return v3->fst().first_output_at_or_after(key);
  return std::uint64_t{0};
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block_with_key(std::span<const std::uint8_t> key) const {
  auto located = locate_with_key(key);
  if (!located) return std::unexpected(located.error());
  if (!*located) return std::nullopt;
  return get_block(**located);
}

std::optional<BlockAddr> SSTableIndex::get_block(std::uint64_t ordinal) const {
  if (const auto* v2 = std::get_if<SSTableIndexV2>(&index_)) {
    if (ordinal >= v2->num_blocks()) return std::nullopt;
    return v2->block_addr(static_cast<std::size_t>(ordinal));
  }
  if (const auto* v3 = std::get_if<SSTableIndexV3>(&index_)) return v3->store().get(ordinal);
  return std::get<BlockAddr>(index_);
}

// ---- writing the index region ----

IoResult<void> write_index(common::ByteSink& sink, const std::vector<BlockMeta>& metas) {
  if (metas.size() < 2) return write_le(sink, 0, 8);
  auto builder = fst::FstBuilder::create(sink);
  if (!builder) return std::unexpected(from_fst_error(builder.error()));
  for (std::size_t i = 0; i < metas.size(); ++i) {
    if (auto r = builder->insert(metas[i].key, i); !r) return std::unexpected(from_fst_error(r.error()));
  }
  if (auto r = std::move(*builder).finish(); !r) return std::unexpected(from_fst_error(r.error()));
  const std::uint64_t fst_len = builder->bytes_written();

  BlockAddrStoreWriter store;
  for (const BlockMeta& meta : metas) store.push(meta.block_addr);
  if (auto r = store.serialize(sink); !r) return r;
  return write_le(sink, fst_len, 8);
}

}  // namespace sarnix::sstable
