// The people and attendee tools on fixture vaults: attendee listings of one
// meeting and of all meetings, the people search, reading one profile, and
// the same commands run through the built program.

#include "src/mcp_core/people_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/vault/meeting_frontmatter.h"
#include "src/vault/person.h"
#include "src/vault/walk.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::CliRun;
using testing::run_velmora;
using testing::TempDir;

// A meeting document whose attendees block is `attendees` (YAML lines).
std::string meeting(const std::string& attendees, const std::string& extra = "session_id: s\n") {
  // extra replaces the default session_id line. The "broken" fixture passes "kind: meeting"
  // instead, and list_attendees then rejects the frontmatter. The attendees text is inserted as
  // is, so callers pass indented YAML list items.
  return "---\ntitle: T\ntype: meeting\ndate: 2026-11-18\nduration: 30\nmodified_at: m\n" + extra + "attendees:\n" +
         attendees + "---\n\n# Notes\n";
}

// emails is inserted as YAML text such as "[a@x, b@x]". The fixed dates match person_object, and
// the body becomes "About <name>.\n".
std::string profile(const std::string& slug, const std::string& name, const std::string& emails) {
  return "---\nslug: " + slug + "\nschema_version: 1\nname: " + name + "\nemails: " + emails +
         "\ncreated_at: 2026-01-01\nupdated_at: 2026-02-01\n---\n\nAbout " + name + ".\n";
}

// Shape of an entry in the all-meetings listing: email, name and person only, with no
// is_organizer, unlike the one-meeting listing.
json attendee(const std::string& email, const json& name, const json& person) {
  return {{"email", email}, {"name", name}, {"person", person}};
}

// Profile fields as find_people and read_person return them, without body. The dates match those
// that profile() writes.
json person_object(const std::string& slug, const std::string& name, const std::vector<std::string>& emails) {
  return {
      {"created_at", "2026-01-01"}, {"emails", emails}, {"name", name}, {"slug", slug}, {"updated_at", "2026-02-01"}};
}

// Fixture vault with two nested meetings, four folders that each fail in a different way, and a
// people folder that mixes readable, unreadable and ignored entries.
class PeopleTools : public ::testing::Test {
 protected:
  // The attendees use three YAML forms: a mapping, a bare address, and a two-item list of email
  // and name. m-1 repeats bo and writes Zed with a capital, while m-2 repeats ann under another
  // name and lowercases zed.
  void SetUp() override {
    // Meeting "m-1" lies in a parent folder of "m-2", so the walk meets it first.
    dir_.write("vault/folders/team/m-1/index.md",
               meeting("  - {email: ann@example.com, name: Ann Lee, is_organizer: true, person: ann-lee}\n"
                       "  - bo@example.com\n"
                       "  - bo@example.com\n"
                       "  - {email: Zed@example.com, name: Zed}\n"));
    dir_.write("vault/folders/team/m-1/m-2/meeting.md", meeting("  - {email: ann@example.com, name: Annie}\n"
                                                                "  - zed@example.com\n"
                                                                "  - [cy@example.com, Cy]\n"));
    // No session_id: not a meeting frontmatter, so it adds nothing.
    dir_.write("vault/folders/team/broken/index.md", meeting("  - ghost@example.com\n", "kind: meeting\n"));
    // Frontmatter that never closes.
    dir_.write("vault/folders/team/unclosed/index.md", "---\ntitle: T\n");
    // Holds a lone byte 0xE9 that is not valid UTF-8.
    dir_.write("vault/folders/team/latin1/index.md", "---\ntitle: caf\xE9\n---\n");
    // This folder holds meeting.yml but neither meeting.md nor index.md, so list_attendees finds
    // the id yet reports the marker missing.
    dir_.write("vault/folders/team/marker-only/meeting.yml", "id: marker-only\n");

    // ann-lee has two addresses, so a query matching only the second (HOME.EXAMPLE) still finds
    // it.
    dir_.write("vault/people/ann-lee.md", profile("ann-lee", "Ann Lee", "[ann@example.com, lee@home.example]"));
    dir_.write("vault/people/ines.md", profile("ines", "In\u00eas Carvalho", "[ines@example.com]"));
    // An empty emails list still reads.
    dir_.write("vault/people/bo.md", profile("bo", "Bo", "[]"));
    // This profile has no slug. read_person fails on it, and find_people leaves it out even for
    // "ANN", which its name would match.
    dir_.write("vault/people/no-slug.md",
               "---\nschema_version: 1\nname: Ann Nobody\nemails: []\n"
               "created_at: c\nupdated_at: u\n---\n");
    // Names find_people does not read: the extension must be exactly "md".
    dir_.write("vault/people/upper.MD", profile("upper", "Ann Upper", "[]"));
    dir_.write("vault/people/noext", profile("noext", "Ann Noext", "[]"));
    dir_.write("vault/people/.md", profile("dot", "Ann Dot", "[]"));
    // A directory named like a profile. read_person reports it as an unreadable frontmatter file,
    // and find_people skips it.
    dir_.mkdir("vault/people/folder.md");
    // A profile outside "people" that a slug with ".." would reach.
    dir_.write("vault/folders/x/index.md", profile("x", "Ann Outside", "[]"));
    // cache and home exist so that roots() and env() name real directories.
    dir_.mkdir("cache");
    dir_.mkdir("home");
  }

  // Vault and cache roots passed straight to the tool functions.
  ToolContext roots() const { return {dir_.path() / "vault", dir_.path() / "cache"}; }

  // Points HOME, VELMORA_VAULT and VELMORA_CACHE at the fixture directories for run_velmora.
  std::map<std::string, std::string> env() const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"VELMORA_VAULT", (dir_.path() / "vault").string()},
            {"VELMORA_CACHE", (dir_.path() / "cache").string()}};
  }

  TempDir dir_;
};

// Every entry stays in document order, including both bo lines and Zed's capital. Fields not given
// become null, and is_organizer becomes false.
TEST_F(PeopleTools, AttendeesOfOneMeetingKeepOrderAndDuplicates) {
  auto payload = list_attendees(roots(), {{"meeting_id", "m-1"}});
  ASSERT_TRUE(payload) << payload.error().outermost();
  const json expected = {
      {"meeting_id", "m-1"},
      {"attendees",
       {{{"email", "ann@example.com"}, {"is_organizer", true}, {"name", "Ann Lee"}, {"person", "ann-lee"}},
        {{"email", "bo@example.com"}, {"is_organizer", false}, {"name", nullptr}, {"person", nullptr}},
        {{"email", "bo@example.com"}, {"is_organizer", false}, {"name", nullptr}, {"person", nullptr}},
        {{"email", "Zed@example.com"}, {"is_organizer", false}, {"name", "Zed"}, {"person", nullptr}}}}};
  EXPECT_EQ(*payload, expected);
}

// Each id fails at a different stage, and outermost() gives the top message: no folder, no marker
// file, bytes that are not UTF-8, no closing delimiter, and a frontmatter without session_id. For
// one meeting these are errors, not skips.
TEST_F(PeopleTools, AttendeesOfOneMeetingFailInOrder) {
  const std::string team = (dir_.path() / "vault" / "folders" / "team").string();
  struct Case {
    const char* id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nope", "meeting not found: nope"},
      {"marker-only", "meeting marker missing in " + team + "/marker-only"},
      {"latin1", "reading meeting marker: stream did not contain valid UTF-8"},
      {"unclosed", "parsing meeting marker frontmatter: missing closing --- frontmatter delimiter"},
      {"broken", "parsing meeting marker frontmatter: parsing YAML frontmatter"},
  };
  for (const Case& c : cases) {
    auto payload = list_attendees(roots(), {{"meeting_id", c.id}});
    ASSERT_FALSE(payload) << c.id;
    EXPECT_EQ(payload.error().outermost(), c.error) << c.id;
  }
}

// Entries merge only on byte-equal email, so "Zed@" and "zed@" stay apart, and "Z" (0x5A) sorts
// before "a". ann keeps m-1's "Ann Lee" and person over m-2's "Annie", and the two bo lines become
// one. The broken, unclosed, latin1 and marker-only folders are skipped, so ghost never appears.
TEST_F(PeopleTools, AllMeetingsMergeByExactEmailFirstMetWins) {
  const json expected = json::array({
      attendee("Zed@example.com", "Zed", nullptr),
      attendee("ann@example.com", "Ann Lee", "ann-lee"),
      attendee("bo@example.com", nullptr, nullptr),
      attendee("cy@example.com", "Cy", nullptr),
      attendee("zed@example.com", nullptr, nullptr),
  });
  // A meeting id that is not a string counts as absent.
  for (const json& args : {json::object(), json{{"meeting_id", 7}}, json{{"meeting_id", nullptr}}}) {
    auto payload = list_attendees(roots(), args);
    ASSERT_TRUE(payload) << args.dump() << ": " << payload.error().outermost();
    EXPECT_EQ(*payload, expected) << args.dump();
  }
}

// The documents are read on several threads, yet the first meeting the walk
// meets still gives an address its name and person.
TEST(AllMeetingsAttendees, ManyFoldersFirstInWalkOrderWins) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "vault/folders/t" + std::to_string(i % 3) + "/p" + std::to_string(i % 5) + "/m" +
                               std::to_string(i) + "/index.md";
    const std::string entries = "  - {email: shared@example.com, name: N" + std::to_string(i) + ", person: p" +
                                std::to_string(i) + "}\n  - own" + std::to_string(i) + "@example.com\n";
    // Every seventh document never closes its frontmatter: skipped.
    dir.write(folder, i % 7 == 3 ? "---\ntitle: T\n" : meeting(entries));
  }
  std::vector<int> order;
  // Records meeting folders in the order walk_tree visits them. Only the mN folders start with
  // "m"; the others are tN and pN.
  walk_tree(dir.path() / "vault" / "folders", [&](const WalkEntry& entry) {
    const std::string name = entry.path.filename().string();
    if (entry.is_directory() && name.starts_with("m")) order.push_back(std::stoi(name.substr(1)));
    return WalkControl::Continue;
  });
  ASSERT_EQ(order.size(), 40u);
  // Ids 3, 10, 17, 24, 31 and 38 are skipped, leaving 34 meetings. The first of these in walk
  // order owns the shared address's name and person.
  const auto first = std::find_if(order.begin(), order.end(), [](int i) { return i % 7 != 3; });
  std::vector<json> expected = {attendee("shared@example.com", "N" + std::to_string(*first), "p" + std::to_string(*first))};
  for (int i = 0; i < 40; ++i) {
    if (i % 7 != 3) expected.push_back(attendee("own" + std::to_string(i) + "@example.com", nullptr, nullptr));
  }
  // Puts the expected list in output order, with the "own" addresses before "shared@".
  sort_attendees_by_email(expected);
  // Repeated rounds catch a result that varies with how the threads are scheduled.
  for (int round = 0; round < 3; ++round) {
    auto payload = list_attendees({dir.path() / "vault", dir.path() / "cache"}, json::object());
    ASSERT_TRUE(payload) << payload.error().outermost();
    EXPECT_EQ(*payload, json(expected)) << "round " << round;
  }
}

// A vault with no folders directory gives an empty list, not an error. Here vault and cache are
// the same empty directory.
TEST_F(PeopleTools, AllMeetingsOfAVaultWithoutFoldersIsEmpty) {
  TempDir empty;
  auto payload = list_attendees({empty.path(), empty.path()}, json::object());
  ASSERT_TRUE(payload) << payload.error().outermost();
  EXPECT_EQ(*payload, json::array());
}

// A meeting in the folders root itself counts. The directory symlink inside it is not followed, so
// linked@ is absent.
TEST(AllMeetingsAttendees, RootFolderCountsLinkedFoldersDoNot) {
  TempDir dir;
  dir.write("vault/folders/index.md", meeting("  - root@example.com\n"));
  dir.write("vault/elsewhere/m/index.md", meeting("  - linked@example.com\n"));
  std::filesystem::create_directory_symlink(dir.path() / "vault" / "elsewhere" / "m",
                                            dir.path() / "vault" / "folders" / "link");
  auto payload = list_attendees({dir.path() / "vault", dir.path() / "cache"}, json::object());
  ASSERT_TRUE(payload) << payload.error().outermost();
  EXPECT_EQ(*payload, json::array({attendee("root@example.com", nullptr, nullptr)}));
}

// Only a true absence counts as "not there"; a path that cannot be looked at
// (here a symbolic link that points at itself) is reported.
TEST(PeopleAndAttendeeTools, UnreadablePathsAreErrorsNotAbsence) {
  TempDir dir;
  const std::filesystem::path vault = dir.path() / "vault";
  std::filesystem::create_directories(vault);
  // Each link points at its own path, so any access fails with the loop message below.
  std::filesystem::create_symlink(vault / "folders", vault / "folders");
  std::filesystem::create_symlink(vault / "people", vault / "people");
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  const ToolContext roots{vault, dir.path() / "cache"};

  // list_attendees prefixes the folder path, while find_people returns the system message bare.
  auto attendees = list_attendees(roots, json::object());
  ASSERT_FALSE(attendees);
  EXPECT_EQ(attendees.error().outermost(), "reading folder " + (vault / "folders").string() + ": " + loop);

  auto people = find_people(roots, {{"query", ""}});
  ASSERT_FALSE(people);
  EXPECT_EQ(people.error().outermost(), loop);

  // remove deletes only the link. A real people folder then holds one self-looping profile.
  std::filesystem::remove(vault / "people");
  std::filesystem::create_directories(vault / "people");
  std::filesystem::create_symlink(vault / "people" / "loop.md", vault / "people" / "loop.md");
  auto person = read_person(roots, {{"slug", "loop"}});
  ASSERT_FALSE(person);
  EXPECT_EQ(person.error().outermost(), "reading person loop: " + loop);
  // Listing the folder still works: the looping profile is skipped like any unreadable one.
  auto listed = find_people(roots, {{"query", ""}});
  ASSERT_TRUE(listed) << listed.error().outermost();
  EXPECT_EQ(*listed, json::array());
}

// Entries whose email is missing or not a string sort first, in input order. The rest sort by
// bytes: "B@x" (0x42) comes before "b", which comes before its extension "b@x", and "é@x" (lead
// byte 0xC3) comes last. The two "b@x" entries keep n 1 before n 3, so the sort is stable.
TEST(SortAttendeesByEmail, ByteOrderStableMissingEmailFirst) {
  std::vector<json> list = {
      {{"email", "b@x"}, {"n", 1}},
      {{"email", "B@x"}},
      {{"email", 5}, {"n", 2}},
      {{"email", "b@x"}, {"n", 3}},
      {{"n", 4}},
      {{"email", "\u00e9@x"}},
      {{"email", "b"}},
  };
  sort_attendees_by_email(list);
  const std::vector<json> expected = {
      {{"email", 5}, {"n", 2}},     {{"n", 4}},
      {{"email", "B@x"}},           {{"email", "b"}},
      {{"email", "b@x"}, {"n", 1}}, {{"email", "b@x"}, {"n", 3}},
      {{"email", "\u00e9@x"}},
  };
  EXPECT_EQ(list, expected);
}

// find_people's result follows the directory listing; compare by slug order.
json by_slug(json people) {
  // get<std::string> throws on a profile whose slug is not a string.
  std::sort(people.begin(), people.end(),
            [](const json& a, const json& b) { return a["slug"].get<std::string>() < b["slug"].get<std::string>(); });
  return people;
}

TEST_F(PeopleTools, FindPeopleMatchesNameSlugOrEmailIgnoringCase) {
  const json ann = person_object("ann-lee", "Ann Lee", {"ann@example.com", "lee@home.example"});
  const json ines = person_object("ines", "In\u00eas Carvalho", {"ines@example.com"});
  const json bo = person_object("bo", "Bo", {});
  struct Case {
    const char* query;
    json expected;
  };
  const std::vector<Case> cases = {
      {"ANN", json::array({ann})}, {"HOME.EXAMPLE", json::array({ann})},
      {"lee", json::array({ann})}, {"IN\u00caS", json::array({ines})},
      {"b", json::array({bo})},    {"", json::array({ann, bo, ines})},
      {"zzz", json::array()},
  };
  for (const Case& c : cases) {
    auto payload = find_people(roots(), {{"query", c.query}});
    ASSERT_TRUE(payload) << c.query << ": " << payload.error().outermost();
    EXPECT_EQ(by_slug(*payload), c.expected) << c.query;
  }
}

// A missing query is an argument error, and a missing people folder means no people. A people path
// that is a plain file fails with the system's message.
TEST_F(PeopleTools, FindPeopleFolderProblems) {
  auto missing_query = find_people(roots(), json::object());
  ASSERT_FALSE(missing_query);
  EXPECT_EQ(missing_query.error().outermost(), "missing required argument: query");

  TempDir no_people;
  auto none = find_people({no_people.path(), no_people.path()}, {{"query", ""}});
  ASSERT_TRUE(none) << none.error().outermost();
  EXPECT_EQ(*none, json::array());

  // A "people" that exists but cannot be listed fails with the system's message.
  TempDir file_people;
  file_people.write("people", "not a folder");
  auto unlistable = find_people({file_people.path(), file_people.path()}, {{"query", ""}});
  ASSERT_FALSE(unlistable);
  EXPECT_EQ(unlistable.error().outermost(), "Not a directory (os error 20)");
}

// The blank line after the closing delimiter is not part of body.
TEST_F(PeopleTools, ReadPersonGivesFieldsAndBody) {
  auto payload = read_person(roots(), {{"slug", "ann-lee"}});
  ASSERT_TRUE(payload) << payload.error().outermost();
  json expected = person_object("ann-lee", "Ann Lee", {"ann@example.com", "lee@home.example"});
  expected["body"] = "About Ann Lee.\n";
  EXPECT_EQ(*payload, expected);
}

// Slugs match exactly, so "ANN-LEE.md" is not ann-lee. The slugs "", ".", "..", those containing
// "/", and one with a NUL all report not found instead of reaching another file.
TEST_F(PeopleTools, ReadPersonFailures) {
  const std::string folder_md = (dir_.path() / "vault" / "people" / "folder.md").string();
  struct Case {
    std::string slug;
    std::string error;
  };
  // The length 9 keeps the NUL and the x after it, which a plain literal would drop.
  const std::vector<Case> cases = {
      {"ghost", "person not found: ghost"},
      {"ANN-LEE.md", "person not found: ANN-LEE.md"},
      {"no-slug", "reading person no-slug: parsing YAML frontmatter"},
      {"folder", "reading person folder: reading frontmatter file " + folder_md},
      // Slugs that would name something outside "people" are never looked up.
      {"../folders/x/index", "person not found: ../folders/x/index"},
      {"", "person not found: "},
      {".", "person not found: ."},
      {"..", "person not found: .."},
      {"sub/ann-lee", "person not found: sub/ann-lee"},
      {std::string("ann-lee\0x", 9), "person not found: " + std::string("ann-lee\0x", 9)},
  };
  for (const Case& c : cases) {
    auto payload = read_person(roots(), {{"slug", c.slug}});
    ASSERT_FALSE(payload) << c.slug;
    EXPECT_EQ(payload.error().outermost(), c.error) << c.slug;
  }
  // A slug that is not a string counts as missing.
  auto no_slug = read_person(roots(), {{"slug", 3}});
  ASSERT_FALSE(no_slug);
  EXPECT_EQ(no_slug.error().outermost(), "missing required argument: slug");
}

// Names pad to 24 characters plus one blank. A failure exits with 1, leaves stdout empty and
// writes "error: " plus the outermost message to stderr. --json prints pretty JSON with a final
// newline, and read-person's human form puts "name (slug)" above that same JSON.
TEST_F(PeopleTools, CommandLineRuns) {
  const std::string ann_json =
      "{\n"
      "  \"body\": \"About Ann Lee.\\n\",\n"
      "  \"created_at\": \"2026-01-01\",\n"
      "  \"emails\": [\n"
      "    \"ann@example.com\",\n"
      "    \"lee@home.example\"\n"
      "  ],\n"
      "  \"name\": \"Ann Lee\",\n"
      "  \"slug\": \"ann-lee\",\n"
      "  \"updated_at\": \"2026-02-01\"\n"
      "}\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"list-attendees", "--meeting-id", "m-1"},
       0,
       "Ann Lee                  ann@example.com\n" + std::string(25, ' ') + "bo@example.com\n" + std::string(25, ' ') +
           "bo@example.com\n" + "Zed" + std::string(22, ' ') + "Zed@example.com\n",
       ""},
      {{"list-attendees"},
       0,
       "Zed" + std::string(22, ' ') + "Zed@example.com\n" + "Ann Lee                  ann@example.com\n" +
           std::string(25, ' ') + "bo@example.com\n" + "Cy" + std::string(23, ' ') + "cy@example.com\n" +
           std::string(25, ' ') + "zed@example.com\n",
       ""},
      {{"list-attendees", "--meeting-id", "broken"},
       1,
       "",
       "error: parsing meeting marker frontmatter: parsing YAML frontmatter\n"},
      {{"list-attendees", "--meeting-id", "nope"}, 1, "", "error: meeting not found: nope\n"},
      {{"find-people", "ANN"}, 0, "Ann Lee                  ann-lee\n", ""},
      {{"find-people", "zzz"}, 0, "No people.\n", ""},
      {{"--json", "find-people", "zzz"}, 0, "[]\n", ""},
      {{"read-person", "ann-lee"}, 0, "Ann Lee (ann-lee)\n" + ann_json, ""},
      {{"--json", "read-person", "ann-lee"}, 0, ann_json, ""},
      {{"read-person", "no-slug"}, 1, "", "error: reading person no-slug: parsing YAML frontmatter\n"},
      {{"read-person", "ghost"}, 1, "", "error: person not found: ghost\n"},
      {{"read-person", "../folders/x/index"}, 1, "", "error: person not found: ../folders/x/index\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    // Bracketing each argument makes empty or spaced arguments visible in failure messages.
    for (const auto& arg : c.args) line += "[" + arg + "]";
    CliRun run = run_velmora(c.args, env());
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << line;
    EXPECT_EQ(run.err, c.err) << line;
  }
}

// Keys come out sorted, so "attendees" precedes "meeting_id", and the output ends with one line
// feed.
TEST_F(PeopleTools, CommandLineJsonOfOneMeeting) {
  CliRun run = run_velmora({"--json", "list-attendees", "--meeting-id", "m-1"}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("}\n"));
  const json payload = json::parse(run.out);
  EXPECT_EQ(payload["meeting_id"], "m-1");
  ASSERT_EQ(payload["attendees"].size(), 4u);
  EXPECT_EQ(payload["attendees"][0],
            json({{"email", "ann@example.com"}, {"is_organizer", true}, {"name", "Ann Lee"}, {"person", "ann-lee"}}));
  EXPECT_TRUE(run.out.starts_with("{\n  \"attendees\": [\n    {\n      \"email\": \"ann@example.com\",\n"));
}

// The shipped sample vault is what a new user tries first: every meeting
// document and every profile in it must read, or the listings would drop
// them without a word.
TEST(SampleVault, EveryMeetingDocumentAndProfileReads) {
  const std::filesystem::path vault = std::filesystem::path(VELMORA_SOURCE_DIR) / "examples" / "vault";
  std::size_t documents = 0;
  // Only files named meeting.md or index.md are checked as meeting documents.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vault / "folders")) {
    const std::string name = entry.path().filename().string();
    if (name != "meeting.md" && name != "index.md") continue;
    ++documents;
    auto text = read_utf8_file(entry.path());
    ASSERT_TRUE(text) << entry.path();
    auto parsed = parse_meeting_frontmatter(*text);
    EXPECT_TRUE(parsed) << entry.path() << ": " << (parsed ? "" : parsed.error().chain().front());
  }
  // Requiring at least one document and one profile keeps the test from passing on an empty or
  // moved vault.
  EXPECT_GT(documents, 0u);
  std::size_t profiles = 0;
  // Profiles are the .md files directly inside people, with no recursion.
  for (const auto& entry : std::filesystem::directory_iterator(vault / "people")) {
    if (entry.path().extension() != ".md") continue;
    ++profiles;
    auto profile = read_person_file(entry.path());
    EXPECT_TRUE(profile) << entry.path() << ": " << (profile ? "" : profile.error().chain().front());
  }
  EXPECT_GT(profiles, 0u);
}

}  // namespace
}  // namespace velmora
