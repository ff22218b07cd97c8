/*
 * Builds the library's error values and turns them into text. Most error types have factories that
 * set a kind and only the fields that kind uses. display() gives a readable message, and debug()
 * gives a structural form such as Name(a, b) or Name { f: v }, laid out on indented lines when
 * alternate is set, through the shared helpers debug_tuple, debug_struct and indent. EngineError
 * wraps the other errors in one payload variant tagged by EngineErrorKind, reaches each part
 * through get_if accessors and formats through their methods. I/O errors are held by shared
 * pointer to const, so copied errors share one instance.
 */
#include "sarnix/core/error.h"

#include <utility>
#include <vector>

namespace sarnix {

namespace {

using common::quote_debug;

// Paths are shown as quote_debug of their string form, so every message that uses this helper
// quotes paths the same way.
std::string quote_path(const std::filesystem::path& path) { return quote_debug(path.string()); }

// Prefixes every line of `text` with four blanks (nested alternate forms).
std::string indent(const std::string& text) {
  // Starting with the blanks indents the first line too, and each newline re-indents the next
  // line: "a\nb" becomes "    a\n    b", and a trailing newline leaves four blanks after it.
  std::string out = "    ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// Name(a, b) or, alternate, "Name(\n    a,\n    b,\n)".
std::string debug_tuple(const std::string& name, const std::vector<std::string>& values, bool alternate) {
  std::string out = name + "(";
  // With alternate, each value goes on its own indented line with a trailing comma: ("X", {"1",
  // "2"}) yields "X(\n    1,\n    2,\n)", and no values yield "X(\n)".
  if (alternate) {
    out += "\n";
    // A nested value already formatted with alternate spans several lines; indent shifts each of
    // them, so the nesting depth shows.
    for (const auto& value : values) out += indent(value) + ",\n";
  } else {
    // The single-line form separates values by ", ": ("X", {"1", "2"}) gives "X(1, 2)", and no
    // values give "X()".
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ", ";
      out += values[i];
    }
  }
  return out + ")";
}

// Name { f: v, g: w } or, alternate, "Name {\n    f: v,\n    g: w,\n}".
std::string debug_struct(const std::string& name, const std::vector<std::pair<std::string, std::string>>& fields,
                         bool alternate) {
  std::string out = name;
  // The alternate form uses the same layout as debug_tuple, with braces and one "key: value," line
  // per field.
  if (alternate) {
    out += " {\n";
    for (const auto& [key, value] : fields) out += indent(key + ": " + value) + ",\n";
    return out + "}";
  }
  // On one line the fields sit between "{ " and " }": one field f with value 1 gives "Name { f: 1
  // }", and no fields give "Name {  }".
  out += " { ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].first + ": " + fields[i].second;
  }
  return out + " }";
}

// A null shared I/O error prints as None in debug form but as an empty string in display form.
std::string io_debug(const SharedIoError& error, bool alternate) {
  return error ? error->debug(alternate) : std::string("None");
}

// The display of a null I/O error is empty, so a message quoting it keeps its quote marks with
// nothing between them.
std::string io_display(const SharedIoError& error) { return error ? error->display() : std::string(); }

}  // namespace

// Wraps the I/O error in a shared pointer to const; every error built from the result shares that
// one immutable instance when copied.
SharedIoError share(IoError error) { return std::make_shared<const IoError>(std::move(error)); }

// Fields are shown by number only; for example, 3 becomes Field(3).
std::string field_debug(uint32_t field_number) { return "Field(" + std::to_string(field_number) + ")"; }

// ---------------------------------------------------------------- FormatMismatch

FormatMismatch FormatMismatch::compression(std::string library, std::string index) {
  // Factories start from a default value and set only the kind and its fields: the compression
  // strings stay empty for a version mismatch and vice versa, and message() reads only the fields
  // of its kind.
  FormatMismatch mismatch;
  mismatch.kind = Kind::CompressionMismatch;
  mismatch.library_compression = std::move(library);
  mismatch.index_compression = std::move(index);
  return mismatch;
}

FormatMismatch FormatMismatch::version(Version library, Version index) {
  FormatMismatch mismatch;
  mismatch.kind = Kind::VersionMismatch;
  mismatch.library_version = library;
  mismatch.index_version = index;
  return mismatch;
}

std::string FormatMismatch::message() const {
  // Any kind other than a compression mismatch is formatted as a version mismatch.
  if (kind == Kind::CompressionMismatch) {
    return "Library was compiled with " + library_compression + " compression, index was compressed with " +
           index_compression + ". Change the feature flag to " + index_compression + " and rebuild the library";
  }
  // The index format number appears twice, so it is converted once. The suggested release comes
  // from the index's major and minor: major 1 and minor 4 suggest 1.4.x.
  const std::string index_format = std::to_string(index_version.index_format_version);
  return "Library version: " + std::to_string(library_version.index_format_version) +
         ", index version: " + index_format + ". Change sarnix to a version compatible with index format " +
         index_format + " (e.g. " + std::to_string(index_version.major) + "." +
         std::to_string(index_version.minor) + ".x) and rebuild your project.";
}

// ---------------------------------------------------------------- DataCorruption

DataCorruption DataCorruption::in_file(std::filesystem::path path, std::string comment) {
  // in_file records the path that message() shows; comment_only leaves it empty, so the path
  // clause is dropped.
  return DataCorruption{std::move(path), std::move(comment)};
}

DataCorruption DataCorruption::comment_only(std::string comment) {
  return DataCorruption{std::nullopt, std::move(comment)};
}

std::string DataCorruption::message() const {
  std::string out = "Data corruption";
  // With a path the text reads "Data corruption (in file `<quoted path>`): <comment>."; without
  // one it reads "Data corruption: <comment>.".
  if (filepath) out += " (in file `" + quote_path(*filepath) + "`)";
  return out + ": " + comment + ".";
}

// ---------------------------------------------------------------- OpenDirectoryError

OpenDirectoryError OpenDirectoryError::does_not_exist(std::filesystem::path path) {
  // Each factory sets the kind together with a path, a shared I/O error or both; the fields a kind
  // does not use stay default-constructed.
  OpenDirectoryError error;
  error.kind = Kind::DoesNotExist;
  error.path = std::move(path);
  return error;
}

OpenDirectoryError OpenDirectoryError::not_a_directory(std::filesystem::path path) {
  OpenDirectoryError error;
  error.kind = Kind::NotADirectory;
  error.path = std::move(path);
  return error;
}

OpenDirectoryError OpenDirectoryError::failed_to_create_temp_dir(SharedIoError io_error) {
  OpenDirectoryError error;
  error.kind = Kind::FailedToCreateTempDir;
  error.io_error = std::move(io_error);
  return error;
}

OpenDirectoryError OpenDirectoryError::io(SharedIoError io_error, std::filesystem::path directory_path) {
  OpenDirectoryError error;
  error.kind = Kind::IoError;
  error.io_error = std::move(io_error);
  error.path = std::move(directory_path);
  return error;
}

std::string OpenDirectoryError::display() const {
  switch (kind) {
    case Kind::DoesNotExist: return "Directory does not exist: '" + path.string() + "'.";
    case Kind::NotADirectory: return "Path exists but is not a directory: '" + path.string() + "'.";
    // The temporary-directory case holds no path, so its message shows only the I/O error's
    // display text.
    case Kind::FailedToCreateTempDir:
      return "Failed to create a temporary directory: '" + io_display(io_error) + "'.";
    case Kind::IoError:
      // The I/O case embeds the error's single-line debug form, not its display text, followed by
      // the quoted directory path.
      return "IoError '" + io_debug(io_error, false) + "' while create directory in: '" + quote_path(path) + "'.";
  }
  // Reached only when kind holds a value outside the enumerators; the empty string is returned
  // then, as in the other formatters below.
  return {};
}

// The path cases become one-value tuples and the I/O case a struct with io_error and
// directory_path fields; alternate is passed down, so a nested I/O error is laid out on lines too.
std::string OpenDirectoryError::debug(bool alternate) const {
  switch (kind) {
    case Kind::DoesNotExist: return debug_tuple("DoesNotExist", {quote_path(path)}, alternate);
    case Kind::NotADirectory: return debug_tuple("NotADirectory", {quote_path(path)}, alternate);
    case Kind::FailedToCreateTempDir:
      return debug_tuple("FailedToCreateTempDir", {io_debug(io_error, alternate)}, alternate);
    case Kind::IoError:
      return debug_struct("IoError", {{"io_error", io_debug(io_error, alternate)}, {"directory_path", quote_path(path)}},
                          alternate);
  }
  return {};
}

// ---------------------------------------------------------------- OpenReadError

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path path) {
  OpenReadError error;
  error.kind = Kind::FileDoesNotExist;
  error.path = std::move(path);
  return error;
}

OpenReadError OpenReadError::io(SharedIoError io_error, std::filesystem::path filepath) {
  OpenReadError error;
  error.kind = Kind::IoError;
  error.io_error = std::move(io_error);
  error.path = std::move(filepath);
  return error;
}

// The format mismatch is kept in an optional, which display and debug check before use.
OpenReadError OpenReadError::incompatible_index(FormatMismatch incompatibility) {
  OpenReadError error;
  error.kind = Kind::IncompatibleIndex;
  error.incompatibility = std::move(incompatibility);
  return error;
}

std::string OpenReadError::display() const {
  switch (kind) {
    case Kind::FileDoesNotExist: return "Files does not exist: " + quote_path(path);
    case Kind::IoError:
      // As in OpenDirectoryError, the I/O error shows in its single-line debug form, but the file
      // path here is unquoted.
      return "IoError: '" + io_debug(io_error, false) + "' happened while opening the following file for Read: " +
             path.string() + ".";
    case Kind::IncompatibleIndex:
      // Without a stored mismatch the message ends after the colon and space.
      return "Index version unsupported: " + (incompatibility ? incompatibility->message() : std::string());
  }
  return {};
}

std::string OpenReadError::debug(bool alternate) const {
  switch (kind) {
    case Kind::FileDoesNotExist: return debug_tuple("FileDoesNotExist", {quote_path(path)}, alternate);
    case Kind::IoError:
      return debug_struct("IoError", {{"io_error", io_debug(io_error, alternate)}, {"filepath", quote_path(path)}},
                          alternate);
    case Kind::IncompatibleIndex:
      // The mismatch's debug() is called without the alternate flag, so its own text does not
      // switch to the multi-line layout.
      return debug_tuple("IncompatibleIndex", {incompatibility ? incompatibility->debug() : std::string()},
                         alternate);
  }
  return {};
}

// ---------------------------------------------------------------- OpenWriteError

OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path path) {
  OpenWriteError error;
  error.kind = Kind::FileAlreadyExists;
  error.path = std::move(path);
  return error;
}

OpenWriteError OpenWriteError::io(SharedIoError io_error, std::filesystem::path filepath) {
  OpenWriteError error;
  error.kind = Kind::IoError;
  error.io_error = std::move(io_error);
  error.path = std::move(filepath);
  return error;
}

std::string OpenWriteError::display() const {
  switch (kind) {
    case Kind::FileAlreadyExists: return "File already exists: '" + path.string() + "'";
    case Kind::IoError:
      // Same layout as the read case: the I/O error in debug form, then the path in single quotes.
      return "IoError '" + io_debug(io_error, false) + "' while opening file for write: '" + path.string() + "'.";
  }
  return {};
}

std::string OpenWriteError::debug(bool alternate) const {
  switch (kind) {
    case Kind::FileAlreadyExists: return debug_tuple("FileAlreadyExists", {quote_path(path)}, alternate);
    case Kind::IoError:
      return debug_struct("IoError", {{"io_error", io_debug(io_error, alternate)}, {"filepath", quote_path(path)}},
                          alternate);
  }
  return {};
}

// ---------------------------------------------------------------- LockError

LockError LockError::lock_busy() { return LockError{Kind::LockBusy, nullptr}; }

LockError LockError::io(SharedIoError io_error) { return LockError{Kind::IoError, std::move(io_error)}; }

std::string LockError::debug(bool alternate) const {
  // LockBusy carries no I/O error and prints as its bare name; every other kind is formatted as an
  // I/O tuple, which shows None when the pointer is null.
  if (kind == Kind::LockBusy) return "LockBusy";
  return debug_tuple("IoError", {io_debug(io_error, alternate)}, alternate);
}

// ---------------------------------------------------------------- StoredValueType

const char* stored_value_type_name(StoredValueType type) {
  // Maps each stored value type to its name for error messages; a value outside the enumerators
  // falls back to "Null".
  switch (type) {
    case StoredValueType::Null: return "Null";
    case StoredValueType::String: return "String";
    case StoredValueType::U64: return "U64";
    case StoredValueType::I64: return "I64";
    case StoredValueType::F64: return "F64";
    case StoredValueType::DateTime: return "DateTime";
    case StoredValueType::Facet: return "Facet";
    case StoredValueType::Bytes: return "Bytes";
    case StoredValueType::IpAddr: return "IpAddr";
    case StoredValueType::Bool: return "Bool";
    case StoredValueType::PreTokStr: return "PreTokStr";
    case StoredValueType::Array: return "Array";
    case StoredValueType::Object: return "Object";
    case StoredValueType::JSONObject: return "JSONObject";
  }
  return "Null";
}

// ---------------------------------------------------------------- DeserializeError

DeserializeError DeserializeError::unsupported_type(StoredValueType type) {
  // Each factory sets only its kind's fields: the unsupported type, the expected and actual pair,
  // the shared I/O error or the free text.
  DeserializeError error;
  error.kind = Kind::UnsupportedType;
  error.unsupported = type;
  return error;
}

DeserializeError DeserializeError::type_mismatch(StoredValueType expected, StoredValueType actual) {
  DeserializeError error;
  error.kind = Kind::TypeMismatch;
  error.expected = expected;
  error.actual = actual;
  return error;
}

DeserializeError DeserializeError::corrupted_value(SharedIoError io_error) {
  DeserializeError error;
  error.kind = Kind::CorruptedValue;
  error.io_error = std::move(io_error);
  return error;
}

DeserializeError DeserializeError::custom(std::string text) {
  DeserializeError error;
  error.kind = Kind::Custom;
  error.text = std::move(text);
  return error;
}

// An I/O failure while reading a value becomes a CorruptedValue that holds it through share().
DeserializeError DeserializeError::from_io(IoError io_error) { return corrupted_value(share(std::move(io_error))); }

std::string DeserializeError::display() const {
  switch (kind) {
    case Kind::UnsupportedType:
      return std::string("Unsupported Type: ") + stored_value_type_name(unsupported) +
             " cannot be deserialized from the given visitor";
    // For example, expected U64 with actual String reads "Type Mismatch: Expected U64 but found
    // String".
    case Kind::TypeMismatch:
      return std::string("Type Mismatch: Expected ") + stored_value_type_name(expected) + " but found " +
             stored_value_type_name(actual);
    case Kind::CorruptedValue: return "The value could not be read: " + io_display(io_error);
    // Custom text is shown as is in display form but quoted in debug form.
    case Kind::Custom: return text;
  }
  return {};
}

std::string DeserializeError::debug(bool alternate) const {
  switch (kind) {
    case Kind::UnsupportedType: return debug_tuple("UnsupportedType", {stored_value_type_name(unsupported)}, alternate);
    case Kind::TypeMismatch:
      return debug_struct("TypeMismatch",
                          {{"expected", stored_value_type_name(expected)}, {"actual", stored_value_type_name(actual)}},
                          alternate);
    case Kind::CorruptedValue: return debug_tuple("CorruptedValue", {io_debug(io_error, alternate)}, alternate);
    case Kind::Custom: return debug_tuple("Custom", {quote_debug(text)}, alternate);
  }
  return {};
}

// ---------------------------------------------------------------- DateHistogramParseError

namespace {
// An out-of-range kind falls back to the first name, UnitNotRecognized.
const char* date_histogram_kind_name(DateHistogramParseError::Kind kind) {
  using Kind = DateHistogramParseError::Kind;
  switch (kind) {
    case Kind::UnitNotRecognized: return "UnitNotRecognized";
    case Kind::NumberMissing: return "NumberMissing";
    case Kind::UnitMissing: return "UnitMissing";
    case Kind::InvalidOffset: return "InvalidOffset";
    case Kind::OutOfBounds: return "OutOfBounds";
  }
  return "UnitNotRecognized";
}
}  // namespace

std::string DateHistogramParseError::display() const {
  switch (kind) {
    // Every message ends with the offending text appended unquoted.
    case Kind::UnitNotRecognized: return "Unit not recognized in passed String " + text;
    case Kind::NumberMissing: return "Number not found in passed String " + text;
    case Kind::UnitMissing: return "Unit not found in passed String " + text;
    case Kind::InvalidOffset: return "passed offset is invalid " + text;
    case Kind::OutOfBounds: return "passed value is out of bounds: " + text;
  }
  return {};
}

std::string DateHistogramParseError::debug(bool alternate) const {
  // The debug form is a one-value tuple named after the kind and holding the quoted text.
  return debug_tuple(date_histogram_kind_name(kind), {quote_debug(text)}, alternate);
}

// ---------------------------------------------------------------- AggregationError

AggregationError AggregationError::internal_error(std::string text) {
  // The text kinds keep the message, the date histogram kind wraps the parse error in an optional,
  // and the limit kinds keep a limit and the current value.
  AggregationError error;
  error.kind = Kind::InternalError;
  error.text = std::move(text);
  return error;
}

AggregationError AggregationError::invalid_request(std::string text) {
  AggregationError error;
  error.kind = Kind::InvalidRequest;
  error.text = std::move(text);
  return error;
}

AggregationError AggregationError::date_histogram_parse(sarnix::DateHistogramParseError parse_error) {
  AggregationError error;
  error.kind = Kind::DateHistogramParseError;
  error.date_histogram = std::move(parse_error);
  return error;
}

AggregationError AggregationError::memory_exceeded(common::ByteAmount limit, common::ByteAmount current) {
  AggregationError error;
  error.kind = Kind::MemoryExceeded;
  error.memory_limit = limit;
  error.memory_current = current;
  return error;
}

AggregationError AggregationError::bucket_limit_exceeded(uint32_t limit, uint32_t current) {
  AggregationError error;
  error.kind = Kind::BucketLimitExceeded;
  error.bucket_limit = limit;
  error.bucket_current = current;
  return error;
}

std::string AggregationError::display() const {
  switch (kind) {
    case Kind::InternalError: return "InternalError: " + text;
    case Kind::InvalidRequest: return "InvalidRequest: " + text;
    case Kind::DateHistogramParseError:
      // A missing parse error leaves only the prefix.
      return "Date histogram parse error: " + (date_histogram ? date_histogram->display() : std::string());
    case Kind::MemoryExceeded:
      // Byte amounts are shown through their text() form, and bucket counts as plain integers.
      return "Aborting aggregation because memory limit was exceeded. Limit: " + memory_limit.text() +
             ", Current: " + memory_current.text();
    case Kind::BucketLimitExceeded:
      return "Aborting aggregation because bucket limit was exceeded. Limit: " + std::to_string(bucket_limit) +
             ", Current: " + std::to_string(bucket_current);
  }
  return {};
}

std::string AggregationError::debug(bool alternate) const {
  switch (kind) {
    case Kind::InternalError: return debug_tuple("InternalError", {quote_debug(text)}, alternate);
    case Kind::InvalidRequest: return debug_tuple("InvalidRequest", {quote_debug(text)}, alternate);
    case Kind::DateHistogramParseError:
      return debug_tuple("DateHistogramParseError",
                         {date_histogram ? date_histogram->debug(alternate) : std::string()}, alternate);
    case Kind::MemoryExceeded:
      return debug_struct("MemoryExceeded", {{"limit", memory_limit.text()}, {"current", memory_current.text()}},
                          alternate);
    case Kind::BucketLimitExceeded:
      return debug_struct("BucketLimitExceeded",
                          {{"limit", std::to_string(bucket_limit)}, {"current", std::to_string(bucket_current)}},
                          alternate);
  }
  return {};
}

// ---------------------------------------------------------------- FacetParseError

std::string FacetParseError::display() const { return "Failed to parse the facet string: '" + text + "'"; }

// A facet parse error carries only the failing string, shown quoted in debug form.
std::string FacetParseError::debug(bool alternate) const {
  return debug_tuple("FacetParseError", {quote_debug(text)}, alternate);
}

// ---------------------------------------------------------------- EngineError

const char* engine_error_kind_name(EngineErrorKind kind) {
  // Names the engine error kinds for debug output; an out-of-range kind falls back to
  // "InternalError".
  switch (kind) {
    case EngineErrorKind::AggregationError: return "AggregationError";
    case EngineErrorKind::OpenDirectoryError: return "OpenDirectoryError";
    case EngineErrorKind::OpenReadError: return "OpenReadError";
    case EngineErrorKind::OpenWriteError: return "OpenWriteError";
    case EngineErrorKind::IndexAlreadyExists: return "IndexAlreadyExists";
    case EngineErrorKind::LockFailure: return "LockFailure";
    case EngineErrorKind::IoError: return "IoError";
    case EngineErrorKind::DataCorruption: return "DataCorruption";
    case EngineErrorKind::Poisoned: return "Poisoned";
    case EngineErrorKind::FieldNotFound: return "FieldNotFound";
    case EngineErrorKind::InvalidArgument: return "InvalidArgument";
    case EngineErrorKind::ErrorInThread: return "ErrorInThread";
    case EngineErrorKind::IndexBuilderMissingArgument: return "IndexBuilderMissingArgument";
    case EngineErrorKind::SchemaError: return "SchemaError";
    case EngineErrorKind::SystemError: return "SystemError";
    case EngineErrorKind::IncompatibleIndex: return "IncompatibleIndex";
    case EngineErrorKind::InternalError: return "InternalError";
    case EngineErrorKind::DeserializeError: return "DeserializeError";
  }
  return "InternalError";
}

// Each wrapping constructor delegates to the (kind, payload) constructor, pairing the kind with
// the matching payload alternative.
EngineError::EngineError(AggregationError error) : EngineError(EngineErrorKind::AggregationError, std::move(error)) {}
EngineError::EngineError(OpenDirectoryError error)
    : EngineError(EngineErrorKind::OpenDirectoryError, std::move(error)) {}
EngineError::EngineError(OpenReadError error) : EngineError(EngineErrorKind::OpenReadError, std::move(error)) {}
EngineError::EngineError(OpenWriteError error) : EngineError(EngineErrorKind::OpenWriteError, std::move(error)) {}
EngineError::EngineError(DeserializeError error)
    : EngineError(EngineErrorKind::DeserializeError, std::move(error)) {}
EngineError::EngineError(DataCorruption error) : EngineError(EngineErrorKind::DataCorruption, std::move(error)) {}
// A lock error converted this way gets a LockFailurePayload with no message, the same as
// lock_failure with nullopt.
EngineError::EngineError(LockError error)
    : EngineError(EngineErrorKind::LockFailure, LockFailurePayload{std::move(error), std::nullopt}) {}
// A plain IoError is first shared through share(), and an already shared one is stored as is; both
// give the IoError kind with a SharedIoError payload.
EngineError::EngineError(IoError error) : EngineError(EngineErrorKind::IoError, share(std::move(error))) {}
EngineError::EngineError(SharedIoError error) : EngineError(EngineErrorKind::IoError, std::move(error)) {}

// IndexAlreadyExists and Poisoned carry no data of their own; display and debug use only their
// kind.
EngineError EngineError::index_already_exists() { return EngineError(EngineErrorKind::IndexAlreadyExists, {}); }
EngineError EngineError::lock_failure(LockError error, std::optional<std::string> message) {
  return EngineError(EngineErrorKind::LockFailure, LockFailurePayload{std::move(error), std::move(message)});
}
EngineError EngineError::io(IoError error) { return EngineError(std::move(error)); }
EngineError EngineError::data_corruption(std::filesystem::path path, std::string comment) {
  return EngineError(DataCorruption::in_file(std::move(path), std::move(comment)));
}
EngineError EngineError::data_corruption_comment(std::string comment) {
  return EngineError(DataCorruption::comment_only(std::move(comment)));
}
EngineError EngineError::poisoned() { return EngineError(EngineErrorKind::Poisoned, {}); }
// All string kinds store their text as the std::string alternative, which text() reads back.
EngineError EngineError::field_not_found(std::string field_name) {
  return EngineError(EngineErrorKind::FieldNotFound, Payload(std::in_place_type<std::string>, std::move(field_name)));
}
EngineError EngineError::invalid_argument(std::string text) {
  return EngineError(EngineErrorKind::InvalidArgument, Payload(std::in_place_type<std::string>, std::move(text)));
}
EngineError EngineError::error_in_thread(std::string text) {
  return EngineError(EngineErrorKind::ErrorInThread, Payload(std::in_place_type<std::string>, std::move(text)));
}
// The argument name is copied out of the string_view, so the error owns its text.
EngineError EngineError::index_builder_missing_argument(std::string_view argument) {
  return EngineError(EngineErrorKind::IndexBuilderMissingArgument,
                     Payload(std::in_place_type<std::string>, std::string(argument)));
}
EngineError EngineError::schema_error(std::string text) {
  return EngineError(EngineErrorKind::SchemaError, Payload(std::in_place_type<std::string>, std::move(text)));
}
EngineError EngineError::system_error(std::string text) {
  return EngineError(EngineErrorKind::SystemError, Payload(std::in_place_type<std::string>, std::move(text)));
}
EngineError EngineError::incompatible_index(FormatMismatch incompatibility) {
  return EngineError(EngineErrorKind::IncompatibleIndex, std::move(incompatibility));
}
EngineError EngineError::internal_error(std::string text) {
  return EngineError(EngineErrorKind::InternalError, Payload(std::in_place_type<std::string>, std::move(text)));
}

// Accessors return null when the payload holds another alternative. display, debug and source
// dereference them unchecked, relying on the pairing the constructors make.
const AggregationError* EngineError::aggregation_error() const { return std::get_if<AggregationError>(&payload_); }
const OpenDirectoryError* EngineError::open_directory_error() const {
  return std::get_if<OpenDirectoryError>(&payload_);
}
const OpenReadError* EngineError::open_read_error() const { return std::get_if<OpenReadError>(&payload_); }
const OpenWriteError* EngineError::open_write_error() const { return std::get_if<OpenWriteError>(&payload_); }
const LockError* EngineError::lock_error() const {
  const auto* payload = std::get_if<LockFailurePayload>(&payload_);
  // The returned pointer points into this error's payload and stays valid only while this error
  // lives and is not reassigned.
  return payload ? &payload->error : nullptr;
}
std::optional<std::string> EngineError::lock_message() const {
  const auto* payload = std::get_if<LockFailurePayload>(&payload_);
  // Returns a copy of the message, or nullopt for any other kind.
  return payload ? payload->message : std::nullopt;
}
SharedIoError EngineError::io_error() const {
  const auto* payload = std::get_if<SharedIoError>(&payload_);
  // Returns a copy of the shared pointer, so the caller co-owns the I/O error; other kinds give
  // null.
  return payload ? *payload : nullptr;
}
const DataCorruption* EngineError::data_corruption() const { return std::get_if<DataCorruption>(&payload_); }
const std::string* EngineError::text() const { return std::get_if<std::string>(&payload_); }
const FormatMismatch* EngineError::incompatibility() const { return std::get_if<FormatMismatch>(&payload_); }
const DeserializeError* EngineError::deserialize_error() const { return std::get_if<DeserializeError>(&payload_); }

std::string EngineError::display() const {
  // text() is fetched once: it is null for kinds without a string payload, and only the string
  // kinds dereference it.
  const std::string* t = text();
  switch (kind_) {
    case EngineErrorKind::AggregationError: return aggregation_error()->display();
    case EngineErrorKind::OpenDirectoryError:
      // The three open-error kinds embed the inner error's debug form in quotes, not its display
      // text.
      return "Failed to open the directory: '" + open_directory_error()->debug() + "'";
    case EngineErrorKind::OpenReadError: return "Failed to open file for read: '" + open_read_error()->debug() + "'";
    case EngineErrorKind::OpenWriteError:
      return "Failed to open file for write: '" + open_write_error()->debug() + "'";
    case EngineErrorKind::IndexAlreadyExists: return "Index already exists";
    case EngineErrorKind::LockFailure: {
      std::optional<std::string> message = lock_message();
      // A busy lock with no message reads "Failed to acquire Lockfile: LockBusy. None"; a message
      // m is shown instead as Some followed by the quote_debug form of m in parentheses.
      return "Failed to acquire Lockfile: " + lock_error()->debug() + ". " +
             (message ? "Some(" + quote_debug(*message) + ")" : std::string("None"));
    }
    // A null I/O pointer leaves empty quotes.
    case EngineErrorKind::IoError: return "An IO error occurred: '" + io_display(io_error()) + "'";
    case EngineErrorKind::DataCorruption: return "Data corrupted: '" + data_corruption()->message() + "'";
    case EngineErrorKind::Poisoned: return "A thread holding the locked panicked and poisoned the lock";
    case EngineErrorKind::FieldNotFound: return "The field does not exist: '" + *t + "'";
    case EngineErrorKind::InvalidArgument: return "An invalid argument was passed: '" + *t + "'";
    case EngineErrorKind::ErrorInThread: return "An error occurred in a thread: '" + *t + "'";
    case EngineErrorKind::IndexBuilderMissingArgument:
      return "Missing required index builder argument when open/create index: '" + *t + "'";
    case EngineErrorKind::SchemaError: return "Schema error: '" + *t + "'";
    case EngineErrorKind::SystemError: return "System error.'" + *t + "'";
    // An incompatible index shows the mismatch's message with no prefix.
    case EngineErrorKind::IncompatibleIndex: return incompatibility()->message();
    case EngineErrorKind::InternalError: return "Internal error: '" + *t + "'";
    case EngineErrorKind::DeserializeError: return "Deserialize error: " + deserialize_error()->display();
  }
  return {};
}

std::string EngineError::debug(bool alternate) const {
  // Debug forms are tuples named after the kind, holding the inner error's debug form, with
  // alternate passed through where the inner type takes it.
  const std::string name = engine_error_kind_name(kind_);
  switch (kind_) {
    case EngineErrorKind::AggregationError:
      return debug_tuple(name, {aggregation_error()->debug(alternate)}, alternate);
    case EngineErrorKind::OpenDirectoryError:
      return debug_tuple(name, {open_directory_error()->debug(alternate)}, alternate);
    case EngineErrorKind::OpenReadError: return debug_tuple(name, {open_read_error()->debug(alternate)}, alternate);
    case EngineErrorKind::OpenWriteError: return debug_tuple(name, {open_write_error()->debug(alternate)}, alternate);
    case EngineErrorKind::IndexAlreadyExists:
    // Data-free kinds print as the bare name.
    case EngineErrorKind::Poisoned: return name;
    case EngineErrorKind::LockFailure: {
      std::optional<std::string> message = lock_message();
      // The optional message is rendered as a Some tuple or None, so a busy lock with no message
      // gives LockFailure(LockBusy, None).
      std::string optional_text =
          message ? debug_tuple("Some", {quote_debug(*message)}, alternate) : std::string("None");
      return debug_tuple(name, {lock_error()->debug(alternate), optional_text}, alternate);
    }
    case EngineErrorKind::IoError: return debug_tuple(name, {io_debug(io_error(), alternate)}, alternate);
    // The DataCorruption and FormatMismatch debug forms are called without the alternate flag.
    case EngineErrorKind::DataCorruption: return debug_tuple(name, {data_corruption()->debug()}, alternate);
    case EngineErrorKind::FieldNotFound:
    case EngineErrorKind::InvalidArgument:
    case EngineErrorKind::ErrorInThread:
    case EngineErrorKind::IndexBuilderMissingArgument:
    case EngineErrorKind::SchemaError:
    case EngineErrorKind::SystemError:
    // The seven string kinds share one arm: the text is quoted with quote_debug.
    case EngineErrorKind::InternalError: return debug_tuple(name, {quote_debug(*text())}, alternate);
    case EngineErrorKind::IncompatibleIndex: return debug_tuple(name, {incompatibility()->debug()}, alternate);
    case EngineErrorKind::DeserializeError:
      return debug_tuple(name, {deserialize_error()->debug(alternate)}, alternate);
  }
  // A kind outside the enumerators prints as its name, which engine_error_kind_name maps to
  // InternalError.
  return name;
}

// Returns the nested error as the source: the inner open error for the three open kinds, the date
// histogram parse error inside an aggregation error when one is held, and null for every other
// kind, I/O errors included.
const ErrorSource* EngineError::source() const {
  switch (kind_) {
    case EngineErrorKind::OpenDirectoryError: return open_directory_error();
    case EngineErrorKind::OpenReadError: return open_read_error();
    case EngineErrorKind::OpenWriteError: return open_write_error();
    case EngineErrorKind::AggregationError: {
      const AggregationError* error = aggregation_error();
      if (error->kind == AggregationError::Kind::DateHistogramParseError && error->date_histogram) {
        // Points into the optional inside this error's payload, so it lives only as long as this
        // error.
        return &*error->date_histogram;
      }
      return nullptr;
    }
    default: return nullptr;
  }
}

}  // namespace sarnix
