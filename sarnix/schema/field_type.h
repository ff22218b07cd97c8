#pragma once
// The value kinds of fields and terms, and the per-kind options of a field:
// whether it is indexed, stored, kept as a fast-field column, and so on.
// The options are plain data here; indexing and search give them effect.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "sarnix-common/json_reader.h"

namespace sarnix {

// A field's number: its position in the schema.
using Field = uint32_t;

// The value type of fields and terms, in field-type order.
enum class ValueType : uint8_t { Str, U64, I64, F64, Bool, Date, Facet, Bytes, Json, IpAddr };

// The term code letter: 's', 'u', 'i', 'f', 'o', 'd', 'h', 'b', 'j', 'p'.
uint8_t value_type_code(ValueType type);
// The type of a code letter; nullopt for any other byte.
std::optional<ValueType> value_type_from_code(uint8_t code);
// "Str", "U64", "I64", "F64", "Bool", "Date", "Facet", "Bytes", "Json", "IpAddr".
const char* value_type_name(ValueType type);

// What the postings of an indexed text field record, least to most.
enum class RecordOption : uint8_t { Basic, Freq, Position };

// The unit date values are cut to when they become fast values.
enum class DatePrecision : uint8_t { Seconds, Milliseconds, Microseconds, Nanoseconds };
// The nanoseconds of a date cut toward zero to a multiple of the precision's unit.
int64_t truncate_date_nanos(int64_t nanos, DatePrecision precision);

struct TextFieldIndexing {
  RecordOption record = RecordOption::Basic;
  bool fieldnorms = true;
  std::string tokenizer = "default";

  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// The fast-field setting of text and JSON fields: a plain on/off flag, or on
// with the named tokenizer.
struct FastFieldTextOptions {
  bool enabled = false;                       // the flag form; true with a tokenizer
  std::optional<std::string> with_tokenizer;  // set: the EnabledWithTokenizer form

  static FastFieldTextOptions flag(bool on) { return {on, std::nullopt}; }
  static FastFieldTextOptions tokenizer(std::string name) { return {true, std::move(name)}; }
  bool is_enabled() const { return enabled || with_tokenizer.has_value(); }

  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;  // absent: not indexed
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;

  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

// Options of u64, i64, f64 and bool fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;

  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DatePrecision precision = DatePrecision::Seconds;

  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

struct FacetOptions {
  bool stored = false;

  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;

  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;

  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;

  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

// A field's value kind with that kind's options record.
class FieldType {
 public:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions,
                               JsonObjectOptions, IpAddrOptions>;

  static FieldType text(TextOptions options) { return FieldType(ValueType::Str, std::move(options)); }
  static FieldType u64(NumericOptions options) { return FieldType(ValueType::U64, options); }
  static FieldType i64(NumericOptions options) { return FieldType(ValueType::I64, options); }
  static FieldType f64(NumericOptions options) { return FieldType(ValueType::F64, options); }
  static FieldType boolean(NumericOptions options) { return FieldType(ValueType::Bool, options); }
  static FieldType date(DateOptions options) { return FieldType(ValueType::Date, options); }
  static FieldType facet(FacetOptions options) { return FieldType(ValueType::Facet, options); }
  static FieldType bytes(BytesOptions options) { return FieldType(ValueType::Bytes, options); }
  static FieldType json_object(JsonObjectOptions options) { return FieldType(ValueType::Json, std::move(options)); }
  static FieldType ip_addr(IpAddrOptions options) { return FieldType(ValueType::IpAddr, options); }

  ValueType value_type() const { return value_type_; }
  // The JSON tag: "text", "u64", "i64", "f64", "bool", "date", "facet",
  // "bytes", "json_object", "ip_addr".
  const char* tag() const;
  const Options& options() const { return options_; }

  // The options record of the kind, or null for other kinds.
  const TextOptions* text_options() const { return std::get_if<TextOptions>(&options_); }
  const NumericOptions* numeric_options() const { return std::get_if<NumericOptions>(&options_); }
  const DateOptions* date_options() const { return std::get_if<DateOptions>(&options_); }
  const FacetOptions* facet_options() const { return std::get_if<FacetOptions>(&options_); }
  const BytesOptions* bytes_options() const { return std::get_if<BytesOptions>(&options_); }
  const JsonObjectOptions* json_object_options() const { return std::get_if<JsonObjectOptions>(&options_); }
  const IpAddrOptions* ip_addr_options() const { return std::get_if<IpAddrOptions>(&options_); }

  // Text and JSON fields with indexing options, facets, and other kinds with `indexed`.
  bool is_indexed() const;
  bool is_stored() const;
  // Facets count as fast; text and JSON fields when their fast setting is on.
  bool is_fast() const;
  // Text fields whose indexing has fieldnorms; numeric, date, bytes and IP
  // fields with both `indexed` and `fieldnorms`; never facets or JSON fields.
  bool has_fieldnorms() const;
  // The text/JSON indexing options, when indexed.
  const TextFieldIndexing* indexing_options() const;

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  FieldType(ValueType value_type, Options options) : value_type_(value_type), options_(std::move(options)) {}

  ValueType value_type_;
  Options options_;
};

// The "options" object of a field type, members in declaration order with
// the omissions of each record ("indexing" and "coerce" of text options,
// "coerce" of numeric options).
nlohmann::ordered_json field_options_to_json(const FieldType& type);

// Reads the "options" value for the kind named by `tag` (one of the ten
// tags); faults carry the descriptions of the strict JSON reader.
common::JsonResult<FieldType> field_type_from_json(std::string_view tag, const common::JsonValue& options);

// The ten tags in declaration order.
std::span<const std::string_view> field_type_tags();

}  // namespace sarnix
