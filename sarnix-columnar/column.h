#pragma once
// An opened column: which rows hold values (the column index) and the values
// by position; dictionary-encoded columns add their sorted terms. Every part
// is shared, so columns are cheap to copy and outlive their reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "sarnix-columnar/column_index.h"
#include "sarnix-columnar/column_values.h"
#include "sarnix-columnar/columnar_format.h"
#include "sarnix-columnar/compact_space.h"
#include "sarnix-common/datetime.h"
#include "sarnix-sstable/dictionary.h"

namespace sarnix::columnar {

template <class T>
struct Column {
  ColumnIndex index;
  std::shared_ptr<const ColumnValues<T>> values;

  // Rows covered by the index.
  uint32_t num_rows() const { return index.num_rows(values->num_vals()); }
  // The value positions of a row (row < num_rows()).
  RowValueRange value_range(uint32_t row) const { return index.value_range_of_row(row); }
  // The first value of a row, if it has one (row < num_rows()).
  std::optional<T> first(uint32_t row) const {
    const RowValueRange range = value_range(row);
    if (range.start >= range.end) return std::nullopt;
    return values->get_val(range.start);
  }
  // Appends every value of a row (row < num_rows()).
  void values_for_row(uint32_t row, std::vector<T>& out) const {
    const RowValueRange range = value_range(row);
    for (uint32_t pos = range.start; pos < range.end; ++pos) out.push_back(values->get_val(pos));
  }
};

// A dictionary-encoded column: the terms in ascending byte order (ordinal =
// position in the table) and a column of term ordinals.
struct BytesColumn {
  sstable::SSTableDictionary dictionary;
  Column<uint64_t> term_ord_column;
};

// A BytesColumn whose terms are UTF-8 text.
struct StrColumn {
  BytesColumn bytes;
};

// An opened column of any type; alternatives in this order.
using TypedColumnVariant = std::variant<Column<bool>, Column<int64_t>, Column<uint64_t>, Column<double>,
                                        Column<Ipv6Address>, Column<common::DateTime>, BytesColumn, StrColumn>;

struct TypedColumn {
  TypedColumnVariant column;

  // The column type of the alternative held.
  ColumnType column_type() const;
  // The alternative of type C, or null.
  template <class C>
  const C* get() const {
    return std::get_if<C>(&column);
  }
};

// Gives every row exactly one u64: the row's first value, or the default.
class ColumnFirstOrDefault final : public ColumnValues<uint64_t> {
 public:
  ColumnFirstOrDefault(Column<uint64_t> column, uint64_t default_value)
      : column_(std::move(column)), default_value_(default_value), num_rows_(column_.num_rows()) {}

  // The row's first value or the default (row < num_vals()).
  uint64_t get_val(uint32_t row) const override { return column_.first(row).value_or(default_value_); }
  // Rows of [start, min(end, num_vals())) whose value lies in [low, high].
  void positions_in_value_range(uint64_t low, uint64_t high, uint32_t start, uint32_t end,
                                std::vector<uint32_t>& out) const override;
  // Those of the column's values: the default is not counted.
  uint64_t min_value() const override { return column_.values->min_value(); }
  uint64_t max_value() const override { return column_.values->max_value(); }
  // The column's row count.
  uint32_t num_vals() const override { return num_rows_; }

 private:
  Column<uint64_t> column_;
  uint64_t default_value_;
  uint32_t num_rows_;
};

}  // namespace sarnix::columnar
