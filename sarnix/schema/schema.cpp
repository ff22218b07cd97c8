/*
 * Reads and writes the schema's JSON array and resolves names and dotted paths to field numbers.
 * schema_from_json passes each element through read_field_entry and then SchemaBuilder::add_field,
 * which numbers fields in the order they are added; build moves the vector and the name map into a
 * shared Schema. find_field tries lookup on the whole path, then on prefixes, using
 * split_json_path to unescape them.
 */
#include "sarnix/schema/schema.h"

#include <cstdlib>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

namespace {

using common::JsonError;
using common::JsonResult;
using common::JsonStatus;
using common::JsonType;
using common::JsonValue;

// Faults found in values the field reader held back surface after the
// element's closing brace, whatever their own position was.
JsonError at(const JsonError& error, common::JsonPosition position) {
  // Keeps the category and description but replaces the position.
  return JsonError(error.category(), error.description(), position);
}

// One schema element: "name" is read as it comes; "type" and "options" are
// held back until the closing brace, every other key is dropped.
JsonResult<FieldEntry> read_field_entry(const JsonValue& element) {
  if (element.type != JsonType::Object) {
    return std::unexpected(common::invalid_type(element, "struct FieldEntry"));
  }
  std::optional<std::string> name;
  std::vector<const common::JsonMember*> held;
  for (const common::JsonMember& member : element.members) {
    if (member.key == "name") {
      // A second "name" fails at the end of its key, before its value is read.
      if (name) return std::unexpected(common::duplicate_field("name").fix_position(member.key_end));
      std::string text;
      if (auto st = common::read_into(member.value, text); !st) return std::unexpected(st.error());
      name = std::move(text);
    } else if (member.key == "type" || member.key == "options") {
      // Only pointers into element are held, and they are used before this function returns; every
      // other key is skipped without a check.
      held.push_back(&member);
    }
  }
  const common::JsonPosition end = element.after;
  if (!name) return std::unexpected(common::missing_field("name").fix_position(end));

  // The tagged choice over the held-back members, in written order.
  const JsonValue* tag_value = nullptr;
  const JsonValue* options = nullptr;
  std::optional<FieldType> type;
  for (const common::JsonMember* member : held) {
    if (member->key == "type") {
      // Duplicates of held members are reported at the closing position, not where they were
      // written.
      if (tag_value != nullptr) return std::unexpected(common::duplicate_field("type").fix_position(end));
      tag_value = &member->value;
      if (tag_value->type != JsonType::String) {
        return std::unexpected(at(common::invalid_type(*tag_value, "variant identifier"), end));
      }
      bool known = false;
      // An unknown tag fails before any options are read.
      for (std::string_view tag : field_type_tags()) known = known || tag == tag_value->text;
      if (!known) {
        return std::unexpected(at(common::unknown_variant(*tag_value, tag_value->text, field_type_tags()), end));
      }
      // The type is read once both members have been seen, whichever came first: options then type
      // reads it here, type then options in the branch below.
      if (options != nullptr) {
        auto read = field_type_from_json(tag_value->text, *options);
        if (!read) return std::unexpected(at(read.error(), end));
        type = std::move(*read);
      }
    } else {
      if (options != nullptr) return std::unexpected(common::duplicate_field("options").fix_position(end));
      options = &member->value;
      if (tag_value != nullptr) {
        auto read = field_type_from_json(tag_value->text, *options);
        if (!read) return std::unexpected(at(read.error(), end));
        type = std::move(*read);
      }
    }
  }
  // These run only after every held member has passed; when both are present, one of the branches
  // above has set type.
  if (tag_value == nullptr) return std::unexpected(common::missing_field("type").fix_position(end));
  if (options == nullptr) return std::unexpected(common::missing_field("options").fix_position(end));
  return FieldEntry{std::move(*name), std::move(*type)};
}

}  // namespace

const FieldEntry& Schema::get_field_entry(Field field) const {
  // A number at or past fields_.size() aborts through assertion_failed instead of indexing out of
  // range.
  if (field >= fields_.size()) {
    common::assertion_failed("field " + std::to_string(field) + " is not in a schema of " +
                             std::to_string(fields_.size()) + " fields");
  }
  return fields_[field];
}

std::optional<Field> Schema::lookup(std::string_view name) const {
  auto it = names_.find(std::string(name));
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

Result<Field> Schema::get_field(std::string_view name) const {
  if (auto field = lookup(name)) return *field;
  return std::unexpected(EngineError::field_not_found(std::string(name)));
}

std::optional<std::pair<Field, std::string>> Schema::find_field(std::string_view path) const {
  if (auto field = lookup(path)) return std::pair{*field, std::string()};
  std::vector<size_t> splits;
  for (size_t k = 0; k < path.size(); ++k) {
    // A backslash and the byte after it are skipped together, so an escaped '.' never becomes a
    // split point; a trailing backslash just ends the scan.
    if (path[k] == '\\') {
      ++k;  // the escaped byte has no effect of its own
    } else if (path[k] == '.') {
      splits.push_back(k);
    }
  }
  // Longest prefix first: in "a\.b.c" the only split is the second '.', so "a\.b" is tried as
  // written, then unescaped as "a.b", and the rest is "c".
  for (auto it = splits.rbegin(); it != splits.rend(); ++it) {
    const std::string_view prefix = path.substr(0, *it);
    std::optional<Field> field = lookup(prefix);
    if (!field) {
      std::string joined;
      // Segments are joined back with plain '.', so this second lookup differs from the first only
      // when the prefix holds escapes.
      const std::vector<std::string> segments = split_json_path(prefix);
      for (size_t k = 0; k < segments.size(); ++k) {
        if (k > 0) joined.push_back('.');
        joined += segments[k];
      }
      field = lookup(joined);
    }
    // The rest starts after the split '.', with its escapes left in.
    if (field) return std::pair{*field, std::string(path.substr(*it + 1))};
  }
  return std::nullopt;
}

Field SchemaBuilder::add_field(FieldEntry entry) {
  const Field field = static_cast<Field>(fields_.size());
  // The name map is checked first, so on a duplicate assertion_failed runs before anything is
  // appended.
  if (!names_.emplace(entry.name, field).second) {
    common::assertion_failed("Field already exists in schema " + entry.name);
  }
  fields_.push_back(std::move(entry));
  return field;
}

SchemaPtr SchemaBuilder::build() {
  // The members are moved out and then cleared, so the builder starts again from empty.
  SchemaPtr schema(new Schema(std::move(fields_), std::move(names_)));
  fields_.clear();
  names_.clear();
  return schema;
}

std::vector<std::string> split_json_path(std::string_view path) {
  // Working byte by byte is the same as character by character here: the
  // only special characters are ASCII, and an escaped multi-byte character
  // is copied whole by the bytes that follow its lead byte.
  std::vector<std::string> segments(1);
  // Starting with one empty segment means an empty path gives one empty segment, and "a." gives
  // "a" and "".
  bool escaped = false;
  for (char c : path) {
    if (escaped) {
      segments.back().push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      segments.emplace_back();
    } else {
      segments.back().push_back(c);
    }
  }
  return segments;
}

nlohmann::ordered_json schema_to_json(const Schema& schema) {
  // Fields are written in number order, so schema_from_json gives each field back its number.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FieldEntry& entry : schema.fields()) {
    nlohmann::ordered_json element = nlohmann::ordered_json::object();
    element["name"] = entry.name;
    element["type"] = entry.field_type.tag();
    element["options"] = field_options_to_json(entry.field_type);
    out.push_back(std::move(element));
  }
  return out;
}

common::JsonResult<SchemaPtr> schema_from_json(const common::JsonValue& value) {
  // Elements are read in order, and the first failing one stops the whole read.
  if (value.type != JsonType::Array) return std::unexpected(common::invalid_type(value, "struct Schema"));
  SchemaBuilder builder;
  for (const JsonValue& element : value.items) {
    auto entry = read_field_entry(element);
    if (!entry) return std::unexpected(entry.error());
    // A stored schema must not reach add_field with a repeated name.
    if (builder.contains(entry->name)) {
      return std::unexpected(JsonError::data("Field already exists in schema " + entry->name, element.after));
    }
    builder.add_field(std::move(*entry));
  }
  return builder.build();
}

}  // namespace sarnix
