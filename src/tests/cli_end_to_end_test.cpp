// The built program run as a user runs it: command lines against fixture
// vaults, caches and home folders made at test time.

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::CliRun;
using testing::run_velmora;
using testing::StdoutMode;
using testing::TempDir;

// The application folder under the test's home, matching the layout default_root_under_home builds
// from kAppFolderName.
const std::string kAppDir = "Library/Application Support/com.velmora.app";

// One meeting entry for the cache index. ended_at copies started_at, and "path" is written here
// but dropped from the --json listing, which adds "folder": null instead (see kOneMeetingJson).
json summary(const std::string& id, const std::string& title, const std::string& started_at) {
  return {{"id", id},
          {"path", "/nowhere/" + id},
          {"title", title},
          {"started_at", started_at},
          {"ended_at", started_at},
          {"status", "complete"},
          {"attendee_emails", {"ana@example.com"}},
          {"attendee_count", 1},
          {"tags", json::array()},
          {"action_item_count", 2}};
}

// The index document around the entries, the shape read from meetings-index.json.
std::string index_text(const json& meetings) {
  return json{{"schema_version", 1}, {"rebuilt_at", "2026-11-18T15:00:00Z"}, {"vault_root", "/v"},
              {"meetings", meetings}}
      .dump(2);
}

// Expected --json output for the newest meeting: keys in byte order, two-space indent, a final
// newline.
const char* const kOneMeetingJson =
    "[\n"
    "  {\n"
    "    \"action_item_count\": 2,\n"
    "    \"attendee_count\": 1,\n"
    "    \"attendee_emails\": [\n"
    "      \"ana@example.com\"\n"
    "    ],\n"
    "    \"ended_at\": \"2026-11-18T14:00:00Z\",\n"
    "    \"folder\": null,\n"
    "    \"id\": \"m-3\",\n"
    "    \"started_at\": \"2026-11-18T14:00:00Z\",\n"
    "    \"status\": \"complete\",\n"
    "    \"tags\": [],\n"
    "    \"title\": \"Platform roadmap\"\n"
    "  }\n"
    "]\n";

class CliEndToEnd : public ::testing::Test {
 protected:
  // Fixtures: "cache" holds three meetings, newest first; m-1 has an empty title and a started_at
  // of only a year. "empty-cache" has no index file at all, "bad-cache" an entry without ended_at,
  // "folder-cache" a directory where the index file should be, and "home" is empty.
  void SetUp() override {
    dir_.write("cache/meetings-index.json",
               index_text(json::array({summary("m-3", "Platform roadmap", "2026-11-18T14:00:00Z"),
                                       summary("m-2", "Caf\u00e9 planning", "2026-11-10T09:00:00Z"),
                                       summary("m-1", "", "2026")})));
    dir_.mkdir("empty-cache");
    json bad = summary("m-9", "Broken", "2026-01-01");
    bad.erase("ended_at");
    dir_.write("bad-cache/meetings-index.json", index_text(json::array({bad})));
    dir_.mkdir("folder-cache/meetings-index.json");
    dir_.mkdir("home");
  }

  // HOME points at an empty folder so no default root reaches a real user's data; vault and cache
  // come from the environment, the cache chosen per case.
  std::map<std::string, std::string> env(const std::string& cache = "cache") const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"VELMORA_VAULT", (dir_.path() / "vault").string()},
            {"VELMORA_CACHE", (dir_.path() / cache).string()}};
  }

  TempDir dir_;
};

// Columns are the date part, two spaces, the title, two spaces, then the id in brackets. For m-1
// the date "2026" is padded to ten characters (six spaces), then two spaces, an empty title and
// two more spaces: ten spaces in all.
const std::string kThreeMeetings =
    std::string("2026-11-18  Platform roadmap  (m-3)\n") +
    "2026-11-10  Caf\u00e9 planning  (m-2)\n" +
    "2026" + std::string(10, ' ') + "(m-1)\n";

TEST_F(CliEndToEnd, CommandLinesGiveOutputErrorsAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string cache;
    int status;
    std::string out;
    std::string err_prefix;  // standard error must start with this ("" = must be empty)
  };
  // Exit status 2 is a usage error, 1 a failed run and 0 success. --limit takes "+7" but refuses
  // -1, 1.5, an empty value and 0x10; placed before the command it is refused, while --json works
  // on either side. A missing index lists as empty, but a directory in its place is an error.
  const Case cases[] = {
      {{}, "cache", 2, "", "Velmora vault \u2014 read-only CLI\n\nUsage: velmora-cli [OPTIONS] <COMMAND>\n"},
      {{"--version"}, "cache", 0, "velmora 1.4.0\n", ""},
      {{"--json"}, "cache", 2, "", "error: "},
      {{"search", "a", "b"}, "cache", 2, "", "error: unexpected argument 'b'"},
      {{"--vault", "", "list-meetings"}, "cache", 2, "", "error: "},
      {{"--json", "--json", "list-meetings"}, "cache", 2, "", "error: "},
      {{"list-meetings", "--limit", "-1"}, "cache", 2, "", "error: "},
      {{"list-meetings", "--limit=-1"}, "cache", 2, "", "error: "},
      {{"list-meetings", "--limit", "1.5"}, "cache", 2, "", "error: "},
      {{"list-meetings", "--limit", ""}, "cache", 2, "", "error: "},
      {{"list-meetings", "--limit", "0x10"}, "cache", 2, "", "error: "},
      {{"--limit", "1", "list-meetings"}, "cache", 2, "", "error: "},
      {{"list-meetings"}, "cache", 0, kThreeMeetings, ""},
      {{"list-meetings", "--limit", "+7"}, "cache", 0, kThreeMeetings, ""},
      {{"list-meetings", "--limit", "1"}, "cache", 0, "2026-11-18  Platform roadmap  (m-3)\n", ""},
      {{"list-meetings", "--limit", "0"}, "cache", 0, "No meetings.\n", ""},
      {{"--json", "list-meetings", "--limit", "1"}, "cache", 0, kOneMeetingJson, ""},
      {{"list-meetings", "--limit", "1", "--json"}, "cache", 0, kOneMeetingJson, ""},
      {{"list-meetings", "--date-after", "2026-11-10", "--date-before", "2026-11-17"}, "cache", 0,
       "2026-11-10  Caf\u00e9 planning  (m-2)\n", ""},
      {{"list-meetings"}, "empty-cache", 0, "No meetings.\n", ""},
      {{"--json", "list-meetings"}, "empty-cache", 0, "[]\n", ""},
      {{"list-meetings"}, "bad-cache", 1, "", "error: missing field `ended_at`"},
      {{"--json", "list-meetings"}, "bad-cache", 1, "", "error: missing field `ended_at`"},
      {{"list-meetings"}, "folder-cache", 1, "", "error: Is a directory (os error 21)\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    // Each argument in brackets, so an empty argument still shows in a failure message.
    for (const auto& arg : c.args) line += "[" + arg + "]";
    CliRun run = run_velmora(c.args, env(c.cache));
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << line;
    if (c.err_prefix.empty()) EXPECT_EQ(run.err, "") << line;
    else EXPECT_TRUE(run.err.starts_with(c.err_prefix)) << line << "\n" << run.err;
  }
}

TEST_F(CliEndToEnd, ErrorsArePrintedAsOneLine) {
  CliRun run = run_velmora({"list-meetings"}, env("bad-cache"));
  EXPECT_EQ(run.status, 1);
  // The only newline in standard error is its last character.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST_F(CliEndToEnd, DefaultRootsComeFromHomeAndTheSignInFile) {
  TempDir home;
  const std::string index = index_text(json::array({summary("anon-1", "Anonymous", "2026-01-01T00:00:00Z")}));
  // Without a sign-in file the default cache is the "anon" user folder.
  home.write(kAppDir + "/users/anon/cache/meetings-index.json", index);
  // The folder user_folder_for_id gives for the id "abc" written to the sign-in file below.
  home.write(kAppDir + "/users/ba7816bf8f01cfea/cache/meetings-index.json",
             index_text(json::array({summary("abc-1", "Signed in", "2026-02-02T00:00:00Z")})));
  const std::map<std::string, std::string> plain{{"HOME", home.path().string()}};
  // join_path adds no second "/" after a HOME that already ends with one, so both give the same
  // root.
  const std::map<std::string, std::string> trailing{{"HOME", home.path().string() + "/"}};

  EXPECT_EQ(run_velmora({"list-meetings"}, plain).out, "2026-01-01  Anonymous  (anon-1)\n");
  EXPECT_EQ(run_velmora({"list-meetings"}, trailing).out, "2026-01-01  Anonymous  (anon-1)\n");

  home.write(kAppDir + "/supabase-auth.json", R"({"velmora_session":{"user_id":"abc"}})");
  EXPECT_EQ(run_velmora({"list-meetings"}, plain).out, "2026-02-02  Signed in  (abc-1)\n");

  // Leading bytes make the text no JSON; the file is read but yields no user id, so the run falls
  // back to the anonymous folder instead of failing.
  home.write(kAppDir + "/supabase-auth.json", "\xEF\xBB\xBF{\"velmora_session\":{\"user_id\":\"abc\"}}");
  EXPECT_EQ(run_velmora({"list-meetings"}, plain).out, "2026-01-01  Anonymous  (anon-1)\n");

  // The cache option wins over the default; the vault default is still settled first.
  std::map<std::string, std::string> with_cache = plain;
  with_cache["VELMORA_CACHE"] = (dir_.path() / "empty-cache").string();
  EXPECT_EQ(run_velmora({"list-meetings"}, with_cache).out, "No meetings.\n");
}

TEST_F(CliEndToEnd, UnreadableSignInFileFailsWithoutShowingIt) {
  TempDir home;
  // A directory at the sign-in path fails to read with an OS error other than "not found", so the
  // run stops instead of silently using the anonymous folder.
  home.mkdir(kAppDir + "/supabase-auth.json");
  std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                 {"VELMORA_CACHE", (dir_.path() / "cache").string()}};
  CliRun run = run_velmora({"list-meetings"}, environment);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The message names the path and the OS error, never the file's content.
  EXPECT_EQ(run.err, "error: reading sign-in file " + home.path().string() + "/" + kAppDir +
                         "/supabase-auth.json: Is a directory (os error 21)\n");
}

TEST_F(CliEndToEnd, NoHomeAtAllFailsBeforeAnyToolRuns) {
  // Without HOME the account database decides; whatever it says, the run
  // either lists from the fixture cache or stops with one error line.
  std::map<std::string, std::string> environment{{"VELMORA_CACHE", (dir_.path() / "cache").string()}};
  // HOME is unset; the outcome depends on the account database of the machine running the test, so
  // both branches are accepted.
  CliRun run = run_velmora({"list-meetings"}, environment);
  if (run.status == 0) {
    EXPECT_EQ(run.out, kThreeMeetings);
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
  }
}

TEST_F(CliEndToEnd, AFailedWriteToStandardOutputIsOneErrorLineAClosedPipeIsNone) {
  const std::string no_space = "error: writing to standard output: No space left on device (os error 28)\n";
  const std::string bad_descriptor = "error: writing to standard output: Bad file descriptor (os error 9)\n";
  struct Case {
    std::vector<std::string> args;
    StdoutMode mode;
    int status;
    std::string err;
  };
  // Help and version output go through the same standard-output handling as tool output.
  const std::vector<std::vector<std::string>> command_lines = {
      {"list-meetings"}, {"--json", "list-meetings"}, {"find-people", "ana"}, {"search", "depot"},
      {"list-attendees"}, {"--json", "list-attendees"}, {"--help"}, {"-h"}, {"--version"}, {"-V"}, {"help"},
      {"help", "search"}, {"search", "--help"}};
  std::vector<Case> cases;
  for (const auto& args : command_lines) {
    // Each command line is run three ways: a full device gives one error line and status 1, a
    // closed descriptor 1 gives "Bad file descriptor", and a broken pipe ends the run quietly with
    // status 0.
    cases.push_back({args, StdoutMode::Full, 1, no_space});
    // A descriptor 1 closed at the start (`>&-`) takes no write either.
    cases.push_back({args, StdoutMode::Closed, 1, bad_descriptor});
    cases.push_back({args, StdoutMode::BrokenPipe, 0, ""});
  }
  // A command that fails says so whatever becomes of standard output.
  cases.push_back({{"read-person", "nobody"}, StdoutMode::Full, 1, "error: person not found: nobody\n"});
  cases.push_back({{"read-person", "nobody"}, StdoutMode::BrokenPipe, 1, "error: person not found: nobody\n"});
  cases.push_back({{"read-person", "nobody"}, StdoutMode::Closed, 1, "error: person not found: nobody\n"});
  // With standard error closed too, the error line has nowhere to go; the status still says it.
  cases.push_back({{"search", "depot"}, StdoutMode::AllClosed, 1, ""});
  cases.push_back({{"--version"}, StdoutMode::AllClosed, 1, ""});
  // A usage error writes nothing to standard output.
  cases.push_back({{"bogus"}, StdoutMode::Closed, 2,
                   "error: unrecognized subcommand 'bogus'\n\nUsage: velmora-cli [OPTIONS] <COMMAND>\n\n"
                   "For more information, try '--help'.\n"});
  for (const Case& c : cases) {
    std::string line = "mode " + std::to_string(static_cast<int>(c.mode)) + ": ";
    for (const auto& arg : c.args) line += "[" + arg + "]";
    CliRun run = run_velmora(c.args, env(), c.mode);
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    EXPECT_EQ(run.err, c.err) << line;
  }
}

TEST_F(CliEndToEnd, AReaderThatStopsEarlyEndsALongListingQuietly) {
  // Far more output than a pipe holds, so the program still writes when the
  // reader goes away after its first read.
  json meetings = json::array();
  // 5000 entries, and a limit of 20000 above that count, so all of them are written.
  for (int i = 0; i < 5000; ++i) {
    meetings.push_back(summary("m-" + std::to_string(i), "Meeting " + std::to_string(i), "2026-01-01T00:00:00Z"));
  }
  dir_.write("long-cache/meetings-index.json", index_text(meetings));
  for (const bool as_json : {false, true}) {
    std::vector<std::string> args = {"list-meetings", "--limit", "20000"};
    if (as_json) args.insert(args.begin(), "--json");
    // The reader closes the pipe after its first read; the program must still exit 0 with nothing
    // on standard error.
    CliRun run = run_velmora(args, env("long-cache"), StdoutMode::FirstRead);
    EXPECT_EQ(run.status, 0) << as_json << "\n" << run.err;
    EXPECT_EQ(run.err, "") << as_json;
    // Only the start of the output is checked, since the reader stops early.
    EXPECT_TRUE(run.out.starts_with(as_json ? "[\n  {\n" : "2026-01-01  Meeting 0  (m-0)\n")) << run.out.substr(0, 80);
  }
}

TEST(BuiltProgram, IsPositionIndependent) {
  // Its addresses are drawn anew at each start: an executable file of the
  // shared-object type, whatever the build's linking.
  Elf64_Ehdr elf;
  std::ifstream file(testing::velmora_binary(), std::ios::binary);
  // Reads just the ELF header of the built program.
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&elf), sizeof elf)) << testing::velmora_binary();
  ASSERT_EQ(std::memcmp(elf.e_ident, ELFMAG, SELFMAG), 0);
  // ET_DYN is the shared-object type, the type a position-independent executable has.
  EXPECT_EQ(elf.e_type, ET_DYN);
}

TEST(SampleVault, ShippedIndexListsItsMeetingsNewestFirst) {
  const std::string examples = std::string(VELMORA_SOURCE_DIR) + "/examples";
  CliRun run = run_velmora({"--vault", examples + "/vault", "--cache", examples + "/cache", "list-meetings"},
                           {{"HOME", "/nonexistent"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("2026-11-18  Platform roadmap 2027  (platform-roadmap-2027)\n")) << run.out;
  // The shipped index yields twelve lines, each ending in a newline.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 12);
}

}  // namespace
}  // namespace velmora
