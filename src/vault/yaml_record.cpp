/*
 * Reads typed records out of a parsed YAML node tree. Per-type readers turn a node into text, a
 * boolean, a range-checked number or an enum index, and each failure is a YamlError carrying the
 * node's mark. yaml_field wraps such a reader into a YamlFieldReader that stores the result into a
 * caller's variable. YamlRecordReader collects these by key, then walks a mapping's pairs once,
 * handing each value to its field's reader and checking for duplicate and missing fields. Field
 * readers hold references to the caller's variables, so those must outlive the read call.
 */
#include "src/vault/yaml_record.h"

#include <limits>

namespace velmora {

namespace {

// Used when the node has the right kind but the wrong value. For example, "5000000000" read as u32
// gives "invalid value: integer `5000000000`, expected u32".
YamlError invalid_value(const YamlNode& node, std::string_view expecting) {
  return YamlError("invalid value: " + describe_yaml_node(node) + ", expected " + std::string(expecting),
                   node.mark);
}

// The number a scalar holds; a type error naming `expecting` otherwise.
YamlResult<YamlNumber> read_number(const YamlNode& node, std::string_view expecting) {
  // A collection is a type error before any schema reading. Errors from read_scalar_value, such as
  // a core tag whose text does not fit, pass through unchanged.
  if (!node.is_scalar()) return std::unexpected(yaml_invalid_type(node, expecting));
  auto value = read_scalar_value(node);
  if (!value) return std::unexpected(value.error());
  if (value->type != YamlScalarValue::Type::Number) return std::unexpected(yaml_invalid_type(node, expecting));
  return value->number;
}

// A whole number within [min, max]; fractions are type errors, whole numbers
// out of range invalid values.
template <class T>
YamlResult<T> read_integer(const YamlNode& node, std::string_view expecting) {
  auto number = read_number(node, expecting);
  if (!number) return std::unexpected(number.error());
  // For T = uint32_t: "7" gives 7. "5000000000" is above 4294967295, so it is an invalid value.
  // "-1" skips the signed branch and is an invalid value. "1.5" is a type error.
  switch (number->form) {
    case YamlNumber::Form::Float:
      return std::unexpected(yaml_invalid_type(node, expecting));
    case YamlNumber::Form::Unsigned:
      if (number->unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value(node, expecting));
      }
      return static_cast<T>(number->unsigned_value);
    case YamlNumber::Form::Negative:
      if constexpr (std::numeric_limits<T>::is_signed) {
        // negative_value is always below zero, so only the lower bound needs checking.
        if (number->negative_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return static_cast<T>(number->negative_value);
        }
      }
      return std::unexpected(invalid_value(node, expecting));
  }
  return std::unexpected(yaml_invalid_type(node, expecting));
}

template <class T, class ReadValue>
YamlFieldReader store(T& out, ReadValue read_value) {
  // out is captured by reference and is written only when the read succeeds, so a failing field
  // leaves its variable as it was.
  return [&out, read_value](const YamlNodePtr& node) -> YamlStatus {
    auto value = read_value(*node);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
  };
}

template <class T, class ReadValue>
YamlFieldReader store_optional(std::optional<T>& out, ReadValue read_value) {
  return [&out, read_value](const YamlNodePtr& node) -> YamlStatus {
    auto value = read_yaml_optional<T>(*node, read_value);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
  };
}

}  // namespace

YamlError yaml_invalid_type(const YamlNode& node, std::string_view expecting) {
  return YamlError("invalid type: " + describe_yaml_node(node) + ", expected " + std::string(expecting),
                   node.mark);
}

YamlResult<std::string> read_yaml_text(const YamlNode& node) {
  if (!node.is_scalar()) return std::unexpected(yaml_invalid_type(node, "a string"));
  // Returns the written text whatever its style or tag, so a plain `5` or `true` reads as the
  // string "5" or "true". No core-schema reading is applied here.
  return node.text;
}

YamlResult<std::optional<std::string>> read_yaml_optional_text(const YamlNode& node) {
  return read_yaml_optional<std::string>(node, read_yaml_text);
}

YamlResult<bool> read_yaml_bool(const YamlNode& node) {
  if (!node.is_scalar()) return std::unexpected(yaml_invalid_type(node, "a boolean"));
  auto value = read_scalar_value(node);
  if (!value) return std::unexpected(value.error());
  // Under the core schema only plain or !!bool-tagged text reads as a boolean, so a quoted "true"
  // is a type error here.
  if (value->type != YamlScalarValue::Type::Bool) return std::unexpected(yaml_invalid_type(node, "a boolean"));
  return value->boolean;
}

YamlResult<std::uint64_t> read_yaml_u64(const YamlNode& node) { return read_integer<std::uint64_t>(node, "u64"); }
YamlResult<std::uint32_t> read_yaml_u32(const YamlNode& node) { return read_integer<std::uint32_t>(node, "u32"); }
YamlResult<std::int64_t> read_yaml_i64(const YamlNode& node) { return read_integer<std::int64_t>(node, "i64"); }

YamlResult<double> read_yaml_f64(const YamlNode& node) {
  auto number = read_number(node, "f64");
  if (!number) return std::unexpected(number.error());
  // Whole numbers of either sign are accepted as f64 and converted.
  switch (number->form) {
    case YamlNumber::Form::Unsigned:
      return static_cast<double>(number->unsigned_value);
    case YamlNumber::Form::Negative:
      return static_cast<double>(number->negative_value);
    case YamlNumber::Form::Float:
      return number->float_value;
  }
  return std::unexpected(yaml_invalid_type(node, "f64"));
}

// For example, {"open", "done"} gives "one of `open`, `done`".
std::string yaml_one_of(std::span<const std::string_view> words) {
  std::string text = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text += words[i];
    text += '`';
  }
  return text;
}

// Compares the written text, so style and tag do not matter. It returns the index of the first
// equal word; for example, "done" among {"open", "done"} gives 1.
YamlResult<std::size_t> read_yaml_enum(const YamlNode& node, std::span<const std::string_view> words) {
  if (!node.is_scalar()) return std::unexpected(yaml_invalid_type(node, "a string"));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (node.text == words[i]) return i;
  }
  return std::unexpected(
      YamlError("unknown variant `" + node.text + "`, expected " + yaml_one_of(words), node.mark));
}

YamlResult<std::vector<std::string>> read_yaml_text_list(const YamlNode& node) {
  return read_yaml_list<std::string>(node, read_yaml_text);
}

YamlFieldReader yaml_field(std::string& out) { return store(out, read_yaml_text); }
YamlFieldReader yaml_field(std::optional<std::string>& out) { return store_optional(out, read_yaml_text); }
YamlFieldReader yaml_field(bool& out) { return store(out, read_yaml_bool); }
YamlFieldReader yaml_field(std::uint64_t& out) { return store(out, read_yaml_u64); }
YamlFieldReader yaml_field(std::optional<std::uint64_t>& out) { return store_optional(out, read_yaml_u64); }
YamlFieldReader yaml_field(std::uint32_t& out) { return store(out, read_yaml_u32); }
YamlFieldReader yaml_field(std::optional<std::uint32_t>& out) { return store_optional(out, read_yaml_u32); }
YamlFieldReader yaml_field(std::int64_t& out) { return store(out, read_yaml_i64); }
YamlFieldReader yaml_field(std::optional<std::int64_t>& out) { return store_optional(out, read_yaml_i64); }
YamlFieldReader yaml_field(double& out) { return store(out, read_yaml_f64); }
YamlFieldReader yaml_field(std::optional<double>& out) { return store_optional(out, read_yaml_f64); }
YamlFieldReader yaml_field(std::vector<std::string>& out) { return store(out, read_yaml_text_list); }
// Keeps the node itself, shared with the tree, so the caller can read it later.
YamlFieldReader yaml_field(YamlNodePtr& out) {
  return [&out](const YamlNodePtr& node) -> YamlStatus {
    out = node;
    return {};
  };
}

YamlRecordReader& YamlRecordReader::required(std::string_view key, YamlFieldReader read) {
  fields_.push_back(Field{std::string(key), true, std::move(read)});
  return *this;
}

YamlRecordReader& YamlRecordReader::optional(std::string_view key, YamlFieldReader read) {
  fields_.push_back(Field{std::string(key), false, std::move(read)});
  return *this;
}

YamlRecordReader& YamlRecordReader::keep_unknown(YamlExtra& extra) {
  extra_ = &extra;
  return *this;
}

YamlStatus YamlRecordReader::read(const YamlNode* node) const {
  std::vector<bool> seen(fields_.size(), false);
  // Set to the last index so that the first search starts at field 0.
  std::size_t last_found = fields_.size() - 1;
  std::optional<YamlMark> end_mark;
  if (node != nullptr) {
    end_mark = node->mark;
    if (node->is_mapping()) {
      for (const auto& pair : node->pairs) {
        const YamlNode& key = *pair.key;
        std::size_t index = fields_.size();
        if (key.is_scalar()) {
          // Keys mostly come in declaration order: the search starts after
          // the field met last.
          for (std::size_t step = 1; step <= fields_.size(); ++step) {
            // With fields a, b, c and last_found = 0, the key "c" tries b and then c. The next key
            // "a" wraps round: (2 + 1) % 3 = 0.
            const std::size_t i = (last_found + step) % fields_.size();
            if (fields_[i].key == key.text) {
              index = i;
              last_found = i;
              break;
            }
          }
        }
        // Unknown keys are skipped when no extra map is set. Otherwise they are stored by text,
        // and a repeated unknown key replaces its earlier value.
        if (index == fields_.size()) {
          if (extra_ != nullptr) {
            // `extra` maps text keys; a collection as key has no text.
            if (!key.is_scalar()) return std::unexpected(yaml_invalid_type(key, "a string"));
            (*extra_)[key.text] = pair.value;
          }
          continue;
        }
        // A known key written twice fails at the second key's mark, after the first value has
        // already been stored.
        if (seen[index]) {
          return std::unexpected(YamlError("duplicate field `" + fields_[index].key + "`", key.mark));
        }
        seen[index] = true;
        // Stops at the first failing field; fields read before it keep their stored values.
        if (auto done = fields_[index].read(pair.value); !done) return done;
      }
    } else if (!node->is_empty_value()) {
      // A null root or an empty value reads as a mapping with no pairs, so only the missing-field
      // check can fail. A written "~" is not empty and is a type error.
      return std::unexpected(yaml_invalid_type(*node, expecting_));
    }
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].required && !seen[i]) {
      // Points at the record's start, or carries no position when there was no document.
      return std::unexpected(YamlError("missing field `" + fields_[i].key + "`", end_mark));
    }
  }
  return {};
}

}  // namespace velmora
