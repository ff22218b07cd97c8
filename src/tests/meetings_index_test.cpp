/*
 * Tests load_meetings_index, which reads meetings-index.json from a given root folder and returns
 * a result holding an optional index. An absent file is success with nothing in it, while any
 * other read or parse failure is an error. Each test writes the file through the fixture into a
 * temporary folder. It then checks either the records or the exact outermost error text, including
 * its line and column. The cases cover the object and sequence forms, the numeric limits of each
 * field type, the nesting cap, file-system failures and the payload to_json builds from one
 * summary.
 */
#include "src/vault/meetings_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sarnix-common/json_writer.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary folder that serves as the cache root.
class MeetingsIndexTest : public ::testing::Test {
 protected:
  void write_index(const std::string& text) { dir_.write("meetings-index.json", text); }

  // The reader's message for an index file holding `text`.
  std::string load_error(const std::string& text) {
    write_index(text);
    auto result = load_meetings_index(root_);
    // A successful read returns the marker (loaded), which no expected error text matches, so the
    // comparison fails visibly.
    if (result) return "(loaded)";
    return result.error().outermost();
  }

  // Expects the read to succeed and to find a file. The result wraps an optional index, so both
  // layers are checked, and a default index is returned if either is empty so the test can go on.
  MeetingsIndex load(const std::string& text) {
    write_index(text);
    auto result = load_meetings_index(root_);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().outermost());
    if (!result || !result->has_value()) return {};
    return **result;
  }

  velmora::testing::TempDir dir_;
  // Initialised from dir_, which is declared above it and so is constructed first. Swapping the
  // two declarations would call path() on a member not yet built.
  const fs::path root_ = dir_.path();
};

// The summary with only its required keys, as the recorder writes it.
const std::string kSummary =
    R"({"id":"m-1","path":"/v/folders/m-1","title":"Weekly sync","started_at":"2024-05-01T09:30:00Z",)"
    R"("ended_at":"2024-05-01T10:00:00Z","status":"done","attendee_emails":["ann@x.io"],)"
    R"("attendee_count":1,"tags":["team"],"action_item_count":2})";

std::string index_with(const std::string& meetings) {
  return R"({"schema_version":3,"rebuilt_at":"2024-05-02T00:00:00Z","vault_root":"/v","meetings":[)" + meetings +
         "]}";
}

// kSummary with `replacement` in place of the first `from`.
std::string summary_with(const std::string& from, const std::string& replacement) {
  std::string text = kSummary;
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), replacement);
}

// Column just after the first `marker` in one-line `text`.
std::size_t column_after(const std::string& text, const std::string& marker) {
  // For a marker starting at 0-based index i, i plus its size is the 1-based column of its last
  // character. With text "ab2}" and marker "2}", that is 2 + 2 = 4, the column of the brace. The
  // error positions below point at the last character read.
  return text.find(marker) + marker.size();
}

// A missing file, a missing root and a root that is a plain file all mean no index: success
// holding an empty optional.
TEST_F(MeetingsIndexTest, MissingFileMeansNoIndex) {
  auto result = load_meetings_index(root_);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());

  auto missing_root = load_meetings_index(root_ / "no-such-folder");
  ASSERT_TRUE(missing_root.has_value());
  EXPECT_FALSE(missing_root->has_value());

  // A cache root that is a file: ENOTDIR, still "not there".
  dir_.write("plain-file", "x");
  auto file_root = load_meetings_index(root_ / "plain-file");
  ASSERT_TRUE(file_root.has_value());
  EXPECT_FALSE(file_root->has_value());
}

TEST_F(MeetingsIndexTest, EmptyMeetingListIsAnIndexWithoutMeetings) {
  // White space before and after the document is allowed, and an empty meetings list still gives
  // an index.
  const MeetingsIndex index = load(" \n" + index_with("") + "\r\n\t ");
  EXPECT_EQ(index.schema_version, 3u);
  EXPECT_EQ(index.rebuilt_at, "2024-05-02T00:00:00Z");
  EXPECT_EQ(index.vault_root, fs::path("/v"));
  EXPECT_TRUE(index.meetings.empty());
}

TEST_F(MeetingsIndexTest, ReadsEveryFieldOfASummary) {
  // Sets every optional key and the extremes: an empty title, the largest u64 count and the
  // smallest i64 duration.
  const std::string full =
      R"({"id":"m-2","path":"/v/folders/m-2","title":"","started_at":"2024","ended_at":"e","status":"s",)"
      R"("folder":"Work","calendar_event_id":"ev","calendar_provider":"google","attendee_emails":["a@x","b@x"],)"
      R"("attendee_count":18446744073709551615,"tags":[],"action_item_count":0,"audio_path":"a.m4a",)"
      R"("mic_audio_path":"mic.m4a","system_audio_path":"sys.m4a","duration_seconds":-9223372036854775808,)"
      R"("video_path":"v.mp4","recording_mode":"both","attendee_names":["Ann",null,"Bob"]})";
  const MeetingsIndex index = load(index_with(kSummary + "," + full));
  ASSERT_EQ(index.meetings.size(), 2u);

  const MeetingSummary& first = index.meetings[0];
  EXPECT_EQ(first.id, "m-1");
  EXPECT_EQ(first.path, fs::path("/v/folders/m-1"));
  EXPECT_EQ(first.title, "Weekly sync");
  EXPECT_EQ(first.attendee_emails, std::vector<std::string>{"ann@x.io"});
  EXPECT_EQ(first.attendee_count, 1u);
  EXPECT_EQ(first.action_item_count, 2u);
  // Optional keys left out have no value, and a missing attendee_names gives an empty list rather
  // than an error.
  EXPECT_FALSE(first.folder.has_value());
  EXPECT_FALSE(first.duration_seconds.has_value());
  EXPECT_TRUE(first.attendee_names.empty());

  const MeetingSummary& second = index.meetings[1];
  EXPECT_EQ(second.title, "");
  EXPECT_EQ(second.folder, std::optional<std::string>("Work"));
  EXPECT_EQ(second.calendar_event_id, std::optional<std::string>("ev"));
  EXPECT_EQ(second.calendar_provider, std::optional<std::string>("google"));
  EXPECT_EQ(second.attendee_count, 18446744073709551615u);
  EXPECT_EQ(second.audio_path, std::optional<std::string>("a.m4a"));
  EXPECT_EQ(second.mic_audio_path, std::optional<std::string>("mic.m4a"));
  EXPECT_EQ(second.system_audio_path, std::optional<std::string>("sys.m4a"));
  EXPECT_EQ(second.duration_seconds, std::optional<std::int64_t>(INT64_MIN));
  EXPECT_EQ(second.video_path, std::optional<std::string>("v.mp4"));
  EXPECT_EQ(second.recording_mode, std::optional<std::string>("both"));
  ASSERT_EQ(second.attendee_names.size(), 3u);
  EXPECT_EQ(second.attendee_names[0], std::optional<std::string>("Ann"));
  EXPECT_FALSE(second.attendee_names[1].has_value());
  EXPECT_EQ(second.attendee_names[2], std::optional<std::string>("Bob"));
}

TEST_F(MeetingsIndexTest, NullOptionalsHaveNoValueAndUnknownKeysAreIgnored) {
  // Covers null optionals, an unknown key holding nested values, and id_v2, a key that only begins
  // with a known name and must not be read as id.
  const std::string summary = summary_with(
      R"("action_item_count":2)",
      R"("action_item_count":2,"folder":null,"audio_path":null,"duration_seconds":null,"recording_mode":null,)"
      R"("added_by_newer_writer":{"deep":[1,{"x":null}]},"id_v2":"other")");
  // Top-level keys come in reverse order with an unknown one first, so the reader has to match
  // them by name, not position.
  const MeetingsIndex index =
      load(R"({"future":true,"meetings":[)" + summary + R"(],"vault_root":"/v","rebuilt_at":"r","schema_version":0})");
  ASSERT_EQ(index.meetings.size(), 1u);
  EXPECT_EQ(index.meetings[0].id, "m-1");
  EXPECT_FALSE(index.meetings[0].folder.has_value());
  EXPECT_FALSE(index.meetings[0].audio_path.has_value());
  EXPECT_FALSE(index.meetings[0].duration_seconds.has_value());
  EXPECT_FALSE(index.meetings[0].recording_mode.has_value());
}

TEST_F(MeetingsIndexTest, SequenceFormIsAcceptedInDeclarationOrder) {
  // Thirteen elements run up to action_item_count, with nulls filling folder and both calendar
  // keys. The seven optional fields after it stay absent.
  const std::string thirteen =
      R"(["m-3","/v/m-3","T","s","e","st",null,null,null,["a@x"],1,["t"],0])";
  // Twenty positions follow the field declaration order: index 6 is folder ("F"), 12 is
  // action_item_count (5), 16 is duration_seconds (-30), 18 is recording_mode ("mic") and 19 is
  // attendee_names.
  const std::string twenty =
      R"(["m-4","/v/m-4","T","s","e","st","F",null,null,[],0,[],5,null,null,null,-30,null,"mic",[null,"N"]])";
  // The index itself is a sequence too: version, rebuilt_at, vault_root, then the list of
  // summaries.
  const MeetingsIndex index = load(R"([7,"r","/v",[)" + thirteen + "," + twenty + "]]");
  EXPECT_EQ(index.schema_version, 7u);
  ASSERT_EQ(index.meetings.size(), 2u);
  EXPECT_EQ(index.meetings[0].id, "m-3");
  EXPECT_EQ(index.meetings[0].attendee_emails, std::vector<std::string>{"a@x"});
  EXPECT_FALSE(index.meetings[0].recording_mode.has_value());
  EXPECT_EQ(index.meetings[1].folder, std::optional<std::string>("F"));
  EXPECT_EQ(index.meetings[1].action_item_count, 5u);
  EXPECT_EQ(index.meetings[1].duration_seconds, std::optional<std::int64_t>(-30));
  EXPECT_EQ(index.meetings[1].recording_mode, std::optional<std::string>("mic"));
  ASSERT_EQ(index.meetings[1].attendee_names.size(), 2u);
  EXPECT_EQ(index.meetings[1].attendee_names[1], std::optional<std::string>("N"));
}

// One malformed document and the exact outermost message load_error must return for it.
struct ErrorCase {
  std::string text;
  std::string message;
};

// Any rule broken anywhere fails the whole read, with a message naming the problem and the 1-based
// position of the last character read. Columns are worked out with column_after, so the
// expectations follow the text.
TEST_F(MeetingsIndexTest, EveryRuleViolationFailsTheWholeRead) {
  const std::string no_ended_at = index_with(summary_with(R"("ended_at":"2024-05-01T10:00:00Z",)", ""));
  const std::string null_title = index_with(summary_with(R"("Weekly sync")", "null"));
  const std::string negative_count = index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":-1)"));
  const std::string fraction_count = index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":2.5)"));
  const std::string exponent_count = index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":1e2)"));
  // 2.0 is whole yet rejected: a number written with a fraction or an exponent is a float, as the
  // 1e2 case shows with 100.0, and counts take only integers.
  const std::string whole_float = index_with(summary_with(R"("action_item_count":2)", R"("action_item_count":2.0)"));
  const std::string float_duration = index_with(summary_with(R"("action_item_count":2)",
                                                             R"("action_item_count":2,"duration_seconds":2.0)"));
  const std::string null_names = index_with(summary_with(R"("action_item_count":2)",
                                                         R"("action_item_count":2,"attendee_names":null)"));
  const std::string number_email = index_with(summary_with(R"(["ann@x.io"])", R"(["ann@x.io",7])"));
  const std::string null_emails = index_with(summary_with(R"(["ann@x.io"])", "null"));
  const std::string duplicate_id = index_with(summary_with(R"("path")", R"("id":"again","path")"));
  const std::string duplicate_null = index_with(summary_with(R"("action_item_count":2)",
                                                             R"("action_item_count":2,"folder":null,"folder":"x")"));
  // The column is 28: the opening brace and the quoted key take 17 characters, the colon sits at
  // 18, and the ten digits end at 28.
  const std::string wide_version =
      R"({"schema_version":4294967296,"rebuilt_at":"r","vault_root":"/v","meetings":[]})";
  const std::string no_meetings = R"({"schema_version":1,"rebuilt_at":"r","vault_root":"/v"})";
  const std::string map_meetings = R"({"schema_version":1,"rebuilt_at":"r","vault_root":"/v","meetings":{}})";
  // Twelve elements, one short of the thirteen required, and the message counts the twenty fields
  // of the full summary.
  const std::string short_summary = R"([1,"r","/v",[["m","p","t","s","e","st",null,null,null,[],0,[]]]])";
  // Twenty-one elements: the extra "x" is reported as trailing characters at its opening quote,
  // not as a length error.
  const std::string long_summary =
      R"([1,"r","/v",[["m","p","t","s","e","st",null,null,null,[],0,[],0,null,null,null,null,null,null,[],"x"]]])";

  // The last entries show the edges. A byte-order mark is not skipped, an empty text fails at
  // column 0, a literal fails at its last character, and a cut-off text fails at its final column.
  const ErrorCase cases[] = {
      {no_ended_at, "missing field `ended_at` at line 1 column " + std::to_string(column_after(no_ended_at, "2}"))},
      {null_title, "invalid type: null, expected a string at line 1 column " +
                       std::to_string(column_after(null_title, R"("title":null)"))},
      {negative_count, "invalid value: integer `-1`, expected u64 at line 1 column " +
                           std::to_string(column_after(negative_count, "count\":-1"))},
      {fraction_count, "invalid type: floating point `2.5`, expected u64 at line 1 column " +
                           std::to_string(column_after(fraction_count, "2.5"))},
      {exponent_count, "invalid type: floating point `100.0`, expected u64 at line 1 column " +
                           std::to_string(column_after(exponent_count, "1e2"))},
      {whole_float, "invalid type: floating point `2.0`, expected u64 at line 1 column " +
                        std::to_string(column_after(whole_float, "2.0"))},
      {float_duration, "invalid type: floating point `2.0`, expected i64 at line 1 column " +
                           std::to_string(column_after(float_duration, "2.0"))},
      {null_names, "invalid type: null, expected a sequence at line 1 column " +
                       std::to_string(column_after(null_names, "names\":null"))},
      {number_email, "invalid type: integer `7`, expected a string at line 1 column " +
                         std::to_string(column_after(number_email, ",7"))},
      {null_emails, "invalid type: null, expected a sequence at line 1 column " +
                        std::to_string(column_after(null_emails, "emails\":null"))},
      {duplicate_id, "duplicate field `id` at line 1 column " +
                         std::to_string(column_after(duplicate_id, R"("m-1","id")"))},
      {duplicate_null, "duplicate field `folder` at line 1 column " +
                           std::to_string(column_after(duplicate_null, R"(null,"folder")"))},
      {wide_version, "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {no_meetings, "missing field `meetings` at line 1 column 55"},
      {map_meetings, "invalid type: map, expected a sequence at line 1 column 66"},
      {"[1,\"r\",\"/v\"]", "invalid length 3, expected struct MeetingsIndex with 4 elements at line 1 column 12"},
      {short_summary, "invalid length 12, expected struct MeetingSummary with 20 elements at line 1 column " +
                          std::to_string(column_after(short_summary, "[]]"))},
      {long_summary, "trailing characters at line 1 column " + std::to_string(column_after(long_summary, "[],\""))},
      {index_with("") + "\n{}", "trailing characters at line 2 column 1"},
      {"\xEF\xBB\xBF" + index_with(""), "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct MeetingsIndex at line 1 column 1"},
      {"null", "invalid type: null, expected struct MeetingsIndex at line 1 column 4"},
      {index_with(kSummary).substr(0, 100), "EOF while parsing a string at line 1 column 100"},
  };
  // EXPECT_EQ lets the loop go on, so every mismatching case is reported in one run with its text
  // attached.
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(load_error(c.text), c.message) << c.text;
  }
}

TEST_F(MeetingsIndexTest, PositionsCountLinesOfAPrettyFile) {
  const std::string pretty =
      "{\n"
      "  \"schema_version\": 1,\n"
      "  \"rebuilt_at\": \"r\",\n"
      "  \"vault_root\": \"/v\",\n"
      "  \"meetings\": [\n"
      "    {\n"
      "      \"id\": \"m\"\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(load_error(pretty), "missing field `path` at line 8 column 5");
}

TEST_F(MeetingsIndexTest, DurationAndVersionBoundsAreTheirTypesRanges) {
  // -0 is taken as the integer 0 for a u64, and 4294967295 is accepted as the largest
  // schema_version.
  EXPECT_EQ(load(index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":-0)"))).meetings.at(0).attendee_count,
            0u);
  EXPECT_EQ(load(R"({"schema_version":4294967295,"rebuilt_at":"r","vault_root":"/v","meetings":[]})").schema_version,
            4294967295u);
  // One below the i64 minimum fits no integer type, so the number is read as a float and reported
  // as one, rounded in the message.
  const std::string too_low = index_with(summary_with(
      R"("action_item_count":2)", R"("action_item_count":2,"duration_seconds":-9223372036854775809)"));
  EXPECT_EQ(load_error(too_low), "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column " +
                                     std::to_string(column_after(too_low, "5809")));
  // One above the i64 maximum still fits in a u64, so it stays an integer and is reported as an
  // out-of-range value instead.
  const std::string too_high = index_with(summary_with(
      R"("action_item_count":2)", R"("action_item_count":2,"duration_seconds":9223372036854775808)"));
  EXPECT_EQ(load_error(too_high), "invalid value: integer `9223372036854775808`, expected i64 at line 1 column " +
                                      std::to_string(column_after(too_high, "5808")));
}

TEST_F(MeetingsIndexTest, NestingBeyondTheCapIsAnErrorNotACrash) {
  // Three hundred nested lists are placed inside the summary, which already sits three levels
  // deep.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string text = index_with(summary_with(R"("action_item_count":2)", R"("action_item_count":2,"x":)" + deep));
  // The summary takes three levels, so 253 brackets fill the cap and the 254th is the first one
  // too deep. The error points at it, 254 columns past the colon.
  EXPECT_EQ(load_error(text), "recursion limit exceeded at line 1 column " +
                                  std::to_string(column_after(text, "\"x\":") + 254));
}

TEST_F(MeetingsIndexTest, UnreadableFilesAreErrorsWithTheSystemText) {
  // A folder stands where the file should be. The read fails with the system's text and error
  // number, and the chain holds just that one entry, with no context added.
  fs::create_directory(root_ / "meetings-index.json");
  auto folder = load_meetings_index(root_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().outermost(), "Is a directory (os error 21)");
  EXPECT_EQ(folder.error().chain().size(), 1u);
  // Removed so the file can be written at the same path below.
  fs::remove(root_ / "meetings-index.json");

  // An invalid byte inside a string is reported as a stream error, not as a JSON position.
  write_index(index_with(summary_with("Weekly sync", "Weekly \xFF sync")));
  auto not_utf8 = load_meetings_index(root_);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().outermost(), "stream did not contain valid UTF-8");
}

TEST_F(MeetingsIndexTest, OnlyAnAbsentFileCountsAsNoIndex) {
  // A symbolic-link loop: the status fails, but not because nothing is there.
  fs::create_symlink("meetings-index.json", root_ / "meetings-index.json");
  auto result = load_meetings_index(root_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().outermost(), "Too many levels of symbolic links (os error 40)");
}

TEST_F(MeetingsIndexTest, PermissionDeniedIsAnErrorNotAMissingIndex) {
  // Root ignores the mode bits, so the denials below would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  write_index(index_with(""));
  // write returns the file's path; its parent is the folder that gets locked.
  const fs::path locked = dir_.write("locked/meetings-index.json", index_with("")).parent_path();
  ::chmod(locked.c_str(), 0);
  // With the folder at mode 0, its contents cannot be looked up, and that denial must be an error
  // rather than a missing index. The mode is restored before the assertions, so a failed check
  // still leaves a folder the temporary directory can remove.
  auto result = load_meetings_index(locked);
  ::chmod(locked.c_str(), 0700);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().outermost(), "Permission denied (os error 13)");

  ::chmod((root_ / "meetings-index.json").c_str(), 0);
  // Here the file can be found but not opened, and the read fails the same way.
  auto unreadable = load_meetings_index(root_);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().outermost(), "Permission denied (os error 13)");
}

TEST_F(MeetingsIndexTest, ListPayloadHoldsTheTenKeysWithNullFolder) {
  // The summary is built by hand, so the payload can be checked without any file.
  MeetingSummary summary;
  summary.id = "m-17";
  summary.path = "/v/m-17";
  summary.title = "Weekly";
  summary.started_at = "2024-05-01T09:30:00Z";
  summary.ended_at = "2024-05-01T10:00:00Z";
  summary.status = "done";
  summary.attendee_emails = {"b@x", "a@x"};
  summary.attendee_count = 2;
  summary.tags = {"z", "a"};
  summary.action_item_count = 3;
  summary.duration_seconds = 60;
  summary.audio_path = "a.m4a";
  summary.attendee_names = {std::nullopt};
  // There are exactly ten keys, in alphabetical order, and lists keep their stored order. An
  // absent folder is written as null, while the other optionals set here (duration, audio path,
  // names) are left out.
  EXPECT_EQ(sarnix::common::to_pretty_json(to_json(summary)),
            "{\n"
            "  \"action_item_count\": 3,\n"
            "  \"attendee_count\": 2,\n"
            "  \"attendee_emails\": [\n    \"b@x\",\n    \"a@x\"\n  ],\n"
            "  \"ended_at\": \"2024-05-01T10:00:00Z\",\n"
            "  \"folder\": null,\n"
            "  \"id\": \"m-17\",\n"
            "  \"started_at\": \"2024-05-01T09:30:00Z\",\n"
            "  \"status\": \"done\",\n"
            "  \"tags\": [\n    \"z\",\n    \"a\"\n  ],\n"
            "  \"title\": \"Weekly\"\n"
            "}");
  summary.folder = "Work";
  // Once set, folder carries its value in place of null.
  EXPECT_EQ(to_json(summary)["folder"], "Work");
}

}  // namespace
}  // namespace velmora
