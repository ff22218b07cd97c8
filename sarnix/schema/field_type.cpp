/*
 * Reads and writes field-type options as JSON and answers per-kind questions about a field type.
 * Parsing dispatches on the tag to a reader for one options record built with StructReader, then
 * make wraps the record with the matching FieldType factory. Writing picks the record out of the
 * options variant with get_if. The name tables and code tables are indexed by enum values, so
 * their order must follow the enums' declaration order. Date truncation and the term code letters
 * are here too.
 */
#include "sarnix/schema/field_type.h"

#include <array>

namespace sarnix {

int64_t truncate_date_nanos(int64_t nanos, DatePrecision precision) {
  int64_t unit = 1;
  switch (precision) {
    case DatePrecision::Seconds: unit = 1'000'000'000; break;
    case DatePrecision::Milliseconds: unit = 1'000'000; break;
    case DatePrecision::Microseconds: unit = 1'000; break;
    case DatePrecision::Nanoseconds: unit = 1; break;
  }
  // Integer division truncates toward zero: -1'500'000'000 at Seconds gives -1 * 1'000'000'000,
  // not -2'000'000'000; Nanoseconds returns the value unchanged.
  return nanos / unit * unit;
}

namespace {

using common::FieldPresence;
using common::JsonError;
using common::JsonResult;
using common::JsonStatus;
using common::JsonType;
using common::JsonValue;
using common::StructReader;

// Order must match ValueType, because tag() indexes this table by the field's value type.
constexpr std::array<std::string_view, 10> kTags = {"text", "u64",   "i64",   "f64",         "bool",
                                                    "date", "facet", "bytes", "json_object", "ip_addr"};
// Positions equal RecordOption values: read_enum casts the matching index to the enum, and
// indexing_to_json indexes back.
constexpr std::array<std::string_view, 3> kRecordOptions = {"basic", "freq", "position"};
constexpr std::array<std::string_view, 4> kDatePrecisions = {"seconds", "milliseconds", "microseconds",
                                                             "nanoseconds"};

// Options are always read from a value the field reader held back, so a
// non-text enumerated value is reported the way such buffered values are.
template <class Enum, size_t N>
JsonStatus read_enum(const JsonValue& value, const std::array<std::string_view, N>& names, Enum& out) {
  // Any non-string value fails with an expectation of "string or map".
  if (value.type != JsonType::String) return std::unexpected(common::invalid_type(value, "string or map"));
  for (size_t k = 0; k < N; ++k) {
    if (value.text == names[k]) {
      out = static_cast<Enum>(k);
      return {};
    }
  }
  // The error lists every allowed name.
  return std::unexpected(common::unknown_variant(value, value.text, names));
}

JsonStatus read_indexing(const JsonValue& value, TextFieldIndexing& out) {
  TextFieldIndexing indexing;
  // Absent keys keep TextFieldIndexing's defaults: Basic record, fieldnorms on, tokenizer
  // "default".
  auto status = StructReader("TextFieldIndexing")
                    .field("record", FieldPresence::Defaulted,
                           [&](const JsonValue& v) { return read_enum(v, kRecordOptions, indexing.record); })
                    .defaulted("fieldnorms", indexing.fieldnorms)
                    .defaulted("tokenizer", indexing.tokenizer)
                    .read(value);
  if (!status) return status;
  // Parsed into a local first, so out is left untouched on failure.
  out = std::move(indexing);
  return {};
}

JsonStatus read_optional_indexing(const JsonValue& value, std::optional<TextFieldIndexing>& out) {
  // JSON null clears the indexing, meaning not indexed.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  TextFieldIndexing indexing;
  if (auto status = read_indexing(value, indexing); !status) return status;
  out = std::move(indexing);
  return {};
}

// A boolean is the flag form; anything else must be {"with_tokenizer": text}.
// Whatever goes wrong, the one message names the untagged choice.
JsonStatus read_fast_text(const JsonValue& value, FastFieldTextOptions& out) {
  // A boolean is the flag form, e.g. true gives enabled with no tokenizer.
  if (value.type == JsonType::Bool) {
    out = FastFieldTextOptions::flag(value.boolean);
    return {};
  }
  std::string tokenizer;
  auto status = StructReader("variant FastFieldTextOptions::EnabledWithTokenizer")
                    .required("with_tokenizer", tokenizer)
                    .read(value);
  // The reader's own error is dropped: a non-object, a missing key or a wrong type all yield this
  // one message.
  if (!status) return std::unexpected(JsonError::data("data did not match any variant of untagged enum FastFieldTextOptions"));
  // The tokenizer form also sets enabled to true.
  out = FastFieldTextOptions::tokenizer(std::move(tokenizer));
  return {};
}

JsonResult<TextOptions> read_text_options(const JsonValue& value) {
  TextOptions o;
  auto status = StructReader("TextOptions")
                    .field("indexing", FieldPresence::Defaulted,
                           [&](const JsonValue& v) { return read_optional_indexing(v, o.indexing); })
                    .defaulted("stored", o.stored)
                    .field("fast", FieldPresence::Defaulted,
                           [&](const JsonValue& v) { return read_fast_text(v, o.fast); })
                    .defaulted("coerce", o.coerce)
                    .read(value);
  if (!status) return std::unexpected(status.error());
  return o;
}

JsonResult<NumericOptions> read_numeric_options(const JsonValue& value) {
  NumericOptions o;
  std::optional<bool> fieldnorms;
  // Unlike dates, "fieldnorms" may be absent here; "indexed" and "stored" are required.
  auto status = StructReader("NumericOptionsDeser")
                    .required("indexed", o.indexed)
                    .optional("fieldnorms", fieldnorms)
                    .defaulted("fast", o.fast)
                    .required("stored", o.stored)
                    .defaulted("coerce", o.coerce)
                    .read(value);
  if (!status) return std::unexpected(status.error());
  // When absent, fieldnorms follows indexed: {"indexed":true,"stored":false} gives fieldnorms
  // true.
  o.fieldnorms = fieldnorms.value_or(o.indexed);
  return o;
}

JsonResult<DateOptions> read_date_options(const JsonValue& value) {
  DateOptions o;
  // Dates require "fieldnorms"; an absent precision stays Seconds.
  auto status = StructReader("DateOptions")
                    .required("indexed", o.indexed)
                    .required("fieldnorms", o.fieldnorms)
                    .defaulted("fast", o.fast)
                    .required("stored", o.stored)
                    .field("precision", FieldPresence::Defaulted,
                           [&](const JsonValue& v) { return read_enum(v, kDatePrecisions, o.precision); })
                    .read(value);
  if (!status) return std::unexpected(status.error());
  return o;
}

JsonResult<FacetOptions> read_facet_options(const JsonValue& value) {
  FacetOptions o;
  // Only "stored" is read for facets.
  auto status = StructReader("FacetOptions").required("stored", o.stored).read(value);
  if (!status) return std::unexpected(status.error());
  return o;
}

JsonResult<BytesOptions> read_bytes_options(const JsonValue& value) {
  BytesOptions o;
  std::optional<bool> fieldnorms;
  // For bytes, "fast" is required, and an absent "fieldnorms" follows "indexed" as with numerics.
  auto status = StructReader("BytesOptionsDeser")
                    .required("indexed", o.indexed)
                    .optional("fieldnorms", fieldnorms)
                    .required("fast", o.fast)
                    .required("stored", o.stored)
                    .read(value);
  if (!status) return std::unexpected(status.error());
  o.fieldnorms = fieldnorms.value_or(o.indexed);
  return o;
}

JsonResult<JsonObjectOptions> read_json_object_options(const JsonValue& value) {
  JsonObjectOptions o;
  // For JSON objects "fast" is required, whereas text fields default it.
  auto status = StructReader("JsonObjectOptions")
                    .required("stored", o.stored)
                    .field("indexing", FieldPresence::Defaulted,
                           [&](const JsonValue& v) { return read_optional_indexing(v, o.indexing); })
                    .field("fast", FieldPresence::Required,
                           [&](const JsonValue& v) { return read_fast_text(v, o.fast); })
                    .defaulted("expand_dots_enabled", o.expand_dots_enabled)
                    .read(value);
  if (!status) return std::unexpected(status.error());
  return o;
}

JsonResult<IpAddrOptions> read_ip_addr_options(const JsonValue& value) {
  IpAddrOptions o;
  // All four keys of IP address options are required.
  auto status = StructReader("IpAddrOptions")
                    .required("fast", o.fast)
                    .required("stored", o.stored)
                    .required("indexed", o.indexed)
                    .required("fieldnorms", o.fieldnorms)
                    .read(value);
  if (!status) return std::unexpected(status.error());
  return o;
}

template <class Options>
JsonResult<FieldType> make(JsonResult<Options> options, FieldType (*factory)(Options)) {
  // The reader's error is forwarded unchanged; otherwise the record goes to the factory.
  if (!options) return std::unexpected(options.error());
  return factory(std::move(*options));
}

nlohmann::ordered_json indexing_to_json(const TextFieldIndexing& indexing) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["record"] = std::string(kRecordOptions[static_cast<size_t>(indexing.record)]);
  out["fieldnorms"] = indexing.fieldnorms;
  out["tokenizer"] = indexing.tokenizer;
  return out;
}

nlohmann::ordered_json fast_text_to_json(const FastFieldTextOptions& fast) {
  if (fast.with_tokenizer) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["with_tokenizer"] = *fast.with_tokenizer;
    return out;
  }
  // The flag form is written as a bare boolean and the tokenizer form as an object, matching what
  // read_fast_text accepts.
  return fast.enabled;
}

}  // namespace

uint8_t value_type_code(ValueType type) {
  // Indexed by ValueType; value_type_from_code must stay its exact inverse.
  static constexpr char kCodes[] = {'s', 'u', 'i', 'f', 'o', 'd', 'h', 'b', 'j', 'p'};
  return static_cast<uint8_t>(kCodes[static_cast<size_t>(type)]);
}

std::optional<ValueType> value_type_from_code(uint8_t code) {
  switch (code) {
    case 's': return ValueType::Str;
    case 'u': return ValueType::U64;
    case 'i': return ValueType::I64;
    case 'f': return ValueType::F64;
    case 'o': return ValueType::Bool;
    case 'd': return ValueType::Date;
    case 'h': return ValueType::Facet;
    case 'b': return ValueType::Bytes;
    case 'j': return ValueType::Json;
    case 'p': return ValueType::IpAddr;
    default: return std::nullopt;
  }
}

const char* value_type_name(ValueType type) {
  static constexpr const char* kNames[] = {"Str",  "U64",   "I64",   "F64",  "Bool",
                                           "Date", "Facet", "Bytes", "Json", "IpAddr"};
  return kNames[static_cast<size_t>(type)];
}

std::span<const std::string_view> field_type_tags() { return kTags; }

// The views come from string literals, so data() is null-terminated.
const char* FieldType::tag() const { return kTags[static_cast<size_t>(value_type_)].data(); }

bool FieldType::is_indexed() const {
  switch (value_type_) {
    case ValueType::Str: return text_options()->indexing.has_value();
    case ValueType::Json: return json_object_options()->indexing.has_value();
    case ValueType::Facet: return true;
    case ValueType::Date: return date_options()->indexed;
    case ValueType::Bytes: return bytes_options()->indexed;
    case ValueType::IpAddr: return ip_addr_options()->indexed;
    // The default covers U64, I64, F64 and Bool, whose factories pair them with NumericOptions, so
    // the pointer is not null.
    default: return numeric_options()->indexed;
  }
}

bool FieldType::is_stored() const {
  // Every options record has a stored member, so the visit compiles for all seven.
  return std::visit([](const auto& o) { return o.stored; }, options_);
}

bool FieldType::is_fast() const {
  switch (value_type_) {
    case ValueType::Str: return text_options()->fast.is_enabled();
    case ValueType::Json: return json_object_options()->fast.is_enabled();
    // Facets count as fast whatever their options say.
    case ValueType::Facet: return true;
    case ValueType::Date: return date_options()->fast;
    case ValueType::Bytes: return bytes_options()->fast;
    case ValueType::IpAddr: return ip_addr_options()->fast;
    default: return numeric_options()->fast;
  }
}

bool FieldType::has_fieldnorms() const {
  switch (value_type_) {
    // Text fieldnorms count only when indexing is present.
    case ValueType::Str: return text_options()->indexing && text_options()->indexing->fieldnorms;
    case ValueType::Json:
    case ValueType::Facet: return false;
    case ValueType::Date: return date_options()->indexed && date_options()->fieldnorms;
    case ValueType::Bytes: return bytes_options()->indexed && bytes_options()->fieldnorms;
    case ValueType::IpAddr: return ip_addr_options()->indexed && ip_addr_options()->fieldnorms;
    // With indexed false, an explicit fieldnorms true still gives false here.
    default: return numeric_options()->indexed && numeric_options()->fieldnorms;
  }
}

const TextFieldIndexing* FieldType::indexing_options() const {
  // Null for text or JSON fields without indexing and for every other kind.
  if (const TextOptions* t = text_options(); t != nullptr && t->indexing) return &*t->indexing;
  if (const JsonObjectOptions* j = json_object_options(); j != nullptr && j->indexing) return &*j->indexing;
  return nullptr;
}

nlohmann::ordered_json field_options_to_json(const FieldType& type) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (const TextOptions* o = type.text_options()) {
    // Absent text indexing is omitted, while JSON objects write null; both read back as unset.
    if (o->indexing) out["indexing"] = indexing_to_json(*o->indexing);
    out["stored"] = o->stored;
    out["fast"] = fast_text_to_json(o->fast);
    // Written only when true; an absent coerce reads back as false.
    if (o->coerce) out["coerce"] = true;
  } else if (const NumericOptions* o = type.numeric_options()) {
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
    out["fast"] = o->fast;
    out["stored"] = o->stored;
    if (o->coerce) out["coerce"] = true;
  } else if (const DateOptions* o = type.date_options()) {
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
    out["fast"] = o->fast;
    out["stored"] = o->stored;
    out["precision"] = std::string(kDatePrecisions[static_cast<size_t>(o->precision)]);
  } else if (const FacetOptions* o = type.facet_options()) {
    out["stored"] = o->stored;
  } else if (const BytesOptions* o = type.bytes_options()) {
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
    out["fast"] = o->fast;
    out["stored"] = o->stored;
  } else if (const JsonObjectOptions* o = type.json_object_options()) {
    out["stored"] = o->stored;
    out["indexing"] = o->indexing ? indexing_to_json(*o->indexing) : nlohmann::ordered_json(nullptr);
    out["fast"] = fast_text_to_json(o->fast);
    out["expand_dots_enabled"] = o->expand_dots_enabled;
  } else if (const IpAddrOptions* o = type.ip_addr_options()) {
    out["fast"] = o->fast;
    out["stored"] = o->stored;
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
  }
  return out;
}

// The four numeric tags share read_numeric_options and differ only in the factory.
common::JsonResult<FieldType> field_type_from_json(std::string_view tag, const common::JsonValue& options) {
  if (tag == "text") return make<TextOptions>(read_text_options(options), &FieldType::text);
  if (tag == "u64") return make<NumericOptions>(read_numeric_options(options), &FieldType::u64);
  if (tag == "i64") return make<NumericOptions>(read_numeric_options(options), &FieldType::i64);
  if (tag == "f64") return make<NumericOptions>(read_numeric_options(options), &FieldType::f64);
  if (tag == "bool") return make<NumericOptions>(read_numeric_options(options), &FieldType::boolean);
  if (tag == "date") return make<DateOptions>(read_date_options(options), &FieldType::date);
  if (tag == "facet") return make<FacetOptions>(read_facet_options(options), &FieldType::facet);
  if (tag == "bytes") return make<BytesOptions>(read_bytes_options(options), &FieldType::bytes);
  if (tag == "json_object") return make<JsonObjectOptions>(read_json_object_options(options), &FieldType::json_object);
  if (tag == "ip_addr") return make<IpAddrOptions>(read_ip_addr_options(options), &FieldType::ip_addr);
  // An unknown tag fails with an error listing all ten tags.
  return std::unexpected(common::unknown_variant(options, tag, kTags));
}

}  // namespace sarnix
