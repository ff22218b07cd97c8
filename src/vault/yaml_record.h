#pragma once
// Typed "as written" records read from the YAML node tree. Every vault record
// follows the same rules:
// - keys match exactly; each of a record's own keys may occur once
//   ("duplicate field `k`");
// - a text field takes the written text of any scalar (a number, a date or a
//   null word stays text); a sequence or mapping is "expected a string";
// - an optional field written as a plain null (nothing, "~", "null", "Null",
//   "NULL", unquoted) is absent; quoted, the same letters are text;
// - integer and float fields take numbers only, within the field's range;
// - enumerations take one of their words exactly;
// - after the mapping, required fields are tested in declaration order and
//   the first missing one is reported ("missing field `k`");
// - unknown keys are skipped, or kept in `extra` where a record says so.
//
// A record reader declares its fields in order on a YamlRecordReader, each
// with a callback that reads and stores the value, then runs it on a node:
//
//   YamlRecordReader reader("struct Decision");
//   reader.required("description", yaml_field(out.description))
//         .optional("decided_by", yaml_field(out.decided_by));
//   if (auto done = reader.read(node); !done) return std::unexpected(done.error());

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/vault/yaml.h"

namespace velmora {

// Unknown keys kept by a record, key to value as written; a repeated unknown
// key keeps its last value.
using YamlExtra = std::map<std::string, YamlNodePtr>;

// "invalid type: {what the node is}, expected {expecting}" at the node.
YamlError yaml_invalid_type(const YamlNode& node, std::string_view expecting);

// Value readers, one per field type. Each takes the node written under the key.
// Text: the written text of any scalar.
YamlResult<std::string> read_yaml_text(const YamlNode& node);
// Text, or none for a plain null.
YamlResult<std::optional<std::string>> read_yaml_optional_text(const YamlNode& node);
// Booleans written plainly (true, True, TRUE, false, False, FALSE).
YamlResult<bool> read_yaml_bool(const YamlNode& node);
// Integers of the type's range ("expected u64", "u32", "i64").
YamlResult<std::uint64_t> read_yaml_u64(const YamlNode& node);
YamlResult<std::uint32_t> read_yaml_u32(const YamlNode& node);
YamlResult<std::int64_t> read_yaml_i64(const YamlNode& node);
// Any number, whole or with a fraction, as a double ("expected f64").
YamlResult<double> read_yaml_f64(const YamlNode& node);
// The index of the scalar's text in `words`; otherwise "unknown variant `x`,
// expected one of `a`, `b`" (a sequence or mapping: an invalid type).
YamlResult<std::size_t> read_yaml_enum(const YamlNode& node, std::span<const std::string_view> words);
// "one of `a`, `b`, `c`": the expectation text of an enumeration.
std::string yaml_one_of(std::span<const std::string_view> words);

// A value reader for the enumeration E whose values follow the order of
// `words` (a constant table that outlives the reader), by read_yaml_enum.
template <class E, std::size_t N>
auto yaml_enum_reader(const std::array<std::string_view, N>& words) {
  return [&words](const YamlNode& node) -> YamlResult<E> {
    auto index = read_yaml_enum(node, words);
    if (!index) return std::unexpected(index.error());
    return static_cast<E>(*index);
  };
}

// A list: an empty value or an empty sequence gives no elements; a sequence
// has each item read by `read_item`; anything else (also "~" and "null") is
// "expected a sequence".
template <class T, class ReadItem>
YamlResult<std::vector<T>> read_yaml_list(const YamlNode& node, ReadItem read_item) {
  std::vector<T> out;
  if (node.is_empty_value()) return out;
  if (!node.is_sequence()) return std::unexpected(yaml_invalid_type(node, "a sequence"));
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    YamlResult<T> value = read_item(*item);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// A list of texts.
YamlResult<std::vector<std::string>> read_yaml_text_list(const YamlNode& node);

// An optional value: none for a plain null, otherwise `read_value`.
template <class T, class ReadValue>
YamlResult<std::optional<T>> read_yaml_optional(const YamlNode& node, ReadValue read_value) {
  if (node.is_plain_null()) return std::optional<T>();
  YamlResult<T> value = read_value(node);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// Reads and stores one field's value; called once, when its key is met.
using YamlFieldReader = std::function<YamlStatus(const YamlNodePtr& value)>;

// Field readers that store into a variable, chosen by its type:
// std::string (text), std::optional<std::string> (optional text), bool,
// std::uint64_t / std::uint32_t / std::int64_t / double and their optionals
// (a plain null leaves the optional empty), std::vector<std::string> (list
// of texts), YamlNodePtr (the value as written, for fields read later).
YamlFieldReader yaml_field(std::string& out);
YamlFieldReader yaml_field(std::optional<std::string>& out);
YamlFieldReader yaml_field(bool& out);
YamlFieldReader yaml_field(std::uint64_t& out);
YamlFieldReader yaml_field(std::optional<std::uint64_t>& out);
YamlFieldReader yaml_field(std::uint32_t& out);
YamlFieldReader yaml_field(std::optional<std::uint32_t>& out);
YamlFieldReader yaml_field(std::int64_t& out);
YamlFieldReader yaml_field(std::optional<std::int64_t>& out);
YamlFieldReader yaml_field(double& out);
YamlFieldReader yaml_field(std::optional<double>& out);
YamlFieldReader yaml_field(std::vector<std::string>& out);
YamlFieldReader yaml_field(YamlNodePtr& out);

// Stores what `read_value` (const YamlNode& -> YamlResult<T>) gives.
template <class T, class ReadValue>
YamlFieldReader yaml_field_with(T& out, ReadValue read_value) {
  return [&out, read_value](const YamlNodePtr& node) -> YamlStatus {
    auto value = read_value(*node);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
  };
}

// Reads one record's mapping by the shared rules.
class YamlRecordReader {
 public:
  // `expecting` names the record in type errors, e.g. "struct CaptureFrontmatter".
  explicit YamlRecordReader(std::string expecting) : expecting_(std::move(expecting)) {
    fields_.reserve(kUsualFieldCount);
  }

  // Declares the next field in declaration order.
  YamlRecordReader& required(std::string_view key, YamlFieldReader read);
  YamlRecordReader& optional(std::string_view key, YamlFieldReader read);
  // Keeps keys that name no field in `extra` instead of skipping them.
  YamlRecordReader& keep_unknown(YamlExtra& extra);

  // Reads `node`: a mapping, or an empty value (or nullptr, a text without any
  // document) read as a mapping without keys; anything else is
  // "invalid type: ..., expected {expecting}". Stops at the first error.
  YamlStatus read(const YamlNode* node) const;

 private:
  // Room made at once for the fields (the largest record has 32).
  static constexpr std::size_t kUsualFieldCount = 32;

  struct Field {
    std::string key;
    bool required = false;
    YamlFieldReader read;
  };
  std::string expecting_;
  std::vector<Field> fields_;
  YamlExtra* extra_ = nullptr;
};

}  // namespace velmora
