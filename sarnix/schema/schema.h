#pragma once
// The ordered fields of an index, built once and then shared read-only by
// every reader, writer and thread; field lookup by name and by dotted JSON
// path; the schema's JSON form inside "meta.json".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarnix-common/json_reader.h"
#include "sarnix/core/error.h"
#include "sarnix/schema/field_type.h"

namespace sarnix {

struct FieldEntry {
  std::string name;
  FieldType field_type;

  bool is_indexed() const { return field_type.is_indexed(); }
  bool is_stored() const { return field_type.is_stored(); }
  bool is_fast() const { return field_type.is_fast(); }
  bool has_fieldnorms() const { return field_type.has_fieldnorms(); }

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

class Schema;
using SchemaPtr = std::shared_ptr<const Schema>;

class Schema {
 public:
  const std::vector<FieldEntry>& fields() const { return fields_; }
  size_t num_fields() const { return fields_.size(); }
  // The entry of a field of this schema (a number beyond the fields is a
  // broken caller).
  const FieldEntry& get_field_entry(Field field) const;
  const std::string& get_field_name(Field field) const { return get_field_entry(field).name; }

  // The field of exactly this name (bytes compared); FieldNotFound with the name.
  Result<Field> get_field(std::string_view name) const;
  // The field a user path starts with and the rest of the path (escapes
  // kept): the whole path first, then the prefixes before each unescaped
  // '.', longest first, each as written and then unescaped; nullopt if none.
  std::optional<std::pair<Field, std::string>> find_field(std::string_view path) const;

  friend bool operator==(const Schema& a, const Schema& b) { return a.fields_ == b.fields_; }

 private:
  friend class SchemaBuilder;
  Schema(std::vector<FieldEntry> fields, std::unordered_map<std::string, Field> names)
      : fields_(std::move(fields)), names_(std::move(names)) {}
  std::optional<Field> lookup(std::string_view name) const;

  std::vector<FieldEntry> fields_;
  std::unordered_map<std::string, Field> names_;
};

class SchemaBuilder {
 public:
  SchemaBuilder() = default;
  // Whether a field of this name was added already.
  bool contains(std::string_view name) const { return names_.contains(std::string(name)); }
  // Appends the entry and returns its number. A name added twice is a
  // programming error: "Field already exists in schema {name}" and abort.
  Field add_field(FieldEntry entry);
  Field add_field(std::string name, FieldType type) { return add_field(FieldEntry{std::move(name), std::move(type)}); }
  // Hands the fields to a new shared schema; the builder is left empty.
  SchemaPtr build();

 private:
  std::vector<FieldEntry> fields_;
  std::unordered_map<std::string, Field> names_;
};

// The segments of a dotted path: '\' makes the next character literal (the
// backslash is dropped, a trailing one too); always at least one segment.
std::vector<std::string> split_json_path(std::string_view path);

// The JSON array of the schema: per field {"name", "type", "options"}.
nlohmann::ordered_json schema_to_json(const Schema& schema);
// Reads the JSON array of a schema; every fault (including a repeated field
// name) is the strict JSON reader's error.
common::JsonResult<SchemaPtr> schema_from_json(const common::JsonValue& value);

}  // namespace sarnix
