#pragma once
// Merging the columnar files of several segments into one: columns grouped
// by (name, type category), columns that lose every value dropped, numerical
// columns brought to one type, each group written as one column, then the
// directory and the footer (the layout of columnar_writer_serialize.cpp).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sarnix-columnar/column.h"
#include "sarnix-columnar/columnar_format.h"
#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-columnar/merge_mapping.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"

namespace sarnix::columnar {

// The class of column types that merge into one column; ordered as the type
// codes, so groups in (name, category) order give increasing column keys.
enum class ColumnTypeCategory : std::uint8_t { Numerical = 0, Bytes = 1, Str = 2, Bool = 3, IpAddr = 4, DateTime = 5 };

// I64, U64, F64 -> Numerical; every other type its own category.
ColumnTypeCategory column_type_category(ColumnType type);

// A column that must appear in the merged file with this type.
struct RequiredColumn {
  std::string name;
  ColumnType type = ColumnType::U64;
};

// The columns of one name and category, one place per source segment.
struct ColumnGroup {
  std::vector<std::optional<ColumnHandle>> columns;
  std::optional<ColumnType> required_type;
};

using ColumnGroupKey = std::pair<std::string, ColumnTypeCategory>;
using ColumnGroups = std::map<ColumnGroupKey, ColumnGroup>;

// Groups the required columns, then every column of every source in segment
// order. Errors: InvalidInput "Required column conflicts with another required
// column of the same type category.", InvalidData for a second column of one
// segment in one group ("Segment N holds two columns `name` of one type
// category"), and the directories' errors.
common::IoResult<ColumnGroups> collect_column_groups(std::span<const std::shared_ptr<const ColumnarReader>> columnars,
                                                     std::span<const RequiredColumn> required);

// Whether an opened column still has a value in the merged segment.
bool has_surviving_values(const TypedColumn& column, const MergeMapping& mapping, std::uint32_t segment_ord);

// The one numerical type of numerical columns of several types (I64 when
// every bound fits, else U64, else F64). A non-numerical column is an
// InvalidInput error "All columns re required to be numerical".
common::IoResult<NumericalType> merged_numerical_type(std::span<const TypedColumn> columns);

// Converts every present column of a group to `target` in place (numbers
// through value views; the column index stays). `column_name` names the
// group in errors. Errors (InvalidInput): a numerical column whose values do
// not fit the target ("Cannot coerce column `{name}` of type `{}` to `{}`"),
// and for other types "Cannot coerce column of type `{}` to `{}`".
common::IoResult<void> coerce_group(std::string_view column_name, ColumnType target,
                                    std::vector<std::optional<TypedColumn>>& columns);

// Writes one merged column of `type` (column index, values, u32 index
// length; dictionary columns as merge_dict_column). `columns` hold one
// optional column of exactly that type per segment; `segment_num_rows` the
// row count of each segment.
common::IoResult<void> write_merged_column(ColumnType type, std::span<const std::uint32_t> segment_num_rows,
                                           std::vector<std::optional<TypedColumn>> columns,
                                           const MergeMapping& mapping, common::ByteSink& sink);

// Merges the columnar files (in segment order) into `sink`. The mapping must
// fit the sources: one alive entry per segment under Shuffled, row addresses
// and alive bitsets within each source's rows, and under Stacked one total
// per segment matching the sources' row counts, all of them below 2^32;
// otherwise InvalidInput.
// Errors: those above; InvalidInput when two groups do not map to increasing
// column keys (required names holding 0 bytes), before anything is written;
// those of opening source columns (and InvalidData for a column whose row
// count differs from its file's); InvalidData for a group whose sources hold
// more than 2^32 - 1 values together; and the sink's. On error the sink holds
// an incomplete file.
common::IoResult<void> merge_columnar_readers(std::span<const std::shared_ptr<const ColumnarReader>> columnars,
                                              std::span<const RequiredColumn> required, MergeMapping mapping,
                                              common::ByteSink& sink);

}  // namespace sarnix::columnar
