/*
 * Turns document values into records of a columnar writer. from_schema builds tables indexed by
 * field number (column name, tokenizer, date precision, dot expansion) and tries to register a
 * column for each non-JSON fast field. record_field_value then dispatches each value by kind,
 * walking arrays with its own stack and handing objects to record_json_entries and
 * record_json_value, which build column names in the shared path writer as they descend. Every
 * columnar call goes through check, so a refused value lands in the skipped list while a full
 * arena ends the call as OutOfMemory.
 */
#include "sarnix/fastfield/writer.h"

#include <utility>

namespace sarnix {

using columnar::ColumnKind;
using columnar::ColumnSpec;
using columnar::NumericalType;
using columnar::NumericalValue;
using columnar::RecordError;

namespace {

// Messages of the values that JSON fields have no column kind for.
constexpr std::string_view kJsonFacetMessage = "not implemented: Facet support in dynamic fields is not yet implemented";
constexpr std::string_view kJsonBytesMessage = "not implemented: Bytes support in dynamic fields is not yet implemented";
constexpr std::string_view kJsonIpMessage =
    "not implemented: IP address support in dynamic fields is not yet implemented";
constexpr std::string_view kJsonPreTokenizedMessage =
    "not implemented: Pre-tokenized string support in dynamic fields is not yet implemented";

// The column a fast field registers at creation, when it has one.
std::optional<ColumnSpec> registered_column(const FieldType& type) {
  // Each value type maps to one column spec. Str and Facet both use the string spec, differing
  // only in its flag.
  switch (type.value_type()) {
    case ValueType::Str: return ColumnSpec::str(false);
    case ValueType::U64: return ColumnSpec::numerical(NumericalType::U64);
    case ValueType::I64: return ColumnSpec::numerical(NumericalType::I64);
    case ValueType::F64: return ColumnSpec::numerical(NumericalType::F64);
    case ValueType::Bool: return ColumnSpec::of(ColumnKind::Bool);
    case ValueType::Date: return ColumnSpec::of(ColumnKind::DateTime);
    case ValueType::Facet: return ColumnSpec::str(true);
    case ValueType::Bytes: return ColumnSpec::bytes(false);
    case ValueType::IpAddr: return ColumnSpec::of(ColumnKind::IpAddr);
    // JSON fields register nothing here; their columns are named per path when values are
    // recorded.
    case ValueType::Json: return std::nullopt;
  }
  return std::nullopt;
}

// The tokenizer a text or JSON fast option names.
const std::optional<std::string>* fast_tokenizer_name(const FieldType& type) {
  // Returns a pointer into the options, or null for types with neither text nor JSON options. The
  // optional it points to is empty when the fast option names no tokenizer.
  if (const TextOptions* text = type.text_options()) return &text->fast.with_tokenizer;
  if (const JsonObjectOptions* json = type.json_object_options()) return &json->fast.with_tokenizer;
  return nullptr;
}

}  // namespace

Result<FastFieldsWriter> FastFieldsWriter::from_schema(const Schema& schema,
                                                       const TokenizerManager& fast_field_tokenizers) {
  FastFieldsWriter writer;
  const size_t n = schema.num_fields();
  writer.field_column_names_.resize(n);
  writer.field_tokenizers_.resize(n);
  // Every table has one slot per schema field, so any field number below num_fields indexes in
  // range. Fields without date or JSON options keep these defaults.
  writer.field_date_precisions_.resize(n, DatePrecision::Seconds);
  writer.field_expand_dots_.resize(n, false);
  for (size_t field = 0; field < n; ++field) {
    const FieldEntry& entry = schema.fields()[field];
    const FieldType& type = entry.field_type;
    // Precision and dot expansion are stored before the is_fast test, so they are set for every
    // date and JSON field.
    if (const DateOptions* date = type.date_options()) writer.field_date_precisions_[field] = date->precision;
    if (const JsonObjectOptions* json = type.json_object_options()) {
      writer.field_expand_dots_[field] = json->expand_dots_enabled;
    }
    // Non-fast fields leave their column name empty, and that empty name is what makes
    // record_field_value ignore their values.
    if (!type.is_fast()) continue;  // facets always are
    if (const auto* name = fast_tokenizer_name(type); name && name->has_value()) {
      auto chain = fast_field_tokenizers.get(**name);
      if (!chain) {
        return std::unexpected(EngineError::invalid_argument("Tokenizer " + common::quote_debug(**name) + " not found"));
      }
      writer.field_tokenizers_[field] = std::move(*chain);
    }
    // JSON fields get a name too, even though nothing is registered for them; it becomes the first
    // segment of every path below them.
    writer.field_column_names_[field] = entry.name;
    if (auto column_spec = registered_column(type)) {
      // A name the columnar writer refuses (a 0 byte, too long) registers
      // nothing: each of the field's values is then refused with the reason.
      if (auto registered = writer.columnar_writer_.register_column(entry.name, *column_spec);
          !registered && registered.error().kind == RecordError::Kind::ArenaFull) {
        // Only a full arena aborts construction, mapped to OutOfMemory the same way check maps it
        // for recorded values.
        return std::unexpected(EngineError(IoError::with_message(IoErrorKind::OutOfMemory, registered.error().message)));
      }
    }
  }
  return writer;
}

Result<void> FastFieldsWriter::check(columnar::RecordResult<> recorded, Field field, std::string_view column,
                                     std::vector<SkippedValue>& skipped) {
  if (recorded) return {};
  // A full arena is the only refusal returned as an error. Any other kind becomes a SkippedValue
  // carrying the columnar writer's message, and the caller goes on.
  if (recorded.error().kind == RecordError::Kind::ArenaFull) {
    return std::unexpected(EngineError(IoError::with_message(IoErrorKind::OutOfMemory, recorded.error().message)));
  }
  skipped.push_back(SkippedValue{field, std::string(column), std::move(recorded.error().message)});
  return {};
}

Result<void> FastFieldsWriter::record_text(uint32_t row, Field field, const std::string& column, std::string_view text,
                                           std::vector<SkippedValue>& skipped) {
  // This slot is filled only for fast text or JSON fields whose fast option names a tokenizer that
  // was found at construction.
  std::optional<AnalyzerChain>& tokenizer = field_tokenizers_[field];
  if (!tokenizer) return check(columnar_writer_.record_str(row, column, text), field, column, skipped);
  // Each token is recorded as its own string in the same row, so a text split into three tokens
  // adds three values. A refused token is skipped and the rest still go in, while a full arena
  // stops at once.
  auto stream = tokenizer->token_stream(text);
  while (stream->advance()) {
    if (auto done = check(columnar_writer_.record_str(row, column, stream->token().text), field, column, skipped);
        !done) {
      return done;
    }
  }
  return {};
}

Result<void> FastFieldsWriter::record_field_value(uint32_t row, Field field, const OwnedValue& value,
                                                  std::vector<SkippedValue>& skipped) {
  // Fields outside the tables and fields that are not fast have no column name, so they record
  // nothing, not even a skipped entry.
  if (field >= field_column_names_.size() || !field_column_names_[field]) return {};
  const std::string& name = *field_column_names_[field];
  // Arrays nest without limit: walk them with an explicit stack of
  // (array, next element) so no document can exhaust the call stack.
  std::vector<std::pair<const OwnedValue::Array*, size_t>> arrays;
  const OwnedValue* current = &value;
  for (;;) {
    if (current != nullptr) {
      Result<void> done;
      switch (current->kind()) {
        case OwnedValue::Kind::Null:
          break;
        case OwnedValue::Kind::String:
          done = record_text(row, field, name, *current->as_str(), skipped);
          break;
        case OwnedValue::Kind::PreTokStr:
          for (const Token& token : current->as_pre_tokenized()->tokens) {
            done = check(columnar_writer_.record_str(row, name, token.text), field, name, skipped);
            if (!done) break;
          }
          break;
        case OwnedValue::Kind::U64:
          done = check(columnar_writer_.record_numerical(row, name, NumericalValue::from_u64(*current->as_u64())),
                       field, name, skipped);
          break;
        case OwnedValue::Kind::I64:
          done = check(columnar_writer_.record_numerical(row, name, NumericalValue::from_i64(*current->as_i64())),
                       field, name, skipped);
          break;
        case OwnedValue::Kind::F64:
          done = check(columnar_writer_.record_numerical(row, name, NumericalValue::from_f64(*current->as_f64())),
                       field, name, skipped);
          break;
        case OwnedValue::Kind::Bool:
          done = check(columnar_writer_.record_bool(row, name, *current->as_bool()), field, name, skipped);
          break;
        case OwnedValue::Kind::DateTime: {
          // Dates of the field itself are cut to the field's stored precision before recording.
          const int64_t nanos = truncate_date_nanos(current->as_date()->nanos, field_date_precisions_[field]);
          done = check(columnar_writer_.record_datetime(row, name, common::DateTime::from_timestamp_nanos(nanos)),
                       field, name, skipped);
          break;
        }
        case OwnedValue::Kind::Facet:
          // Facets go in as their encoded string, into the string column registered for them.
          done = check(columnar_writer_.record_str(row, name, current->as_facet()->encoded()), field, name, skipped);
          break;
        case OwnedValue::Kind::Bytes:
          done = check(columnar_writer_.record_bytes(row, name, *current->as_bytes()), field, name, skipped);
          break;
        case OwnedValue::Kind::IpAddr:
          done = check(columnar_writer_.record_ip_addr(row, name, current->as_ip_addr()->octets), field, name, skipped);
          break;
        case OwnedValue::Kind::Array:
          // The array is pushed with index 0 and nothing is recorded yet; its elements come from
          // the loop below.
          arrays.emplace_back(current->as_array(), 0);
          break;
        case OwnedValue::Kind::Object:
          // The shared path writer is reset for each object, so objects reached through an array
          // each start again from the field name. expand_dots is set before any key is pushed.
          path_writer_.clear();
          path_writer_.push(name);
          path_writer_.set_expand_dots(field_expand_dots_[field]);
          done = record_json_entries(row, field, *current->as_object(), kJsonFastFieldDepth, skipped);
          break;
      }
      // An error ends the walk at once; values already recorded for this row stay recorded.
      if (!done) return done;
    }
    current = nullptr;
    while (!arrays.empty() && arrays.back().second == arrays.back().first->size()) arrays.pop_back();
    if (arrays.empty()) return {};
    current = &(*arrays.back().first)[arrays.back().second++];
  }
}

Result<void> FastFieldsWriter::record_json_entries(uint32_t row, Field field, const OwnedValue::Object& object,
                                                   uint32_t allowance, std::vector<SkippedValue>& skipped) {
  for (const auto& [key, value] : object) {
    // The key is popped before the result is checked, so the path is back to the object's own path
    // both for the next key and on the way out after an error.
    path_writer_.push(key);
    auto done = record_json_value(row, field, value, allowance, skipped);
    path_writer_.pop();
    if (!done) return done;
  }
  return {};
}

Result<void> FastFieldsWriter::record_json_value(uint32_t row, Field field, const OwnedValue& value,
                                                 uint32_t allowance, std::vector<SkippedValue>& skipped) {
  // Levels deeper than kJsonFastFieldDepth are dropped without a skipped entry. Top-object entries
  // arrive with 20, and each nested object or array takes one, so a value at level 21 arrives with
  // 0.
  if (allowance == 0) return {};
  // This is a reference to the path writer's string, which record_json_entries has set to this
  // value's full path.
  const std::string& path = path_writer_.as_str();
  auto skip = [&](std::string_view message) -> Result<void> {
    skipped.push_back(SkippedValue{field, path, std::string(message)});
    return {};
  };
  switch (value.kind()) {
    case OwnedValue::Kind::Null:
      return {};
    case OwnedValue::Kind::String:
      // JSON strings also go through the field's tokenizer, with the path as the column name.
      return record_text(row, field, path, *value.as_str(), skipped);
    case OwnedValue::Kind::U64:
      return check(columnar_writer_.record_numerical(row, path, NumericalValue::from_u64(*value.as_u64())), field,
                   path, skipped);
    case OwnedValue::Kind::I64:
      return check(columnar_writer_.record_numerical(row, path, NumericalValue::from_i64(*value.as_i64())), field,
                   path, skipped);
    case OwnedValue::Kind::F64:
      return check(columnar_writer_.record_numerical(row, path, NumericalValue::from_f64(*value.as_f64())), field,
                   path, skipped);
    case OwnedValue::Kind::Bool:
      return check(columnar_writer_.record_bool(row, path, *value.as_bool()), field, path, skipped);
    case OwnedValue::Kind::DateTime:
      // Dates below a JSON field keep their full precision.
      return check(columnar_writer_.record_datetime(row, path, *value.as_date()), field, path, skipped);
    case OwnedValue::Kind::Array:
      for (const OwnedValue& element : *value.as_array()) {
        // Array elements add no path segment: they share the array's column name, one level
        // deeper.
        if (auto done = record_json_value(row, field, element, allowance - 1, skipped); !done) return done;
      }
      return {};
    case OwnedValue::Kind::Object:
      return record_json_entries(row, field, *value.as_object(), allowance - 1, skipped);
    case OwnedValue::Kind::Facet:
      // These kinds have no column below a JSON field. Each is listed as skipped with its message,
      // and recording goes on.
      return skip(kJsonFacetMessage);
    case OwnedValue::Kind::Bytes:
      return skip(kJsonBytesMessage);
    case OwnedValue::Kind::IpAddr:
      return skip(kJsonIpMessage);
    case OwnedValue::Kind::PreTokStr:
      return skip(kJsonPreTokenizedMessage);
  }
  return {};
}

Result<std::vector<SkippedValue>> FastFieldsWriter::add_document(std::span<const FieldValue> document) {
  // Post-increment, so the first document is row 0. The count rises before any value is recorded,
  // so a failed document still uses its row.
  const uint32_t row = num_docs_++;
  std::vector<SkippedValue> skipped;
  for (const auto& [field, value] : document) {
    // The first error ends the document, and the values skipped before it are not returned.
    if (auto done = record_field_value(row, field, value, skipped); !done) return std::unexpected(done.error());
  }
  return skipped;
}

common::IoResult<void> FastFieldsWriter::serialize(common::ByteSink& sink, uint32_t num_docs,
                                                   std::optional<std::span<const uint32_t>> old_to_new_row_ids) {
  // The row count is the caller's rather than num_docs_, so rows numbered through
  // record_field_value are written too.
  return columnar_writer_.serialize(num_docs, old_to_new_row_ids, sink);
}

}  // namespace sarnix
