#pragma once
// Which rows of a column hold a value when not every row does: rows are cut
// into blocks of 65,536, and the present rows of each block are stored as
// sorted 16-bit offsets (sparse) or as a bitmap with running ranks (dense).
// The layout is drawn at the top of optional_index.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-columnar/column_values_format.h"
#include "sarnix-columnar/column_values_encoders.h"
#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {

inline constexpr std::uint32_t kOptionalBlockRows = 65'536;
// A block with this many present rows or more is stored dense.
inline constexpr std::uint32_t kDenseBlockThreshold = 5'120;
// Entries of a dense block: a u64 bitmap word and a u16 running count.
inline constexpr std::uint32_t kDenseEntries = 1'024;
inline constexpr std::uint32_t kDenseEntryLen = 10;
inline constexpr std::uint32_t kDenseBlockLen = kDenseEntries * kDenseEntryLen;

enum class SetBlockKind : std::uint8_t { Sparse, Dense };

// One block of rows as opened: empty blocks are sparse with no rows.
struct OptionalBlockMeta {
  SetBlockKind kind = SetBlockKind::Sparse;
  std::uint32_t num_rows = 0;         // present rows of the block (1..65536)
  std::uint32_t rows_before = 0;      // present rows in all earlier blocks
  std::uint32_t data_offset = 0;      // of the block's data in the block data
};

class OptionalSelectCursor;

class OptionalIndex {
 public:
  // Opens the bytes that follow the cardinality code. Refused with
  // InvalidData: fewer than 2 bytes; a num_rows VInt that runs out ("Reach end
  // of buffer while reading VInt") or exceeds 32 bits; block metas that run
  // past the data; block ids that do not ascend or lie beyond num_rows; a
  // block whose data lies outside the block data; a sparse block whose
  // offsets do not strictly ascend; a dense block whose running counts are
  // not the popcounts before them or whose bitmap does not hold its meta's
  // row count; a row at or past num_rows.
  static IoResult<OptionalIndex> open(OwnedBytes bytes);

  // Present rows before `row` (row excluded); num_non_null_rows() for a row
  // at or after num_rows().
  std::uint32_t rank(std::uint32_t row) const;
  // Whether `row` is present; false at or after num_rows().
  bool contains(std::uint32_t row) const;
  // The value position of a present row, nothing for an absent one.
  std::optional<std::uint32_t> rank_if_exists(std::uint32_t row) const;

  std::uint32_t num_rows() const { return num_rows_; }
  std::uint32_t num_non_null_rows() const { return num_non_null_rows_; }
  // One meta per block id 0..ceil(num_rows / 65536)-1, empty blocks included.
  std::span<const OptionalBlockMeta> block_metas() const { return *metas_; }
  // A fresh cursor that maps ascending ranks to rows.
  OptionalSelectCursor select_cursor() const;

 private:
  friend class OptionalSelectCursor;
  OptionalIndex(OwnedBytes data, std::shared_ptr<const std::vector<OptionalBlockMeta>> metas,
                std::uint32_t num_rows, std::uint32_t num_non_null_rows)
      : data_(std::move(data)), metas_(std::move(metas)), num_rows_(num_rows),
        num_non_null_rows_(num_non_null_rows) {}
  // The rank of `offset` inside block `meta`, or nothing when absent.
  std::optional<std::uint32_t> rank_in_block(const OptionalBlockMeta& meta, std::uint32_t offset) const;
  // Present rows of block `meta` below `offset`.
  std::uint32_t rank_below(const OptionalBlockMeta& meta, std::uint32_t offset) const;

  OwnedBytes data_;
  std::shared_ptr<const std::vector<OptionalBlockMeta>> metas_;
  std::uint32_t num_rows_ = 0;
  std::uint32_t num_non_null_rows_ = 0;
};

// Maps value positions (ranks), given in non-decreasing order, to rows. It
// walks blocks and dense entries only forward; it borrows the index.
class OptionalSelectCursor {
 public:
  explicit OptionalSelectCursor(const OptionalIndex& index) : index_(&index) {}
  // The row of value position `rank`. rank < num_non_null_rows() and not
  // below the previous rank are the caller's invariants (a rank beyond the
  // present rows stops the process; nothing is read outside the data).
  std::uint32_t select(std::uint32_t rank);

 private:
  void load_block(std::uint32_t rank);

  const OptionalIndex* index_;
  bool loaded_ = false;
  std::uint32_t block_ = 0;
  std::uint64_t next_block_start_ = 0;
  std::uint32_t rows_before_ = 0;
  std::uint32_t first_row_ = 0;
  SetBlockKind kind_ = SetBlockKind::Sparse;
  std::uint32_t block_rows_ = 0;
  const std::uint8_t* block_data_ = nullptr;
  std::uint32_t dense_entry_ = 0;
};

// Writes the optional index body (after the code byte): VInt num_rows, the
// blocks of the present rows (ascending u32 row ids below num_rows), the metas
// and the block count. Returns the bytes written or the sink's error.
IoResult<std::uint64_t> serialize_optional_index(std::uint32_t num_rows, const ValueSource& rows,
                                                 common::ByteSink& sink);

// Writes one block of n sorted 16-bit offsets: dense (10,240 bytes) from 5,120
// offsets on, else the offsets as u16 little-endian.
IoResult<void> write_set_block(std::span<const std::uint16_t> offsets, common::ByteSink& sink);

}  // namespace sarnix::columnar
