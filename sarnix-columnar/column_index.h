#pragma once
// Which rows of a column hold values and where their values lie: every row
// one value (full), some rows one value (optional), rows any number of values
// (multivalued), or, in memory only, no row a value (empty). The layout is
// drawn at the top of column_index.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "sarnix-columnar/column_values.h"
#include "sarnix-columnar/column_values_encoders.h"
#include "sarnix-columnar/optional_index.h"
#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {

// The first byte of a stored column index; ordered Full < Optional <
// Multivalued when cardinalities are combined.
enum class Cardinality : std::uint8_t { Full = 0, Optional = 1, Multivalued = 2 };

// A half-open range of value positions.
struct RowValueRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const RowValueRange&, const RowValueRange&) = default;
};

// The start offsets of a multivalued column: row r owns the value positions
// [start(r), start(r + 1)).
class MultivaluedIndex {
 public:
  // Takes start offsets holding at least one value (the caller checks).
  explicit MultivaluedIndex(std::shared_ptr<const ColumnValues<std::uint32_t>> start_index_column)
      : start_index_column(std::move(start_index_column)) {}

  // [start(row), start(row + 1)); row < num_rows() is the caller's invariant.
  RowValueRange value_range_of_row(std::uint32_t row) const {
    return {start_index_column->get_val(row), start_index_column->get_val(row + 1)};
  }
  // The number of start offsets minus 1.
  std::uint32_t num_rows() const { return start_index_column->num_vals() - 1; }
  // Replaces ascending value positions by the distinct rows owning them,
  // ascending, searching from row `docid_start` (start(docid_start) <= the
  // first rank, else the process stops). Positions at or past the last start
  // offset belong to no row and are dropped.
  void select_batch_in_place(std::vector<std::uint32_t>& ranks, std::uint32_t docid_start) const;

  std::shared_ptr<const ColumnValues<std::uint32_t>> start_index_column;
};

class ColumnIndex {
 public:
  struct Empty {
    std::uint32_t num_rows = 0;
  };
  struct Full {};
  using Variant = std::variant<Empty, Full, OptionalIndex, MultivaluedIndex>;

  explicit ColumnIndex(Variant index) : index_(std::move(index)) {}
  static ColumnIndex empty(std::uint32_t num_rows) { return ColumnIndex(Empty{num_rows}); }
  static ColumnIndex full() { return ColumnIndex(Full{}); }

  // Opens the column index part of a column. Errors: no bytes (UnexpectedEof
  // "Failed to deserialize column index. Empty buffer."), a code of 3 or more
  // (InvalidData "Invalid data"), those of OptionalIndex::open, and for
  // multivalued those of load_codec_reader ("Failed to read codec type", ...)
  // or start offsets without any value (InvalidData).
  static IoResult<ColumnIndex> open(OwnedBytes bytes);

  const Variant& variant() const { return index_; }
  const OptionalIndex* optional_index() const { return std::get_if<OptionalIndex>(&index_); }
  const MultivaluedIndex* multivalued_index() const { return std::get_if<MultivaluedIndex>(&index_); }
  // The stored cardinality; an empty index, with no row present, is Optional.
  Cardinality cardinality() const;

  // The value positions of `row`: empty [0, 0); full [row, row + 1); optional
  // [rank, rank + 1) when present, else [0, 0); multivalued [start(row),
  // start(row + 1)) (row < num_rows is then the caller's invariant).
  RowValueRange value_range_of_row(std::uint32_t row) const;
  // Rows of the column: full `full_num_vals` (the values count, one per row),
  // optional its num_rows, multivalued the start offsets minus 1, empty 0.
  std::uint32_t num_rows(std::uint32_t full_num_vals) const;
  // Turns ascending value positions into rows in place: empty empties the
  // list; full leaves it; optional maps each rank to its row (ranks beyond the
  // present rows are dropped); multivalued as MultivaluedIndex.
  void select_batch_in_place(std::vector<std::uint32_t>& ranks, std::uint32_t docid_start) const;

 private:
  Variant index_;
};

// What serialize_column_index writes: full; optional with num_rows and the
// present rows (ascending, below num_rows); multivalued with the num_rows + 1
// start offsets. The sources are borrowed for the call.
struct ColumnIndexSource {
  Cardinality cardinality = Cardinality::Full;
  std::uint32_t num_rows = 0;              // optional only
  const ValueSource* values = nullptr;     // rows (optional) or start offsets (multivalued)

  static ColumnIndexSource full() { return {}; }
  static ColumnIndexSource optional(std::uint32_t num_rows, const ValueSource& rows) {
    return {Cardinality::Optional, num_rows, &rows};
  }
  static ColumnIndexSource multivalued(const ValueSource& start_offsets) {
    return {Cardinality::Multivalued, 0, &start_offsets};
  }
};

// Writes a column index (code byte, then the body); returns the bytes written
// or the sink's error.
IoResult<std::uint64_t> serialize_column_index(const ColumnIndexSource& source, common::ByteSink& sink);

}  // namespace sarnix::columnar
