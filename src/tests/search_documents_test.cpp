#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "src/vault/search_documents.h"
#include "src/vault/walk.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Doc = std::tuple<std::string, std::string, std::string>;  // kind, path, text

std::vector<Doc> collect(const fs::path& root) {
  std::vector<Doc> docs;
  auto count = collect_search_documents(root, [&](SearchDocument&& doc) -> Result<void> {
    docs.emplace_back(std::string(doc.kind), doc.path, doc.text);
    return {};
  });
  EXPECT_EQ(count.value_or(0), docs.size());
  // The listing order of a folder is the file system's: compare as sets.
  std::sort(docs.begin(), docs.end());
  return docs;
}

TEST(SearchDocumentsTest, TranscriptLineRules) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"text":"hello"})", "hello"},
      {"  \t{\"text\": \"hi\"}  \u00a0", "hi"},     // Unicode white space trimmed around the line
      {R"({"text":"a","text":"b"})", "b"},        // a repeated key reads as its last occurrence
      {R"({"text":""})", ""},
      {R"({"text":5})", ""},
      {R"({"text":"x"} trailing)", ""},
      {R"({"text":"x"}{})", ""},
      {R"({"text":"a","text":5})", ""},                          // the last occurrence is no string
      {R"({"a":{"b":[1,{"c":null}]},"text":"x\"y\u00e9"})", "x\"y\u00e9"},  // other members skipped, escapes read
      {R"({"text":"x","a":[1,2)", ""},                           // unfinished
      {R"({"text":"x"})" "\n\t ", "x"},
      {R"(["text"])", ""},
      {"not json", ""},
      {"", ""},
      {"{\"text\":\"caf\xE9\"}", ""},                 // not UTF-8 inside the string
      {"{\"text\":\"x\"}\xE9", ""},                   // ... or outside it
      {"{\"text\":\"x\", \"note\":\"\xC3\"}", ""},    // ... or in another member
      {"\xC2\xA0{\"text\":\"x\"}\xC2", ""},           // ... or after white space it would trim
      {"{\"text\":\"caf\xC3", ""},                     // cut inside a character
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(transcript_line_text(line), text) << line;
}

TEST(SearchDocumentsTest, RelativePaths) {
  EXPECT_EQ(vault_relative_path("/v", "/v/folders/m/transcript.jsonl"), "folders/m/transcript.jsonl");
  EXPECT_EQ(vault_relative_path("/v/", "/v/notes/a.md"), "notes/a.md");
  EXPECT_EQ(vault_relative_path("v/./", "v/notes/a.md"), "notes/a.md");
  EXPECT_EQ(vault_relative_path("/other", "/v/notes/a.md"), "/v/notes/a.md");
  EXPECT_EQ(vault_relative_path("/v", "/vault/a.md"), "/vault/a.md");  // by component, not by bytes
  EXPECT_EQ(vault_relative_path("/v", std::string("/v/caf\xE9.md")), "caf\xEF\xBF\xBD.md");
}

TEST(SearchDocumentsTest, WalksTranscriptsNotesAndCaptures) {
  TempDir vault;
  vault.write("folders/2024/m1/meeting.md", "---\ntitle: M\n---\nbody");
  vault.write("folders/2024/m1/transcript.jsonl", "{\"text\":\"good morning\"}\r\n\n{oops\n{\"i\":1}\n");
  vault.write("folders/.hidden/m2/transcript.jsonl", "{\"text\":\"hidden but indexed\"}");
  vault.write("folders/2024/m3/index.md", "---\ntitle: M3\n---\n");
  vault.write("folders/2024/m3/meeting.md", "---\nkind: folder\n---\nnever looked at");
  vault.write("notes/idea.md", "  an idea  \n");
  vault.write("notes/blank.md", " \n\t ");
  vault.write("notes/LOUD.MD", "capital extension");
  vault.write("notes/x.mdx", "longer extension");
  vault.write("notes/.secret/s.md", "hidden note");
  vault.write("notes/cap.md", "---\nkind: capture\n---\ncaptured");
  vault.write("people/ann.md", "---\nname: Ann\n---\n");
  const std::vector<Doc> expected = {
      {"capture", "notes/cap.md", "---\nkind: capture\n---\ncaptured"},
      {"note", "notes/idea.md", "  an idea  \n"},
      {"transcript", "folders/.hidden/m2/transcript.jsonl", "hidden but indexed"},
      {"transcript", "folders/2024/m1/transcript.jsonl", "good morning"},
  };
  EXPECT_EQ(collect(vault.path()), expected);
}

// A transcript is read line by line: a line longer than the read buffer
// keeps all of its text, and one line that is not UTF-8, far past the first
// buffer, is left out alone.
TEST(SearchDocumentsTest, TranscriptsAreReadLineByLine) {
  TempDir vault;
  const std::string long_text(3 * kLineBufferSize + 17, 'x');
  vault.write("folders/a/transcript.jsonl", "{\"text\":\"" + long_text + "\"}\r\n{\"text\":\"last\"}\r");
  std::vector<Doc> expected = {
      {"transcript", "folders/a/transcript.jsonl", "last"},
      {"transcript", "folders/a/transcript.jsonl", long_text},
  };
  std::string bad;
  for (int l = 0; l < 1000; ++l) {
    bad += "{\"text\":\"fine " + std::to_string(l) + "\"}\n";
    expected.emplace_back("transcript", "folders/b/transcript.jsonl", "fine " + std::to_string(l));
  }
  vault.write("folders/b/transcript.jsonl", bad + "{\"text\":\"caf\xE9\"}\n{\"text\":\"after\"}\n");
  expected.emplace_back("transcript", "folders/b/transcript.jsonl", "after");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(collect(vault.path()), expected);
}

// A transcript line that is not UTF-8 does not read, like one that is not
// JSON: the file's other lines are found, under their own line numbers.
// A recording cut mid-write loses its last line, not the whole transcript.
TEST(SearchDocumentsTest, TranscriptLineThatIsNotUtf8IsLeftOutAlone) {
  using Lines = std::vector<std::pair<std::string, uint64_t>>;  // text, line
  struct Case {
    const char* name;
    std::string content;
    Lines expected;
  };
  const std::string one = "{\"text\":\"one\"}\n";
  const std::string three = "{\"text\":\"three\"}\n";
  const Case cases[] = {
      {"Latin-1 byte in a middle line's text", one + "{\"text\":\"caf\xE9\"}\n" + three, {{"one", 1}, {"three", 3}}},
      {"bad byte outside the JSON", one + "{\"text\":\"two\"} \xFF\n" + three, {{"one", 1}, {"three", 3}}},
      {"bad byte in a member other than text", one + "{\"who\":\"\xE9\",\"text\":\"two\"}\n" + three,
       {{"one", 1}, {"three", 3}}},
      {"bad line ending in CR", one + "{\"text\":\"caf\xE9\"}\r\n" + three, {{"one", 1}, {"three", 3}}},
      {"last line cut inside a two-byte character", one + three + "{\"text\":\"caf\xC3", {{"one", 1}, {"three", 2}}},
      {"last line cut inside a three-byte character", one + "{\"text\":\"\xE2\x82", {{"one", 1}}},
      {"last line cut inside a character, then a line end", one + "{\"text\":\"caf\xC3\n", {{"one", 1}}},
      {"nothing but bad bytes", "\xE9\xFF\xFE\n\xC3\n\x80\x80", {}},
      {"overlong and surrogate forms", "\xC0\xAF\n" + one + "{\"text\":\"\xED\xA0\x80\"}\n", {{"one", 2}}},
  };
  for (const Case& c : cases) {
    TempDir vault;
    vault.write("folders/m/transcript.jsonl", c.content);
    Lines found;
    auto count = collect_search_documents(vault.path(), [&](SearchDocument&& doc) -> Result<void> {
      found.emplace_back(doc.text, doc.line);
      return {};
    });
    ASSERT_TRUE(count.has_value()) << c.name;
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

// A note or capture that is not valid UTF-8 gives no document and is told by
// its path; what is not a note or capture, or is left out for another
// reason, is not told. A capture whose bytes are not UTF-8 has no frontmatter
// that reads, so it is judged a note (and still told).
TEST(SearchDocumentsTest, NotesAndCapturesThatAreNotUtf8AreTold) {
  TempDir vault;
  vault.write("notes/cafe.md", "Caf\xE9 au lait");
  vault.write("notes/cut.md", "a note cut inside a character \xC3");
  vault.write("folders/reading/clip.md", "---\nkind: capture\n---\nCaf\xE9");
  vault.write("notes/good.md", "Caf\xC3\xA9 au lait");
  vault.write("notes/.private/hidden.md", "\xE9");                         // hidden: never looked at
  vault.write("people/bob.md", "---\nname: Bob\n---\n\xE9");               // a person profile
  vault.write("folders/team/m1/meeting.md", "---\ntitle: M\n---\n\xE9");  // a meeting document
  vault.write("folders/team/m1/transcript.jsonl", "{\"text\":\"caf\xE9\"}\n{\"text\":\"fine\"}\n");
  std::vector<std::string> found;
  std::vector<std::string> told;
  auto count = collect_search_documents(
      vault.path(),
      [&](SearchDocument&& doc) -> Result<void> {
        found.push_back(doc.path + " " + doc.text);
        return {};
      },
      [&](std::string&& path) { told.push_back(std::move(path)); });
  ASSERT_TRUE(count.has_value()) << count.error().outermost();
  std::sort(found.begin(), found.end());
  std::sort(told.begin(), told.end());
  EXPECT_EQ(found,
            (std::vector<std::string>{"folders/team/m1/transcript.jsonl fine", "notes/good.md Caf\xC3\xA9 au lait"}));
  EXPECT_EQ(told, (std::vector<std::string>{"folders/reading/clip.md", "notes/cafe.md", "notes/cut.md"}));
}

// A transcript of several megabytes is handed over as it is read rather than
// read ahead, with the same documents in file order, a line that is not
// UTF-8 left out alone, and a refusal of the sink ends it at once.
TEST(SearchDocumentsTest, LargeTranscriptsAreStreamed) {
  TempDir vault;
  std::string lines;
  std::vector<Doc> expected;
  for (int l = 0; lines.size() < (size_t{5} << 20); ++l) {
    const std::string text = "line " + std::to_string(l) + std::string(200, 'y');
    lines += "{\"text\":\"" + text + "\"}\n";
    if (l % 7 == 0) lines += "\n";
    expected.emplace_back("transcript", "folders/big/transcript.jsonl", text);
  }
  std::vector<Doc> expected_bad;
  for (const Doc& doc : expected) {
    expected_bad.emplace_back("transcript", "folders/bad/transcript.jsonl", std::get<2>(doc));
  }
  expected_bad.emplace_back("transcript", "folders/bad/transcript.jsonl", "after the bad line");
  vault.write("folders/big/transcript.jsonl", lines);
  vault.write("folders/bad/transcript.jsonl",
              lines + "{\"text\":\"caf\xE9\"}\n{\"text\":\"after the bad line\"}\n{\"text\":\"cut \xC3");
  vault.write("folders/small/transcript.jsonl", "{\"text\":\"small\"}\n");
  expected.emplace_back("transcript", "folders/small/transcript.jsonl", "small");

  std::vector<Doc> in_order;
  std::vector<Doc> bad_in_order;
  auto count = collect_search_documents(vault.path(), [&](SearchDocument&& doc) -> Result<void> {
    (doc.path == "folders/bad/transcript.jsonl" ? bad_in_order : in_order)
        .emplace_back(std::string(doc.kind), doc.path, doc.text);
    return {};
  });
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, expected.size() + expected_bad.size());
  // Files may come in either order; the lines of each in file order.
  std::stable_partition(in_order.begin(), in_order.end(),
                        [](const Doc& doc) { return std::get<1>(doc) == "folders/big/transcript.jsonl"; });
  EXPECT_EQ(in_order, expected);
  EXPECT_EQ(bad_in_order, expected_bad);

  TempDir one;
  one.write("folders/big/transcript.jsonl", lines);
  int calls = 0;
  auto refused = collect_search_documents(one.path(), [&](SearchDocument&&) -> Result<void> {
    if (++calls == 3) return fail("writer refused");
    return {};
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().outermost(), "writer refused");
  EXPECT_EQ(calls, 3);
}

// A transcript's documents name their lines, counting every line of the
// file (blank ones, those that do not read and those without text too),
// whether the file is read ahead or, being large, streamed; a note names none.
TEST(SearchDocumentsTest, TranscriptDocumentsNameTheirLines) {
  TempDir vault;
  const std::string head = "{\"text\":\"one\"}\r\n\nnot json\n{\"text\":\"\"}\n{\"text\":\"five\"}\n";
  std::string big = head;
  uint64_t lines = 5;
  for (; big.size() < (size_t{5} << 20); ++lines) big += "{\"text\":\"" + std::string(200, 'y') + "\"}\n";
  big += "{\"text\":\"last\"}";
  vault.write("folders/small/transcript.jsonl", head);
  vault.write("folders/big/transcript.jsonl", big);
  vault.write("notes/n.md", "note");
  std::set<std::tuple<std::string, std::string, uint64_t>> found;  // path, text, line
  auto count = collect_search_documents(vault.path(), [&](SearchDocument&& doc) -> Result<void> {
    if (doc.text != std::string(200, 'y')) found.emplace(doc.path, doc.text, doc.line);
    return {};
  });
  ASSERT_TRUE(count.has_value());
  const std::set<std::tuple<std::string, std::string, uint64_t>> expected = {
      {"folders/small/transcript.jsonl", "one", 1},
      {"folders/small/transcript.jsonl", "five", 5},
      {"folders/big/transcript.jsonl", "one", 1},
      {"folders/big/transcript.jsonl", "five", 5},
      {"folders/big/transcript.jsonl", "last", lines + 1},
      {"notes/n.md", "note", 0},
  };
  EXPECT_EQ(found, expected);
}

// Files are read ahead on other threads, yet documents come in the order of
// the walk: each file's lines together and in file order, the files in the
// order the walk meets them, the notes after every transcript line.
TEST(SearchDocumentsTest, DocumentsComeInWalkOrder) {
  TempDir vault;
  constexpr int kFiles = 40;
  for (int f = 0; f < kFiles; ++f) {
    std::string lines;
    for (int l = 0; l < 5; ++l) lines += "{\"text\":\"f" + std::to_string(f) + " l" + std::to_string(l) + "\"}\n";
    vault.write("folders/t" + std::to_string(f % 3) + "/m" + std::to_string(f) + "/transcript.jsonl", lines);
  }
  vault.write("notes/idea.md", "an idea");
  std::vector<std::string> walked;
  walk_tree(vault.path() / "folders", [&](const WalkEntry& entry) {
    if (entry.path.filename() == "transcript.jsonl") walked.push_back(vault_relative_path(vault.path(), entry.path));
    return WalkControl::Continue;
  });
  std::vector<std::string> expected;
  for (const std::string& path : walked) {
    const std::string f = path.substr(path.find("/m") + 2, path.rfind('/') - path.find("/m") - 2);
    for (int l = 0; l < 5; ++l) expected.push_back(path + " f" + f + " l" + std::to_string(l));
  }
  expected.push_back("notes/idea.md an idea");
  std::vector<std::string> got;
  auto count = collect_search_documents(vault.path(), [&](SearchDocument&& doc) -> Result<void> {
    got.push_back(doc.path + " " + doc.text);
    return {};
  });
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(got, expected);
}

TEST(SearchDocumentsTest, EmptyVaultGivesNothing) {
  TempDir vault;
  EXPECT_TRUE(collect(vault.path()).empty());
}

// The first refusal ends the collection, whether it comes at a note or at a
// transcript line while later files are being read ahead.
TEST(SearchDocumentsTest, SinkErrorEndsTheCollection) {
  TempDir notes_only;
  notes_only.write("notes/a.md", "a");
  notes_only.write("notes/b.md", "b");
  TempDir transcripts;
  for (int f = 0; f < 30; ++f) transcripts.write("folders/m" + std::to_string(f) + "/transcript.jsonl", "{\"text\":\"x\"}\n");
  transcripts.write("notes/a.md", "a");
  for (const fs::path& root : {notes_only.path(), transcripts.path()}) {
    int calls = 0;
    auto count = collect_search_documents(root, [&](SearchDocument&&) -> Result<void> {
      ++calls;
      return fail("writer refused");
    });
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().outermost(), "writer refused");
    EXPECT_EQ(calls, 1);
  }
}

// The fingerprint follows what the build reads, and only that: each change
// below is made to a fresh copy of one small vault, and the digest must
// change exactly when a document the build would make could differ.
TEST(SearchDocumentsTest, FingerprintChangesWithWhatTheBuildReads) {
  const auto make_vault = [](const TempDir& vault) {
    vault.write("folders/team/m1/meeting.md", "---\ntitle: M\n---\n");
    vault.write("folders/team/m1/transcript.jsonl", "{\"text\":\"hello\"}\n");
    vault.write("folders/team/m1/action-items.yml", "[]\n");
    vault.write("folders/.archived/m2/transcript.jsonl", "{\"text\":\"old\"}\n");
    vault.write("folders/team/m3/notes.md", "a note beside a meeting marker");
    fs::create_symlink("nowhere.yml", vault.path() / "folders/team/m3/meeting.yml");
    vault.write("notes/idea.md", "an idea");
    vault.write("notes/.private/secret.md", "hidden");
    vault.write("people/ann.md", "---\nname: Ann\n---\n");
  };
  const auto fingerprint = [](const TempDir& vault) {
    auto digest = vault_fingerprint(vault.path(), std::chrono::nanoseconds(0));
    EXPECT_TRUE(digest.has_value());
    return digest.value_or("");
  };
  // Another time for a file, whatever the clock's resolution.
  const auto touch = [](const fs::path& file) {
    const timespec times[2] = {{1'000'000, 123}, {1'000'000, 456}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  };
  struct Case {
    const char* change;
    std::function<void(const TempDir&)> apply;
    bool changes;
  };
  const Case cases[] = {
      {"transcript added", [](const TempDir& v) { v.write("folders/team/m4/transcript.jsonl", "{}\n"); }, true},
      {"transcript touched", [&](const TempDir& v) { touch(v.path() / "folders/team/m1/transcript.jsonl"); }, true},
      {"transcript grown", [](const TempDir& v) { v.write("folders/team/m1/transcript.jsonl", "{}\n{}\n{}\n"); },
       true},
      {"transcript of a hidden folder changed",
       [](const TempDir& v) { v.write("folders/.archived/m2/transcript.jsonl", "{\"text\":\"older\"}\n"); }, true},
      {"meeting folder renamed",
       [](const TempDir& v) { fs::rename(v.path() / "folders/team/m1", v.path() / "folders/team/m9"); }, true},
      {"transcript removed", [](const TempDir& v) { fs::remove(v.path() / "folders/team/m1/transcript.jsonl"); },
       true},
      {"note added", [](const TempDir& v) { v.write("notes/new.md", "new"); }, true},
      {"note touched", [&](const TempDir& v) { touch(v.path() / "notes/idea.md"); }, true},
      {"note renamed", [](const TempDir& v) { fs::rename(v.path() / "notes/idea.md", v.path() / "notes/plan.md"); },
       true},
      {"profile removed", [](const TempDir& v) { fs::remove(v.path() / "people/ann.md"); }, true},
      {"index.md beside meeting.md", [](const TempDir& v) { v.write("folders/team/m1/index.md", "---\n---\n"); },
       true},
      {"linked meeting marker comes to point at a file",
       [](const TempDir& v) { v.write("folders/team/m3/nowhere.yml", "title: M3\n"); }, true},
      {"action items changed", [](const TempDir& v) { v.write("folders/team/m1/action-items.yml", "[1]\n"); }, false},
      {"file that is no note added", [](const TempDir& v) { v.write("notes/idea.txt", "text"); }, false},
      {"note in a hidden folder changed", [](const TempDir& v) { v.write("notes/.private/secret.md", "more"); },
       false},
      {"empty folder added", [](const TempDir& v) { v.mkdir("notes/later"); }, false},
  };
  TempDir base;
  make_vault(base);
  const std::string unchanged = fingerprint(base);
  EXPECT_EQ(fingerprint(base), unchanged);
  for (const Case& c : cases) {
    TempDir vault;
    make_vault(vault);
    const std::string before = fingerprint(vault);
    c.apply(vault);
    EXPECT_EQ(fingerprint(vault) != before, c.changes) << c.change;
  }
}

// The digest does not depend on how many threads list the vault, nor on
// which thread lists which folder.
TEST(SearchDocumentsTest, FingerprintIsTheSameOnOneThread) {
  TempDir vault;
  for (int m = 0; m < 40; ++m) {
    const std::string folder = "folders/t" + std::to_string(m % 4) + "/m" + std::to_string(m);
    vault.write(folder + "/transcript.jsonl", "{}\n");
    vault.write(folder + "/meeting.md", "---\n---\n");
    vault.write("notes/n" + std::to_string(m) + ".md", "n");
  }
  const auto digest = vault_fingerprint(vault.path(), std::chrono::nanoseconds(0));
  ASSERT_TRUE(digest.has_value());
  std::optional<std::string> alone;
  ASSERT_TRUE(testing::on_one_cpu([&] { alone = vault_fingerprint(vault.path(), std::chrono::nanoseconds(0)); }));
  EXPECT_EQ(alone, digest);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(vault_fingerprint(vault.path(), std::chrono::nanoseconds(0)), digest);
  }
}

}  // namespace
}  // namespace velmora
