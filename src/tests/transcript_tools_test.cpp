// The transcript and action-item commands, run as a user runs them on
// fixture vaults made at test time, and the time-window rule on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/mcp_core/transcript_tools.h"
#include "src/vault/walk.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using testing::CliRun;
using testing::run_velmora;
using testing::TempDir;

// Points the home, vault and cache variables at subfolders of the temporary directory, so that
// each run of the command sees only the fixture built for that test.
std::map<std::string, std::string> env_for(const TempDir& dir) {
  return {{"HOME", (dir.path() / "home").string()},
          {"VELMORA_VAULT", (dir.path() / "vault").string()},
          {"VELMORA_CACHE", (dir.path() / "cache").string()}};
}

// Splits on newlines and sorts, for outputs whose line order depends on the folder walk. A
// trailing newline adds no empty last line, because getline stops at end of input.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Brackets each argument so that an empty one, as in --assignee "", still shows in a failure
// message.
std::string args_text(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += "[" + arg + "]";
  return out;
}

// The kept cases show the rule: a start bound keeps a segment whose end_ms is at or after it, and
// an end bound keeps one whose start_ms is at or before it. For example, 10-20 in 30..5 fails the
// start test (20 < 30), while 0-40 passes both (40 >= 30 and 0 <= 5). The UINT64_MAX rows expect
// the same inclusive result at the top of the range.
TEST(TimeWindow, KeepsSegmentsThatOverlapTheInclusiveWindow) {
  using Bound = std::optional<std::uint64_t>;
  struct Case {
    std::uint64_t seg_start, seg_end;
    Bound start, end;
    bool kept;
  };
  const std::uint64_t max = UINT64_MAX;
  const Case cases[] = {
      {500, 1000, 1000, 2000, true},     // ends on the window's start
      {2000, 2500, 1000, 2000, true},    // starts on the window's end
      {2001, 2100, 1000, 2000, false},   // after the window
      {100, 999, 1000, 2000, false},     // before the window
      {0, 10000, 1000, 2000, true},      // the window lies inside the segment
      {0, 10000, std::nullopt, std::nullopt, true},
      {0, 5, 6, std::nullopt, false},    // only a start: the end is tested
      {0, 6, 6, std::nullopt, true},     // ... even for a segment that began long before
      {7, 9, std::nullopt, 6, false},    // only an end: the start is tested
      {6, 9, std::nullopt, 6, true},
      {10, 20, 30, 5, false},            // an inverted window keeps only what passes both tests
      {0, 40, 30, 5, true},
      {max, max, max, max, true},
      {0, max, max, 0, true},
  };
  for (const Case& c : cases) {
    TranscriptSegment segment;
    segment.start_ms = c.seg_start;
    segment.end_ms = c.seg_end;
    // An absent bound prints as 0 in the failure message, so a 0 there may mean that bound is
    // unset.
    EXPECT_EQ(segment_in_window(segment, c.start, c.end), c.kept)
        << c.seg_start << "-" << c.seg_end << " in " << c.start.value_or(0) << ".." << c.end.value_or(0);
  }
}

// Each test gets a fresh vault. Every meeting folder holds an empty meeting.yml, and the
// transcripts cover mixed line endings, blank lines, null and missing speakers, extra keys, a
// duplicate key and text that is not UTF-8.
class ReadTranscriptCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("home");
    dir_.mkdir("cache");
    // An empty meeting.yml is enough for m-1 to be found. The parent folder "team" has none, and
    // the cases below expect it to be reported as not found.
    dir_.write("vault/folders/team/m-1/meeting.yml", "");
    // Segment 1 ends in CRLF and has a null speaker, and a blank line follows it. Segments 3 and 4
    // carry keys beyond the five common ones, and segment 4 has no speaker at all.
    dir_.write("vault/folders/team/m-1/transcript.jsonl",
               "{\"i\": 0, \"start_ms\": 500, \"end_ms\": 1000, \"speaker\": \"Ana\", \"text\": \"early\"}\n"
               "{\"i\": 1, \"start_ms\": 2000, \"end_ms\": 2500, \"text\": \"late\", \"speaker\": null}\r\n"
               "\n"
               "{\"i\": 2, \"start_ms\": 2001, \"end_ms\": 2100, \"speaker\": \"Bo\", \"text\": \"after\"}\n"
               "{\"i\": 3, \"start_ms\": 0, \"end_ms\": 10000, \"speaker\": \"Ana\", \"text\": \"long\","
               " \"confidence\": 1, \"lang\": \"en\"}\n"
               "{\"words\": [{\"w\": \"x\", \"p\": 0.5}], \"i\": 4, \"start_ms\": 100, \"end_ms\": 200,"
               " \"text\": \"t\\u00e9\", \"is_partial\": false, \"original_text\": \"o\", \"Z\": null}\n");
    // No transcript file at all: the human output says "No transcript." and the JSON output is an
    // empty array.
    dir_.write("vault/folders/m-empty/meeting.yml", "");
    dir_.write("vault/folders/m-partial/meeting.yml", "");
    // No final newline, and is_partial is true; the JSON case below expects this key to be kept.
    dir_.write("vault/folders/m-partial/transcript.jsonl",
               "{\"i\": 0, \"start_ms\": 0, \"end_ms\": 1, \"text\": \"so\", \"is_partial\": true}");
    dir_.write("vault/folders/m-bad/meeting.yml", "");
    dir_.write("vault/folders/m-bad/transcript.jsonl",
               "  \n{\"i\": 0, \"start_ms\": 0, \"end_ms\": 1, \"text\": \"a\", \"text\": \"b\"}\n");
    // Lines that are not UTF-8, which search leaves out alone: a Latin-1
    // byte in a middle line, and a last line cut inside a character.
    const std::string good = "{\"i\": 0, \"start_ms\": 0, \"end_ms\": 1, \"text\": \"a\"}\n";
    dir_.write("vault/folders/m-latin1/meeting.yml", "");
    dir_.write("vault/folders/m-latin1/transcript.jsonl",
               good + "{\"i\": 1, \"start_ms\": 1, \"end_ms\": 2, \"text\": \"caf\xe9\"}\n" + good);
    dir_.write("vault/folders/m-cut/meeting.yml", "");
    dir_.write("vault/folders/m-cut/transcript.jsonl", good + good + "{\"i\": 2, \"text\": \"caf\xc3");
  }

  TempDir dir_;
};

// Output follows file order, not time order, with "?" standing in for a null or missing speaker.
// For example, 1000..2000 keeps early (ends on 1000), late (starts on 2000) and long, and drops
// after (starts at 2001) and segment 4 (100-200). On error, stdout stays empty and the status is
// 1.
TEST_F(ReadTranscriptCommand, PrintsTheSegmentsTheWindowKeeps) {
  const std::string bad_path = (dir_.path() / "vault/folders/m-bad/transcript.jsonl").string();
  const std::string latin1_path = (dir_.path() / "vault/folders/m-latin1/transcript.jsonl").string();
  const std::string cut_path = (dir_.path() / "vault/folders/m-cut/transcript.jsonl").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // --end-ms 499 keeps only segments starting at or before 499: long (0) and segment 4 (100).
  // --start-ms 20000 keeps none, since no segment ends that late.
  const Case cases[] = {
      {{"read-transcript", "m-1"}, 0, "Ana: early\n?: late\nBo: after\nAna: long\n?: t\u00e9\n", ""},
      {{"read-transcript", "m-1", "--start-ms", "1000", "--end-ms", "2000"}, 0, "Ana: early\n?: late\nAna: long\n", ""},
      {{"read-transcript", "m-1", "--start-ms", "2001"}, 0, "?: late\nBo: after\nAna: long\n", ""},
      {{"read-transcript", "m-1", "--end-ms", "499"}, 0, "Ana: long\n?: t\u00e9\n", ""},
      {{"read-transcript", "m-1", "--start-ms", "20000"}, 0, "No transcript.\n", ""},
      {{"read-transcript", "m-empty"}, 0, "No transcript.\n", ""},
      {{"--json", "read-transcript", "m-empty"}, 0, "[]\n", ""},
      {{"--json", "read-transcript", "m-partial"}, 0,
       "[\n  {\n    \"end_ms\": 1,\n    \"i\": 0,\n    \"is_partial\": true,\n    \"start_ms\": 0,\n"
       "    \"text\": \"so\"\n  }\n]\n",
       ""},
      {{"read-transcript", "m-bad"}, 1, "", "error: parsing line 1 of " + bad_path + "\n"},
      {{"--json", "read-transcript", "m-bad"}, 1, "", "error: parsing line 1 of " + bad_path + "\n"},
      {{"read-transcript", "m-latin1"}, 1, "", "error: reading line 1 of " + latin1_path + "\n"},
      {{"--json", "read-transcript", "m-cut"}, 1, "", "error: reading line 2 of " + cut_path + "\n"},
      {{"read-transcript", "nope"}, 1, "", "error: meeting not found: nope\n"},
      {{"read-transcript", "team"}, 1, "", "error: meeting not found: team\n"},
  };
  for (const Case& c : cases) {
    // Each case is a separate process run against the same fixture vault.
    CliRun run = run_velmora(c.args, env_for(dir_));
    EXPECT_EQ(run.status, c.status) << args_text(c.args) << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << args_text(c.args);
    EXPECT_EQ(run.err, c.err) << args_text(c.args);
  }
}

// The window ends at 200, so only segments 3 and 4 (starting at 0 and 100) are kept. Keys come out
// byte-sorted, with "Z" before lowercase keys. The integer confidence is shown as 1.0, is_partial
// false is dropped, no speaker key is added to segment 4, and the escaped é prints as the
// character itself.
TEST_F(ReadTranscriptCommand, JsonKeepsPresentAndExtraKeysInByteOrder) {
  CliRun run = run_velmora({"--json", "read-transcript", "m-1", "--end-ms", "200"}, env_for(dir_));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "[\n"
            "  {\n"
            "    \"confidence\": 1.0,\n"
            "    \"end_ms\": 10000,\n"
            "    \"i\": 3,\n"
            "    \"lang\": \"en\",\n"
            "    \"speaker\": \"Ana\",\n"
            "    \"start_ms\": 0,\n"
            "    \"text\": \"long\"\n"
            "  },\n"
            "  {\n"
            "    \"Z\": null,\n"
            "    \"end_ms\": 200,\n"
            "    \"i\": 4,\n"
            "    \"original_text\": \"o\",\n"
            "    \"start_ms\": 100,\n"
            "    \"text\": \"t\u00e9\",\n"
            "    \"words\": [\n"
            "      {\n"
            "        \"p\": 0.5,\n"
            "        \"w\": \"x\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]\n");
}

// A segment may carry an extra value nested right up to the reader's cap; the
// answer wraps it in a few more levels, and must still print as segments.
TEST(ReadTranscriptDeepValues, ExtraNestedToTheCapStillPrints) {
  TempDir dir;
  dir.mkdir("home");
  dir.mkdir("cache");
  // The line's object is one level, its value 255 more: 256 in all.
  const std::string deep = std::string(255, '[') + std::string(255, ']');
  dir.write("vault/folders/deep/meeting.yml", "");
  dir.write("vault/folders/deep/transcript.jsonl",
            "{\"i\": 0, \"start_ms\": 0, \"end_ms\": 1, \"text\": \"hi\", \"speaker\": \"Ana\", "
            "\"x\": " + deep + "}\n");
  CliRun human = run_velmora({"read-transcript", "deep"}, env_for(dir));
  EXPECT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.out, "Ana: hi\n");
  CliRun json = run_velmora({"--json", "read-transcript", "deep"}, env_for(dir));
  EXPECT_EQ(json.status, 0) << json.err;
  // Only the start of the output is checked, since the rest is the deep value. end_ms is the first
  // key after byte sorting.
  EXPECT_EQ(json.out.rfind("[\n  {\n    \"end_ms\": 1,", 0), 0u) << json.out.substr(0, 200);
}

// The four items cover a done item with a completion time, one with no assignee, a multi-word
// assignee, and a non-ASCII assignee with a due date. source_segment_index and owner_note appear
// in no output below.
const char* const kSyncItems =
    "schema_version: 1\n"
    "items:\n"
    "  - id: i1\n"
    "    text: Send notes\n"
    "    assignee: Bob\n"
    "    status: done\n"
    "    created_at: 2026-11-11T13:50:00Z\n"
    "    completed_at: 2026-11-12T09:00:00Z\n"
    "    source_segment_index: 4\n"
    "  - id: i2\n"
    "    text: Book room\n"
    "    status: open\n"
    "    created_at: 2026-11-11\n"
    "  - id: i3\n"
    "    text: Drop the old report\n"
    "    assignee: Ana Bobrova\n"
    "    status: cancelled\n"
    "    created_at: 2026-11-11\n"
    "  - id: i4\n"
    "    text: Caf\u00e9 budget\n"
    "    assignee: \u00c9milie\n"
    "    due: 2026-11-18\n"
    "    status: open\n"
    "    created_at: 2026-11-11\n"
    "    owner_note: kept but not shown\n";

// Status is padded to 9 inside brackets and the assignee (or "-") to 16, followed by a space, the
// text, two spaces and the meeting folder name. Width counts characters, not bytes: Émilie is 6
// characters plus 11 spaces, as Bob is 3 plus 14.
const std::string kI1 = "[done     ] Bob              Send notes  (sync-1)";
const std::string kI2 = "[open     ] -                Book room  (sync-1)";
const std::string kI3 = "[cancelled] Ana Bobrova      Drop the old report  (sync-1)";
const std::string kI4 = "[open     ] \u00c9milie           Caf\u00e9 budget  (sync-1)";

// --status matches the whole value ignoring case, so DONE matches and "don" does not. --assignee
// is a case-insensitive substring match that also works for non-ASCII. An empty assignee matches
// every item that has one and drops i2, which has none. The largest 64-bit limit is accepted.
TEST(ListActionItemsCommand, FiltersAndLimits) {
  TempDir dir;
  dir.mkdir("home");
  dir.mkdir("cache");
  dir.write("vault/folders/team/sync-1/action-items.yml", kSyncItems);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"list-action-items"}, kI1 + "\n" + kI2 + "\n" + kI3 + "\n" + kI4 + "\n"},
      {{"list-action-items", "--status", "DONE"}, kI1 + "\n"},
      {{"list-action-items", "--status", "don"}, "No action items.\n"},
      {{"list-action-items", "--status", "Open"}, kI2 + "\n" + kI4 + "\n"},
      {{"list-action-items", "--assignee", "BO"}, kI1 + "\n" + kI3 + "\n"},
      {{"list-action-items", "--assignee", "\u00e9MI"}, kI4 + "\n"},
      {{"list-action-items", "--assignee", ""}, kI1 + "\n" + kI3 + "\n" + kI4 + "\n"},
      {{"list-action-items", "--assignee", "bo", "--status", "cancelled"}, kI3 + "\n"},
      {{"list-action-items", "--limit", "0"}, "No action items.\n"},
      {{"list-action-items", "--limit", "2"}, kI1 + "\n" + kI2 + "\n"},
      {{"list-action-items", "--limit", "18446744073709551615"}, kI1 + "\n" + kI2 + "\n" + kI3 + "\n" + kI4 + "\n"},
      {{"--json", "list-action-items", "--limit", "1"},
       "[\n  {\n    \"assignee\": \"Bob\",\n    \"completed_at\": \"2026-11-12T09:00:00Z\",\n"
       "    \"created_at\": \"2026-11-11T13:50:00Z\",\n    \"due\": null,\n    \"id\": \"i1\",\n"
       "    \"meeting_id\": \"sync-1\",\n    \"status\": \"done\",\n    \"text\": \"Send notes\"\n  }\n]\n"},
      {{"--json", "list-action-items", "--status", "open", "--assignee", "\u00c9"},
       "[\n  {\n    \"assignee\": \"\u00c9milie\",\n    \"completed_at\": null,\n"
       "    \"created_at\": \"2026-11-11\",\n    \"due\": \"2026-11-18\",\n    \"id\": \"i4\",\n"
       "    \"meeting_id\": \"sync-1\",\n    \"status\": \"open\",\n    \"text\": \"Caf\u00e9 budget\"\n  }\n]\n"},
  };
  for (const Case& c : cases) {
    CliRun run = run_velmora(c.args, env_for(dir));
    // Every case here succeeds with nothing on stderr.
    EXPECT_EQ(run.status, 0) << args_text(c.args) << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << args_text(c.args);
    EXPECT_EQ(run.err, "") << args_text(c.args);
  }
}

// Each bad file gets one "[mcp]" line on stderr, yet the good items still print and the status is
// 0. A status of "Open" written in the file is rejected, although the --status filter ignores
// case.
TEST(ListActionItemsCommand, BrokenFilesAreReportedAndSkipped) {
  TempDir dir;
  dir.mkdir("home");
  dir.mkdir("cache");
  const std::filesystem::path folders = dir.path() / "vault" / "folders";
  dir.write("vault/folders/team/sync-1/action-items.yml", kSyncItems);
  // The items flow sequence is never closed, which gives a parsing error.
  dir.write("vault/folders/team/broken/action-items.yml", "schema_version: 1\nitems: [\n");
  dir.write("vault/folders/team/capital/action-items.yml",
            "schema_version: 1\nitems:\n  - {id: c1, text: t, status: Open, created_at: d}\n");
  // Every entry with the name counts, whatever it is.
  dir.mkdir("vault/folders/odd/action-items.yml");
  // A file directly in "folders" belongs to "folders"; a folder name that is
  // not UTF-8 gives an empty meeting id.
  dir.write("vault/folders/action-items.yml",
            "schema_version: 1\nitems:\n  - {id: r1, text: top, status: open, created_at: d, assignee: Zed}\n");
  // A folder name that is not UTF-8: its item is expected with "()" as the meeting id.
  dir.write("vault/folders/bad\xff/action-items.yml",
            "schema_version: 1\nitems:\n  - {id: n1, text: odd name, status: done, created_at: d}\n");

  CliRun run = run_velmora({"list-action-items"}, env_for(dir));
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected_out = {kI1,
                                           kI2,
                                           kI3,
                                           kI4,
                                           "[open     ] Zed              top  (folders)",
                                           "[done     ] -                odd name  ()"};
  std::sort(expected_out.begin(), expected_out.end());
  // Both outputs are compared sorted, since the order in which files are met is not fixed here.
  EXPECT_EQ(sorted_lines(run.out), expected_out);

  const std::string broken = (folders / "team/broken/action-items.yml").string();
  const std::string capital = (folders / "team/capital/action-items.yml").string();
  const std::string odd = (folders / "odd/action-items.yml").string();
  std::vector<std::string> expected_err = {
      "[mcp] action-items parse error in " + broken + ": parsing action-items.yml at " + broken,
      "[mcp] action-items parse error in " + capital + ": parsing action-items.yml at " + capital,
      "[mcp] action-items parse error in " + odd + ": reading action-items.yml at " + odd,
  };
  std::sort(expected_err.begin(), expected_err.end());
  EXPECT_EQ(sorted_lines(run.err), expected_err);
  // sorted_lines cannot show whether the last line had its newline, so the ending is checked
  // separately.
  EXPECT_TRUE(run.err.ends_with("\n"));
}

TEST(ListActionItemsCommand, StopsReadingAtTheLimit) {
  TempDir dir;
  dir.mkdir("home");
  dir.mkdir("cache");
  dir.mkdir("vault/folders/one");
  dir.mkdir("vault/folders/two");
  // Which folder the walk meets first is the listing's choice: put the good
  // file in that one, so that a broken file is met only if the walk goes on.
  const std::filesystem::path folders = dir.path() / "vault" / "folders";
  const std::string first = std::filesystem::directory_iterator(folders)->path().filename().string();
  // Whichever of the two names the first entry was not.
  const std::string second = first == "one" ? "two" : "one";
  dir.write("vault/folders/" + first + "/action-items.yml",
            "schema_version: 1\nitems:\n"
            "  - {id: a, text: A, status: open, created_at: d}\n"
            "  - {id: b, text: B, status: open, created_at: d}\n"
            "  - {id: c, text: C, status: open, created_at: d}\n");
  dir.write("vault/folders/" + second + "/action-items.yml", "not: [valid\n");

  // A limit of 2 is reached inside the good file, so the broken one is never read and stderr stays
  // empty.
  CliRun limited = run_velmora({"list-action-items", "--limit", "2"}, env_for(dir));
  EXPECT_EQ(limited.status, 0);
  EXPECT_EQ(limited.out, "[open     ] -                A  (" + first + ")\n[open     ] -                B  (" + first +
                             ")\n");
  EXPECT_EQ(limited.err, "");

  // A limit of 4 is more than the three good items, so the walk goes on to the broken file.
  CliRun all = run_velmora({"list-action-items", "--limit", "4"}, env_for(dir));
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(sorted_lines(all.out).size(), 3u);
  EXPECT_TRUE(all.err.starts_with("[mcp] action-items parse error in ")) << all.err;
}

// Files are read on several threads, yet the items, the error lines and the
// stop at the limit come in walk order, as one thread reading them would
// give them: the first broken file met is the first one reported.
TEST(ListActionItemsCommand, ManyFoldersKeepWalkOrder) {
  TempDir dir;
  dir.mkdir("home");
  dir.mkdir("cache");
  // Meetings are spread over t0..t2 and p0..p3. Those with i % 5 == 2 are broken (2, 7, ..., 47,
  // ten in all), leaving 38 good files with 3 items each, 114 items.
  for (int i = 0; i < 48; ++i) {
    const std::string id = "m" + std::to_string(i);
    const std::string file = "vault/folders/t" + std::to_string(i % 3) + "/p" + std::to_string(i % 4) + "/" + id +
                             "/action-items.yml";
    if (i % 5 == 2) {
      dir.write(file, "schema_version: 1\nitems: [\n");
    } else {
      std::string items = "schema_version: 1\nitems:\n";
      for (int k = 0; k < 3; ++k) {
        items += "  - {id: " + id + "-" + std::to_string(k) + ", text: t, status: open, created_at: d}\n";
      }
      dir.write(file, items);
    }
  }
  // What one thread walking the folders gives.
  std::vector<std::string> ids;
  std::vector<std::size_t> ids_before_error;  // for each broken file, the items listed before it
  std::vector<std::string> errors;
  // The expected order comes from the same walk_tree, so the test does not depend on how the
  // filesystem lists folders. substr(1) drops the leading "m" to recover i.
  walk_tree(dir.path() / "vault" / "folders", [&](const WalkEntry& entry) {
    if (entry.path.filename() != "action-items.yml") return WalkControl::Continue;
    const std::string id = entry.path.parent_path().filename().string();
    if (std::stoi(id.substr(1)) % 5 == 2) {
      const std::string file = entry.path.string();
      errors.push_back("[mcp] action-items parse error in " + file + ": parsing action-items.yml at " + file + "\n");
      ids_before_error.push_back(ids.size());
    } else {
      for (int k = 0; k < 3; ++k) ids.push_back(id + "-" + std::to_string(k));
    }
    return WalkControl::Continue;
  });
  // 1000 is above the 114 items, while 40 and 3 stop the listing partway.
  for (const std::size_t limit : {std::size_t{1000}, std::size_t{40}, std::size_t{3}}) {
    CliRun run = run_velmora({"--json", "list-action-items", "--limit", std::to_string(limit)}, env_for(dir));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> listed;
    for (const auto& item : nlohmann::json::parse(run.out)) listed.push_back(item.at("id").get<std::string>());
    const std::size_t kept = std::min(limit, ids.size());
    EXPECT_EQ(listed, std::vector<std::string>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept)))
        << "limit " << limit;
    // The walk stops right after the item that reaches the limit: a broken
    // file met before that point is reported, one after it is not.
    std::string expected_err;
    for (std::size_t e = 0; e < errors.size(); ++e) {
      // A broken file is reported only if fewer items than the limit came before it. With limit 3,
      // any broken file after the first good file (3 items) is left out.
      if (ids_before_error[e] < limit) expected_err += errors[e];
    }
    EXPECT_EQ(run.err, expected_err) << "limit " << limit;
  }
}

TEST(ListActionItemsCommand, VaultWithoutFolders) {
  TempDir dir;
  dir.mkdir("home");
  dir.mkdir("cache");
  // The vault exists but has no "folders" inside, which counts as no items.
  dir.mkdir("vault");
  CliRun none = run_velmora({"list-action-items"}, env_for(dir));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No action items.\n");
  EXPECT_EQ(none.err, "");

  // A "folders" that cannot be looked at is not mistaken for an empty vault.
  const std::filesystem::path folders = dir.path() / "vault" / "folders";
  // A link to itself, so looking inside "folders" fails and the command must report it with status
  // 1.
  std::filesystem::create_symlink(folders, folders);
  CliRun loop = run_velmora({"list-action-items"}, env_for(dir));
  EXPECT_EQ(loop.status, 1);
  EXPECT_EQ(loop.out, "");
  EXPECT_EQ(loop.err,
            "error: reading folder " + folders.string() + ": Too many levels of symbolic links (os error 40)\n");
}

}  // namespace
}  // namespace velmora
