#pragma once
// The row order of a merged columnar (which source row becomes which new
// row), the merged column index derived from the source indexes, and the
// merged value sequences. Everything is produced lazily from the sources on
// every walk, so the serializer can walk a sequence more than once and no
// row list of the merged segment is ever held in memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sarnix-columnar/column_index.h"
#include "sarnix-columnar/column_values.h"
#include "sarnix-columnar/column_values_encoders.h"
#include "sarnix-columnar/compact_space.h"
#include "sarnix-common/bitset.h"

namespace sarnix::columnar {

// One source row: the source segment's place in the merge's input list and
// the row inside that segment. Laid out as a document address.
struct RowAddress {
  std::uint32_t segment_ord = 0;
  std::uint32_t row_id = 0;
  friend bool operator==(const RowAddress&, const RowAddress&) = default;
};

class MergeMapping {
 public:
  // Every row of every segment, segment after segment. row_totals[i] is the
  // row count of segments 0..i together.
  struct Stacked {
    std::vector<std::uint32_t> row_totals;
  };
  // new_to_old_rows[i] is the source of new row i; rows missing from it
  // disappear. alive_rows has one entry per source segment (none: no row of
  // that segment is deleted).
  struct Shuffled {
    std::vector<RowAddress> new_to_old_rows;
    std::vector<std::optional<common::LiveDocBits>> alive_rows;
  };

  explicit MergeMapping(Stacked stacked) : mapping_(std::move(stacked)) {}
  explicit MergeMapping(Shuffled shuffled) : mapping_(std::move(shuffled)) {}
  // A stack of segments of these row counts (running totals in u32).
  static MergeMapping stacked(std::span<const std::uint32_t> segment_num_rows);
  // Segments one after the other, keeping only alive rows: a plain stack
  // when no segment has an alive bitset; otherwise (a plain stack keeps
  // every row, so deleted rows would come back) a Shuffled mapping that
  // lists the alive rows in stacked order. One alive entry per segment.
  static MergeMapping stacked_alive(std::span<const std::uint32_t> segment_num_rows,
                                    std::vector<std::optional<common::LiveDocBits>> alive_rows);

  const Stacked* as_stacked() const { return std::get_if<Stacked>(&mapping_); }
  const Shuffled* as_shuffled() const { return std::get_if<Shuffled>(&mapping_); }
  // Rows of the merged columnar: the last running total (0 without
  // segments), or the length of the row list.
  std::uint32_t num_rows() const;
  // The alive bitset of a segment under Shuffled; null when the segment has
  // none or the mapping is Stacked.
  const common::LiveDocBits* alive_bitset(std::uint32_t segment_ord) const;

 private:
  std::variant<Stacked, Shuffled> mapping_;
};

// The row count of segment i of a stack.
std::uint32_t stacked_segment_rows(const MergeMapping::Stacked& stacked, std::size_t segment);

// A source index's own cardinality for merging: an empty index with rows
// counts as Optional, with no rows as Full.
Cardinality source_cardinality(const ColumnIndex& index);

// The cardinality of the merged column (sources one per segment, in order).
Cardinality merged_cardinality(std::span<const ColumnIndex> indexes, const MergeMapping& mapping);

// The merged column index, ready for serialize_column_index. Owns the lazy
// sequence it hands out; borrows the indexes and the mapping, which must
// outlive it.
class MergedColumnIndex {
 public:
  MergedColumnIndex(std::span<const ColumnIndex> indexes, const MergeMapping& mapping);
  Cardinality cardinality() const { return cardinality_; }
  // Full; Optional with the merged row count and the present new rows;
  // Multivalued with the merged start offsets.
  ColumnIndexSource source() const;

 private:
  Cardinality cardinality_ = Cardinality::Full;
  std::uint32_t num_rows_ = 0;
  std::unique_ptr<ValueSource> values_;
};

// The n + 1 start offsets of each stacked segment chained into one sequence
// (later segments shifted by the last offset so far, u32 arithmetic).
std::unique_ptr<ValueSource> stacked_start_offsets(std::span<const ColumnIndex> indexes,
                                                   std::span<const std::uint32_t> row_totals);

// The values of a merged column in stored order: under Stacked all values of
// each segment in position order; under Shuffled the values of each listed
// row. A segment without values (null) yields nothing. Borrows its inputs.
class MergedValueStream final : public ValueSource {
 public:
  MergedValueStream(std::span<const ColumnIndex> indexes,
                    std::span<const std::shared_ptr<const ColumnValues<std::uint64_t>>> values,
                    const MergeMapping& mapping)
      : indexes_(indexes), values_(values), mapping_(&mapping) {}
  void walk(const Visitor& visit) const override;

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const std::shared_ptr<const ColumnValues<std::uint64_t>>> values_;
  const MergeMapping* mapping_;
};

// The same for 128-bit values (IP addresses as big-endian numbers).
class MergedU128ValueStream final : public U128ValueSource {
 public:
  MergedU128ValueStream(std::span<const ColumnIndex> indexes,
                        std::span<const std::shared_ptr<const ColumnValues<Ipv6Address>>> values,
                        const MergeMapping& mapping)
      : indexes_(indexes), values_(values), mapping_(&mapping) {}
  void walk(const Visitor& visit) const override;

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const std::shared_ptr<const ColumnValues<Ipv6Address>>> values_;
  const MergeMapping* mapping_;
};

}  // namespace sarnix::columnar
