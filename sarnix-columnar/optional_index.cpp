// The optional column index, after its cardinality code byte 1:
//
//   VInt num_rows
//   block data      the data of every non-empty block, ascending block id
//   block metas     per non-empty block: u16 LE block id, u16 LE (rows - 1)
//   u16 LE          number of non-empty blocks
//
//   block b covers rows [b * 65536, (b + 1) * 65536); a present row is stored
//   by its offset row mod 65536.
//   sparse block (n < 5120 rows):  n u16 LE offsets, ascending
//   dense block (n >= 5120 rows):  1024 entries of u64 LE bitmap word (bit j
//                                  of entry w: offset 64w + j) and u16 LE
//                                  count of the rows in earlier words
//
// Blocks without rows are not stored; the reader fills them in from the gaps
// between block ids and from num_rows.

#include "sarnix-columnar/optional_index.h"

#include <algorithm>
#include <bit>
#include <expected>
#include <string>

#include "sarnix-common/counting_sink.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"

namespace sarnix::columnar {

using common::load_u16_le;
using common::load_u64_le;

namespace {

std::uint32_t block_len(SetBlockKind kind, std::uint32_t num_rows) {
  return kind == SetBlockKind::Dense ? kDenseBlockLen : 2 * num_rows;
}

std::uint64_t dense_word(const std::uint8_t* block, std::uint32_t entry) {
  return load_u64_le(block + entry * kDenseEntryLen);
}

std::uint16_t dense_count(const std::uint8_t* block, std::uint32_t entry) {
  return load_u16_le(block + entry * kDenseEntryLen + 8);
}

// Index of the first stored offset that is not below `offset`.
std::uint32_t lower_bound_offset(const std::uint8_t* block, std::uint32_t count, std::uint32_t offset) {
  std::uint32_t low = 0;
  std::uint32_t high = count;
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    if (load_u16_le(block + 2 * mid) < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Checks a block's data against its meta, so that every rank, select and
// value range read from it stays within the block and the column's values:
// sparse offsets strictly ascend, a dense block's running counts are the
// popcounts before them and its bitmap holds exactly `rows` rows; no row lies
// at or past `rows_in_block` (the block's share of the column's rows).
std::expected<void, std::string> check_block(const std::uint8_t* block, SetBlockKind kind, std::uint32_t rows,
                                             std::uint32_t rows_in_block) {
  // Faults are counted without a branch per entry (the check runs on every
  // open of the column); the message is worked out only for a fault.
  if (kind == SetBlockKind::Sparse) {
    std::uint32_t descents = 0;
    for (std::uint32_t i = 1; i < rows; ++i) descents += load_u16_le(block + 2 * i) <= load_u16_le(block + 2 * i - 2);
    if (descents != 0) return std::unexpected("lists its rows out of order");
    const std::uint32_t last = load_u16_le(block + 2 * (rows - 1));
    if (last >= rows_in_block) {
      return std::unexpected("holds row offset " + std::to_string(last) + " past its " +
                             std::to_string(rows_in_block) + " rows");
    }
    return {};
  }
  std::uint32_t running = 0;
  std::uint32_t miscounts = 0;
  for (std::uint32_t entry = 0; entry < kDenseEntries; ++entry) {
    miscounts += dense_count(block, entry) != running;
    running += static_cast<std::uint32_t>(std::popcount(dense_word(block, entry)));
  }
  if (miscounts != 0) {
    running = 0;
    for (std::uint32_t entry = 0;; ++entry) {
      if (dense_count(block, entry) != running) {
        return std::unexpected("counts " + std::to_string(dense_count(block, entry)) + " rows before entry " +
                               std::to_string(entry) + ", its bitmap " + std::to_string(running));
      }
      running += static_cast<std::uint32_t>(std::popcount(dense_word(block, entry)));
    }
  }
  // Bits from the block's share of the rows on are rows past the column.
  for (std::uint32_t entry = rows_in_block / 64; entry < kDenseEntries; ++entry) {
    const std::uint32_t below = entry == rows_in_block / 64 ? rows_in_block % 64 : 0;
    const std::uint64_t past = dense_word(block, entry) & (~std::uint64_t{0} << below);
    if (past != 0) {
      return std::unexpected("holds row offset " + std::to_string(64 * entry + 63 - std::countl_zero(past)) +
                             " past its " + std::to_string(rows_in_block) + " rows");
    }
  }
  if (running != rows) {
    return std::unexpected("holds " + std::to_string(running) + " rows in its bitmap, its meta " +
                           std::to_string(rows));
  }
  return {};
}

}  // namespace

IoResult<OptionalIndex> OptionalIndex::open(OwnedBytes bytes) {
  if (bytes.len() < 2) return std::unexpected(corrupt_data("Optional column index shorter than its block count"));
  const std::uint64_t count_at = bytes.len() - 2;
  const std::uint32_t num_blocks_stored = load_u16_le(bytes.data() + count_at);
  std::span<const std::uint8_t> reader = bytes.as_span().first(count_at);
  auto num_rows = common::VInt::deserialize(reader);
  if (!num_rows) return std::unexpected(num_rows.error());
  if (*num_rows > 0xFFFF'FFFFull) return std::unexpected(corrupt_data("Optional column index row count exceeds 32 bits"));
  const std::uint64_t metas_len = 4 * std::uint64_t{num_blocks_stored};
  if (metas_len > reader.size()) {
    return std::unexpected(corrupt_data("Optional column index block metas run past the data"));
  }
  const std::uint64_t data_start = count_at - reader.size();
  const std::uint64_t data_len = reader.size() - metas_len;
  const std::uint8_t* meta_bytes = bytes.data() + data_start + data_len;

  const std::uint64_t num_blocks = (*num_rows + kOptionalBlockRows - 1) / kOptionalBlockRows;
  auto metas = std::make_shared<std::vector<OptionalBlockMeta>>();
  metas->reserve(num_blocks);
  std::uint64_t rows_before = 0;
  std::uint64_t data_offset = 0;
  auto pad_to = [&](std::uint64_t block_id) {
    while (metas->size() < block_id) {
      metas->push_back(OptionalBlockMeta{SetBlockKind::Sparse, 0, static_cast<std::uint32_t>(rows_before),
                                         static_cast<std::uint32_t>(data_offset)});
    }
  };
  for (std::uint32_t i = 0; i < num_blocks_stored; ++i) {
    const std::uint32_t block_id = load_u16_le(meta_bytes + 4 * i);
    const std::uint32_t rows = std::uint32_t{load_u16_le(meta_bytes + 4 * i + 2)} + 1;
    if (block_id < metas->size()) {
      return std::unexpected(corrupt_data("Optional column index block ids do not ascend"));
    }
    if (block_id >= num_blocks) {
      return std::unexpected(corrupt_data("Optional column index block " + std::to_string(block_id) +
                                          " lies beyond its " + std::to_string(*num_rows) + " rows"));
    }
    pad_to(block_id);
    const SetBlockKind kind = rows >= kDenseBlockThreshold ? SetBlockKind::Dense : SetBlockKind::Sparse;
    const std::uint64_t len = block_len(kind, rows);
    if (data_offset + len > data_len) {
      return std::unexpected(corrupt_data("Optional column index block " + std::to_string(block_id) +
                                          " lies outside the block data"));
    }
    const std::uint64_t first_row = std::uint64_t{block_id} * kOptionalBlockRows;
    const auto rows_in_block =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kOptionalBlockRows, *num_rows - first_row));
    if (auto checked = check_block(bytes.data() + data_start + data_offset, kind, rows, rows_in_block); !checked) {
      return std::unexpected(corrupt_data("Optional column index block " + std::to_string(block_id) + " " +
                                          checked.error()));
    }
    metas->push_back(OptionalBlockMeta{kind, rows, static_cast<std::uint32_t>(rows_before),
                                       static_cast<std::uint32_t>(data_offset)});
    rows_before += rows;
    data_offset += len;
  }
  pad_to(num_blocks);
  // At most 65536 blocks of at most 65536 rows: the count fits once the block
  // ids are checked against a 32-bit row count, except for the full space.
  if (rows_before > 0xFFFF'FFFFull) {
    return std::unexpected(corrupt_data("Optional column index holds more rows than it has"));
  }
  OwnedBytes data = bytes.slice(data_start, data_start + data_len);
  return OptionalIndex(std::move(data), std::move(metas), static_cast<std::uint32_t>(*num_rows),
                       static_cast<std::uint32_t>(rows_before));
}

std::optional<std::uint32_t> OptionalIndex::rank_in_block(const OptionalBlockMeta& meta, std::uint32_t offset) const {
  const std::uint8_t* block = data_.data() + meta.data_offset;
  if (meta.kind == SetBlockKind::Sparse) {
    const std::uint32_t at = lower_bound_offset(block, meta.num_rows, offset);
    if (at == meta.num_rows || load_u16_le(block + 2 * at) != offset) return std::nullopt;
    return at;
  }
  const std::uint32_t entry = offset / 64;
  const std::uint64_t word = dense_word(block, entry);
  const unsigned bit = offset % 64;
  if (((word >> bit) & 1) == 0) return std::nullopt;
  // Counted in 16 bits, as the stored running counts are.
  return static_cast<std::uint16_t>(dense_count(block, entry) +
                                    std::popcount(word & ((std::uint64_t{1} << bit) - 1)));
}

std::uint32_t OptionalIndex::rank_below(const OptionalBlockMeta& meta, std::uint32_t offset) const {
  const std::uint8_t* block = data_.data() + meta.data_offset;
  if (meta.kind == SetBlockKind::Sparse) return lower_bound_offset(block, meta.num_rows, offset);
  const std::uint32_t entry = offset / 64;
  const std::uint64_t below = dense_word(block, entry) & ((std::uint64_t{1} << (offset % 64)) - 1);
  return dense_count(block, entry) + static_cast<std::uint32_t>(std::popcount(below));
}

std::uint32_t OptionalIndex::rank(std::uint32_t row) const {
  if (row >= num_rows_) return num_non_null_rows_;
  const OptionalBlockMeta& meta = (*metas_)[row / kOptionalBlockRows];
  return meta.rows_before + rank_below(meta, row % kOptionalBlockRows);
}

bool OptionalIndex::contains(std::uint32_t row) const { return rank_if_exists(row).has_value(); }

std::optional<std::uint32_t> OptionalIndex::rank_if_exists(std::uint32_t row) const {
  const std::uint32_t block_id = row / kOptionalBlockRows;
  if (block_id >= metas_->size()) return std::nullopt;
  const OptionalBlockMeta& meta = (*metas_)[block_id];
  auto in_block = rank_in_block(meta, row % kOptionalBlockRows);
  if (!in_block) return std::nullopt;
  return meta.rows_before + *in_block;
}

OptionalSelectCursor OptionalIndex::select_cursor() const { return OptionalSelectCursor(*this); }

void OptionalSelectCursor::load_block(std::uint32_t rank) {
  const auto metas = index_->block_metas();
  std::uint32_t b = loaded_ ? block_ : 0;
  while (b + 1 < metas.size() && metas[b + 1].rows_before <= rank) ++b;
  const OptionalBlockMeta& meta = metas[b];
  loaded_ = true;
  block_ = b;
  next_block_start_ = b + 1 < metas.size() ? metas[b + 1].rows_before : ~std::uint64_t{0};
  rows_before_ = meta.rows_before;
  first_row_ = b * kOptionalBlockRows;
  kind_ = meta.kind;
  block_rows_ = meta.num_rows;
  block_data_ = index_->data_.data() + meta.data_offset;
  dense_entry_ = 0;
}

std::uint32_t OptionalSelectCursor::select(std::uint32_t rank) {
  if (rank >= index_->num_non_null_rows_) {
    common::assertion_failed("select of a rank beyond the present rows of an optional index");
  }
  if (!loaded_ || rank >= next_block_start_) load_block(rank);
  const std::uint32_t in_block = rank - rows_before_;
  if (kind_ == SetBlockKind::Sparse) {
    // The rank lies below the next block's start, so inside this block's rows.
    return first_row_ + load_u16_le(block_data_ + 2 * std::min(in_block, block_rows_ - 1));
  }
  while (dense_entry_ + 1 < kDenseEntries && dense_count(block_data_, dense_entry_ + 1) <= in_block) {
    ++dense_entry_;
  }
  std::uint64_t word = dense_word(block_data_, dense_entry_);
  const std::uint32_t before = dense_count(block_data_, dense_entry_);
  for (std::uint32_t skip = in_block - std::min(in_block, before); skip > 0 && word != 0; --skip) {
    word &= word - 1;
  }
  return first_row_ + 64 * dense_entry_ + static_cast<std::uint32_t>(std::countr_zero(word));
}

IoResult<void> write_set_block(std::span<const std::uint16_t> offsets, common::ByteSink& sink) {
  std::vector<std::uint8_t> out;
  if (offsets.size() >= kDenseBlockThreshold) {
    out.resize(kDenseBlockLen);
    std::uint64_t words[kDenseEntries] = {};
    for (std::uint16_t offset : offsets) words[offset / 64] |= std::uint64_t{1} << (offset % 64);
    std::uint32_t running = 0;
    for (std::uint32_t w = 0; w < kDenseEntries; ++w) {
      common::store_u64_le(out.data() + w * kDenseEntryLen, words[w]);
      common::store_u16_le(out.data() + w * kDenseEntryLen + 8, static_cast<std::uint16_t>(running));
      running += static_cast<std::uint32_t>(std::popcount(words[w]));
    }
  } else {
    out.resize(2 * offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) common::store_u16_le(out.data() + 2 * i, offsets[i]);
  }
  return sink.write_all(out);
}

IoResult<std::uint64_t> serialize_optional_index(std::uint32_t num_rows, const ValueSource& rows,
                                                 common::ByteSink& sink) {
  common::CountedSink counted(sink);
  std::vector<std::uint8_t> head;
  common::VInt::serialize_into_vec(num_rows, head);
  if (auto written = counted.write_all(head); !written) return std::unexpected(written.error());

  std::vector<std::uint16_t> offsets;
  std::vector<std::uint32_t> metas;  // (count - 1) * 65536 + block id
  std::optional<std::uint32_t> block_id;
  IoResult<void> status;
  auto flush_block = [&] {
    if (offsets.empty()) common::assertion_failed("assertion failed: self.num_non_null_rows > 0");
    status = write_set_block(offsets, counted);
    metas.push_back(static_cast<std::uint32_t>((offsets.size() - 1) * kOptionalBlockRows + *block_id));
    offsets.clear();
  };
  rows.walk([&](std::span<const std::uint64_t> chunk) {
    for (std::uint64_t row : chunk) {
      if (!status) return;
      const auto id = static_cast<std::uint32_t>(row >> 16);
      if (block_id && *block_id != id) flush_block();
      block_id = id;
      offsets.push_back(static_cast<std::uint16_t>(row & 0xFFFF));
    }
  });
  if (status && block_id) flush_block();
  if (!status) return std::unexpected(status.error());
  std::vector<std::uint8_t> tail;
  for (std::uint32_t meta : metas) common::append_uint_le(tail, meta, 4);
  common::append_uint_le(tail, metas.size(), 2);
  if (auto written = counted.write_all(tail); !written) return std::unexpected(written.error());
  return counted.count();
}

}  // namespace sarnix::columnar
