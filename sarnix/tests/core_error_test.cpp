/*
 * Checks every engine error type against fixed texts. A table gives one or more rows per
 * EngineError variant, each pairing a built error with its expected kind, display text and debug
 * text. Further tests cover the sub-error texts, the pretty-printed debug form, the source chain,
 * shared IO errors, conversion from IO results and string escaping. The constants and helpers at
 * the top build the expected IO and version fragments once, so each row can splice them into its
 * own text. Kinds double as indexes 0 to 17, so the variant order is fixed and checked against a
 * name list.
 */
#include "sarnix/core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace sarnix {
namespace {

// Debug form of the OS error that not_found() builds for ENOENT. It is spliced wherever a wrapped
// IO error is printed in debug form, as inside OpenWriteError, LockFailure and OpenReadError
// texts.
const std::string kNotFoundDebug = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
// Display form of the same error. It is used where the IO error is shown by display, as in the
// plain IoError row and in FailedToCreateTempDir.
const std::string kNotFoundDisplay = "No such file or directory (os error 2)";

// Each call makes a new shared IO error. The sharing test counts the references on one such
// pointer, so it must not be cached.
SharedIoError not_found() { return share(IoError::from_os(ENOENT)); }

// The fourth field is the index format version, the number the mismatch text reports.
Version version(uint32_t major, uint32_t minor, uint32_t patch, uint32_t format) {
  return Version{major, minor, patch, format};
}

// Expected text for version_mismatch(). Only the two format numbers appear as versions, 6 for the
// library and 7 for the index. The suggested release line "0.25.x" comes from the index's major
// and minor (0, 25), not from the library's 0.22.
const std::string kVersionText =
    "Library version: 6, index version: 7. Change sarnix to a version compatible with index format 7 "
    "(e.g. 0.25.x) and rebuild your project.";

// The first argument is the library's version and the second the index's, as the order of 6 and 7
// in kVersionText shows.
FormatMismatch version_mismatch() { return FormatMismatch::version(version(0, 22, 1, 6), version(0, 25, 1, 7)); }

// One expectation: an error, the kind it must report, and its exact display and debug texts.
struct Row {
  EngineError error;
  EngineErrorKind kind;
  std::string display;
  std::string debug;
};

std::vector<Row> rows() {
  return {
      {AggregationError::memory_exceeded({1500}, {999}), EngineErrorKind::AggregationError,
       "Aborting aggregation because memory limit was exceeded. Limit: 1.50 KB, Current: 999 B",
       "AggregationError(MemoryExceeded { limit: 1.50 KB, current: 999 B })"},
      {OpenDirectoryError::does_not_exist("/tmp/x"), EngineErrorKind::OpenDirectoryError,
       R"(Failed to open the directory: 'DoesNotExist("/tmp/x")')", R"(OpenDirectoryError(DoesNotExist("/tmp/x")))"},
      {OpenReadError::file_does_not_exist("a/b"), EngineErrorKind::OpenReadError,
       R"(Failed to open file for read: 'FileDoesNotExist("a/b")')", R"(OpenReadError(FileDoesNotExist("a/b")))"},
      {OpenWriteError::io(not_found(), "seg.idx"), EngineErrorKind::OpenWriteError,
       "Failed to open file for write: 'IoError { io_error: " + kNotFoundDebug + R"(, filepath: "seg.idx" }')",
       "OpenWriteError(IoError { io_error: " + kNotFoundDebug + R"(, filepath: "seg.idx" }))"},
      {EngineError::index_already_exists(), EngineErrorKind::IndexAlreadyExists, "Index already exists",
       "IndexAlreadyExists"},
      {EngineError::lock_failure(LockError::lock_busy(), std::nullopt), EngineErrorKind::LockFailure,
       "Failed to acquire Lockfile: LockBusy. None", "LockFailure(LockBusy, None)"},
      {EngineError::lock_failure(LockError::io(not_found()), "another writer runs"), EngineErrorKind::LockFailure,
       "Failed to acquire Lockfile: IoError(" + kNotFoundDebug + R"(). Some("another writer runs"))",
       "LockFailure(IoError(" + kNotFoundDebug + R"(), Some("another writer runs")))"},
      {IoError::from_os(ENOENT), EngineErrorKind::IoError, "An IO error occurred: '" + kNotFoundDisplay + "'",
       "IoError(" + kNotFoundDebug + ")"},
      {DataCorruption::in_file("meta.json", "bad json"), EngineErrorKind::DataCorruption,
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): bad json.'",
       "DataCorruption(Data corruption (in file `\"meta.json\"`): bad json.)"},
      {EngineError::poisoned(), EngineErrorKind::Poisoned,
       "A thread holding the locked panicked and poisoned the lock", "Poisoned"},
      {EngineError::field_not_found("title"), EngineErrorKind::FieldNotFound, "The field does not exist: 'title'",
       R"(FieldNotFound("title"))"},
      {EngineError::invalid_argument("x"), EngineErrorKind::InvalidArgument, "An invalid argument was passed: 'x'",
       R"(InvalidArgument("x"))"},
      {EngineError::error_in_thread("boom"), EngineErrorKind::ErrorInThread, "An error occurred in a thread: 'boom'",
       R"(ErrorInThread("boom"))"},
      {EngineError::index_builder_missing_argument("schema"), EngineErrorKind::IndexBuilderMissingArgument,
       "Missing required index builder argument when open/create index: 'schema'",
       R"(IndexBuilderMissingArgument("schema"))"},
      {EngineError::schema_error("dup \"f\""), EngineErrorKind::SchemaError, "Schema error: 'dup \"f\"'",
       R"(SchemaError("dup \"f\""))"},
      {EngineError::system_error("x"), EngineErrorKind::SystemError, "System error.'x'", R"(SystemError("x"))"},
      {EngineError::incompatible_index(version_mismatch()), EngineErrorKind::IncompatibleIndex, kVersionText,
       "IncompatibleIndex(" + kVersionText + ")"},
      {EngineError::internal_error("oops"), EngineErrorKind::InternalError, "Internal error: 'oops'",
       R"(InternalError("oops"))"},
      {DeserializeError::type_mismatch(StoredValueType::String, StoredValueType::U64),
       EngineErrorKind::DeserializeError, "Deserialize error: Type Mismatch: Expected String but found U64",
       "DeserializeError(TypeMismatch { expected: String, actual: U64 })"},
  };
}

// One pass checks all three texts of each row and records which kinds were covered.
TEST(EngineErrorTest, OneRowPerVariant) {
  const std::vector<Row> table = rows();
  // One slot per variant number. A variant with no row leaves its slot false, and the loop at the
  // end fails on it. Adding a variant means raising 18 here and in the order test.
  std::vector<bool> seen(18, false);
  for (const Row& row : table) {
    EXPECT_EQ(row.error.kind(), row.kind);
    EXPECT_EQ(row.error.display(), row.display);
    EXPECT_EQ(row.error.debug(), row.debug);
    // The kind's name must equal the debug text up to the first '('. For unit variants such as
    // "Poisoned", find returns npos, so substr takes the whole text.
    EXPECT_STREQ(engine_error_kind_name(row.kind), row.debug.substr(0, row.debug.find('(')).c_str());
    // Using the kind as an index relies on kinds being numbered 0 to 17 without gaps, which the
    // next test pins down.
    seen[static_cast<size_t>(row.kind)] = true;
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i << " has no row";
}

// Fixes the number of each variant: casting i to EngineErrorKind must give the i-th name.
TEST(EngineErrorTest, VariantNumbersFollowTheFixedOrder) {
  const char* names[] = {"AggregationError", "OpenDirectoryError", "OpenReadError", "OpenWriteError",
                         "IndexAlreadyExists", "LockFailure", "IoError", "DataCorruption", "Poisoned",
                         "FieldNotFound", "InvalidArgument", "ErrorInThread", "IndexBuilderMissingArgument",
                         "SchemaError", "SystemError", "IncompatibleIndex", "InternalError", "DeserializeError"};
  for (uint8_t i = 0; i < 18; ++i) EXPECT_STREQ(engine_error_kind_name(static_cast<EngineErrorKind>(i)), names[i]);
}

// Texts of sub-errors shown on their own, not wrapped. OpenDirectoryError::io prints the IO error
// in debug form and the path quoted, while failed_to_create_temp_dir prints it in display form.
// AggregationError::date_histogram_parse prefixes the parse error's own text, which each
// DateHistogramParseError kind builds from a fixed phrase plus the input. FormatMismatch and
// DataCorruption are read through message() rather than display().
TEST(EngineErrorTest, SubErrorDisplayTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {OpenDirectoryError::does_not_exist("/d").display(), "Directory does not exist: '/d'."},
      {OpenDirectoryError::not_a_directory("/d").display(), "Path exists but is not a directory: '/d'."},
      {OpenDirectoryError::failed_to_create_temp_dir(not_found()).display(),
       "Failed to create a temporary directory: '" + kNotFoundDisplay + "'."},
      {OpenDirectoryError::io(not_found(), "/d").display(),
       "IoError '" + kNotFoundDebug + "' while create directory in: '\"/d\"'."},
      {OpenReadError::file_does_not_exist("a/b").display(), "Files does not exist: \"a/b\""},
      {OpenReadError::io(not_found(), "a/b").display(),
       "IoError: '" + kNotFoundDebug + "' happened while opening the following file for Read: a/b."},
      {OpenReadError::incompatible_index(version_mismatch()).display(), "Index version unsupported: " + kVersionText},
      {OpenWriteError::file_already_exists("f").display(), "File already exists: 'f'"},
      {OpenWriteError::io(not_found(), "f").display(),
       "IoError '" + kNotFoundDebug + "' while opening file for write: 'f'."},
      {AggregationError::internal_error("a").display(), "InternalError: a"},
      {AggregationError::invalid_request("b").display(), "InvalidRequest: b"},
      {AggregationError::bucket_limit_exceeded(65000, 65001).display(),
       "Aborting aggregation because bucket limit was exceeded. Limit: 65000, Current: 65001"},
      {AggregationError::date_histogram_parse({DateHistogramParseError::Kind::UnitMissing, "3"}).display(),
       "Date histogram parse error: Unit not found in passed String 3"},
      {DateHistogramParseError(DateHistogramParseError::Kind::UnitNotRecognized, "3x").display(),
       "Unit not recognized in passed String 3x"},
      {DateHistogramParseError(DateHistogramParseError::Kind::NumberMissing, "d").display(),
       "Number not found in passed String d"},
      {DateHistogramParseError(DateHistogramParseError::Kind::InvalidOffset, "+x").display(),
       "passed offset is invalid +x"},
      {DateHistogramParseError(DateHistogramParseError::Kind::OutOfBounds, "9e99").display(),
       "passed value is out of bounds: 9e99"},
      {DeserializeError::unsupported_type(StoredValueType::JSONObject).display(),
       "Unsupported Type: JSONObject cannot be deserialized from the given visitor"},
      {DeserializeError::from_io(IoError::with_message(IoErrorKind::InvalidData, "short")).display(),
       "The value could not be read: short"},
      {DeserializeError::custom("as is").display(), "as is"},
      {FacetParseError{"a/b"}.display(), "Failed to parse the facet string: 'a/b'"},
      {FormatMismatch::compression("lz4", "zstd").message(),
       "Library was compiled with lz4 compression, index was compressed with zstd. Change the feature flag to zstd "
       "and rebuild the library"},
      {DataCorruption::comment_only("truncated").message(), "Data corruption: truncated."},
  };
  // Every text was built eagerly when the vector was made, so each case compares finished strings.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Debug forms of sub-errors. Variants with named fields print as "Name { field: value }" and
// single-value variants as "Name(value)". DeserializeError::from_io wraps its IO error as
// CorruptedValue. DataCorruption's debug text equals its message, with the path in quoted debug
// form, so the embedded quote in "a\"b" comes out escaped.
TEST(EngineErrorTest, SubErrorDebugTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {OpenDirectoryError::not_a_directory("/d").debug(), R"(NotADirectory("/d"))"},
      {OpenDirectoryError::failed_to_create_temp_dir(not_found()).debug(), "FailedToCreateTempDir(" + kNotFoundDebug + ")"},
      {OpenDirectoryError::io(not_found(), "/d").debug(),
       "IoError { io_error: " + kNotFoundDebug + R"(, directory_path: "/d" })"},
      {OpenReadError::io(not_found(), "p").debug(), "IoError { io_error: " + kNotFoundDebug + R"(, filepath: "p" })"},
      {OpenReadError::incompatible_index(version_mismatch()).debug(), "IncompatibleIndex(" + kVersionText + ")"},
      {OpenWriteError::file_already_exists("f").debug(), R"(FileAlreadyExists("f"))"},
      {DeserializeError::unsupported_type(StoredValueType::PreTokStr).debug(), "UnsupportedType(PreTokStr)"},
      {DeserializeError::custom("c").debug(), R"(Custom("c"))"},
      {DeserializeError::from_io(IoError::with_message(IoErrorKind::InvalidData, "x")).debug(),
       R"(CorruptedValue(Custom { kind: InvalidData, error: "x" }))"},
      {AggregationError::bucket_limit_exceeded(1, 2).debug(), "BucketLimitExceeded { limit: 1, current: 2 }"},
      {AggregationError::date_histogram_parse({DateHistogramParseError::Kind::OutOfBounds, "z"}).debug(),
       R"(DateHistogramParseError(OutOfBounds("z")))"},
      {FacetParseError{"a"}.debug(), R"(FacetParseError("a"))"},
      {field_debug(3), "Field(3)"},
      {DataCorruption::in_file("a\"b", "c").debug(), R"(Data corruption (in file `"a\"b"`): c.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Names by numeric value 0 to 13. The bound 14 must track the number of StoredValueType values.
TEST(EngineErrorTest, StoredValueTypeNames) {
  const char* names[] = {"Null", "String", "U64", "I64", "F64", "DateTime", "Facet",
                         "Bytes", "IpAddr", "Bool", "PreTokStr", "Array", "Object", "JSONObject"};
  for (uint8_t i = 0; i < 14; ++i) EXPECT_STREQ(stored_value_type_name(static_cast<StoredValueType>(i)), names[i]);
}

// debug(true) pretty-prints: each nested level is indented four more spaces, with one field per
// line, and every field is followed by a comma. A closing bracket returns to its parent's indent.
TEST(EngineErrorTest, AlternateDebugNestsInnerForms) {
  EngineError error = OpenReadError::io(not_found(), "a/b");
  EXPECT_EQ(error.debug(true),
            "OpenReadError(\n"
            "    IoError {\n"
            "        io_error: Os {\n"
            "            code: 2,\n"
            "            kind: NotFound,\n"
            "            message: \"No such file or directory\",\n"
            "        },\n"
            "        filepath: \"a/b\",\n"
            "    },\n"
            ")");
  // The optional message nests as its own level, so Some( opens a further indent around the quoted
  // text.
  EXPECT_EQ(EngineError::lock_failure(LockError::lock_busy(), "m").debug(true),
            "LockFailure(\n"
            "    LockBusy,\n"
            "    Some(\n"
            "        \"m\",\n"
            "    ),\n"
            ")");
  // A unit variant has nothing to nest, so the pretty form equals the compact one.
  EXPECT_EQ(EngineError::poisoned().debug(true), "Poisoned");
}

// Wrapping changes how the inner error is shown. The outer display embeds the inner debug form,
// while source() hands back the inner error, whose display is its own sentence.
TEST(EngineErrorTest, WrappedErrorShowsDebugWhileAloneItShowsDisplay) {
  OpenReadError inner = OpenReadError::file_does_not_exist("a/b");
  EngineError outer = inner;
  EXPECT_EQ(outer.display(), "Failed to open file for read: 'FileDoesNotExist(\"a/b\")'");
  ASSERT_NE(outer.source(), nullptr);
  EXPECT_EQ(outer.source()->display(), "Files does not exist: \"a/b\"");
  // FileDoesNotExist holds no deeper cause, so the chain ends after one step.
  EXPECT_EQ(outer.source()->source(), nullptr);
}

// Shows which variants expose a cause. Directory and write errors return their sub-error.
TEST(EngineErrorTest, CauseChain) {
  EXPECT_EQ(EngineError(OpenDirectoryError::does_not_exist("d")).source()->display(), "Directory does not exist: 'd'.");
  EXPECT_EQ(EngineError(OpenWriteError::file_already_exists("f")).source()->display(), "File already exists: 'f'");
  // For a date histogram failure, the source is the parse error itself. Its display lacks the
  // "Date histogram parse error: " prefix that the AggregationError adds.
  EngineError histogram = AggregationError::date_histogram_parse({DateHistogramParseError::Kind::UnitMissing, "7"});
  ASSERT_NE(histogram.source(), nullptr);
  EXPECT_EQ(histogram.source()->display(), "Unit not found in passed String 7");
  // Aggregation variants that hold only text, a plain IO error, and Poisoned have no source.
  EXPECT_EQ(EngineError(AggregationError::invalid_request("x")).source(), nullptr);
  EXPECT_EQ(EngineError(IoError::from_os(ENOENT)).source(), nullptr);
  EXPECT_EQ(EngineError::poisoned().source(), nullptr);
}

// IO errors are held by shared pointer, so copying an EngineError shares the same object: io, a
// and b make a use count of 3.
TEST(EngineErrorTest, IoErrorsAreSharedAndKeepTheirDebugText) {
  SharedIoError io = not_found();
  EngineError a(io);
  EngineError b = a;
  EXPECT_EQ(a.io_error(), io);
  EXPECT_EQ(b.io_error(), io);
  EXPECT_EQ(io.use_count(), 3);
  EXPECT_EQ(a.debug(), "IoError(" + kNotFoundDebug + ")");
  // An IO error built from a kind and a message prints as Custom { kind, error } instead of the Os
  // form.
  EXPECT_EQ(EngineError(IoError::with_message(IoErrorKind::Other, "x")).debug(),
            R"(IoError(Custom { kind: Other, error: "x" }))");
  // The accessors for other variants return null rather than failing when the error holds an IO
  // error.
  EXPECT_EQ(a.open_read_error(), nullptr);
  EXPECT_EQ(a.text(), nullptr);
}

// from_io turns a common::IoResult into a Result: a value passes through, and an IO error becomes
// an IoError-kind EngineError whose display quotes the IO error's message.
TEST(EngineErrorTest, FromIoResult) {
  Result<int> ok = from_io(common::IoResult<int>(5));
  EXPECT_EQ(ok.value(), 5);
  Result<void> failed =
      from_io(common::IoResult<void>(std::unexpected(IoError::with_message(IoErrorKind::InvalidData, "bad"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(failed.error().display(), "An IO error occurred: 'bad'");
}

TEST(EngineErrorTest, QuotedTextsEscape) {
  EXPECT_EQ(EngineError::invalid_argument("tab\there\nnul").debug(), R"(InvalidArgument("tab\there\nnul"))");
  // The explicit length of 2 keeps exactly the control byte and the backslash.
  EXPECT_EQ(common::quote_debug(std::string_view("\x01\\", 2)), R"("\u{1}\\")");
}

}  // namespace
}  // namespace sarnix
