#pragma once
// The engine's one error enumeration, the narrower errors some variants carry,
// their debug texts and their display texts. Every engine operation returns
// sarnix::Result<T>.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sarnix-common/byte_amount.h"
#include "sarnix-common/io_error.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;
using common::SharedIoError;

// Makes an I/O error shared, as error values hold it.
SharedIoError share(IoError error);

// An error that can name the error it wraps (the next one in a cause chain).
class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  // The message for the user.
  virtual std::string display() const = 0;
  // The record-form debug text; alternate puts one payload per line.
  virtual std::string debug(bool alternate = false) const = 0;
  // The wrapped error, or null.
  virtual const ErrorSource* source() const { return nullptr; }
};

// The release that wrote a file: compared by index_format_version.
struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

// Why an index cannot be read by this build: a different compression or an
// unsupported index format version.
struct FormatMismatch {
  enum class Kind : uint8_t { CompressionMismatch, VersionMismatch };
  Kind kind = Kind::VersionMismatch;
  std::string library_compression;  // CompressionMismatch only
  std::string index_compression;    // CompressionMismatch only
  Version library_version;          // VersionMismatch only
  Version index_version;            // VersionMismatch only

  // The compression this build uses versus the index's.
  static FormatMismatch compression(std::string library, std::string index);
  // This build's version versus the index's.
  static FormatMismatch version(Version library, Version index);
  // Two sentences joined by ". ": "Library version: L, index version: I. Change
  // sarnix to a version compatible with index format I (e.g. M.m.x) and rebuild
  // your project." or the compression form.
  std::string message() const;
  // Same as message(): the record shows as its text.
  std::string debug() const { return message(); }
};
// The payload of EngineError::IncompatibleIndex under its other name.
using IndexIncompatibility = FormatMismatch;

// Corrupted stored data, optionally tied to a file.
struct DataCorruption {
  std::optional<std::filesystem::path> filepath;
  std::string comment;

  // Corruption found in `path`.
  static DataCorruption in_file(std::filesystem::path path, std::string comment);
  // Corruption not tied to a file.
  static DataCorruption comment_only(std::string comment);
  // "Data corruption[ (in file `\"path\"`)]: comment."
  std::string message() const;
  std::string debug() const { return message(); }
};

class OpenDirectoryError final : public ErrorSource {
 public:
  enum class Kind : uint8_t { DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError };
  Kind kind = Kind::DoesNotExist;
  std::filesystem::path path;  // all but FailedToCreateTempDir (directory_path for IoError)
  SharedIoError io_error;      // FailedToCreateTempDir, IoError

  // Makers of each variant.
  static OpenDirectoryError does_not_exist(std::filesystem::path path);
  static OpenDirectoryError not_a_directory(std::filesystem::path path);
  static OpenDirectoryError failed_to_create_temp_dir(SharedIoError io_error);
  static OpenDirectoryError io(SharedIoError io_error, std::filesystem::path directory_path);
  // "Directory does not exist: 'p'.", "Path exists but is not a directory: 'p'.",
  // "Failed to create a temporary directory: 'io'.", "IoError '<io debug>' while
  // create directory in: '\"p\"'.".
  std::string display() const override;
  // DoesNotExist("p"), NotADirectory("p"), FailedToCreateTempDir(<io debug>),
  // IoError { io_error: <io debug>, directory_path: "p" }.
  std::string debug(bool alternate = false) const override;
};

class OpenReadError final : public ErrorSource {
 public:
  enum class Kind : uint8_t { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind = Kind::FileDoesNotExist;
  std::filesystem::path path;                  // FileDoesNotExist, IoError (filepath)
  SharedIoError io_error;                      // IoError
  std::optional<FormatMismatch> incompatibility;  // IncompatibleIndex

  // Makers of each variant.
  static OpenReadError file_does_not_exist(std::filesystem::path path);
  static OpenReadError io(SharedIoError io_error, std::filesystem::path filepath);
  static OpenReadError incompatible_index(FormatMismatch incompatibility);
  // "Files does not exist: \"p\"", "IoError: '<io debug>' happened while opening
  // the following file for Read: p.", "Index version unsupported: <message>".
  std::string display() const override;
  // FileDoesNotExist("p"), IoError { io_error: .., filepath: "p" },
  // IncompatibleIndex(<message>).
  std::string debug(bool alternate = false) const override;
};

class OpenWriteError final : public ErrorSource {
 public:
  enum class Kind : uint8_t { FileAlreadyExists, IoError };
  Kind kind = Kind::FileAlreadyExists;
  std::filesystem::path path;  // both (filepath for IoError)
  SharedIoError io_error;      // IoError

  // Makers of each variant.
  static OpenWriteError file_already_exists(std::filesystem::path path);
  static OpenWriteError io(SharedIoError io_error, std::filesystem::path filepath);
  // "File already exists: 'p'" or "IoError '<io debug>' while opening file for
  // write: 'p'.".
  std::string display() const override;
  // FileAlreadyExists("p") or IoError { io_error: .., filepath: "p" }.
  std::string debug(bool alternate = false) const override;
};

struct LockError {
  enum class Kind : uint8_t { LockBusy, IoError };
  Kind kind = Kind::LockBusy;
  SharedIoError io_error;  // IoError

  // The non-blocking lock is held by someone else.
  static LockError lock_busy();
  // The lock file could not be taken for another reason.
  static LockError io(SharedIoError io_error);
  // "LockBusy" or "IoError(<io debug>)".
  std::string debug(bool alternate = false) const;
};

// The kind of a stored value as the document reader names it.
enum class StoredValueType : uint8_t {
  Null,
  String,
  U64,
  I64,
  F64,
  DateTime,
  Facet,
  Bytes,
  IpAddr,
  Bool,
  PreTokStr,
  Array,
  Object,
  JSONObject,
};
// "Null", "String", ..., "JSONObject".
const char* stored_value_type_name(StoredValueType type);

struct DeserializeError {
  enum class Kind : uint8_t { UnsupportedType, TypeMismatch, CorruptedValue, Custom };
  Kind kind = Kind::Custom;
  StoredValueType unsupported = StoredValueType::Null;  // UnsupportedType
  StoredValueType expected = StoredValueType::Null;     // TypeMismatch
  StoredValueType actual = StoredValueType::Null;       // TypeMismatch
  SharedIoError io_error;                               // CorruptedValue
  std::string text;                                     // Custom

  // Makers of each variant.
  static DeserializeError unsupported_type(StoredValueType type);
  static DeserializeError type_mismatch(StoredValueType expected, StoredValueType actual);
  static DeserializeError corrupted_value(SharedIoError io_error);
  static DeserializeError custom(std::string text);
  // An I/O error while decoding is a corrupted value.
  static DeserializeError from_io(IoError io_error);
  // "Unsupported Type: K cannot be deserialized from the given visitor", "Type
  // Mismatch: Expected K but found K", "The value could not be read: <io>", or the text.
  std::string display() const;
  // UnsupportedType(K), TypeMismatch { expected: K, actual: K },
  // CorruptedValue(<io debug>), Custom("text").
  std::string debug(bool alternate = false) const;
};

class DateHistogramParseError final : public ErrorSource {
 public:
  enum class Kind : uint8_t { UnitNotRecognized, NumberMissing, UnitMissing, InvalidOffset, OutOfBounds };
  Kind kind = Kind::UnitNotRecognized;
  std::string text;  // the text that failed

  DateHistogramParseError() = default;
  // The variant `k` holding the text `t` that failed.
  DateHistogramParseError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  // "Unit not recognized in passed String t", ..., "passed value is out of bounds: t".
  std::string display() const override;
  // The variant name with the quoted text: UnitMissing("t").
  std::string debug(bool alternate = false) const override;
};

struct AggregationError {
  enum class Kind : uint8_t {
    InternalError,
    InvalidRequest,
    DateHistogramParseError,
    MemoryExceeded,
    BucketLimitExceeded,
  };
  Kind kind = Kind::InternalError;
  std::string text;                                     // InternalError, InvalidRequest
  std::optional<sarnix::DateHistogramParseError> date_histogram;  // DateHistogramParseError
  common::ByteAmount memory_limit;                      // MemoryExceeded
  common::ByteAmount memory_current;                    // MemoryExceeded
  uint32_t bucket_limit = 0;                            // BucketLimitExceeded
  uint32_t bucket_current = 0;                          // BucketLimitExceeded

  // Makers of each variant.
  static AggregationError internal_error(std::string text);
  static AggregationError invalid_request(std::string text);
  static AggregationError date_histogram_parse(sarnix::DateHistogramParseError error);
  static AggregationError memory_exceeded(common::ByteAmount limit, common::ByteAmount current);
  static AggregationError bucket_limit_exceeded(uint32_t limit, uint32_t current);
  // "InternalError: t", "InvalidRequest: t", "Date histogram parse error: <text>",
  // "Aborting aggregation because memory|bucket limit was exceeded. Limit: L, Current: C".
  std::string display() const;
  // Record form; byte amounts show in their text form.
  std::string debug(bool alternate = false) const;
};

// A text that is not a facet.
struct FacetParseError {
  std::string text;

  // "Failed to parse the facet string: 'text'".
  std::string display() const;
  // "FacetParseError(\"text\")".
  std::string debug(bool alternate = false) const;
};

// The variants of EngineError; the value is the variant's number.
enum class EngineErrorKind : uint8_t {
  AggregationError = 0,
  OpenDirectoryError = 1,
  OpenReadError = 2,
  OpenWriteError = 3,
  IndexAlreadyExists = 4,
  LockFailure = 5,
  IoError = 6,
  DataCorruption = 7,
  Poisoned = 8,
  FieldNotFound = 9,
  InvalidArgument = 10,
  ErrorInThread = 11,
  IndexBuilderMissingArgument = 12,
  SchemaError = 13,
  SystemError = 14,
  IncompatibleIndex = 15,
  InternalError = 16,
  DeserializeError = 17,
};
// The variant's name ("AggregationError", ...).
const char* engine_error_kind_name(EngineErrorKind kind);

class EngineError final : public ErrorSource {
 public:
  // Conversions: each sub-error becomes the variant of the same name; an I/O
  // error becomes IoError (made shared); DataCorruption and LockError (with
  // no message) their variants.
  EngineError(AggregationError error);
  EngineError(OpenDirectoryError error);
  EngineError(OpenReadError error);
  EngineError(OpenWriteError error);
  EngineError(DeserializeError error);
  EngineError(DataCorruption error);
  EngineError(LockError error);
  EngineError(IoError error);
  EngineError(SharedIoError error);

  // Makers of the variants that no conversion above covers.
  static EngineError index_already_exists();
  static EngineError lock_failure(LockError error, std::optional<std::string> message);
  static EngineError io(IoError error);
  static EngineError data_corruption(std::filesystem::path path, std::string comment);
  static EngineError data_corruption_comment(std::string comment);
  static EngineError poisoned();
  static EngineError field_not_found(std::string field_name);
  static EngineError invalid_argument(std::string text);
  static EngineError error_in_thread(std::string text);
  static EngineError index_builder_missing_argument(std::string_view argument);
  static EngineError schema_error(std::string text);
  static EngineError system_error(std::string text);
  static EngineError incompatible_index(FormatMismatch incompatibility);
  static EngineError internal_error(std::string text);

  EngineErrorKind kind() const { return kind_; }

  // Payload accessors: null when the variant holds another payload.
  // The sub-error of the variant of the same name; null for other variants.
  const AggregationError* aggregation_error() const;
  const OpenDirectoryError* open_directory_error() const;
  const OpenReadError* open_read_error() const;
  const OpenWriteError* open_write_error() const;
  const LockError* lock_error() const;
  // LockFailure's optional message; nullopt for every other variant too.
  std::optional<std::string> lock_message() const;
  // IoError's shared I/O error; null for other variants.
  SharedIoError io_error() const;
  // DataCorruption's record; null for other variants.
  const DataCorruption* data_corruption() const;
  // The text of FieldNotFound, InvalidArgument, ErrorInThread,
  // IndexBuilderMissingArgument, SchemaError, SystemError, InternalError.
  const std::string* text() const;
  // IncompatibleIndex's record; null for other variants.
  const FormatMismatch* incompatibility() const;
  // DeserializeError's sub-error; null for other variants.
  const DeserializeError* deserialize_error() const;

  // The user message of the variant (texts in the .cpp).
  std::string display() const override;
  // Record form: "IoError(Os { ... })", "LockFailure(LockBusy, None)", ...
  std::string debug(bool alternate = false) const override;
  // The wrapped directory error, or the date-histogram error of an
  // aggregation error; null otherwise.
  const ErrorSource* source() const override;

 private:
  struct LockFailurePayload {
    LockError error;
    std::optional<std::string> message;
  };
  using Payload = std::variant<std::monostate, AggregationError, OpenDirectoryError, OpenReadError,
                               OpenWriteError, LockFailurePayload, SharedIoError, DataCorruption,
                               std::string, FormatMismatch, DeserializeError>;
  EngineError(EngineErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  EngineErrorKind kind_;
  Payload payload_;
};

template <class T>
using Result = std::expected<T, EngineError>;

// Lifts an I/O result of the format layers into an engine result (IoError variant).
template <class T>
Result<T> from_io(common::IoResult<T> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(EngineError(std::move(result.error())));
}

// The "Field(N)" debug text of a field number.
std::string field_debug(uint32_t field_number);

}  // namespace sarnix
