#pragma once
// Strict JSON reading shared by the app's records and the engine's records.
//
// A document is first parsed into a tree of JsonValue nodes that keeps object
// members in written order (duplicates included), the written text of every
// number, and the text positions of every value. Typed readers then walk the
// tree (StructReader and the read_* functions) and report faults with the
// exact descriptions and positions our stored records are known by, e.g.
// "missing field `ended_at` at line 1 column 234".
//
// Positions: `line` is 1-based; `column` counts the bytes of that line that
// were consumed when the fault was found (so a fault at the first byte of a
// line that has not been consumed yet reports column 0). A line of 0 means the
// position is not known yet; StructReader fills it in with the position after
// the record, as a streaming reader would.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sarnix::common {

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kJsonMaxDepth = 256;

struct JsonPosition {
  std::size_t line = 0;  // 0: not known
  std::size_t column = 0;
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

// Eof: the text ended early; Syntax: malformed text; Data: well-formed text
// that does not fit the record (type, range, missing or duplicate field).
enum class JsonErrorCategory { Syntax, Data, Eof };

class JsonError {
 public:
  JsonError(JsonErrorCategory category, std::string description, JsonPosition position)
      : category_(category), description_(std::move(description)), position_(position) {}

  // A record-level fault; the position may be filled in later by fix_position.
  static JsonError data(std::string description, JsonPosition position = {}) {
    return JsonError(JsonErrorCategory::Data, std::move(description), position);
  }

  JsonErrorCategory category() const { return category_; }
  bool is_eof() const { return category_ == JsonErrorCategory::Eof; }
  // The description without position, e.g. "missing field `id`".
  const std::string& description() const { return description_; }
  JsonPosition position() const { return position_; }
  // Sets the position only when it is not known yet.
  JsonError& fix_position(JsonPosition position);

  // "{description} at line {line} column {column}", or the description alone
  // when the position is not known.
  std::string display() const;
  // Error("{description}", line: {line}, column: {column}) with the
  // description quoted as debug_quote does.
  std::string debug() const;

 private:
  JsonErrorCategory category_;
  std::string description_;
  JsonPosition position_;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

enum class JsonType { Null, Bool, Number, String, Array, Object };

// How a number was written: a non-negative integer that fits 64 bits ("-0"
// included), a negative integer that fits 64 bits, or anything else
// (fraction, exponent, integers beyond 64 bits) as a finite double.
enum class JsonNumberKind { PosInt, NegInt, Float };

struct JsonMember;

struct JsonValue {
  JsonType type = JsonType::Null;
  bool boolean = false;
  JsonNumberKind number_kind = JsonNumberKind::PosInt;
  std::uint64_t u64 = 0;  // PosInt
  std::int64_t i64 = 0;   // NegInt
  double f64 = 0.0;       // Float
  // String: the decoded contents. Number: the number exactly as written.
  std::string text;
  std::vector<JsonValue> items;     // Array elements
  std::vector<JsonMember> members;  // Object members, written order, duplicates kept
  std::size_t begin_offset = 0;  // byte offset of the first byte of the value
  std::size_t end_offset = 0;    // byte offset just after the value
  JsonPosition before;  // position with the first byte not yet consumed
  JsonPosition after;   // position with the whole value consumed

  bool is_null() const { return type == JsonType::Null; }
  // The first member with this key, or nullptr.
  const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  // Position after the key's closing quote and the white space that follows
  // it (where a fault about the key itself is reported).
  JsonPosition key_end;
  JsonValue value;
};

// The character a one-letter escape stands for ('"', '\\', '/', b, f, n, r,
// t), or none for any other letter ('u' included: it takes four digits).
inline std::optional<char> simple_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// Byte position of `offset` in `text` by the convention above.
JsonPosition json_position_of(std::string_view text, std::size_t offset);

// Parses one JSON value starting at the beginning of `text` (JSON white space
// before it is skipped); on success *end_offset is the offset after it.
// Arrays and objects nested deeper than `max_depth` are a syntax error.
JsonResult<JsonValue> parse_json_prefix(std::string_view text, std::size_t* end_offset,
                                       std::size_t max_depth = kJsonMaxDepth);

// Succeeds when only JSON white space (blank, tab, CR, LF) follows `offset`;
// otherwise "trailing characters" at the first other byte.
JsonStatus check_json_end(std::string_view text, std::size_t offset);

// Parses `text` as exactly one JSON value surrounded by JSON white space,
// nested at most `max_depth` deep.
JsonResult<JsonValue> parse_json(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// Parses one value, gives it to `read`, then checks that only white space
// follows. The first fault in text order is reported, as a streaming reader
// would: a record fault in the part read before a syntax fault wins over it.
JsonStatus read_json_document(std::string_view text,
                              const std::function<JsonStatus(const JsonValue&)>& read);

// Converts a parsed value to nlohmann::json (objects: the last duplicate wins).
nlohmann::json to_nlohmann(const JsonValue& value);

// ---- Messages and typed conversions ----

// Text in double quotes with ", \, \t, \r, \n, \0 and other control
// characters escaped (others as \u{hex}), as faults show strings.
std::string debug_quote(std::string_view text);

// How a value is named in "invalid type" faults: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const JsonValue& value);

// "invalid type: {unexpected}, expected {expected}" at the position a
// streaming reader would report (after a scalar, before an array/object).
JsonError invalid_type(const JsonValue& value, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}" after the value.
JsonError invalid_value(const JsonValue& value, std::string_view expected);
// "unknown variant `{variant}`, expected ..." after the value: "`a`",
// "`a` or `b`", "one of `a`, `b`, `c`", or ", there are no variants".
JsonError unknown_variant(const JsonValue& value, std::string_view variant,
                          std::span<const std::string_view> expected);
// "invalid length {found}, expected {expected}" with unknown position.
JsonError invalid_length(std::size_t found, std::string_view expected);
// "missing field `{key}`" / "duplicate field `{key}`" with unknown position.
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);

// Typed conversions; each refuses other JSON types with invalid_type naming
// the expected text given in the comment.
JsonStatus read_into(const JsonValue& value, std::string& out);            // "a string"
JsonStatus read_into(const JsonValue& value, std::filesystem::path& out);  // "path string"
JsonStatus read_into(const JsonValue& value, bool& out);                   // "a boolean"
// Integers must be written without fraction or exponent and lie in range
// ("invalid value: integer `-1`, expected u32" otherwise).
JsonStatus read_into(const JsonValue& value, std::uint32_t& out);  // "u32"
JsonStatus read_into(const JsonValue& value, std::uint64_t& out);  // "u64"
JsonStatus read_into(const JsonValue& value, std::int64_t& out);   // "i64"
JsonStatus read_into(const JsonValue& value, double& out);         // "f64"; integers are converted
// Any JSON value, converted to nlohmann::json.
JsonStatus read_into(const JsonValue& value, nlohmann::json& out);

// null gives nullopt; anything else is read as T.
template <class T>
JsonStatus read_into(const JsonValue& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto status = read_into(value, inner); !status) return status;
  out = std::move(inner);
  return {};
}

// A JSON array ("a sequence"), each element read as T, in order.
template <class T>
JsonStatus read_into(const JsonValue& value, std::vector<T>& out) {
  if (value.type != JsonType::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> result;
  result.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    T element{};
    if (auto status = read_into(item, element); !status) return status;
    result.push_back(std::move(element));
  }
  out = std::move(result);
  return {};
}

// ---- Records ----

// Required: missing is "missing field"; null goes to the field's reader.
// Optional: missing or null leave the field untouched (no value).
// Defaulted: missing leaves the field's default; null goes to the reader.
enum class FieldPresence { Required, Optional, Defaulted };

// Reads a record written as a JSON object (any key order; listed keys at most
// once; unknown keys skipped or kept) or, when allowed, as a JSON array of
// the field values in declaration order. Faults come in the order a streaming
// reader meets them: per member in written order (duplicate key, then the
// value), then the first missing required field in declaration order.
class StructReader {
 public:
  using FieldReader = std::function<JsonStatus(const JsonValue&)>;

  // `name` is the record's name; messages call it "struct {name}".
  explicit StructReader(std::string name);

  // Declares the next field (declaration order = sequence order).
  StructReader& field(std::string key, FieldPresence presence, FieldReader read);

  // Typed shorthands binding a field to `out` (which must outlive read()).
  template <class T>
  StructReader& required(std::string key, T& out) {
    return field(std::move(key), FieldPresence::Required,
                 [&out](const JsonValue& v) { return read_into(v, out); });
  }
  template <class T>
  StructReader& optional(std::string key, std::optional<T>& out) {
    return field(std::move(key), FieldPresence::Optional,
                 [&out](const JsonValue& v) { return read_into(v, out); });
  }
  template <class T>
  StructReader& defaulted(std::string key, T& out) {
    return field(std::move(key), FieldPresence::Defaulted,
                 [&out](const JsonValue& v) { return read_into(v, out); });
  }

  // Unknown keys are kept in `out` (the last occurrence wins) instead of
  // being skipped.
  StructReader& keep_unknown(std::map<std::string, nlohmann::json>& out);

  // Whether the array form is accepted (default: yes).
  StructReader& allow_sequence(bool allow);

  // "struct {name}".
  std::string expected() const;

  // Reads `value` into the bound fields.
  JsonStatus read(const JsonValue& value) const;

 private:
  struct Field {
    std::string key;
    FieldPresence presence;
    FieldReader read;
  };
  JsonStatus read_object(const JsonValue& value) const;
  JsonStatus read_sequence(const JsonValue& value) const;

  std::string name_;
  std::vector<Field> fields_;
  std::map<std::string, nlohmann::json>* unknown_ = nullptr;
  bool allow_sequence_ = true;
};

}  // namespace sarnix::common
