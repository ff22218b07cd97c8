// Finding a meeting's folder (meetings index first, then the vault walk),
// the read_meeting and read_capture tools, and read-meeting end to end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/mcp_core/meeting_tools.h"
#include "src/mcp_core/tools.h"
#include "src/tests/support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::TempDir;

// A meetings index whose summaries are (id, path) pairs, in order.
std::string index_json(const std::vector<std::pair<std::string, std::string>>& meetings) {
  // Each (id, path) pair becomes a full summary with fixed filler fields. Repeated ids are kept in
  // order, which IndexFirstThenWalk relies on.
  json list = json::array();
  for (const auto& [id, path] : meetings) {
    list.push_back({{"id", id},
                    {"path", path},
                    {"title", "T"},
                    {"started_at", "2024-01-01T10:00:00Z"},
                    {"ended_at", "2024-01-01T11:00:00Z"},
                    {"status", "done"},
                    {"attendee_emails", json::array()},
                    {"attendee_count", 0},
                    {"tags", json::array()},
                    {"action_item_count", 0}});
  }
  return json{{"schema_version", 1}, {"rebuilt_at", "now"}, {"vault_root", "/v"}, {"meetings", list}}.dump();
}

// Fresh vault, cache and outside directories are created for every test. `outside_` gives symlinks
// a target that lies beyond the vault.
class MeetingLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = std::make_unique<TempDir>();
    cache_ = std::make_unique<TempDir>();
    outside_ = std::make_unique<TempDir>();
  }
  const std::filesystem::path& vault() const { return vault_->path(); }
  const std::filesystem::path& cache() const { return cache_->path(); }
  ToolContext roots() const { return ToolContext{vault(), cache()}; }
  // Fails the test on a lookup error and then returns nullopt. Here nullopt alone cannot tell "not
  // found" from "error", so tests that expect errors call `find_meeting_dir` directly.
  std::optional<std::filesystem::path> find(std::string_view id) const {
    auto found = find_meeting_dir(vault(), cache(), id);
    EXPECT_TRUE(found) << found.error().outermost();
    return found ? *found : std::nullopt;
  }

  std::unique_ptr<TempDir> vault_, cache_, outside_;
};

// Folders count as meetings by their contents: meeting.md, or index.md even without frontmatter,
// but not index.md whose frontmatter says `kind: page`.
TEST_F(MeetingLookup, WalkFindsNestedMeetingFoldersByName) {
  vault_->write("folders/2024/jan/m-1/meeting.md", "---\ntitle: one\n---\n");
  vault_->write("folders/2024/feb/m-2/index.md", "no frontmatter");
  vault_->write("folders/2024/mar/m-3/index.md", "---\nkind: page\n---\n");  // not a meeting folder
  vault_->write("folders/2024/apr/other/meeting.yml", "");
  vault_->write("folders/M-1/meeting.md", "");  // ids compare case-sensitively

  EXPECT_EQ(find("m-1"), vault() / "folders/2024/jan/m-1");
  EXPECT_EQ(find("m-2"), vault() / "folders/2024/feb/m-2");
  EXPECT_EQ(find("m-3"), std::nullopt);
  EXPECT_EQ(find("unknown"), std::nullopt);
  // An empty id matches nothing.
  EXPECT_EQ(find(""), std::nullopt);
  // "M-1" finds its own folder while "m-1" finds the jan one: ids compare case-sensitively.
  EXPECT_EQ(find("M-1"), vault() / "folders/M-1");

  // A folder comes before its contents: of two same-named meeting folders,
  // one inside the other, the outer one is met first.
  vault_->write("folders/twin/meeting.md", "");
  vault_->write("folders/twin/sub/twin/meeting.md", "");
  // Pre-order walk: the outer "twin" is reached before the one nested under it.
  EXPECT_EQ(find("twin"), vault() / "folders/twin");
  // "folders" itself is the walk's first entry.
  vault_->write("folders/meeting.yml", "");
  // A meeting.yml alone makes a folder match, even the walk's root "folders".
  EXPECT_EQ(find("folders"), vault() / "folders");
}

// Directory links inside the tree are not followed, whether they point outside the vault (m-out)
// or back inside it (alias).
TEST_F(MeetingLookup, WalkDoesNotEnterLinkedFoldersAndNeedsTheFoldersTree) {
  outside_->write("m-out/meeting.md", "outside");
  vault_->mkdir("folders");
  std::filesystem::create_directory_symlink(outside_->path() / "m-out", vault() / "folders/m-out");
  vault_->write("folders/real/meeting.md", "");
  std::filesystem::create_directory_symlink(vault() / "folders/real", vault() / "folders/alias");
  EXPECT_EQ(find("m-out"), std::nullopt);
  EXPECT_EQ(find("alias"), std::nullopt);
  EXPECT_EQ(find("real"), vault() / "folders/real");

  // A vault with no folders tree gives a successful "not found", not an error.
  TempDir bare;
  auto none = find_meeting_dir(bare.path(), cache(), "real");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

// Any folder the walk cannot inspect aborts the lookup with an error, and `read_meeting` passes
// that same message through unchanged.
TEST_F(MeetingLookup, FoldersThatCannotBeLookedAtAreAnError) {
  // A link that points at itself cannot be inspected (and binds root too,
  // unlike permissions).
  std::filesystem::create_symlink(vault() / "folders", vault() / "folders");
  const std::string expected =
      "reading folder " + (vault() / "folders").string() + ": Too many levels of symbolic links (os error 40)";
  auto found = find_meeting_dir(vault(), cache(), "m-1");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().outermost(), expected);
  auto read = read_meeting(roots(), json{{"meeting_id", "m-1"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().outermost(), expected);

  // The index is still asked first.
  vault_->write("elsewhere/m-1/meeting.md", "");
  cache_->write("meetings-index.json", index_json({{"m-1", (vault() / "elsewhere/m-1").string()}}));
  EXPECT_EQ(find("m-1"), vault() / "elsewhere/m-1");
}

// Unlike links inside the tree, a folders root that is itself a link is followed.
TEST_F(MeetingLookup, FoldersLinkedAtTheRootAreFollowed) {
  outside_->write("tree/m-9/meeting.md", "");
  std::filesystem::create_directory_symlink(outside_->path() / "tree", vault() / "folders");
  EXPECT_EQ(find("m-9"), vault() / "folders/m-9");
}

// Index rows resolve as follows. "stale" first points at a missing folder, so the later row is
// never tried and the walk finds folders/stale. "escaped" lies outside the vault, so the walk's
// folder wins. "linked" is a vault path whose link leads out, and no folder of that name exists,
// so it is not found. "dotdot" climbs above the vault and is also not found.
TEST_F(MeetingLookup, IndexFirstThenWalk) {
  vault_->write("elsewhere/by-index/meeting.md", "from index");
  vault_->write("folders/by-index/meeting.md", "from walk");
  vault_->write("folders/stale/meeting.md", "walk");
  vault_->write("later/stale/meeting.md", "later summary");
  outside_->write("escaped/meeting.md", "outside the vault");
  vault_->write("folders/escaped/meeting.md", "inside");
  std::filesystem::create_directory_symlink(outside_->path() / "escaped", vault() / "link-out");
  cache_->write("meetings-index.json",
                index_json({{"by-index", (vault() / "elsewhere/by-index").string()},
                            {"stale", (vault() / "gone/stale").string()},
                            {"stale", (vault() / "later/stale").string()},
                            {"escaped", (outside_->path() / "escaped").string()},
                            {"linked", (vault() / "link-out").string()},
                            {"dotdot", (vault() / "folders/../../x").string()}}));

  // The index's path wins over a same-named folder of the walk.
  EXPECT_EQ(find("by-index"), vault() / "elsewhere/by-index");
  // A first summary that is no meeting folder ends the scan: later summaries
  // with the same id are not used, and the walk decides.
  EXPECT_EQ(find("stale"), vault() / "folders/stale");
  // Paths that resolve outside the vault are not used.
  EXPECT_EQ(find("escaped"), vault() / "folders/escaped");
  EXPECT_EQ(find("linked"), std::nullopt);
  EXPECT_EQ(find("dotdot"), std::nullopt);
}

// Unlike `list_meetings`, which fails on a broken index, lookup treats each broken index as absent
// and walks instead. The broken forms are invalid JSON, an envelope missing its other keys, an
// invalid UTF-8 byte, and a directory where the file should be.
TEST_F(MeetingLookup, BrokenIndexFallsBackToTheWalk) {
  vault_->write("folders/m-1/meeting.md", "");
  for (const char* broken : {"{not json", "{\"meetings\": []}", "\xFF"}) {
    SCOPED_TRACE(broken);
    cache_->write("meetings-index.json", broken);
    EXPECT_EQ(find("m-1"), vault() / "folders/m-1");
  }
  std::filesystem::remove(cache() / "meetings-index.json");
  // A directory occupying the index's name.
  cache_->mkdir("meetings-index.json");
  EXPECT_EQ(find("m-1"), vault() / "folders/m-1");
}

TEST_F(MeetingLookup, ReadMeetingPayloadAndErrors) {
  const std::string document = "\xEF\xBB\xBF---\r\ntitle: x\r\n---\r\nbody \xE2\x9C\x93\n";
  vault_->write("folders/both/index.md", document);
  vault_->write("folders/both/meeting.md", "meeting.md text");
  vault_->write("folders/plain/meeting.md", "");
  vault_->write("folders/marker-only/meeting.yml", "title: x\n");
  vault_->write("folders/latin1/meeting.md", "caf\xE9");
  vault_->write("folders/dir-doc/meeting.yml", "");
  vault_->mkdir("folders/dir-doc/index.md");

  auto both = read_meeting(roots(), json{{"meeting_id", "both"}});
  ASSERT_TRUE(both) << both.error().outermost();
  EXPECT_EQ(*both, (json{{"content", document}, {"meeting_id", "both"}}));
  auto empty = read_meeting(roots(), json{{"meeting_id", "plain"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["content"], "");

  struct Case {
    json args;
    std::string error;
  };
  // Argument errors all read as "missing": an id that is not a string, or arguments that are not
  // an object. "marker-only" is found by the walk through meeting.yml but has no Markdown to read.
  // "dir-doc" shows index.md is tried first and its failure is reported, with no fallback. Every
  // error is a single chain entry.
  const Case cases[] = {
      {json::object(), "missing required argument: meeting_id"},
      {json{{"meeting_id", 7}}, "missing required argument: meeting_id"},
      {json::array({"both"}), "missing required argument: meeting_id"},
      {json{{"meeting_id", "nope"}}, "meeting not found: nope"},
      {json{{"meeting_id", ""}}, "meeting not found: "},
      {json{{"meeting_id", "marker-only"}}, "meeting marker missing in " + (vault() / "folders/marker-only").string()},
      {json{{"meeting_id", "latin1"}},
       "reading meeting marker at " + (vault() / "folders/latin1/meeting.md").string() +
           ": stream did not contain valid UTF-8"},
      {json{{"meeting_id", "dir-doc"}},
       "reading meeting marker at " + (vault() / "folders/dir-doc/index.md").string() +
           ": Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = read_meeting(roots(), c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(), c.error);
    EXPECT_EQ(result.error().chain().size(), 1u);
  }
  // Skipped when running as root, since root can read the file despite empty permissions.
  if (::geteuid() != 0) {
    const auto locked = vault_->write("folders/locked/meeting.md", "secret");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    auto denied = read_meeting(roots(), json{{"meeting_id", "locked"}});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().outermost(),
              "reading meeting marker at " + locked.string() + ": Permission denied (os error 13)");
  }
}

// The payload's content is the body after the closing delimiter, with the blank line after it
// dropped. `display_name` is reported as title, an absent `source_url` as null, and `rel_path`
// echoes the argument.
TEST_F(MeetingLookup, ReadCapturePathRules) {
  const std::string capture =
      "---\ndisplay_name: Talk\nsource_type: video\ncaptured_at: 2024-05-01 10:00\n---\n\nNotes\n";
  vault_->write("captures/talk.md", capture);
  vault_->write("captures/.../odd.md", capture);
  outside_->write("secret.md", capture);
  std::filesystem::create_symlink(outside_->path() / "secret.md", vault() / "captures/escape.md");

  auto read = read_capture(roots(), json{{"rel_path", "captures/talk.md"}});
  ASSERT_TRUE(read) << read.error().outermost();
  EXPECT_EQ(*read, (json{{"content", "Notes\n"},
                         {"frontmatter",
                          {{"captured_at", "2024-05-01 10:00"},
                           {"source_type", "video"},
                           {"source_url", nullptr},
                           {"title", "Talk"}}},
                         {"rel_path", "captures/talk.md"}}));

  // Harmless spellings are accepted and echoed unchanged: a leading or inner "./", a doubled
  // slash, and "..." used as an ordinary folder name.
  for (const char* allowed : {"./captures/talk.md", "captures/./talk.md", "captures//talk.md", "captures/.../odd.md"}) {
    SCOPED_TRACE(allowed);
    auto ok = read_capture(roots(), json{{"rel_path", allowed}});
    ASSERT_TRUE(ok) << ok.error().outermost();
    EXPECT_EQ((*ok)["rel_path"], allowed);
  }

  // The explicit length 18 (16 characters, a NUL, then "x") keeps the embedded NUL, which a plain
  // literal constructor would cut off.
  const std::string with_nul("captures/talk.md\0x", 18);
  // Refused before any read, with the path quoted twice: any ".." segment, an absolute path (even
  // one into the vault), an empty path and an embedded NUL.
  for (const std::string& invalid :
       {std::string("../x"), std::string("a/../b"), std::string("a/.."), std::string(".."),
        std::string("/abs"), std::string(""), (vault() / "captures/talk.md").string(), with_nul}) {
    SCOPED_TRACE(invalid);
    auto result = read_capture(roots(), json{{"rel_path", invalid}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(),
              "read_capture " + invalid + ": invalid capture rel_path '" + invalid + "'");
  }

  vault_->write("captures/no-type.md", "---\ndisplay_name: x\ncaptured_at: now\n---\n");
  vault_->write("captures/no-frontmatter.md", "just notes");
  vault_->write("captures/latin1.md", "---\ndisplay_name: caf\xE9\n---\n");
  // These paths pass the checks but cannot be read as captures: missing, no `source_type`, no
  // frontmatter, non-UTF-8, a directory, a file with a trailing slash, and a link leading out of
  // the vault. Each reports the same message, without its cause.
  for (const char* failing : {"captures/missing.md", "captures/no-type.md", "captures/no-frontmatter.md",
                              "captures/latin1.md", "captures", "captures/talk.md/", "captures/escape.md"}) {
    SCOPED_TRACE(failing);
    auto result = read_capture(roots(), json{{"rel_path", failing}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(), std::string("read_capture ") + failing + ": read capture " + failing);
  }

  auto no_arg = read_capture(roots(), json{{"rel", "x"}});
  ASSERT_FALSE(no_arg);
  EXPECT_EQ(no_arg.error().outermost(), "missing required argument: rel_path");
}

// Runs the real command with vault and cache given through VELMORA_VAULT and VELMORA_CACHE. Plain
// output is the document plus a newline; `--json` prints the `read_meeting` payload. Failures exit
// with status 1, write nothing to stdout, and put the message on stderr prefixed with "error: ".
TEST_F(MeetingLookup, ReadMeetingCommandEndToEnd) {
  const std::string document = "---\ntitle: x\n---\n\nBody line\n";
  vault_->write("folders/2024/m-1/index.md", document);
  vault_->write("folders/m-2/meeting.md", "from the index");
  vault_->write("folders/marker/meeting.yml", "");
  vault_->write("folders/latin1/meeting.md", "caf\xE9");
  cache_->write("meetings-index.json", index_json({{"m-2", (vault() / "folders/m-2").string()}}));
  const std::map<std::string, std::string> env = {{"VELMORA_VAULT", vault().string()},
                                                  {"VELMORA_CACHE", cache().string()}};

  auto run = testing::run_velmora({"read-meeting", "m-1"}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, document + "\n");
  EXPECT_EQ(run.err, "");

  run = testing::run_velmora({"--json", "read-meeting", "m-2"}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(run.out), (json{{"content", "from the index"}, {"meeting_id", "m-2"}}));

  struct Case {
    const char* id;
    std::string error;
  };
  const Case failures[] = {
      {"nope", "error: meeting not found: nope\n"},
      {"marker", "error: meeting marker missing in " + (vault() / "folders/marker").string() + "\n"},
      {"latin1", "error: reading meeting marker at " + (vault() / "folders/latin1/meeting.md").string() +
                     ": stream did not contain valid UTF-8\n"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.id);
    run = testing::run_velmora({"read-meeting", c.id}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
  }
}

}  // namespace
}  // namespace velmora
