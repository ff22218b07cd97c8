/*
 * Describes how the rows of several segments become the rows of one merged column, and builds the
 * merged column index and value streams from that. A MergeMapping is either Stacked, with segments
 * placed one after another and tracked by cumulative row totals, or Shuffled, with an explicit
 * (segment, row) entry for each new row. stacked_alive builds the Shuffled form to leave out
 * deleted rows. merged_cardinality widens the sources' cardinalities, and MergedColumnIndex then
 * picks the value source that index needs: none for Full, the present rows for Optional, start
 * offsets for Multivalued. walk_merged_values reads values in the same row order, so index and
 * values stay aligned.
 */
#include "sarnix-columnar/merge_mapping.h"

#include <algorithm>

#include "sarnix-columnar/value_chunks.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix::columnar {

namespace {

// Picks the larger underlying value, so widening from Full relies on the enum's numeric order.
Cardinality max_cardinality(Cardinality a, Cardinality b) {
  return static_cast<std::uint8_t>(a) >= static_cast<std::uint8_t>(b) ? a : b;
}

// Number of values of `row` under `index`.
std::uint32_t value_count_of_row(const ColumnIndex& index, std::uint32_t row) {
  const RowValueRange range = index.value_range_of_row(row);
  // A range whose end is not past its start counts as no values.
  return range.end > range.start ? range.end - range.start : 0;
}

const ColumnIndex& index_of(std::span<const ColumnIndex> indexes, std::uint32_t segment_ord) {
  // A row address naming a segment without an index stops with an assertion instead of reading
  // past the span.
  if (segment_ord >= indexes.size()) {
    common::assertion_failed("merge row address names segment " + std::to_string(segment_ord) + " of " +
                             std::to_string(indexes.size()));
  }
  return indexes[segment_ord];
}

// The own cardinality of a source under Shuffled: deleted rows never raise it.
Cardinality shuffled_source_cardinality(const ColumnIndex& index, const common::LiveDocBits* alive) {
  // Deletions can only narrow a source; for example, a multivalued source whose alive rows each
  // hold one value counts as Full. Each alive row widens the result: 0 values gives Optional, 1
  // gives Full, more gives Multivalued. The scan stops early once the result reaches the source's
  // own cardinality.
  const Cardinality own = source_cardinality(index);
  if (alive == nullptr || own == Cardinality::Full) return own;
  Cardinality seen = Cardinality::Full;
  common::AliveDocIter rows = alive->iter_alive();
  bool any = false;
  while (auto row = rows.next()) {
    const std::uint32_t count = value_count_of_row(index, *row);
    const Cardinality of_row =
        count == 0 ? Cardinality::Optional : (count == 1 ? Cardinality::Full : Cardinality::Multivalued);
    seen = any ? max_cardinality(seen, of_row) : of_row;
    any = true;
    if (seen == own) break;
  }
  // A source with no alive rows adds nothing, so it is reported as Full, the narrowest.
  return any ? seen : Cardinality::Full;
}

// The present new rows of a stacked optional merge.
class StackedPresentRows final : public ValueSource {
 public:
  StackedPresentRows(std::span<const ColumnIndex> indexes, std::span<const std::uint32_t> row_totals)
      : indexes_(indexes), row_totals_(row_totals) {}
  // Emits merged row ids; a segment's rows start at the previous total. Example: a Full segment of
  // 3 rows, then an Optional one of 4 rows with rows 1 and 3 present, gives 0, 1, 2, 4, 6. Empty
  // indexes add no rows.
  void walk(const Visitor& visit) const override {
    ChunkEmitter<std::uint64_t, Visitor> out(visit);
    std::uint32_t first_row = 0;
    for (std::size_t s = 0; s < indexes_.size() && s < row_totals_.size(); ++s) {
      const std::uint32_t end_row = row_totals_[s];
      const ColumnIndex& index = indexes_[s];
      if (std::holds_alternative<ColumnIndex::Full>(index.variant())) {
        for (std::uint32_t row = first_row; row < end_row; ++row) out.push(row);
      } else if (const OptionalIndex* optional = index.optional_index()) {
        OptionalSelectCursor cursor = optional->select_cursor();
        for (std::uint32_t rank = 0; rank < optional->num_non_null_rows(); ++rank) {
          out.push(std::uint64_t{first_row} + cursor.select(rank));
        }
      } else if (index.multivalued_index() != nullptr) {
        // A stacked merge takes the widest source's cardinality, so an Optional merge has no
        // multivalued source.
        common::assertion_failed("No multivalued index is allowed when stacking column index");
      }
      first_row = end_row;
    }
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const std::uint32_t> row_totals_;
};

// The positions of the row list whose source row holds a value.
class ShuffledPresentRows final : public ValueSource {
 public:
  ShuffledPresentRows(std::span<const ColumnIndex> indexes, std::span<const RowAddress> rows)
      : indexes_(indexes), rows_(rows) {}
  // Emits positions in the new row list, not source rows. New row i is present when its source row
  // holds at least one value; an Empty index counts as absent.
  void walk(const Visitor& visit) const override {
    ChunkEmitter<std::uint64_t, Visitor> out(visit);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const ColumnIndex& index = index_of(indexes_, rows_[i].segment_ord);
      const std::uint32_t row = rows_[i].row_id;
      bool present = false;
      if (std::holds_alternative<ColumnIndex::Full>(index.variant())) {
        present = true;
      } else if (const OptionalIndex* optional = index.optional_index()) {
        present = optional->contains(row);
      } else if (index.multivalued_index() != nullptr) {
        present = value_count_of_row(index, row) != 0;
      }
      if (present) out.push(i);
    }
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const RowAddress> rows_;
};

// 0, then the running total of the value counts of the listed rows.
class ShuffledStartOffsets final : public ValueSource {
 public:
  ShuffledStartOffsets(std::span<const ColumnIndex> indexes, std::span<const RowAddress> rows)
      : indexes_(indexes), rows_(rows) {}
  // Example: value counts 2, 0, 1 give 0, 2, 2, 3, which is one more offset than there are rows.
  void walk(const Visitor& visit) const override {
    ChunkEmitter<std::uint64_t, Visitor> out(visit);
    std::uint32_t total = 0;
    out.push(0);
    for (const RowAddress& address : rows_) {
      total += value_count_of_row(index_of(indexes_, address.segment_ord), address.row_id);
      out.push(total);
    }
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const RowAddress> rows_;
};

class StackedStartOffsets final : public ValueSource {
 public:
  StackedStartOffsets(std::span<const ColumnIndex> indexes, std::span<const std::uint32_t> row_totals)
      : indexes_(indexes), row_totals_(row_totals) {}
  // Each segment gives n + 1 offsets. For every segment after the first, the leading offset is
  // dropped, because once shifted it equals the previous segment's last offset; the rest are
  // shifted by that offset. Example: a Full segment of 2 rows gives 0, 1, 2; a multivalued one
  // with starts 0, 3, 5 adds 5, 7.
  void walk(const Visitor& visit) const override {
    ChunkEmitter<std::uint64_t, Visitor> out(visit);
    std::uint32_t last = 0;
    std::uint32_t first_row = 0;
    for (std::size_t s = 0; s < indexes_.size() && s < row_totals_.size(); ++s) {
      const std::uint32_t n = row_totals_[s] - first_row;
      first_row = row_totals_[s];
      // Segment 0 as it is; later ones without their first offset, shifted.
      const bool first_segment = s == 0;
      const std::uint32_t shift = first_segment ? 0 : last;
      bool skip = !first_segment;
      auto emit = [&](std::uint32_t offset) {
        if (skip) {
          skip = false;
          return;
        }
        last = shift + offset;
        out.push(last);
      };
      const ColumnIndex& index = indexes_[s];
      // Counters are 64-bit: a count of 2^32 - 1 must end its loop.
      if (std::holds_alternative<ColumnIndex::Empty>(index.variant())) {
        for (std::uint64_t k = 0; k <= n; ++k) emit(0);
      } else if (std::holds_alternative<ColumnIndex::Full>(index.variant())) {
        for (std::uint64_t k = 0; k <= n; ++k) emit(static_cast<std::uint32_t>(k));
      } else if (const OptionalIndex* optional = index.optional_index()) {
        // An optional row holds 0 or 1 values, so a row's rank is its start offset, and the
        // non-null count is the final offset.
        for (std::uint32_t row = 0; row < n; ++row) emit(optional->rank(row));
        emit(optional->num_non_null_rows());
      } else if (const MultivaluedIndex* multivalued = index.multivalued_index()) {
        // The stored starts are used as they are; their count, not n, bounds this branch.
        const ColumnValues<std::uint32_t>& starts = *multivalued->start_index_column;
        const std::uint64_t count = starts.num_vals();
        std::uint32_t chunk[kValueChunkLen];
        for (std::uint64_t pos = 0; pos < count; pos += kValueChunkLen) {
          const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kValueChunkLen, count - pos));
          starts.get_range(pos, std::span<std::uint32_t>(chunk, len));
          for (std::uint32_t k = 0; k < len; ++k) emit(chunk[k]);
        }
      }
    }
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const std::uint32_t> row_totals_;
};

// Walks the merged values of type V (stacked or shuffled) into `push`.
template <class V, class Push>
void walk_merged_values(std::span<const ColumnIndex> indexes,
                        std::span<const std::shared_ptr<const ColumnValues<V>>> values, const MergeMapping& mapping,
                        Push&& push) {
  // Reads each segment whole and in order, matching the stacked indexes; a segment without values
  // adds none.
  if (mapping.as_stacked() != nullptr) {
    V chunk[kValueChunkLen];
    for (const auto& segment_values : values) {
      if (!segment_values) continue;
      const std::uint64_t num_vals = segment_values->num_vals();
      for (std::uint64_t pos = 0; pos < num_vals; pos += kValueChunkLen) {
        const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kValueChunkLen, num_vals - pos));
        segment_values->get_range(pos, std::span<V>(chunk, len));
        for (std::uint32_t k = 0; k < len; ++k) push(chunk[k]);
      }
    }
    return;
  }
  // For each new row, its source index gives the value range, and each value is read singly.
  for (const RowAddress& address : mapping.as_shuffled()->new_to_old_rows) {
    if (address.segment_ord >= values.size()) {
      common::assertion_failed("merge row address names segment " + std::to_string(address.segment_ord) + " of " +
                               std::to_string(values.size()));
    }
    const auto& segment_values = values[address.segment_ord];
    if (!segment_values) continue;
    const RowValueRange range = index_of(indexes, address.segment_ord).value_range_of_row(address.row_id);
    for (std::uint32_t pos = range.start; pos < range.end; ++pos) push(segment_values->get_val(pos));
  }
}

}  // namespace

// row_totals holds each segment's end row in the merged numbering. Example: rows 3, 0, 4 give 3,
// 3, 7.
MergeMapping MergeMapping::stacked(std::span<const std::uint32_t> segment_num_rows) {
  Stacked stacked;
  std::uint32_t total = 0;
  for (std::uint32_t rows : segment_num_rows) {
    total += rows;
    stacked.row_totals.push_back(total);
  }
  return MergeMapping(std::move(stacked));
}

MergeMapping MergeMapping::stacked_alive(std::span<const std::uint32_t> segment_num_rows,
                                         std::vector<std::optional<common::LiveDocBits>> alive_rows) {
  if (alive_rows.size() != segment_num_rows.size()) {
    common::assertion_failed("stacked_alive: one alive entry per segment is required");
  }
  // With no bitset anywhere, no row is deleted, so the Stacked form is kept.
  if (std::none_of(alive_rows.begin(), alive_rows.end(), [](const auto& alive) { return alive.has_value(); })) {
    return stacked(segment_num_rows);
  }
  // The list keeps segment order and the row order within each segment; only deleted rows are left
  // out.
  Shuffled shuffled;
  for (std::uint32_t s = 0; s < segment_num_rows.size(); ++s) {
    if (!alive_rows[s]) {
      for (std::uint32_t row = 0; row < segment_num_rows[s]; ++row) shuffled.new_to_old_rows.push_back({s, row});
      continue;
    }
    common::AliveDocIter rows = alive_rows[s]->iter_alive();
    while (auto row = rows.next()) {
      // Alive rows past the segment's row count are ignored; the scan ends at the first such row.
      if (*row >= segment_num_rows[s]) break;
      shuffled.new_to_old_rows.push_back({s, *row});
    }
  }
  // Kept so that alive_bitset, and through it the cardinality and used-term checks, can see
  // deletions.
  shuffled.alive_rows = std::move(alive_rows);
  return MergeMapping(std::move(shuffled));
}

std::uint32_t MergeMapping::num_rows() const {
  // Under Stacked, the last total is the row count; with no segments it is 0.
  if (const Stacked* stacked = as_stacked()) return stacked->row_totals.empty() ? 0 : stacked->row_totals.back();
  return static_cast<std::uint32_t>(as_shuffled()->new_to_old_rows.size());
}

const common::LiveDocBits* MergeMapping::alive_bitset(std::uint32_t segment_ord) const {
  const Shuffled* shuffled = as_shuffled();
  // Gives nullptr under Stacked, beyond the list, or for a segment without a bitset; the callers
  // here then treat every row as kept.
  if (shuffled == nullptr || segment_ord >= shuffled->alive_rows.size()) return nullptr;
  const auto& alive = shuffled->alive_rows[segment_ord];
  return alive ? &*alive : nullptr;
}

std::uint32_t stacked_segment_rows(const MergeMapping::Stacked& stacked, std::size_t segment) {
  // Precondition: segment < row_totals.size().
  return stacked.row_totals[segment] - (segment == 0 ? 0 : stacked.row_totals[segment - 1]);
}

Cardinality source_cardinality(const ColumnIndex& index) {
  if (const auto* empty = std::get_if<ColumnIndex::Empty>(&index.variant())) {
    // An Empty index with rows leaves each row absent, hence Optional; with no rows it adds
    // nothing.
    return empty->num_rows > 0 ? Cardinality::Optional : Cardinality::Full;
  }
  if (index.optional_index() != nullptr) return Cardinality::Optional;
  if (index.multivalued_index() != nullptr) return Cardinality::Multivalued;
  return Cardinality::Full;
}

Cardinality merged_cardinality(std::span<const ColumnIndex> indexes, const MergeMapping& mapping) {
  Cardinality merged = Cardinality::Full;
  if (mapping.as_stacked() != nullptr) {
    for (const ColumnIndex& index : indexes) merged = max_cardinality(merged, source_cardinality(index));
    return merged;
  }
  // Only segments with both an index and an alive entry are counted; Multivalued is the widest, so
  // the loop stops there.
  const std::size_t k = std::min(indexes.size(), mapping.as_shuffled()->alive_rows.size());
  for (std::size_t s = 0; s < k; ++s) {
    merged = max_cardinality(
        merged, shuffled_source_cardinality(indexes[s], mapping.alive_bitset(static_cast<std::uint32_t>(s))));
    if (merged == Cardinality::Multivalued) break;
  }
  return merged;
}

MergedColumnIndex::MergedColumnIndex(std::span<const ColumnIndex> indexes, const MergeMapping& mapping)
    : cardinality_(merged_cardinality(indexes, mapping)), num_rows_(mapping.num_rows()) {
  const MergeMapping::Stacked* stacked = mapping.as_stacked();
  const MergeMapping::Shuffled* shuffled = mapping.as_shuffled();
  // Full needs no value source, so values_ stays empty for it.
  switch (cardinality_) {
    case Cardinality::Full:
      break;
    case Cardinality::Optional:
      if (stacked != nullptr) {
        values_ = std::make_unique<StackedPresentRows>(indexes, stacked->row_totals);
      } else {
        values_ = std::make_unique<ShuffledPresentRows>(indexes, shuffled->new_to_old_rows);
      }
      break;
    case Cardinality::Multivalued:
      if (stacked != nullptr) {
        values_ = stacked_start_offsets(indexes, stacked->row_totals);
      } else {
        values_ = std::make_unique<ShuffledStartOffsets>(indexes, shuffled->new_to_old_rows);
      }
      break;
  }
}

ColumnIndexSource MergedColumnIndex::source() const {
  switch (cardinality_) {
    case Cardinality::Full: return ColumnIndexSource::full();
    case Cardinality::Optional: return ColumnIndexSource::optional(num_rows_, *values_);
    case Cardinality::Multivalued: return ColumnIndexSource::multivalued(*values_);
  }
  // Reached only for a value outside the three cardinalities.
  return ColumnIndexSource::full();
}

std::unique_ptr<ValueSource> stacked_start_offsets(std::span<const ColumnIndex> indexes,
                                                   std::span<const std::uint32_t> row_totals) {
  return std::make_unique<StackedStartOffsets>(indexes, row_totals);
}

void MergedValueStream::walk(const Visitor& visit) const {
  ChunkEmitter<std::uint64_t, Visitor> out(visit);
  walk_merged_values<std::uint64_t>(indexes_, values_, *mapping_, [&](std::uint64_t v) { out.push(v); });
}

void MergedU128ValueStream::walk(const Visitor& visit) const {
  // Each address is turned into its u128 form before it is pushed.
  ChunkEmitter<u128, Visitor> out(visit);
  walk_merged_values<Ipv6Address>(indexes_, values_, *mapping_,
                                  [&](const Ipv6Address& v) { out.push(ipv6_to_u128(v)); });
}

}  // namespace sarnix::columnar
