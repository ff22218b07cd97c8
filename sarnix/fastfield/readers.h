#pragma once
// A segment's fast fields on the read side: its columnar file and the schema
// that turns a user's field name (or field name and JSON path) into a column
// name.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-common/file_slice.h"
#include "sarnix-common/io_error.h"
#include "sarnix/core/error.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// The column name a user's field name stands for: nullopt when no field
// answers to it (or a JSON field is named without a path, or another field
// with one); InvalidArgument "Field {name} is not configured as fast field"
// when the field has no columns; else the field name, followed for JSON
// fields by the path's segments, each after the byte 0x01.
Result<std::optional<std::string>> resolve_fast_field_column(const Schema& schema, std::string_view name);

// The error of a fast field that a caller needs and the segment lacks.
struct FastFieldNotAvailable {
  std::string field_name;
  // "Fast field not available: '{name}'".
  std::string message() const { return "Fast field not available: '" + field_name + "'"; }
};

class FastFieldReaders {
 public:
  // Opens the segment's columnar file (its managed footer already removed).
  static common::IoResult<FastFieldReaders> open(const common::FileSlice& fast_file, SchemaPtr schema);

  // The first column stored under the name a user gives whose type is among
  // `types` (any type when absent), opened as stored u64 values, with its
  // type; nullopt when there is none. Name errors of
  // resolve_fast_field_column pass through; I/O errors become IoError.
  Result<std::optional<std::pair<columnar::Column<uint64_t>, columnar::ColumnType>>> u64_column_of_types(
      std::string_view name, std::optional<std::span<const columnar::ColumnType>> types) const;

  const std::shared_ptr<const columnar::ColumnarReader>& columnar() const { return columnar_; }
  const SchemaPtr& schema() const { return schema_; }

 private:
  FastFieldReaders(std::shared_ptr<const columnar::ColumnarReader> columnar, SchemaPtr schema)
      : columnar_(std::move(columnar)), schema_(std::move(schema)) {}

  std::shared_ptr<const columnar::ColumnarReader> columnar_;
  SchemaPtr schema_;
};

}  // namespace sarnix
