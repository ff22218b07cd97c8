// A stored column index, the first part of every column:
//
//   cardinality:u8 body
//   0 full         no body; row r has value position r
//   1 optional     the body drawn in optional_index.cpp
//   2 multivalued  num_rows + 1 start offsets as a block of u32 column values
//                  (bit-packed or linear); row r owns [start(r), start(r + 1))

#include "sarnix-columnar/column_index.h"

#include "sarnix-common/counting_sink.h"

namespace sarnix::columnar {

// Walks the rows forward once, moving to the next row while its start offset is at most the rank,
// so empty rows are passed over. For example, starts {0, 2, 2, 5} with ranks {1, 3, 4} from row 0:
// rank 1 is row 0, rank 3 passes row 1 (2..2) to row 2, and rank 4 stays in row 2 without
// repeating it, giving {0, 2}.
void MultivaluedIndex::select_batch_in_place(std::vector<std::uint32_t>& ranks, std::uint32_t docid_start) const {
  if (ranks.empty()) return;
  const std::uint32_t rows = num_rows();
  // The row bound is tested first, so get_val is asked only for an existing offset.
  if (docid_start > rows || start_index_column->get_val(docid_start) > ranks[0]) {
    common::assertion_failed("assertion failed: self.start_index_column.get_val(docid_start) <= ranks[0]");
  }
  // A single start offset means there are no rows, so no position can be owned.
  if (rows == 0) {
    ranks.clear();
    return;
  }
  const std::uint32_t num_values = start_index_column->get_val(rows);
  std::uint32_t row = docid_start;
  std::size_t written = 0;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    const std::uint32_t rank = ranks[i];
    // Ranks ascend, so every later rank is also past the last offset.
    if (rank >= num_values) break;
    while (row + 1 < rows && start_index_column->get_val(row + 1) <= rank) ++row;
    // written never exceeds i, so writing in place loses no unread rank; consecutive ranks in the
    // same row collapse into one entry.
    if (written == 0 || ranks[written - 1] != row) ranks[written++] = row;
  }
  ranks.resize(written);
}

// Each alternative is built in the result itself: moving a finished variant
// into the result makes g++ 12 warn about members it assumes uninitialised.
IoResult<ColumnIndex> ColumnIndex::open(OwnedBytes bytes) {
  if (bytes.is_empty()) {
    return std::unexpected(
        IoError::with_message(IoErrorKind::UnexpectedEof, "Failed to deserialize column index. Empty buffer."));
  }
  // Byte 0 is the cardinality code, and the body after it goes to the matching reader.
  const std::uint8_t code = bytes[0];
  OwnedBytes body = bytes.slice_from(1);
  switch (code) {
    case static_cast<std::uint8_t>(Cardinality::Full):
      return IoResult<ColumnIndex>(std::in_place, Variant(std::in_place_type<Full>));
    case static_cast<std::uint8_t>(Cardinality::Optional): {
      auto optional = OptionalIndex::open(std::move(body));
      if (!optional) return std::unexpected(optional.error());
      return IoResult<ColumnIndex>(std::in_place, Variant(std::in_place_type<OptionalIndex>, std::move(*optional)));
    }
    case static_cast<std::uint8_t>(Cardinality::Multivalued): {
      auto starts = load_column_values<std::uint32_t>(std::move(body));
      if (!starts) return std::unexpected(starts.error());
      // num_rows() is the offset count minus 1, which would wrap for zero offsets.
      if ((*starts)->num_vals() == 0) {
        return std::unexpected(corrupt_data("Multivalued column index without start offsets"));
      }
      return IoResult<ColumnIndex>(std::in_place,
                                   Variant(std::in_place_type<MultivaluedIndex>, std::move(*starts)));
    }
    default:
      return std::unexpected(corrupt_data("Invalid data"));
  }
}

Cardinality ColumnIndex::cardinality() const {
  // The alternatives are ordered Empty, Full, OptionalIndex, MultivaluedIndex, so 0 (Empty) and 2
  // both fall to Optional.
  switch (index_.index()) {
    case 1:
      return Cardinality::Full;
    case 3:
      return Cardinality::Multivalued;
    default:
      return Cardinality::Optional;
  }
}

RowValueRange ColumnIndex::value_range_of_row(std::uint32_t row) const {
  if (std::holds_alternative<Full>(index_)) return {row, row + 1};
  if (const auto* optional = optional_index()) {
    if (auto rank = optional->rank_if_exists(row)) return {*rank, *rank + 1};
    // A row without a value owns no position.
    return {};
  }
  if (const auto* multivalued = multivalued_index()) return multivalued->value_range_of_row(row);
  return {};
}

std::uint32_t ColumnIndex::num_rows(std::uint32_t full_num_vals) const {
  if (std::holds_alternative<Full>(index_)) return full_num_vals;
  if (const auto* optional = optional_index()) return optional->num_rows();
  if (const auto* multivalued = multivalued_index()) return multivalued->num_rows();
  return 0;
}

void ColumnIndex::select_batch_in_place(std::vector<std::uint32_t>& ranks, std::uint32_t docid_start) const {
  // In a full column a value's position is its row, so the ranks already are rows.
  if (std::holds_alternative<Full>(index_)) return;
  if (const auto* optional = optional_index()) {
    // Ranks ascend, so those past the present rows form the tail.
    std::size_t keep = 0;
    while (keep < ranks.size() && ranks[keep] < optional->num_non_null_rows()) ++keep;
    ranks.resize(keep);
    OptionalSelectCursor cursor = optional->select_cursor();
    // The single cursor receives the ranks in ascending order.
    for (std::uint32_t& rank : ranks) rank = cursor.select(rank);
    return;
  }
  if (const auto* multivalued = multivalued_index()) {
    multivalued->select_batch_in_place(ranks, docid_start);
    return;
  }
  // Empty reaches here; no row holds a value, so nothing maps.
  ranks.clear();
}

IoResult<std::uint64_t> serialize_column_index(const ColumnIndexSource& source, common::ByteSink& sink) {
  const std::uint8_t code = static_cast<std::uint8_t>(source.cardinality);
  // The code byte goes first, as open() reads it.
  if (auto written = sink.write_all(std::span<const std::uint8_t>(&code, 1)); !written) {
    return std::unexpected(written.error());
  }
  switch (source.cardinality) {
    case Cardinality::Full:
      return 1;
    case Cardinality::Optional: {
      auto written = serialize_optional_index(source.num_rows, *source.values, sink);
      if (!written) return std::unexpected(written.error());
      return 1 + *written;
    }
    case Cardinality::Multivalued: {
      // The body's byte count comes from the CountedSink wrapped around sink.
      common::CountedSink counted(sink);
      auto written = serialize_u64_based_column_values(*source.values, kStartOffsetCodecs, counted);
      if (!written) return std::unexpected(written.error());
      return 1 + counted.count();
    }
  }
  // Reached only for a cardinality outside the three enumerators, in which case only the code byte
  // was written.
  return 1;
}

}  // namespace sarnix::columnar
