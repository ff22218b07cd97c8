// The quick single-pass reading of the meetings index against the strict
// reader: over the same documents, valid and invalid, both give the same
// records, or the quick pass gives up and the error is the strict reader's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix-common/json_pull.h"
#include "src/vault/meetings_index.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using namespace std::string_literals;

// A summary carrying only the keys every record must have. The helpers below edit copies of it, so
// every pattern handed to summary_with has to occur in this text.
const std::string kSummary =
    R"({"id":"m-1","path":"/v/folders/m-1","title":"Weekly sync","started_at":"2024-05-01T09:30:00Z",)"
    R"("ended_at":"2024-05-01T10:00:00Z","status":"done","attendee_emails":["ann@x.io"],)"
    R"("attendee_count":1,"tags":["team"],"action_item_count":2})";

// Sets every optional key, with a negative duration, a mixed-case e-mail and a null inside
// attendee_names. Both readers have to fill each field and keep the null at its index;
// SummariesHoldTheirValues reads these values back.
const std::string kFullSummary =
    R"({"id":"m-2","path":"/v/folders/m-2","title":"All fields","started_at":"2024-06-01T09:00:00Z",)"
    R"("ended_at":"2024-06-01T09:30:00Z","status":"complete","folder":"team/a","calendar_event_id":"evt-1",)"
    R"("calendar_provider":"google","attendee_emails":["a@x.io","B@x.io"],"attendee_count":2,"tags":[],)"
    R"("action_item_count":0,"audio_path":"/a.m4a","mic_audio_path":"/m.m4a","system_audio_path":"/s.m4a",)"
    R"("duration_seconds":-5,"video_path":"/v.mp4","recording_mode":"both","attendee_names":["Ann",null,"Bo"]})";

// The meetings text is pasted between the brackets as given, so callers join several summaries
// with commas themselves, and an empty argument gives an empty list.
std::string index_with(const std::string& meetings) {
  return R"({"schema_version":3,"rebuilt_at":"2024-05-02T00:00:00Z","vault_root":"/v","meetings":[)" + meetings +
         "]}";
}

// kSummary with `replacement` in place of the first `from`.
std::string summary_with(const std::string& from, const std::string& replacement) {
  std::string text = kSummary;
  // Only the first match is replaced. A pattern that is absent fails the test here, since the case
  // built from it would otherwise not contain the change its name promises.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), replacement);
}

// Unknown values sit three levels deep (index, meetings, summary), so 253
// nested lists reach the cap of 256 exactly.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An index whose first summary carries an unknown key holding `value`.
std::string with_unknown(const std::string& value) {
  // The key x-new is known to neither reader, so the value is only checked as JSON and then
  // skipped. For example, with_unknown("01") has to fail on number syntax alone.
  return index_with(summary_with(R"("status":"done")", R"("status":"done","x-new":)" + value));
}

// One document for the table tests; name feeds SCOPED_TRACE so a failure says which document
// broke.
struct Case {
  const char* name;
  std::string text;
  // Whether the quick pass is expected to take the document itself.
  bool quick;
};

// Every document here must be accepted by the strict reader. The quick flag is false only for the
// two entries written as sequences, where the quick pass declines and parse_meetings_index has to
// fall back. The rest cover key order, unknown keys, escapes, number limits and nesting right at
// the cap.
std::vector<Case> valid_cases() {
  return {
      {"one summary", index_with(kSummary), true},
      {"no summaries", index_with(""), true},
      {"every field", index_with(kSummary + "," + kFullSummary), true},
      {"optional fields null",
       index_with(summary_with(R"("status":"done")",
                               R"("status":"done","folder":null,"audio_path":null,"duration_seconds":null)")),
       true},
      {"keys in another order",
       R"({"meetings":[{"tags":[],"action_item_count":0,"attendee_count":0,"attendee_emails":[],"status":"s",)"
       R"("ended_at":"e","started_at":"b","title":"t","path":"/p","id":"i"}],"vault_root":"/v",)"
       R"("rebuilt_at":"r","schema_version":0})",
       true},
      {"unknown keys of every type",
       R"({"extra":{"a":[1,-2,3.5e-3,true,false,null,"x",{"b":{}}]},"schema_version":1,"rebuilt_at":"r",)"
       R"("vault_root":"/v","meetings":[)" +
           summary_with(R"("id":"m-1")", R"("zzz":[[],{}],"id":"m-1","zzz":"again")") + "]}",
       true},
      {"white space around and inside", " \t\r\n" + index_with(kSummary) + "\n\t \r", true},
      {"escapes",
       index_with(summary_with(R"("title":"Weekly sync")",
                               R"("title":"\u00e9\n\"\\\/\b\f\r\t \ud83d\ude00 \u0000")")),
       true},
      {"escaped key", index_with(summary_with(R"("id":"m-1")", R"("\u0069d":"m-1")")), true},
      {"non-ASCII text", index_with(summary_with("Weekly sync", "Zoë – 会議 🎉")), true},
      {"numbers at the limits",
       R"({"schema_version":4294967295,"rebuilt_at":"r","vault_root":"/v","meetings":[)" +
           summary_with(R"("attendee_count":1)",
                        R"("attendee_count":18446744073709551615,"duration_seconds":-9223372036854775808)") +
           "," +
           summary_with(R"("action_item_count":2)", R"("action_item_count":0,"duration_seconds":9223372036854775807)") +
           "]}",
       true},
      {"minus zero", index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":-0,"duration_seconds":-0)")),
       true},
      {"unknown numbers far out", with_unknown("[1.5e300,-0.0,123456789012345678901234567890,0E+0]"), true},
      {"nesting at the cap", with_unknown(nested_arrays(253)), true},
      {"summary as a sequence",
       index_with(R"(["m-1","/p","t","b","e","s",null,null,null,["a@x.io"],1,["t"],0])"), false},
      {"index as a sequence", R"([3,"r","/v",[)" + kSummary + "]]", false},
  };
}

// Every document here must be rejected by the strict reader, and none may be taken by the quick or
// streamed pass. The entries cover missing and duplicate keys, wrong types, out-of-range numbers,
// bad syntax, bad escapes and bad UTF-8. Each is built by editing one valid text, so only the
// change named in the case differs.
std::vector<Case> invalid_cases() {
  return {
      {"empty text", "", false},
      {"only white space", " \n", false},
      {"byte-order mark", "\xEF\xBB\xBF" + index_with(kSummary), false},
      {"not an object", R"("index")", false},
      {"missing ended_at", index_with(summary_with(R"("ended_at":"2024-05-01T10:00:00Z",)", "")), false},
      {"missing meetings", R"({"schema_version":3,"rebuilt_at":"r","vault_root":"/v"})", false},
      {"duplicate id", index_with(summary_with(R"("id":"m-1")", R"("id":"m-1","id":"m-1")")), false},
      {"duplicate optional", index_with(summary_with(R"("id":"m-1")", R"("id":"m-1","folder":null,"folder":"f")")),
       false},
      {"duplicate meetings", R"({"schema_version":3,"rebuilt_at":"r","vault_root":"/v","meetings":[],"meetings":[]})",
       false},
      {"title null", index_with(summary_with(R"("title":"Weekly sync")", R"("title":null)")), false},
      {"title number", index_with(summary_with(R"("title":"Weekly sync")", R"("title":7)")), false},
      {"count negative", index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":-1)")), false},
      {"count fraction", index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":2.5)")), false},
      {"count whole float", index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":1.0)")), false},
      {"count exponent", index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":1e2)")), false},
      {"count as text", index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":"1")")), false},
      {"count beyond 64 bits",
       index_with(summary_with(R"("attendee_count":1)", R"("attendee_count":18446744073709551616)")), false},
      {"duration beyond i64",
       index_with(summary_with(R"("action_item_count":2)", R"("action_item_count":2,"duration_seconds":9223372036854775808)")),
       false},
      {"duration below i64",
       index_with(summary_with(R"("action_item_count":2)", R"("action_item_count":2,"duration_seconds":-9223372036854775809)")),
       false},
      {"schema version beyond u32", R"({"schema_version":4294967296,"rebuilt_at":"r","vault_root":"/v","meetings":[]})",
       false},
      {"attendee_names null", index_with(summary_with(R"("tags")", R"("attendee_names":null,"tags")")), false},
      {"attendee name number", index_with(summary_with(R"("tags")", R"("attendee_names":[1],"tags")")), false},
      {"e-mail null", index_with(summary_with(R"(["ann@x.io"])", R"(["ann@x.io",null])")), false},
      {"tags not a list", index_with(summary_with(R"(["team"])", R"("team")")), false},
      {"folder number", index_with(summary_with(R"("id":"m-1")", R"("id":"m-1","folder":5)")), false},
      {"meetings not a list", R"({"schema_version":3,"rebuilt_at":"r","vault_root":"/v","meetings":{}})", false},
      {"summary a string", index_with(R"("m-1")"), false},
      {"nesting beyond the cap", with_unknown(nested_arrays(254)), false},
      {"trailing characters", index_with(kSummary) + " x", false},
      {"second value", index_with(kSummary) + index_with(kSummary), false},
      {"trailing comma in object", index_with(summary_with(R"("action_item_count":2)", R"("action_item_count":2,)")),
       false},
      {"trailing comma in list", index_with(kSummary + ","), false},
      {"missing comma", index_with(summary_with(R"(,"status")", R"( "status")")), false},
      {"missing colon", index_with(summary_with(R"("status":)", R"("status" )")), false},
      {"key not a string", R"({1:2})", false},
      {"text ends early", index_with(kSummary).substr(0, 120), false},
      {"text ends in a string", R"({"schema_version":3,"rebuilt_at":"r)", false},
      {"invalid escape", index_with(summary_with("Weekly sync", R"(a\x)")), false},
      {"bad hex escape", index_with(summary_with("Weekly sync", R"(\u12G4)")), false},
      {"short hex escape", index_with(summary_with("Weekly sync", R"(\u12)")), false},
      {"lone trailing surrogate", index_with(summary_with("Weekly sync", R"(\udc00)")), false},
      {"leading surrogate alone", index_with(summary_with("Weekly sync", R"(\ud800x)")), false},
      {"leading surrogate then letter", index_with(summary_with("Weekly sync", R"(\ud800\u0041)")), false},
      {"raw control byte", index_with(summary_with("Weekly sync", "a\tb")), false},
      {"raw NUL byte", index_with(summary_with("Weekly sync", "a\0b"s)), false},
      {"byte not UTF-8", index_with(summary_with("Weekly sync", "a\xFF")), false},
      {"overlong UTF-8", index_with(summary_with("Weekly sync", "\xC0\xAF")), false},
      {"truncated UTF-8", index_with(summary_with("Weekly sync", "\xE2\x82")), false},
      {"surrogate in UTF-8", index_with(summary_with("Weekly sync", "\xED\xA0\x80")), false},
      {"key not UTF-8", index_with(summary_with(R"("id":"m-1")", "\"id\":\"m-1\",\"\xFE\":1")), false},
      {"byte outside strings", index_with(kSummary) + "\xC3\xA9", false},
      {"leading zero", with_unknown("01"), false},
      {"dot without digits", with_unknown("1."), false},
      {"lone minus", with_unknown("-"), false},
      {"exponent without digits", with_unknown("1e"), false},
      {"plus sign", with_unknown("+1"), false},
      {"leading dot", with_unknown(".5"), false},
      {"number out of range", with_unknown("1e400"), false},
      {"integer out of range", with_unknown("-" + std::string(400, '9')), false},
      {"minus leading zero", with_unknown("-01"), false},
      {"short literal", with_unknown("nul"), false},
      {"capital literal", with_unknown("True"), false},
      {"wrong literal", with_unknown("fals"), false},
      {"summary sequence too short", index_with(R"(["m-1","/p","t"])"), false},
      {"summary sequence too long",
       index_with(R"(["m-1","/p","t","b","e","s",null,null,null,[],0,[],0,null,null,null,null,null,null,[],1])"), false},
      {"index sequence too short", R"([3,"r"])", false},
  };
}

// Piece sizes for the streamed pass: every cut of a token, and a size that
// holds whole summaries.
constexpr std::size_t kReadSizes[] = {1, 2, 3, 5, 7, 16, 64, 4096};

// Folds a result into one string, either the error's display text or the meeting count, so
// EXPECT_EQ can compare two outcomes and print both when they differ.
std::string outcome(const sarnix::common::JsonResult<MeetingsIndex>& result) {
  if (!result) return "error: " + result.error().display();
  return "ok, " + std::to_string(result->meetings.size()) + " meetings";
}

// Any valid text must give identical records whichever path reads it. The quick pass either
// matches the strict records or declines exactly where c.quick says so, and the streamed pass
// behaves the same for every piece size.
TEST(MeetingsIndexQuickTest, ValidDocumentsGiveTheStrictRecords) {
  for (const Case& c : valid_cases()) {
    SCOPED_TRACE(c.name);
    const auto strict = parse_meetings_index_strict(c.text);
    ASSERT_TRUE(strict.has_value()) << strict.error().display();
    const auto quick = parse_meetings_index_quick(c.text);
    EXPECT_EQ(quick.has_value(), c.quick);
    if (quick) {
      EXPECT_TRUE(*quick == *strict);
    }
    // Streamed in pieces of any size, the pass takes the same texts and
    // gives the same records.
    for (std::size_t read_size : kReadSizes) {
      const auto streamed = parse_meetings_index_streamed(c.text, read_size);
      EXPECT_EQ(streamed.has_value(), c.quick) << "pieces of " << read_size;
      if (streamed) {
        EXPECT_TRUE(*streamed == *strict) << "pieces of " << read_size;
      }
    }
    // parse_meetings_index must succeed whether or not the quick pass took the text, and its
    // records equal the strict ones in both cases.
    const auto both = parse_meetings_index(c.text);
    ASSERT_TRUE(both.has_value());
    EXPECT_TRUE(*both == *strict);
  }
}

// For each rejected text, the quick and streamed passes must both fail, and the combined reader
// must report the strict reader's message rather than one of its own.
TEST(MeetingsIndexQuickTest, InvalidDocumentsGiveTheStrictError) {
  for (const Case& c : invalid_cases()) {
    SCOPED_TRACE(c.name);
    const auto strict = parse_meetings_index_strict(c.text);
    ASSERT_FALSE(strict.has_value()) << "the strict reader took it";
    EXPECT_FALSE(parse_meetings_index_quick(c.text).has_value());
    for (std::size_t read_size : kReadSizes) {
      EXPECT_FALSE(parse_meetings_index_streamed(c.text, read_size).has_value()) << "pieces of " << read_size;
    }
    // Comparing outcome strings rather than has_value also checks that the message text is exactly
    // the strict reader's display text.
    EXPECT_EQ(outcome(parse_meetings_index(c.text)), outcome(strict));
  }
}

// The tests above only prove the readers agree with each other. This one checks that the quick
// pass puts each value into the right field, including the null kept at index 1 of attendee_names.
TEST(MeetingsIndexQuickTest, SummariesHoldTheirValues) {
  const auto index = parse_meetings_index_quick(index_with(kFullSummary));
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->schema_version, 3u);
  EXPECT_EQ(index->rebuilt_at, "2024-05-02T00:00:00Z");
  EXPECT_EQ(index->vault_root, "/v");
  ASSERT_EQ(index->meetings.size(), 1u);
  const MeetingSummary& s = index->meetings[0];
  EXPECT_EQ(s.id, "m-2");
  EXPECT_EQ(s.folder, "team/a");
  EXPECT_EQ(s.duration_seconds, -5);
  EXPECT_EQ(s.attendee_emails, (std::vector<std::string>{"a@x.io", "B@x.io"}));
  EXPECT_EQ(s.attendee_names, (std::vector<std::optional<std::string>>{"Ann", std::nullopt, "Bo"}));
}

// Writes meetings-index.json into a fresh temporary folder and records what visit_meetings_index
// hands to its two callbacks.
class MeetingsIndexVisitTest : public ::testing::Test {
 protected:
  // The ids visited, and how often the visit had to start again.
  Result<bool> visit(const std::string& text) {
    dir_.write("meetings-index.json", text);
    // Reset on each call, so a test that visits twice does not mix the two results.
    ids_.clear();
    restarts_ = 0;
    // The first callback runs when the visit starts over. Clearing ids_ there drops the summaries
    // delivered before the restart, so the list ends up holding each id once.
    return visit_meetings_index(
        dir_.path(),
        [this] {
          ids_.clear();
          ++restarts_;
        },
        [this](const MeetingSummaryView& summary) { ids_.emplace_back(summary.id); });
  }

  velmora::testing::TempDir dir_;
  std::vector<std::string> ids_;
  int restarts_ = 0;
};

TEST_F(MeetingsIndexVisitTest, VisitsInStoredOrder) {
  auto read = visit(index_with(kSummary + "," + kFullSummary));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read);
  // Summaries arrive in the order they are stored, and a text the quick pass takes needs no
  // restart.
  EXPECT_EQ(ids_, (std::vector<std::string>{"m-1", "m-2"}));
  EXPECT_EQ(restarts_, 0);
}

TEST_F(MeetingsIndexVisitTest, StartsAgainWhereTheQuickPassGivesUp) {
  // The second summary is written as a sequence: the quick pass has seen the
  // first one already when it gives up, and the strict records come again.
  auto read = visit(index_with(kSummary + R"(,["m-3","/p","t","b","e","s",null,null,null,[],0,[],0])"));
  ASSERT_TRUE(read.has_value());
  // m-1 was delivered before the restart and again after it, but appears once because the restart
  // cleared the list.
  EXPECT_EQ(ids_, (std::vector<std::string>{"m-1", "m-3"}));
  EXPECT_EQ(restarts_, 1);
}

TEST_F(MeetingsIndexVisitTest, ErrorsAreTheLoadersErrors) {
  // A folder with no index counts as a successful visit whose value is false, not as an error.
  auto missing = visit_meetings_index(dir_.path() / "none", [] {}, [](const MeetingSummaryView&) {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(*missing);

  const std::string not_utf8 = index_with(summary_with("Weekly sync", "\xFF"));
  auto read = visit(not_utf8);
  ASSERT_FALSE(read.has_value());
  // The UTF-8 failure carries the same outermost text that load_meetings_index gives for the same
  // file.
  EXPECT_EQ(read.error().outermost(), "stream did not contain valid UTF-8");
  auto loaded = load_meetings_index(dir_.path());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().outermost(), read.error().outermost());

  auto broken = visit(index_with(summary_with(R"("ended_at":"2024-05-01T10:00:00Z",)", "")));
  ASSERT_FALSE(broken.has_value());
  // A structural problem yields, as its outermost message, the strict parser's display text for
  // the same document.
  EXPECT_EQ(broken.error().outermost(),
            parse_meetings_index_strict(index_with(summary_with(R"("ended_at":"2024-05-01T10:00:00Z",)", "")))
                .error()
                .display());
}

// The vector scans against their byte-by-byte forms, over runs that stop at
// every position and on every kind of byte.
TEST(JsonPullRunsTest, VectorScansMatchTheByteByByteScans) {
  // Quote, backslash, control bytes, high bytes, the four white-space bytes and a letter. Each of
  // these may end one kind of run or the other, so the runs get stopped by every kind of byte.
  const std::string stops = "\"\\\x01\x1F\x80\xFF\t\n\r x";
  // The seed is fixed, so every run of the test checks the same strings.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat quickly, so the result is taken from the
    // shifted-down high bits.
    return seed >> 8;
  };
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 69, so the empty run is covered along with many lengths.
    const std::size_t length = next() % 70;
    std::string plain(length, 'a');
    std::string space(length, ' ');
    for (std::size_t k = 0; k < length; ++k) {
      // About one position in four is changed. plain gets a byte from 0x20 to 0x7F, and space gets
      // one of the four white-space bytes.
      if (next() % 4 == 0) plain[k] = static_cast<char>(0x20 + next() % 0x60);
      if (next() % 4 == 0) space[k] = " \t\n\r"[next() % 4];
    }
    // In about two rounds of three, a byte from stops is placed at one random position, so many
    // runs end before the text does.
    if (length > 0 && next() % 3 != 0) {
      const std::size_t at = next() % length;
      plain[at] = stops[next() % stops.size()];
      space[at] = stops[next() % stops.size()];
    }
    // The vector scan and its byte-by-byte form must return the same result for the same input.
    EXPECT_EQ(sarnix::common::json_plain_run(plain), sarnix::common::json_plain_run_scalar(plain)) << plain;
    EXPECT_EQ(sarnix::common::json_space_run(space), sarnix::common::json_space_run_scalar(space));
  }
}

}  // namespace
}  // namespace velmora
