// The search index of the cache: opened or created in "fts.idx", rebuilt
// from a fixture vault, and searched with the query language.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sarnix-common/unicode.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/index_writer.h"
#include "src/mcp_core/search_tool.h"
#include "src/vault/search_index.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds one transcript line as JSON with a fixed index, start and end time and the given text,
// ending in a newline so that concatenated calls give one line each. The text goes in unescaped,
// so callers pass plain words only.
std::string line(const std::string& text) { return "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"" + text + "\"}\n"; }

// Each test gets a fresh temporary folder with a "vault" and a "cache" beside it. The fixture
// vault holds one file of each kind the build meets, and only some of them are indexed: four
// transcript lines and one note, five documents in all.
class SearchIndexTest : public ::testing::Test {
 protected:
  // The m1 transcript has five lines: "alpha bravo", a blank line, "alpha charlie", "not json" and
  // "delta". Only three of them give text. The transcript under the hidden ".archived" folder is
  // still indexed, while the note under "notes/.private", the meeting document and the person
  // profile are not.
  void SetUp() override {
    dir_.write("vault/folders/team/m1/meeting.md", "---\ntitle: Kickoff\n---\nthe gazebo plan\n");
    dir_.write("vault/folders/team/m1/transcript.jsonl",
               line("alpha bravo") + "\n" + line("alpha charlie") + "not json\n" + line("delta"));
    dir_.write("vault/folders/.archived/m2/transcript.jsonl", line("walrus tusks"));
    dir_.write("vault/notes/ideas.md", "---\ntitle: Ideas\n---\nA zeppelin over the harbour.\n");
    dir_.write("vault/notes/.private/secret.md", "quokka");
    dir_.write("vault/people/ann.md", "---\nname: Ann\n---\nocelot keeper\n");
  }

  // The vault and the cache sit side by side in the test's folder, so several caches or vaults can
  // be made beside them when a test needs them.
  fs::path vault() const { return dir_.path() / "vault"; }
  fs::path cache() const { return dir_.path() / "cache"; }

  // Opens the index in the cache's "fts.idx" folder, creating it on first use. Any error is
  // recorded with its outermost message, and tests call this only where opening is expected to
  // work.
  SearchIndex open() const {
    auto index = open_search_index(cache());
    EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().outermost());
    return std::move(*index);
  }

  // Runs a query through the same path the tool uses, with ten hits by default. A failure is
  // recorded with the query and gives an empty list, so the test goes on to compare.
  static std::vector<SearchHit> search(const SearchIndex& index, std::string_view query, uint64_t limit = 10) {
    auto hits = run_search(index, query, limit);
    EXPECT_TRUE(hits.has_value()) << query << ": " << (hits ? "" : hits.error().outermost());
    return hits ? std::move(*hits) : std::vector<SearchHit>{};
  }

  // Sorted so that comparisons do not depend on the order of the hits by score.
  static std::vector<std::string> paths(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.path);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The entries of the index folder that are neither "meta.json",
  // ".managed.json", a lock file, nor a file of a committed segment.
  std::vector<std::string> files_outside_the_index(const SearchIndex& index) const {
    // Loads the committed metadata; only the segments it lists count as part of the index.
    auto meta = index.index.load_metas();
    EXPECT_TRUE(meta.has_value());
    // File names are compared, not full paths, since the directory listing below is read by file
    // name.
    std::set<fs::path> known = {sarnix::meta_filepath(), sarnix::managed_filepath(), sarnix::meta_lock().filepath,
                                sarnix::index_writer_lock().filepath};
    for (const sarnix::SegmentMeta& segment : meta->segments) {
      for (const fs::path& file : segment.list_files()) known.insert(file);
    }
    std::vector<std::string> outside;
    // Any name left over is a file no commit accounts for, such as the segments of a replaced
    // build. An empty result means the folder holds only the live index.
    for (const auto& entry : fs::directory_iterator(cache() / kSearchIndexFolder)) {
      if (!known.contains(entry.path().filename())) outside.push_back(entry.path().filename().string());
    }
    return outside;
  }

  // The fingerprint judged without waiting for files to settle: the fixture's
  // files were all written a moment ago.
  static constexpr SearchRefreshOptions kSettled{std::chrono::minutes(10), std::chrono::nanoseconds(0)};

  // Refreshes the index against the fixture vault without a settle wait and returns only the
  // action taken. On error the failure is recorded and WaitedForWriter is returned.
  SearchRefresh refresh(const SearchIndex& index) const {
    auto refreshed = refresh_search_index(index, vault(), kSettled);
    EXPECT_TRUE(refreshed.has_value()) << (refreshed ? "" : refreshed.error().outermost());
    return refreshed ? refreshed->action : SearchRefresh::WaitedForWriter;
  }

  // The committed metadata as text. Comparing it before and after a call shows whether that call
  // made a new commit.
  std::string meta_json() const { return testing::read_text(cache() / kSearchIndexFolder / "meta.json"); }

  // Holds the index's writer lock the way another process's writer does.
  struct HeldWriterLock {
    // Opens the lock file with its own descriptor and takes a non-blocking exclusive flock. flock
    // locks belong to the open file description, so this conflicts with a writer of the index even
    // in the same process.
    explicit HeldWriterLock(const fs::path& folder)
        : fd(::open((folder / ".sarnix-writer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor releases the lock, so the lock lasts exactly as long as the object's
    // scope.
    ~HeldWriterLock() { ::close(fd); }
    int fd;
  };

  // Reloads the reader first so that the count reflects the latest commit and not the one the
  // reader last saw. A failed count reads as zero.
  static uint64_t total_docs(const SearchIndex& index) {
    EXPECT_TRUE(index.reader.reload().has_value());
    return index.reader.searcher()->total_num_docs().value_or(0);
  }

  // Removed with the test, so every test starts from the vault written in SetUp and an empty
  // cache.
  TempDir dir_;
};

// The field handles are numbered in schema order: kind is 0, path is 1 and text is 2. The handles
// the opened index keeps must match those numbers.
TEST_F(SearchIndexTest, SchemaHasThreeStoredTextFieldsInOrder) {
  const auto schema = search_schema();
  ASSERT_EQ(schema->num_fields(), 3u);
  const char* names[] = {"kind", "path", "text"};
  for (sarnix::Field field = 0; field < 3; ++field) {
    const auto& entry = schema->get_field_entry(field);
    EXPECT_EQ(entry.name, names[field]);
  }
  const SearchIndex index = open();
  EXPECT_EQ(index.kind, 0u);
  EXPECT_EQ(index.path, 1u);
  EXPECT_EQ(index.text, 2u);
  // Opening alone creates the index folder and commits its metadata, before any build.
  EXPECT_TRUE(fs::exists(cache() / "fts.idx" / "meta.json"));
}

// A freshly opened index is empty, so nothing is found until the first build.
TEST_F(SearchIndexTest, BuildIndexesTranscriptLinesNotesAndCapturesOnly) {
  const SearchIndex index = open();
  EXPECT_TRUE(search(index, "alpha").empty());
  auto added = build_search_index(index, vault());
  ASSERT_TRUE(added.has_value()) << added.error().outermost();
  // Counts one document per transcript line with text, not per file: three lines from m1 and one
  // from the archived transcript, plus the ideas note.
  EXPECT_EQ(added->documents, 5u);  // four transcript lines and one note

  auto hits = search(index, "zeppelin");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, "note");
  EXPECT_EQ(hits[0].path, "notes/ideas.md");
  // A note's whole file is stored, frontmatter included, so its snippet starts with the "---"
  // block.
  EXPECT_EQ(hits[0].snippet, "---\ntitle: Ideas\n---\nA zeppelin over the harbour.\n");  // untrimmed
  EXPECT_GT(hits[0].score, 0.0f);

  hits = search(index, "walrus");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, "transcript");
  EXPECT_EQ(hits[0].path, "folders/.archived/m2/transcript.jsonl");
  EXPECT_EQ(hits[0].snippet, "walrus tusks");

  EXPECT_EQ(search(index, "alpha").size(), 2u);
  // Each word lives only in a file the build skips: quokka in a hidden note, ocelot in a profile,
  // gazebo in a meeting document. "nowhere" appears in no file at all.
  for (const char* absent : {"quokka", "ocelot", "gazebo", "nowhere"}) EXPECT_TRUE(search(index, absent).empty()) << absent;
}

// A build leaves no file in the index folder but those of the segments it
// committed, also when the reader still held the segments it replaced.
TEST_F(SearchIndexTest, SecondBuildReplacesTheFirst) {
  // Builds twice over the same vault. The second build must replace the first, not add to it, so
  // the total stays at five and the folder keeps no file of the old segments.
  const SearchIndex index = open();
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  EXPECT_EQ(search(index, "alpha").size(), 2u);
  EXPECT_EQ(files_outside_the_index(index), std::vector<std::string>{});
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  EXPECT_EQ(files_outside_the_index(index), std::vector<std::string>{});
  EXPECT_EQ(total_docs(index), 5u);
  EXPECT_EQ(search(index, "alpha").size(), 2u);

  // A vault without any of its trees commits an empty index.
  TempDir empty;
  // An empty folder has no "folders", "notes" or "people", and the build still commits, leaving
  // zero documents.
  auto added = build_search_index(index, empty.path());
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->documents, 0u);
  EXPECT_EQ(total_docs(index), 0u);
}

TEST_F(SearchIndexTest, QueryLanguageOutcomes) {
  const SearchIndex index = open();
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  using Paths = std::vector<std::string>;
  const std::string m1 = "folders/team/m1/transcript.jsonl";
  // Bare terms are alternatives, so "bravo charlie" finds both m1 lines, while "+" makes each term
  // required and leaves only "alpha charlie".
  EXPECT_EQ(search(index, "bravo charlie").size(), 2u);
  EXPECT_EQ(search(index, "+alpha +charlie").size(), 1u);
  EXPECT_EQ(search(index, "\"alpha bravo\"")[0].snippet, "alpha bravo");
  EXPECT_EQ(paths(search(index, "path:\"notes/ideas.md\"")), Paths{"notes/ideas.md"});
  // The kind field is searchable: the four transcript lines carry the kind "transcript".
  EXPECT_EQ(search(index, "kind:transcript").size(), 4u);
  // Queries of only white space give no hits rather than a parse error.
  for (const char* blank : {"", "   ", " \t\r\n"}) EXPECT_TRUE(search(index, blank).empty());
}

// NOT where AND makes it required excludes what it names, before or after
// AND, beside OR and inside groups: each query answers exactly as its form
// with '-' does.
TEST_F(SearchIndexTest, AndNotExcludesAsTheMinusSignDoes) {
  // Three depot lines in one transcript and two depot-free words in notes. Excluding "pilot"
  // should leave the bellweather and route lines and the depot note.
  dir_.write("vault/folders/ops/m3/transcript.jsonl",
             line("depot pilot") + line("depot route") + line("depot bellweather"));
  dir_.write("vault/notes/depot.md", "depot plans");
  dir_.write("vault/notes/zebra.md", "zebra crossing");
  const SearchIndex index = open();
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  using Snippets = std::vector<std::string>;
  // The expected snippets, kept sorted so they compare without regard to rank.
  const Snippets depot_but_pilot = {"depot bellweather", "depot plans", "depot route"};
  struct Case {
    std::string query;
    std::string minus_form;
    Snippets snippets;  // sorted
  };
  const Case cases[] = {
      {"depot AND NOT pilot", "depot AND -pilot", depot_but_pilot},
      {"NOT pilot AND depot", "-pilot AND depot", depot_but_pilot},
      {"zebra OR depot AND NOT pilot", "zebra OR depot AND -pilot",
       {"depot bellweather", "depot plans", "depot route", "zebra crossing"}},
      {"depot AND NOT pilot AND NOT bellweather", "depot AND -pilot AND -bellweather", {"depot plans", "depot route"}},
      {"(depot AND NOT pilot)", "(depot AND -pilot)", depot_but_pilot},
      {"kind:transcript AND (depot AND NOT pilot)", "kind:transcript AND (depot AND -pilot)",
       {"depot bellweather", "depot route"}},
      {"depot AND NOT (pilot OR bellweather)", "depot AND -(pilot OR bellweather)", {"depot plans", "depot route"}},
  };
  // The hits in their order, every field of each.
  auto answer = [&](std::string_view query) {
    // Every field, score included, so equal answers prove the two spellings of a query rank and
    // score alike, not just match alike.
    std::vector<std::tuple<std::string, std::string, std::string, float>> out;
    for (const SearchHit& hit : search(index, query)) out.emplace_back(hit.kind, hit.path, hit.snippet, hit.score);
    return out;
  };
  for (const Case& c : cases) {
    // The "NOT" form must give exactly the hits of its "-" form, in the same order.
    EXPECT_EQ(answer(c.query), answer(c.minus_form)) << c.query;
    Snippets snippets;
    for (const SearchHit& hit : search(index, c.query)) snippets.push_back(hit.snippet);
    std::sort(snippets.begin(), snippets.end());
    EXPECT_EQ(snippets, c.snippets) << c.query;
  }
}

// The outermost error always quotes the query as given, leading spaces included, and the parser's
// own message sits at the front of the chain.
TEST_F(SearchIndexTest, ParseErrorsQuoteTheWholeQuery) {
  const SearchIndex index = open();
  struct Case {
    std::string query;
    uint64_t limit;
    std::string cause;
  };
  const Case cases[] = {
      {"-alpha", 10, "Invalid query: Only excluding terms given"},
      {"(alpha", 10, "Syntax Error: (alpha"},
      {"  (alpha", 10, "Syntax Error:   (alpha"},
      {"(alpha", 0, "Syntax Error: (alpha"},  // the parse error wins over the limit
      {"nofield:x", 10, ""},
  };
  // "nofield:x" names a field the schema lacks. It fails like a parse error, but its cause is not
  // checked.
  for (const Case& c : cases) {
    auto hits = run_search(index, c.query, c.limit);
    ASSERT_FALSE(hits.has_value()) << c.query;
    EXPECT_EQ(hits.error().outermost(), "parsing query " + c.query);
    if (!c.cause.empty()) {
      EXPECT_EQ(hits.error().chain().front(), c.cause) << c.query;
    }
  }
  // A valid query with a zero limit fails on the limit instead of returning nothing.
  auto zero = run_search(index, "alpha", 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().outermost(), "Limit must be strictly greater than 0.");
  // A blank query with a zero limit fails the same way, so the limit is checked before a blank
  // query is answered with no hits.
  auto blank_zero = run_search(index, "", 0);
  ASSERT_FALSE(blank_zero.has_value());
  EXPECT_EQ(blank_zero.error().outermost(), "Limit must be strictly greater than 0.");
}

TEST_F(SearchIndexTest, LimitsRankAndNeverAllocateByThemselves) {
  // Adds a fourth match, so the OR query below finds two alpha lines, the walrus line and this
  // note.
  dir_.write("vault/notes/many.md", "echo echo echo echo");
  const SearchIndex index = open();
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  const auto all = search(index, "alpha OR echo OR walrus");
  ASSERT_EQ(all.size(), 4u);
  // Hits come in order of score, each no higher than the one before it.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].score, all[i].score);
  // The largest possible limit must still succeed and return just the four matches.
  EXPECT_EQ(search(index, "alpha OR echo OR walrus", std::numeric_limits<uint64_t>::max()).size(), 4u);
  // A limit of one keeps only the top hit, with the same path and score it had in the full list.
  const auto best = search(index, "alpha OR echo OR walrus", 1);
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0].path, all[0].path);
  EXPECT_EQ(best[0].score, all[0].score);
}

TEST_F(SearchIndexTest, SnippetIsTheFirst200Characters) {
  // 250 bytes of 'a', whose first five become "kiwi ", so the snippet cuts the file to its first
  // 200 bytes.
  std::string ascii(250, 'a');
  ascii.replace(0, 5, "kiwi ");
  std::string wide;
  wide += "mango ";
  for (int i = 0; i < 240; ++i) wide += "\xC3\xA9";  // é, two bytes each
  dir_.write("vault/notes/ascii.md", ascii);
  // 7 plus 143 is 150 characters, fewer than 200, so the snippet is the whole text.
  dir_.write("vault/notes/short.md", "papaya " + std::string(143, 'b'));
  dir_.write("vault/notes/wide.md", wide);
  const SearchIndex index = open();
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  EXPECT_EQ(search(index, "kiwi")[0].snippet, ascii.substr(0, 200));
  EXPECT_EQ(search(index, "papaya")[0].snippet.size(), 150u);
  const std::string snippet = search(index, "mango")[0].snippet;
  // Characters, not bytes: "mango " is 6 characters, and 194 two-byte é make 200 characters, which
  // is 6 + 388 = 394 bytes.
  EXPECT_EQ(snippet, wide.substr(0, 6 + 194 * 2));

  EXPECT_EQ(sarnix::common::first_scalar_values("", 3), "");
  // Counts Unicode scalar values: the three-byte euro sign is one character, so two characters end
  // after it.
  EXPECT_EQ(sarnix::common::first_scalar_values("a\xE2\x82\xAC" "b", 2), "a\xE2\x82\xAC");
  EXPECT_EQ(sarnix::common::first_scalar_values("ab", 0), "");
}

// A note far longer than a store block shows its kind, its path and the
// first 200 characters of its text, as a short one does; the documents
// stored beside it show theirs.
TEST_F(SearchIndexTest, LongNoteShowsTheStartOfItsText) {
  // 120 ñ at two bytes each plus 80 'r' make exactly 200 characters in 320 bytes. The word "
  // handbook" begins at character 201 and so falls outside the snippet.
  std::string start;
  for (int i = 0; i < 120; ++i) start += "\xC3\xB1";  // ñ
  start += std::string(80, 'r');
  std::string note = start + " handbook";
  while (note.size() < 3'000'000) note += " pasted reference text " + std::to_string(note.size());
  dir_.write("vault/notes/handbook.md", note);
  // The note grows to at least three million bytes of appended text, much more than fits in one
  // block of the store.
  const SearchIndex index = open();
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  const auto hits = search(index, "handbook");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, "note");
  EXPECT_EQ(hits[0].path, "notes/handbook.md");
  EXPECT_EQ(hits[0].snippet, start);
  // The documents stored beside the long note must still read back their own fields.
  EXPECT_EQ(search(index, "zeppelin")[0].snippet, "---\ntitle: Ideas\n---\nA zeppelin over the harbour.\n");
  EXPECT_EQ(search(index, "walrus")[0].path, "folders/.archived/m2/transcript.jsonl");
}

TEST_F(SearchIndexTest, StoredValuesThatAreNotPlainStringsGiveEmptyTexts) {
  const SearchIndex index = open();
  {
    // Writes through the library directly on one thread, bypassing the build, to add a document
    // that has only a text field.
    auto writer = sarnix::IndexWriter::create_with_num_threads(index.index, 15'000'000, 1);
    ASSERT_TRUE(writer.has_value());
    sarnix::Document doc;
    doc.emplace_back(index.text, sarnix::OwnedValue::from_str("lonely text"));
    ASSERT_TRUE(writer->add_document(std::move(doc)).has_value());
    ASSERT_TRUE(writer->commit().has_value());
  }
  const auto hits = search(index, "lonely");
  ASSERT_EQ(hits.size(), 1u);
  // Missing stored fields read back as empty strings, not as an error.
  EXPECT_EQ(hits[0].kind, "");
  EXPECT_EQ(hits[0].path, "");
  EXPECT_EQ(hits[0].snippet, "lonely text");
}

TEST_F(SearchIndexTest, WriterLockHeldElsewhereFailsTheBuildAndKeepsTheIndex) {
  const SearchIndex index = open();
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  // Another process's writer: an exclusive lock on another open of the file.
  const fs::path lock_path = cache() / "fts.idx" / ".sarnix-writer.lock";
  // Takes the writer lock on a separate open of the file, so the index's own attempts to lock it
  // fail.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // Both calls run while the lock is held. The refresh waits 20 milliseconds for the writer and
  // then gives up.
  auto failed = build_search_index(index, vault());
  auto unwaited = refresh_search_index(index, vault(), {std::chrono::milliseconds(20), std::chrono::seconds(0)});
  ::close(fd);
  ASSERT_FALSE(unwaited.has_value());
  EXPECT_EQ(unwaited.error().outermost(), "waiting for another index writer");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().outermost(), "creating index writer");
  // The failed build and refresh leave the earlier commit in place, so searches still find both
  // alpha lines.
  EXPECT_EQ(search(index, "alpha").size(), 2u);
}

TEST_F(SearchIndexTest, ForeignSchemaIsRefusedNamingTheFolder) {
  const fs::path folder = cache() / "fts.idx";
  fs::create_directories(folder);
  {
    // An index whose only field is "title", which the search schema cannot match.
    sarnix::SchemaBuilder builder;
    sarnix::TextOptions options;
    options.indexing = sarnix::TextFieldIndexing{};
    builder.add_field("title", sarnix::FieldType::text(options));
    auto directory = sarnix::MmapDirectory::open(folder);
    ASSERT_TRUE(directory.has_value());
    auto managed = sarnix::ManagedDirectory::wrap(directory->box_clone());
    ASSERT_TRUE(managed.has_value());
    ASSERT_TRUE(sarnix::Index::create(std::move(*managed), builder.build()).has_value());
  }
  const std::string before = testing::read_text(folder / "meta.json");
  auto index = open_search_index(cache());
  ASSERT_FALSE(index.has_value());
  // The refusal names the index folder, and meta.json keeps its bytes, so opening never overwrites
  // a foreign index.
  EXPECT_NE(index.error().outermost().find(folder.string()), std::string::npos) << index.error().outermost();
  EXPECT_EQ(testing::read_text(folder / "meta.json"), before);
}

TEST_F(SearchIndexTest, FolderThatCannotBeMadeIsReported) {
  // A plain file stands where the cache folder would go, so the index folder under it cannot be
  // created.
  dir_.write("cache", "a file where the cache folder should be");
  auto index = open_search_index(cache());
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().outermost(), "creating fts index dir " + (cache() / "fts.idx").string());
}

TEST_F(SearchIndexTest, SymbolicLinksInTheIndexFolderAreNotFollowed) {
  const fs::path folder = cache() / "fts.idx";
  fs::create_directories(folder);
  const fs::path outside = dir_.write("outside.json", "precious");
  // meta.json is a link to a file outside the cache. Opening must fail without following it to
  // read or write.
  fs::create_symlink(outside, folder / "meta.json");
  auto index = open_search_index(cache());
  EXPECT_FALSE(index.has_value());
  EXPECT_EQ(testing::read_text(outside), "precious");

  // A planted writer lock: the build fails and the target keeps its bytes.
  fs::remove(folder / "meta.json");
  // With meta.json gone the index opens afresh, but the build cannot take the writer lock through
  // the link, and the linked file keeps its bytes.
  fs::create_symlink(outside, folder / ".sarnix-writer.lock");
  const SearchIndex opened = open();
  EXPECT_FALSE(build_search_index(opened, vault()).has_value());
  EXPECT_EQ(testing::read_text(outside), "precious");
}

TEST_F(SearchIndexTest, LeftoversOfAKilledBuildAreIgnored) {
  {
    const SearchIndex index = open();
    ASSERT_TRUE(build_search_index(index, vault()).has_value());
  }
  // A temporary file of an atomic write and a segment file cut short, as a
  // build killed before its commit leaves them.
  const fs::path folder = cache() / "fts.idx";
  // A half-written temporary copy of the metadata and a segment file that no commit lists.
  dir_.write("cache/fts.idx/.tmpAb12Cd", "{\"segments\": [");
  dir_.write("cache/fts.idx/0123456789abcdef0123456789abcdef.idx", "half");
  const SearchIndex index = open();
  // The leftovers neither break opening nor change what the committed index answers, and a rebuild
  // over them still ends with five documents.
  EXPECT_EQ(search(index, "alpha").size(), 2u);
  ASSERT_TRUE(build_search_index(index, vault()).has_value());
  EXPECT_EQ(search(index, "alpha").size(), 2u);
  EXPECT_EQ(total_docs(index), 5u);
}

TEST_F(SearchIndexTest, ToolArgumentsAndPayload) {
  // Twelve notes all match "yak", more than the default of ten.
  for (int i = 0; i < 12; ++i) dir_.write("vault/notes/n" + std::to_string(i) + ".md", "yak " + std::to_string(i));
  const ToolContext roots{vault(), cache()};
  using nlohmann::json;
  struct Case {
    json args;
    size_t hits;
  };
  // Only a positive integer limit is used. A fraction, a negative number or a string falls back to
  // ten, and 50 is cut to the twelve matches there are.
  const Case cases[] = {
      {{{"query", "yak"}}, 10},
      {{{"query", "yak"}, {"limit", 3}}, 3},
      {{{"query", "yak"}, {"limit", 2.5}}, 10},
      {{{"query", "yak"}, {"limit", -3}}, 10},
      {{{"query", "yak"}, {"limit", "5"}}, 10},
      {{{"query", "yak"}, {"limit", 50}}, 12},
  };
  for (const Case& c : cases) {
    // The tool opens the cache and refreshes the index from the vault before searching, so the
    // first call builds the index.
    auto payload = search_meetings(roots, c.args);
    ASSERT_TRUE(payload.has_value()) << c.args.dump() << ": " << payload.error().outermost();
    ASSERT_TRUE(payload->is_array());
    EXPECT_EQ(payload->size(), c.hits) << c.args.dump();
  }
  auto payload = search_meetings(roots, {{"query", "yak"}, {"limit", 1}});
  ASSERT_TRUE(payload.has_value());
  const json& hit = (*payload)[0];
  EXPECT_EQ(hit["kind"], "note");
  EXPECT_TRUE(hit["score"].is_number_float());
  EXPECT_EQ(hit["snippet"].get<std::string>().rfind("yak ", 0), 0u);
  // A hit has exactly four members: kind, score, snippet and one more. The snippet starts with the
  // note's text.
  EXPECT_EQ(hit.size(), 4u);

  // A query that is not a string, no query at all and arguments that are not an object all fail
  // the same way.
  for (const json& args : {json{{"query", 5}}, json::object(), json::array({"yak"})}) {
    auto failed = search_meetings(roots, args);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().outermost(), "missing required argument: query");
  }
}

TEST_F(SearchIndexTest, UnchangedVaultSkipsTheRebuild) {
  const SearchIndex index = open();
  // The first refresh finds no fingerprint in the empty commit and builds.
  EXPECT_EQ(refresh(index), SearchRefresh::Rebuilt);
  const std::string built = meta_json();
  // The second refresh finds the vault's fingerprint unchanged and makes no commit, so meta.json
  // keeps the same bytes.
  EXPECT_EQ(refresh(index), SearchRefresh::Unchanged);
  EXPECT_EQ(meta_json(), built);
  // Another process opening the cache judges it alike.
  const SearchIndex reopened = open();
  EXPECT_EQ(refresh(reopened), SearchRefresh::Unchanged);
  EXPECT_EQ(meta_json(), built);
  EXPECT_EQ(search(reopened, "alpha").size(), 2u);
}

// A note that is not valid UTF-8 stays out of the index, and each rebuild
// that leaves it out says so; a refresh that rebuilds nothing says nothing,
// and once the note is mended it is found.
TEST_F(SearchIndexTest, NoteThatIsNotUtf8IsLeftOutByEachRebuild) {
  // A Latin-1 é makes the note invalid UTF-8, so the build leaves it out and reports it.
  dir_.write("vault/notes/cafe.md", "Caf\xE9 ptarmigan");
  const SearchIndex index = open();
  auto built = refresh_search_index(index, vault(), kSettled);
  ASSERT_TRUE(built.has_value()) << built.error().outermost();
  EXPECT_EQ(built->action, SearchRefresh::Rebuilt);
  ASSERT_EQ(built->left_out.size(), 1u);
  EXPECT_EQ(built->left_out[0].path, "notes/cafe.md");
  EXPECT_EQ(built->left_out[0].line, 0u);
  EXPECT_EQ(built->left_out[0].reason, LeftOutReason::NotUtf8);
  EXPECT_TRUE(search(index, "ptarmigan").empty());
  EXPECT_EQ(paths(search(index, "zeppelin")), std::vector<std::string>{"notes/ideas.md"});

  // Nothing changed, so nothing is rebuilt and nothing is reported, even though the note is still
  // left out.
  auto unchanged = refresh_search_index(index, vault(), kSettled);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->action, SearchRefresh::Unchanged);
  EXPECT_TRUE(unchanged->left_out.empty());

  // Mending the bytes changes the note's file, and so the fingerprint, which makes the next
  // refresh rebuild and index it.
  dir_.write("vault/notes/cafe.md", "Caf\xC3\xA9 ptarmigan");
  auto mended = refresh_search_index(index, vault(), kSettled);
  ASSERT_TRUE(mended.has_value());
  EXPECT_EQ(mended->action, SearchRefresh::Rebuilt);
  EXPECT_TRUE(mended->left_out.empty());
  EXPECT_EQ(paths(search(index, "ptarmigan")), std::vector<std::string>{"notes/cafe.md"});
}

TEST_F(SearchIndexTest, IndexWithoutThisVaultsFingerprintIsRebuilt) {
  const SearchIndex index = open();
  struct Case {
    const char* name;
    std::function<void()> commit;
  };
  // Each case ends in a commit that does not carry this vault's current fingerprint, so the next
  // refresh must rebuild and the one after must find nothing to do.
  const Case cases[] = {
      {"no payload (built before fingerprints)",
       [&] {
         auto writer = sarnix::IndexWriter::create_with_num_threads(index.index, 15'000'000, 1);
         ASSERT_TRUE(writer.has_value());
         ASSERT_TRUE(writer->commit().has_value());
       }},
      {"a payload that is not a fingerprint",
       [&] {
         auto writer = sarnix::IndexWriter::create_with_num_threads(index.index, 15'000'000, 1);
         ASSERT_TRUE(writer.has_value());
         ASSERT_TRUE(writer->commit_with_payload("someone else's note").has_value());
       }},
      {"another vault's fingerprint",
       [&] {
         TempDir other;
         other.write("notes/other.md", "elsewhere");
         // The third argument is how long files must have settled. Zero lets the fingerprint of
         // the other vault be kept in the commit.
         ASSERT_TRUE(build_search_index(index, other.path(), std::chrono::seconds(0)).has_value());
       }},
      // Files this fresh could still change unseen: no fingerprint is kept.
      {"a build over files that had not settled",
       [&] { ASSERT_TRUE(build_search_index(index, vault(), std::chrono::hours(1)).has_value()); }},
  };
  for (const Case& c : cases) {
    c.commit();
    EXPECT_EQ(refresh(index), SearchRefresh::Rebuilt) << c.name;
    EXPECT_EQ(search(index, "alpha").size(), 2u) << c.name;
    EXPECT_EQ(refresh(index), SearchRefresh::Unchanged) << c.name;
  }
}

// An index written before indexes recorded their vault's root: taken as
// built from the vault searched, whose fingerprint it holds.
TEST_F(SearchIndexTest, IndexWithoutARecordedRootIsTakenAsThisVaults) {
  const SearchIndex index = open();
  // The fingerprint of the fixture vault as the build would compute it.
  const std::optional<std::string> digest = vault_fingerprint(vault(), std::chrono::nanoseconds(0));
  ASSERT_TRUE(digest.has_value());
  {
    auto writer = sarnix::IndexWriter::create_with_num_threads(index.index, 15'000'000, 1);
    ASSERT_TRUE(writer.has_value());
    // Only the fingerprint prefix and digest, with no vault root in the payload.
    ASSERT_TRUE(writer->commit_with_payload("velmora-vault-fingerprint/1 sha256:" + *digest).has_value());
  }
  const std::string committed = meta_json();
  // A payload without a root is not judged as another vault's, so the refresh skips the rebuild
  // and makes no commit.
  EXPECT_FALSE(built_from_another_vault(index, vault()));
  EXPECT_EQ(refresh(index), SearchRefresh::Unchanged);
  EXPECT_EQ(meta_json(), committed);
}

// The paths of a search's hits through the tool, in order.
std::vector<std::string> hit_paths(const ToolContext& roots, const std::string& query) {
  // Searches through the tool with a limit of 50 and no settle wait. Paths are sorted, so
  // duplicates from one transcript stay side by side.
  auto payload = search_meetings_with(roots, {{"query", query}, {"limit", 50}},
                                      {std::chrono::minutes(10), std::chrono::nanoseconds(0)});
  EXPECT_TRUE(payload.has_value()) << query << ": " << (payload ? "" : payload.error().outermost());
  std::vector<std::string> paths;
  for (const auto& hit : payload.value_or(nlohmann::json::array())) paths.push_back(hit["path"]);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Vaults searched in turn through one cache: each answers with its own files
// only, whether or not the query finds anything in the other's index.
TEST_F(SearchIndexTest, IndexAnswersOnlyForTheVaultItWasBuiltFrom) {
  dir_.write("other/notes/b.md", "alpha only here");
  const ToolContext a{vault(), cache()};
  // Two vaults share one cache, and a third names a folder that does not exist.
  const ToolContext b{dir_.path() / "other", cache()};
  const ToolContext missing{dir_.path() / "no-such-vault", cache()};
  using Paths = std::vector<std::string>;
  // Both alpha lines live in the same transcript, so the same path appears twice.
  const Paths a_alpha = {"folders/team/m1/transcript.jsonl", "folders/team/m1/transcript.jsonl"};
  struct Step {
    const ToolContext* roots;
    const char* query;
    Paths paths;
  };
  // The steps alternate vaults in one cache, so each search must first bring the index to the
  // vault it names before answering.
  const Step steps[] = {
      {&a, "alpha", a_alpha},
      {&b, "alpha", {"notes/b.md"}},          // a word in both vaults
      {&b, "zeppelin", {}},                   // a word only in the other
      {&a, "alpha", a_alpha},
      {&a, "zeppelin", {"notes/ideas.md"}},
      {&b, "zeppelin", {}},
      {&missing, "alpha", {}},                // a vault that is not there has no files
      {&a, "walrus", {"folders/.archived/m2/transcript.jsonl"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(hit_paths(*step.roots, step.query), step.paths)
        << step.roots->vault_root << ": " << step.query;
  }
  // A blank query finds nothing in any index: it rebuilds nothing either.
  const std::string built = meta_json();
  EXPECT_EQ(hit_paths(b, " "), Paths{});
  EXPECT_EQ(meta_json(), built);
}

// A relative path, a link, and spellings with "." and ".." all name the
// vault the index was built from: nothing is rebuilt for them.
TEST_F(SearchIndexTest, EverySpellingOfTheVaultRootIsTheSameVault) {
  // The first search builds the index from the vault's usual path.
  ASSERT_EQ(hit_paths({vault(), cache()}, "zeppelin"), std::vector<std::string>{"notes/ideas.md"});
  const std::string built = meta_json();
  fs::create_directory_symlink(vault(), dir_.path() / "link");
  // A path relative to the working folder, a link to the vault, the link with a trailing slash,
  // and a path through ".." and "." all resolve to the same canonical root.
  const fs::path spellings[] = {
      fs::relative(vault(), fs::current_path()),
      dir_.path() / "link",
      dir_.path() / "link" / "",
      vault() / "notes" / ".." / ".",
  };
  for (const fs::path& spelling : spellings) {
    const ToolContext roots{spelling, cache()};
    SCOPED_TRACE(spelling.string());
    EXPECT_FALSE(built_from_another_vault(open(), spelling));
    // Every spelling resolves to the same canonical folder, which is what the build records as the
    // vault's root.
    EXPECT_EQ(canonical_vault_root(spelling), fs::canonical(vault()));
    // Found, and not found (which brings the index up to date): both leave
    // the commit as it was.
    EXPECT_EQ(hit_paths(roots, "zeppelin"), std::vector<std::string>{"notes/ideas.md"});
    EXPECT_EQ(hit_paths(roots, "nowhere"), std::vector<std::string>{});
    EXPECT_EQ(meta_json(), built);
  }
}

// Each change of the vault, in turn, is seen by the next search that finds
// nothing, which answers as a search over a freshly built cache does.
TEST_F(SearchIndexTest, ChangesToTheVaultAreFoundAsAfterAFullBuild) {
  // One cache follows the vault through every change below.
  const ToolContext roots{vault(), cache()};
  // Uses the tool's default limit and no settle wait, and answers with the whole JSON payload so
  // that scores and snippets are compared too.
  auto answer = [&](const ToolContext& at, const std::string& query) {
    auto payload = search_meetings_with(at, {{"query", query}}, kSettled);
    EXPECT_TRUE(payload.has_value()) << query;
    return payload.value_or(nlohmann::json());
  };
  ASSERT_EQ(answer(roots, "alpha").size(), 2u);

  const fs::path folders = vault() / "folders" / "team";
  struct Case {
    const char* change;
    std::function<void()> apply;
    std::vector<std::pair<std::string, size_t>> queries;  // in order, with their hit counts
  };
  // Each change builds on the ones before it, so the cases run in order and must not be reordered
  // alone.
  const Case cases[] = {
      {"transcript added", [&] { dir_.write("vault/folders/team/m3/transcript.jsonl", line("narwhal")); },
       {{"narwhal", 1}}},
      // Same size, same file: only the times tell.
      {"transcript changed in place", [&] { dir_.write("vault/folders/team/m3/transcript.jsonl", line("dolphin")); },
       {{"dolphin", 1}, {"narwhal", 0}}},
      {"transcript renamed", [&] { fs::rename(folders / "m3", folders / "m4"); },
       {{"path:\"folders/team/m4/transcript.jsonl\"", 1}}},
      {"transcript removed", [&] { fs::remove_all(folders / "m4"); }, {{"nowhere", 0}, {"dolphin", 0}}},
      {"note added", [&] { dir_.write("vault/notes/new.md", "kestrel"); }, {{"kestrel", 1}}},
      {"note changed in place", [&] { dir_.write("vault/notes/new.md", "buzzard"); }, {{"buzzard", 1}}},
      {"note renamed", [&] { fs::rename(vault() / "notes" / "new.md", vault() / "notes" / "moved.md"); },
       {{"path:\"notes/moved.md\"", 1}}},
      {"note removed", [&] { fs::remove(vault() / "notes" / "moved.md"); }, {{"nowhere", 0}, {"buzzard", 0}}},
      {"capture added", [&] { dir_.write("vault/notes/clip.md", "---\nkind: capture\n---\nheron\n"); },
       {{"heron", 1}}},
      {"capture changed", [&] { dir_.write("vault/notes/clip.md", "---\nkind: capture\n---\negret\n"); },
       {{"egret", 1}}},
      {"capture renamed", [&] { fs::rename(vault() / "notes" / "clip.md", vault() / "notes" / "kept.md"); },
       {{"path:\"notes/kept.md\"", 1}}},
      {"capture removed", [&] { fs::remove(vault() / "notes" / "kept.md"); }, {{"nowhere", 0}, {"egret", 0}}},
      // A note whose folder becomes a meeting's is no longer a note.
      {"meeting marker beside a note",
       [&] {
         // The note is found first, which proves it was indexed before the meeting marker arrives.
         dir_.write("vault/notes/trip/plan.md", "itinerary");
         ASSERT_EQ(answer(roots, "itinerary").size(), 1u);
         // A meeting marker in the folder makes the note part of a meeting, so it drops out of the
         // index.
         dir_.write("vault/notes/trip/meeting.yml", "title: Trip\n");
       },
       {{"nowhere", 0}, {"itinerary", 0}}},
  };
  int step = 0;
  for (const Case& c : cases) {
    c.apply();
    // A new cache for each case, built from scratch over the vault as it now stands, gives the
    // answer the shared cache must match.
    const ToolContext fresh{vault(), dir_.path() / ("fresh" + std::to_string(step++))};
    for (const auto& [query, count] : c.queries) {
      const nlohmann::json hits = answer(roots, query);
      EXPECT_EQ(hits.size(), count) << c.change << ": " << query;
      EXPECT_EQ(hits, answer(fresh, query)) << c.change << ": " << query;
    }
  }
}

// What a build killed before its commit leaves: a file registered as managed
// that no commit lists.
TEST_F(SearchIndexTest, SkippedRebuildRemovesUncommittedFilesWhenNoWriterWorks) {
  // The first refresh builds and commits the fingerprint, so the refreshes below have nothing to
  // rebuild.
  const SearchIndex index = open();
  ASSERT_EQ(refresh(index), SearchRefresh::Rebuilt);
  const fs::path folder = cache() / kSearchIndexFolder;
  const fs::path orphan = "0123456789abcdef0123456789abcdef.idx";
  {
    auto directory = sarnix::MmapDirectory::open(folder);
    ASSERT_TRUE(directory.has_value());
    auto managed = sarnix::ManagedDirectory::wrap(directory->box_clone());
    ASSERT_TRUE(managed.has_value());
    // Registers the file as managed, the way a writer does before it commits, and then writes it
    // without any commit listing it.
    ASSERT_TRUE(managed->register_managed(orphan).has_value());
    dir_.write("cache/fts.idx/" + orphan.string(), "half a segment");
  }
  {
    // A writer at work: its files are not garbage.
    HeldWriterLock lock(folder);
    // While the lock is held the orphan may belong to a writer at work, so the refresh leaves it
    // in place.
    EXPECT_EQ(refresh(index), SearchRefresh::Unchanged);
    EXPECT_TRUE(fs::exists(folder / orphan));
  }
  const std::string committed = meta_json();
  // With no writer at work the refresh still skips the rebuild, yet it deletes the orphan and
  // drops it from ".managed.json" without committing.
  EXPECT_EQ(refresh(index), SearchRefresh::Unchanged);
  EXPECT_FALSE(fs::exists(folder / orphan));
  EXPECT_EQ(testing::read_text(folder / ".managed.json").find(orphan.string()), std::string::npos);
  EXPECT_EQ(files_outside_the_index(index), std::vector<std::string>{});
  EXPECT_EQ(meta_json(), committed);
  EXPECT_EQ(search(index, "alpha").size(), 2u);
}

// A refresh that finds another writer at work waits for it, and builds
// itself unless that writer left a commit of this vault.
TEST_F(SearchIndexTest, WaitForAnotherWriterEndsInItsCommitOrInABuildOfItsOwn) {
  const std::optional<std::string> digest = vault_fingerprint(vault(), std::chrono::nanoseconds(0));
  struct Case {
    const char* name;
    // The other writer adds no documents, so any commit it makes is empty.
    std::optional<std::string> payload;  // of the other writer's commit; none: it commits nothing
    SearchRefresh refresh;
    size_t alpha_hits;
  };
  // Only a commit carrying this vault's canonical root and fingerprint ends the wait. Its empty
  // commit stands, so alpha finds nothing. In the other cases the refresh builds itself and finds
  // both lines.
  const Case cases[] = {
      {"a commit of this vault", vault_payload(fs::canonical(vault()), digest), SearchRefresh::WaitedForWriter, 0},
      {"no commit (it died or failed)", std::nullopt, SearchRefresh::Rebuilt, 2},
      {"a commit of another vault", vault_payload("/elsewhere", digest), SearchRefresh::Rebuilt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty cache, so no earlier commit can satisfy the refresh.
    fs::remove_all(cache());
    const SearchIndex index = open();
    auto created = sarnix::IndexWriter::create_with_num_threads(index.index, 15'000'000, 1);
    ASSERT_TRUE(created.has_value());
    // Held in an optional so the other thread can destroy the writer, releasing its lock, at a
    // moment of its choosing.
    std::optional<sarnix::IndexWriter> writer(std::move(*created));
    std::thread other([&] {
      // Time for the refresh to come to the lock; it ends alike if it has not.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (c.payload) {
        EXPECT_TRUE(writer->commit_with_payload(*c.payload).has_value());
      }
      writer.reset();
    });
    // Runs while the other thread holds the writer. kSettled waits up to ten minutes, far longer
    // than the 200 millisecond sleep.
    const SearchRefresh refreshed = refresh(index);
    other.join();
    EXPECT_EQ(refreshed, c.refresh);
    EXPECT_EQ(search(index, "alpha").size(), c.alpha_hits);
  }
}

TEST_F(SearchIndexTest, WriterThatDoesNotFinishInTimeIsAWarningAndTheIndexAnswers) {
  const ToolContext roots{vault(), cache()};
  // Builds the index and commits the fingerprint before the vault changes.
  ASSERT_TRUE(search_meetings_with(roots, {{"query", "alpha"}}, kSettled).has_value());
  // The new note changes the fingerprint, so the next search would rebuild if it could take the
  // lock.
  dir_.write("vault/notes/later.md", "kumquat");
  HeldWriterLock lock(cache() / kSearchIndexFolder);
  ::testing::internal::CaptureStderr();
  // Waits only 50 milliseconds for the held lock. The search then answers from the old index,
  // which lacks the new note.
  auto payload = search_meetings_with(roots, {{"query", "kumquat"}},
                                      {std::chrono::milliseconds(50), std::chrono::nanoseconds(0)});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, nlohmann::json::array());
  // The refresh failure surfaces as a single warning line on stderr rather than as an error of the
  // search.
  EXPECT_EQ(err.rfind("warning: rebuilding the search index: waiting for another index writer", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace velmora
