/*
 * Maps a user's field name to the column it is stored under, then opens that column as u64 values
 * from a segment's columnar file. resolve_fast_field_column does the lookup against the schema.
 * u64_column_of_types calls it, asks the columnar reader for every column under the resulting
 * name, and keeps the first one whose type is allowed.
 */
#include "sarnix/fastfield/readers.h"

#include <algorithm>

#include "sarnix/schema/json_path_writer.h"

namespace sarnix {

Result<std::optional<std::string>> resolve_fast_field_column(const Schema& schema, std::string_view name) {
  const auto found = schema.find_field(name);
  if (!found) return std::nullopt;
  const auto& [field, rest] = *found;
  const FieldEntry& entry = schema.get_field_entry(field);
  const bool is_json = entry.field_type.value_type() == ValueType::Json;
  // A JSON field needs a path after its name, and any other field must have none. When is_json
  // equals rest.empty(), one of these rules is broken: for example, a JSON field named bare, or a
  // text field followed by a path.
  if (is_json == rest.empty()) return std::nullopt;
  if (!entry.field_type.is_fast()) {  // facets always are
    return std::unexpected(
        EngineError::invalid_argument("Field " + std::string(name) + " is not configured as fast field"));
  }
  if (!is_json) return entry.name;
  JsonPathWriter path;
  path.push(entry.name);
  // This uses the field's own expand_dots setting, applied before the segments are pushed, the
  // same way the writer does before recording. That way the resolved name matches the column built
  // for that path.
  path.set_expand_dots(entry.field_type.json_object_options()->expand_dots_enabled);
  for (const std::string& segment : split_json_path(rest)) path.push(segment);
  return path.as_str();
}

common::IoResult<FastFieldReaders> FastFieldReaders::open(const common::FileSlice& fast_file, SchemaPtr schema) {
  auto columnar = columnar::ColumnarReader::open(fast_file);
  if (!columnar) return std::unexpected(columnar.error());
  return FastFieldReaders(std::move(*columnar), std::move(schema));
}

Result<std::optional<std::pair<columnar::Column<uint64_t>, columnar::ColumnType>>> FastFieldReaders::u64_column_of_types(
    std::string_view name, std::optional<std::span<const columnar::ColumnType>> types) const {
  auto column_name = resolve_fast_field_column(*schema_, name);
  if (!column_name) return std::unexpected(column_name.error());
  if (!*column_name) return std::nullopt;
  auto handles = from_io(columnar_->read_columns(**column_name));
  if (!handles) return std::unexpected(handles.error());
  // read_columns can give several handles for one name. The first whose type is in types wins, and
  // any type is accepted when types is absent.
  const auto handle = std::ranges::find_if(*handles, [&](const columnar::ColumnHandle& h) {
    return !types || std::ranges::find(*types, h.column_type()) != types->end();
  });
  if (handle == handles->end()) return std::nullopt;
  auto column = from_io(handle->open_u64());
  if (!column) return std::unexpected(column.error());
  return std::pair{std::move(*column), handle->column_type()};
}

}  // namespace sarnix
