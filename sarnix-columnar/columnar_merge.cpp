/*
 * Merges the columnar files of several segments into one file written to a byte sink.
 * merge_columnar_readers first checks the row mapping against each source's row count. It then
 * collects every column into groups keyed by name and type category, placing required columns
 * first, and checks that the group keys increase before writing anything. Each group is opened
 * source by source, and sources with no surviving value are dropped. A target type is chosen and
 * the remaining columns are coerced to it. write_merged_column then emits index, values and length
 * trailer through a counting sink, whose offsets feed the column directory; the directory is
 * finished with the merged row count.
 */
#include "sarnix-columnar/columnar_merge.h"

#include "sarnix-columnar/column_directory_writer.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-columnar/converted_column_values.h"
#include "sarnix-columnar/merge_dict_column.h"
#include "sarnix-common/byte_view.h"
#include "sarnix-common/counting_sink.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/unicode.h"

namespace sarnix::columnar {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

IoError invalid_input(std::string message) {
  return IoError::with_message(IoErrorKind::InvalidInput, std::move(message));
}

// The column index and the value count of any opened column.
struct IndexAndCount {
  const ColumnIndex* index;
  std::uint32_t num_vals;
};

// Dictionary columns (Bytes, and Str wrapping one) have no index of their own, so both the index
// and the value count come from their term ordinal column, one ordinal per stored value.
IndexAndCount index_and_count(const TypedColumn& column) {
  return std::visit(
      [](const auto& c) -> IndexAndCount {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, BytesColumn>) {
          return {&c.term_ord_column.index, c.term_ord_column.values->num_vals()};
        } else if constexpr (std::is_same_v<C, StrColumn>) {
          return {&c.bytes.term_ord_column.index, c.bytes.term_ord_column.values->num_vals()};
        } else {
          return {&c.index, c.values->num_vals()};
        }
      },
      column.column);
}

bool is_numerical(ColumnType type) { return column_type_category(type) == ColumnTypeCategory::Numerical; }

// A column of values `Out` over the same index, through the view `View`.
template <class View, class In>
TypedColumn converted(const Column<In>& column) {
  using Out = typename View::Value;
  // Only the values are wrapped; the index is copied as is, so every row keeps the same value
  // range after conversion.
  return TypedColumn{Column<Out>{column.index, std::make_shared<View>(column.values)}};
}

// The stored u64 values of a non-dictionary, non-IP column.
std::shared_ptr<const ColumnValues<std::uint64_t>> stored_values(const TypedColumn& column) {
  // Each view yields the u64 form in which that type is stored, so columns of any of these types
  // can feed the single MergedValueStream in write_merged_column.
  if (const auto* c = column.get<Column<std::int64_t>>()) return std::make_shared<I64ToStoredValues>(c->values);
  if (const auto* c = column.get<Column<std::uint64_t>>()) return std::make_shared<U64ToStoredValues>(c->values);
  if (const auto* c = column.get<Column<double>>()) return std::make_shared<F64ToStoredValues>(c->values);
  if (const auto* c = column.get<Column<bool>>()) return std::make_shared<BoolToStoredValues>(c->values);
  if (const auto* c = column.get<Column<common::DateTime>>()) {
    return std::make_shared<DateTimeToStoredValues>(c->values);
  }
  // Reached only for Bytes, Str or IpAddr columns, which write_merged_column routes to their own
  // paths before calling this.
  common::assertion_failed("a column of stored u64 values was asked of a dictionary or address column");
}

// Checks that the mapping fits the sources (it comes from segment metadata,
// which may disagree with damaged fast-field files).
IoResult<void> check_mapping(const MergeMapping& mapping, std::span<const std::uint32_t> segment_rows) {
  // Under Stacked, each segment has one cumulative total, and the check walks them in segment
  // order.
  if (const MergeMapping::Stacked* stacked = mapping.as_stacked()) {
    if (stacked->row_totals.size() != segment_rows.size()) {
      return std::unexpected(invalid_input("Stacked merge mapping has " + std::to_string(stacked->row_totals.size()) +
                                           " segments, the merge " + std::to_string(segment_rows.size())));
    }
    for (std::size_t s = 0; s < segment_rows.size(); ++s) {
      // Totals are u32: one that falls has wrapped past 2^32 - 1 rows.
      if (s > 0 && stacked->row_totals[s] < stacked->row_totals[s - 1]) {
        return std::unexpected(invalid_input("Stacked merge of more rows than a columnar file counts"));
      }
      // Each segment's share of the stacked rows must equal its own file's row count exactly.
      if (stacked_segment_rows(*stacked, s) != segment_rows[s]) {
        return std::unexpected(invalid_input("Stacked merge mapping gives segment " + std::to_string(s) + " " +
                                             std::to_string(stacked_segment_rows(*stacked, s)) +
                                             " rows, its columnar has " + std::to_string(segment_rows[s])));
      }
    }
    return {};
  }
  // Any mapping that is not stacked is taken as shuffled.
  const MergeMapping::Shuffled& shuffled = *mapping.as_shuffled();
  if (shuffled.alive_rows.size() != segment_rows.size()) {
    return std::unexpected(invalid_input("Merge mapping has " + std::to_string(shuffled.alive_rows.size()) +
                                         " alive bitset entries for " + std::to_string(segment_rows.size()) +
                                         " segments"));
  }
  // A segment with no bitset has all rows alive; a bitset may cover as many rows as the segment
  // holds, but no more.
  for (std::size_t s = 0; s < segment_rows.size(); ++s) {
    const auto& alive = shuffled.alive_rows[s];
    if (alive && alive->max_value() > segment_rows[s]) {
      return std::unexpected(invalid_input("Alive bitset of segment " + std::to_string(s) + " covers " +
                                           std::to_string(alive->max_value()) + " rows, its columnar has " +
                                           std::to_string(segment_rows[s])));
    }
  }
  // Every merged row must point to an existing row of an existing segment, so later reads through
  // the mapping stay within each source.
  for (const RowAddress& address : shuffled.new_to_old_rows) {
    if (address.segment_ord >= segment_rows.size() || address.row_id >= segment_rows[address.segment_ord]) {
      return std::unexpected(invalid_input("Merge mapping names row " + std::to_string(address.row_id) +
                                           " of segment " + std::to_string(address.segment_ord) +
                                           ", which the merged columnars do not hold"));
    }
  }
  return {};
}

// Groups are written in their order, each under the key of its name (0
// bytes written as "0") and type: the keys must increase. Names from the
// directory hold no 0 byte, but required names could, and two of them
// would then share one key or come out of order.
IoResult<void> check_column_keys(const ColumnGroups& groups) {
  // previous_name stays null until the first group, so the first key is never compared.
  std::vector<std::uint8_t> previous;
  const std::string* previous_name = nullptr;
  for (const auto& entry : groups) {
    const ColumnGroupKey& key = entry.first;
    // Within a name, categories order the keys as their type codes do.
    std::vector<std::uint8_t> current = column_key(common::text_as_bytes(key.first), ColumnType::I64);
    // The type code in the last byte is replaced by the category, so keys of one name differ only
    // there. The strict comparison rejects equal keys as well as falling ones.
    current.back() = static_cast<std::uint8_t>(key.second);
    if (previous_name != nullptr && !std::ranges::lexicographical_compare(previous, current)) {
      return std::unexpected(invalid_input("Columns `" + *previous_name + "` and `" + key.first +
                                           "` do not map to increasing column keys"));
    }
    previous = std::move(current);
    previous_name = &key.first;
  }
  return {};
}

}  // namespace

// Categories gather the types that can be brought to one type; only the three number types share a
// category.
ColumnTypeCategory column_type_category(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes: return ColumnTypeCategory::Bytes;
    case ColumnType::Str: return ColumnTypeCategory::Str;
    case ColumnType::Bool: return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr: return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime: return ColumnTypeCategory::DateTime;
  }
  // Reached only for a value outside the enumerators, which then joins the numerical group.
  return ColumnTypeCategory::Numerical;
}

IoResult<ColumnGroups> collect_column_groups(std::span<const std::shared_ptr<const ColumnarReader>> columnars,
                                             std::span<const RequiredColumn> required) {
  ColumnGroups groups;
  // Every group, new or found, is sized to one slot per source; resizing an existing group to the
  // same size leaves its slots unchanged.
  auto group_at = [&](std::string name, ColumnType type) -> ColumnGroup& {
    ColumnGroup& group = groups[ColumnGroupKey{std::move(name), column_type_category(type)}];
    group.columns.resize(columnars.size());
    return group;
  };
  // Required columns go first so their types are fixed before any source column lands. The same
  // name and type given twice is accepted; only a different type within one category fails.
  for (const RequiredColumn& column : required) {
    ColumnGroup& group = group_at(column.name, column.type);
    if (!group.required_type) {
      group.required_type = column.type;
    } else if (*group.required_type != column.type) {
      return std::unexpected(
          invalid_input("Required column conflicts with another required column of the same type category."));
    }
  }
  for (std::size_t s = 0; s < columnars.size(); ++s) {
    auto listed = columnars[s]->list_columns();
    if (!listed) return std::unexpected(listed.error());
    for (ColumnarReader::KeyedColumn& entry : *listed) {
      // The last two key bytes are the 0 separator and the type code, and list_columns rejects
      // shorter keys, so the subtraction cannot underflow. utf8_lossy then turns the name into
      // text, so distinct byte names may meet in one group.
      const std::string_view name(reinterpret_cast<const char*>(entry.key.data()), entry.key.size() - 2);
      ColumnGroup& group = group_at(common::utf8_lossy(name), entry.handle.column_type());
      // One column per name and category in a file: a second one (another
      // number type of the name, or a name that reads the same) would be lost.
      if (group.columns[s]) {
        return std::unexpected(IoError::with_message(
            IoErrorKind::InvalidData, "Segment " + std::to_string(s) + " holds two columns `" +
                                          common::utf8_lossy(name) + "` of one type category"));
      }
      // The handle is moved into its segment's slot; merge_columnar_readers later opens it and
      // then resets it.
      group.columns[s] = std::move(entry.handle);
    }
  }
  return groups;
}

// A source column takes part only if some row holding a value is still alive.
bool has_surviving_values(const TypedColumn& column, const MergeMapping& mapping, std::uint32_t segment_ord) {
  const IndexAndCount ic = index_and_count(column);
  // No values means nothing to keep, whatever the index or bitset says.
  if (ic.num_vals == 0) return false;
  const common::LiveDocBits* alive = mapping.alive_bitset(segment_ord);
  // With no bitset, every row of the segment survives.
  if (alive == nullptr) return true;
  const ColumnIndex& index = *ic.index;
  if (std::holds_alternative<ColumnIndex::Empty>(index.variant())) return false;
  // A full index gives every row a value, so any live row suffices.
  if (std::holds_alternative<ColumnIndex::Full>(index.variant())) return alive->bitset().count_ones() > 0;
  if (const OptionalIndex* optional = index.optional_index()) {
    // Ranks 0 up to num_non_null_rows map through select to the rows that hold a value, and the
    // first alive one ends the scan. Example: present rows 2 and 7 with only row 7 alive return
    // true at rank 1.
    OptionalSelectCursor cursor = optional->select_cursor();
    for (std::uint32_t rank = 0; rank < optional->num_non_null_rows(); ++rank) {
      if (alive->is_alive(cursor.select(rank))) return true;
    }
    return false;
  }
  const MultivaluedIndex& multivalued = *index.multivalued_index();
  // Rows with an empty value range hold nothing, so only a row that has at least one value and is
  // alive counts.
  for (std::uint32_t row = 0; row < multivalued.num_rows(); ++row) {
    const RowValueRange range = multivalued.value_range_of_row(row);
    if (range.start != range.end && alive->is_alive(row)) return true;
  }
  return false;
}

IoResult<NumericalType> merged_numerical_type(std::span<const TypedColumn> columns) {
  // Starts with every type allowed and rules types out by each column's bounds. Example: an i64
  // column with min -3 clears fits_u64, and a u64 column with max 2^63 clears fits_i64, so neither
  // integer type remains.
  CompatibleNumericalTypes types = CompatibleNumericalTypes::dynamic();
  for (const TypedColumn& column : columns) {
    if (const auto* c = column.get<Column<std::int64_t>>()) {
      if (c->values->min_value() < 0 || c->values->max_value() < 0) types.fits_u64 = false;
    } else if (const auto* c = column.get<Column<std::uint64_t>>()) {
      // A maximum of exactly 2^63 - 1 already counts as not fitting here.
      if (c->values->min_value() >= kMaxU64FittingI64 || c->values->max_value() >= kMaxU64FittingI64) {
        types.fits_i64 = false;
      }
    } else if (column.get<Column<double>>() != nullptr) {
      types.fits_i64 = false;
      types.fits_u64 = false;
    } else {
      return std::unexpected(invalid_input("All columns re required to be numerical"));
    }
  }
  return types.to_numerical_type();
}

IoResult<void> coerce_group(std::string_view column_name, ColumnType target,
                            std::vector<std::optional<TypedColumn>>& columns) {
  // Absent slots, and columns already of the target type, are left untouched.
  for (std::optional<TypedColumn>& column : columns) {
    if (!column) continue;
    const ColumnType from = column->column_type();
    if (from == target) continue;
    // Only numerical targets have conversions, so any other type mismatch is an error.
    if (!is_numerical(target)) {
      return std::unexpected(invalid_input(std::string("Cannot coerce column of type `") + column_type_name(from) +
                                           "` to `" + column_type_name(target) + "`"));
    }
    std::optional<TypedColumn> coerced;
    const auto* as_i64 = column->get<Column<std::int64_t>>();
    const auto* as_u64 = column->get<Column<std::uint64_t>>();
    // Each branch checks the column's stored min or max so that every value fits the target.
    // Example: a u64 column with max 100 becomes I64, but an i64 column with min -1 cannot become
    // U64.
    if (target == ColumnType::I64 && as_u64 != nullptr && as_u64->values->max_value() <= kMaxU64FittingI64) {
      coerced = converted<U64ToI64Values>(*as_u64);
    } else if (target == ColumnType::U64 && as_i64 != nullptr && as_i64->values->min_value() >= 0) {
      coerced = converted<I64ToU64Values>(*as_i64);
    } else if (target == ColumnType::F64 && as_i64 != nullptr) {
      coerced = converted<I64ToF64Values>(*as_i64);
    } else if (target == ColumnType::F64 && as_u64 != nullptr) {
      coerced = converted<U64ToF64Values>(*as_u64);
    }
    // No branch matched: for example F64 toward an integer type, or an integer bound out of range.
    if (!coerced) {
      return std::unexpected(invalid_input("Cannot coerce column `" + std::string(column_name) + "` of type `" +
                                           column_type_name(from) + "` to `" + column_type_name(target) + "`"));
    }
    column = std::move(coerced);
  }
  return {};
}

IoResult<void> write_merged_column(ColumnType type, std::span<const std::uint32_t> segment_num_rows,
                                   std::vector<std::optional<TypedColumn>> columns, const MergeMapping& mapping,
                                   common::ByteSink& sink) {
  // One index per source in segment order; a missing column becomes an empty index over that
  // segment's rows, so merged row positions still line up.
  std::vector<ColumnIndex> indexes;
  indexes.reserve(columns.size());
  for (std::size_t s = 0; s < columns.size(); ++s) {
    if (columns[s]) {
      indexes.push_back(*index_and_count(*columns[s]).index);
    } else {
      indexes.push_back(ColumnIndex::empty(segment_num_rows[s]));
    }
  }

  // Dictionary columns are merged by term in merge_dict_column, which writes the whole column
  // itself; none of the index or value writing below runs for them.
  if (type == ColumnType::Bytes || type == ColumnType::Str) {
    std::vector<std::optional<BytesColumn>> dictionary_columns(columns.size());
    for (std::size_t s = 0; s < columns.size(); ++s) {
      if (!columns[s]) continue;
      if (const auto* str = columns[s]->get<StrColumn>()) {
        dictionary_columns[s] = str->bytes;
      } else {
        dictionary_columns[s] = *columns[s]->get<BytesColumn>();
      }
    }
    // Clearing drops the typed columns; the BytesColumn copies in dictionary_columns keep what the
    // merge needs.
    columns.clear();
    return merge_dict_column(indexes, dictionary_columns, mapping, sink);
  }

  // The index is written first, and its byte length is kept for the trailer that closes the
  // column.
  const MergedColumnIndex merged_index(indexes, mapping);
  auto index_len = serialize_column_index(merged_index.source(), sink);
  if (!index_len) return std::unexpected(index_len.error());

  if (type == ColumnType::IpAddr) {
    std::vector<std::shared_ptr<const ColumnValues<Ipv6Address>>> values(columns.size());
    for (std::size_t s = 0; s < columns.size(); ++s) {
      if (columns[s]) values[s] = columns[s]->get<Column<Ipv6Address>>()->values;
    }
    // The shared value pointers copied above keep the values alive after the columns are cleared.
    columns.clear();
    // The stream walks the sources through the same indexes and mapping that built the merged
    // index.
    const MergedU128ValueStream stream(indexes, values, mapping);
    if (auto r = serialize_u128_column_values(stream, sink); !r) return r;
  } else {
    // Every other type goes through its stored u64 form, so one codec path serves numbers, bools
    // and dates.
    std::vector<std::shared_ptr<const ColumnValues<std::uint64_t>>> values(columns.size());
    for (std::size_t s = 0; s < columns.size(); ++s) {
      if (columns[s]) values[s] = stored_values(*columns[s]);
    }
    columns.clear();
    const MergedValueStream stream(indexes, values, mapping);
    if (auto r = serialize_u64_based_column_values(stream, kValueCodecs, sink); !r) return r;
  }
  // This trailing u32 index length is what the reader's split_by_trailing_len uses to cut index
  // from values.
  return sink.write_all(common::u32_le_bytes(static_cast<std::uint32_t>(*index_len)));
}

IoResult<void> merge_columnar_readers(std::span<const std::shared_ptr<const ColumnarReader>> columnars,
                                      std::span<const RequiredColumn> required, MergeMapping mapping,
                                      common::ByteSink& sink) {
  std::vector<std::uint32_t> segment_rows;
  segment_rows.reserve(columnars.size());
  for (const auto& columnar : columnars) segment_rows.push_back(columnar->num_rows());
  // The mapping is checked against the files' own row counts before anything else, so later walks
  // cannot reach past a source.
  if (auto r = check_mapping(mapping, segment_rows); !r) return r;

  auto groups = collect_column_groups(columnars, required);
  if (!groups) return std::unexpected(groups.error());
  // Key order is checked before the first write, so such an error leaves the sink untouched.
  if (auto r = check_column_keys(*groups); !r) return r;

  // Counts the bytes passed to the sink, so each column's start and end offsets can be recorded in
  // the directory.
  common::CountedSink out(sink);
  ColumnDirectoryWriter directory;

  // Groups come in map order, (name, category), which check_column_keys found to give increasing
  // keys.
  for (auto& [key, group] : *groups) {
    const std::string& name = key.first;
    // Open, keeping only the columns that still have a value.
    std::vector<std::optional<TypedColumn>> kept(columnars.size());
    std::optional<ColumnType> single_type;
    bool several_types = false;
    bool any_kept = false;
    std::uint64_t num_vals = 0;
    for (std::uint32_t s = 0; s < columnars.size(); ++s) {
      if (!group.columns[s]) continue;
      auto column = group.columns[s]->open();
      if (!column) return std::unexpected(column.error());
      // The handle is no longer needed once opened, so it is released at once.
      group.columns[s].reset();
      // Columns whose values sit only on dead rows are dropped and take no part in choosing the
      // type.
      if (!has_surviving_values(*column, mapping, s)) continue;
      if (single_type && *single_type != column->column_type()) several_types = true;
      single_type = column->column_type();
      any_kept = true;
      // Summed in 64 bits so that several large sources cannot wrap before the check below.
      // Example: two sources of 3,000,000,000 values sum to 6,000,000,000 and fail.
      num_vals += index_and_count(*column).num_vals;
      kept[s] = std::move(*column);
    }
    // A group with no surviving column is written only when it is required, and then as a column
    // whose every source index is empty.
    if (!group.required_type && !any_kept) continue;
    // Start offsets and value counts are u32: the merged column's values,
    // at most those of its sources, must fit before any walk over them.
    if (num_vals > 0xFFFF'FFFFull) {
      return std::unexpected(IoError::with_message(IoErrorKind::InvalidData,
                                                   "Column `" + name + "` of the merged segments holds " +
                                                       std::to_string(num_vals) + " values, more than 32 bits count"));
    }

    // A required type wins; otherwise a single kept type is used as is. single_type is always set
    // on that path, since any_kept must be true to get there. Only kept columns of different types
    // need a common numerical type.
    ColumnType target = ColumnType::U64;
    if (group.required_type) {
      target = *group.required_type;
    } else if (!several_types) {
      target = *single_type;
    } else {
      if (key.second != ColumnTypeCategory::Numerical) {
        common::assertion_failed("a column group of several types holds a non-numerical column");
      }
      std::vector<TypedColumn> present;
      for (const auto& column : kept) {
        if (column) present.push_back(*column);
      }
      auto numerical = merged_numerical_type(present);
      if (!numerical) return std::unexpected(numerical.error());
      target = column_type_of(*numerical);
    }
    if (!columnars.empty()) {
      if (auto r = coerce_group(name, target, kept); !r) return r;
    }

    const std::vector<std::uint8_t> column_key_bytes = column_key(common::text_as_bytes(name), target);
    // start and the count after writing bound this column's bytes in the directory entry.
    const std::uint64_t start = out.count();
    if (auto r = write_merged_column(target, segment_rows, std::move(kept), mapping, out); !r) return r;
    if (auto r = directory.insert(column_key_bytes, start, out.count()); !r) return r;
  }

  // The directory and footer follow the last column and record the mapping's merged row count.
  return directory.finish(mapping.num_rows(), out);
}

}  // namespace sarnix::columnar
