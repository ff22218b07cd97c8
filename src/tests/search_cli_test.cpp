// The search command run as a user runs it: the first search builds the
// index in the cache, later ones answer from it, and a cache left by a killed
// or a concurrent build still answers as if it was built once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarnix/indexer/index_writer.h"
#include "src/vault/search_index.h"
#include "support/cli_runner.h"
#include "support/test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CliRun;
using testing::run_velmora;
using testing::StdoutMode;
using testing::TempDir;

std::string line(const std::string& text) { return "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"" + text + "\"}\n"; }

class SearchCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("home");
    dir_.write("vault/folders/team/m1/meeting.md", "---\ntitle: Kickoff\n---\ngazebo\n");
    dir_.write("vault/folders/team/m1/transcript.jsonl", line("  alpha bravo  ") + line("alpha charlie"));
    dir_.write("vault/folders/.old/m2/transcript.jsonl", line("walrus"));
    dir_.write("vault/notes/ideas.md", "\nA zeppelin over the harbour.   \n");
    dir_.write("vault/notes/.private/secret.md", "quokka");
  }

  std::map<std::string, std::string> env(const std::string& cache = "cache") const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"VELMORA_VAULT", (dir_.path() / "vault").string()},
            {"VELMORA_CACHE", (dir_.path() / cache).string()}};
  }

  CliRun search(std::vector<std::string> args, const std::string& cache = "cache") const {
    args.insert(args.begin(), "search");
    return run_velmora(args, env(cache));
  }

  fs::path index_folder(const std::string& cache = "cache") const { return dir_.path() / cache / "fts.idx"; }

  TempDir dir_;
};

TEST_F(SearchCli, FirstSearchBuildsTheIndexAndAnswers) {
  CliRun run = search({"zeppelin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "A zeppelin over the harbour.\n    notes/ideas.md\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(index_folder() / "meta.json"));

  run = run_velmora({"--json", "search", "walrus"}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  const json hits = json::parse(run.out);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["kind"], "transcript");
  EXPECT_EQ(hits[0]["path"], "folders/.old/m2/transcript.jsonl");
  EXPECT_EQ(hits[0]["snippet"], "walrus");
  EXPECT_TRUE(hits[0]["score"].is_number_float());
  std::vector<std::string> keys;
  for (const auto& [key, value] : hits[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "path", "score", "snippet"}));

  // Two hits: four lines, snippets trimmed, no blank line between them.
  run = search({"alpha"});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("alpha bravo\n    folders/team/m1/transcript.jsonl\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("alpha charlie\n    folders/team/m1/transcript.jsonl\n"), std::string::npos) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4);
}

TEST_F(SearchCli, NothingFoundPrintsNoMatches) {
  // A blank query neither finds nor builds anything.
  for (const char* blank : {"", "  \t"}) {
    CliRun run = search({blank});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No matches.\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(json::parse(testing::read_text(index_folder() / "meta.json"))["segments"], json::array());
  for (const char* absent : {"nowhere", "quokka", "gazebo"}) {
    CliRun run = search({absent});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No matches.\n") << absent;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(SearchCli, ErrorsOfTheQueryAndTheLimit) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"(alpha"}, "error: parsing query (alpha\n"},
      {{"--", "-alpha"}, "error: parsing query -alpha\n"},
      {{"(alpha", "--limit", "0"}, "error: parsing query (alpha\n"},
      {{"alpha", "--limit", "0"}, "error: Limit must be strictly greater than 0.\n"},
  };
  for (const Case& c : cases) {
    CliRun run = search(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  CliRun huge = search({"alpha", "--limit", "18446744073709551615"});
  EXPECT_EQ(huge.status, 0) << huge.err;
  EXPECT_EQ(std::count(huge.out.begin(), huge.out.end(), '\n'), 4);
}

TEST_F(SearchCli, OutOfDateIndexIsRebuiltOnlyWhenAQueryFindsNothing) {
  ASSERT_EQ(search({"alpha"}).status, 0);
  dir_.write("vault/notes/later.md", "a kumquat and an alpha");
  // "alpha" still finds the old hits: the index is kept as it is.
  EXPECT_EQ(search({"alpha", "--limit", "50"}).out.find("notes/later.md"), std::string::npos);
  CliRun run = search({"kumquat"});
  EXPECT_EQ(run.out, "a kumquat and an alpha\n    notes/later.md\n");
  // The rebuild replaced the index: every document once.
  run = run_velmora({"--json", "search", "alpha OR walrus OR zeppelin", "--limit", "50"}, env());
  EXPECT_EQ(json::parse(run.out).size(), 5u);
}

bool is_one_warning_line(const std::string& err) {
  return err.rfind("warning: ", 0) == 0 && std::count(err.begin(), err.end(), '\n') == 1 && err.back() == '\n';
}

// A search that finds nothing while another writer works waits for it, then
// answers from what that writer committed, without a warning.
TEST_F(SearchCli, SearchWaitsForAnotherWriterAndAnswersFromItsCommit) {
  ASSERT_EQ(search({"alpha"}).status, 0);
  dir_.write("vault/notes/later.md", "kumquat");
  auto index = open_search_index(dir_.path() / "cache");
  ASSERT_TRUE(index.has_value());
  auto created = sarnix::IndexWriter::create_with_num_threads(index->index, 15'000'000, 1);
  ASSERT_TRUE(created.has_value());
  std::optional<sarnix::IndexWriter> writer(std::move(*created));

  CliRun run;
  std::thread searching([&] { run = search({"kumquat"}); });
  // Time for the search to come to the lock; it answers alike if it has not.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sarnix::Document document;
  document.emplace_back(index->kind, sarnix::OwnedValue::from_str("note"));
  document.emplace_back(index->path, sarnix::OwnedValue::from_str("notes/later.md"));
  document.emplace_back(index->text, sarnix::OwnedValue::from_str("kumquat"));
  ASSERT_TRUE(writer->add_document(std::move(document)).has_value());
  ASSERT_TRUE(writer->commit().has_value());
  writer.reset();  // the writer goes, and its lock with it
  searching.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "kumquat\n    notes/later.md\n");
  EXPECT_EQ(run.err, "");
}

// Another process's build, holding the writer lock with documents added and
// nothing committed, until it is killed.
class ForkedWriter {
 public:
  explicit ForkedWriter(const fs::path& cache) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto index = open_search_index(cache);
      if (!index) ::_exit(1);
      auto writer = sarnix::IndexWriter::create_with_num_threads(index->index, 15'000'000, 1);
      if (!writer) ::_exit(2);
      sarnix::Document document;
      document.emplace_back(index->text, sarnix::OwnedValue::from_str("alpha from a build that never ends"));
      if (!writer->add_document(std::move(document))) ::_exit(3);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ForkedWriter(const ForkedWriter&) = delete;
  ForkedWriter& operator=(const ForkedWriter&) = delete;
  ~ForkedWriter() { kill(); }

  // Whether the child holds the writer lock.
  bool ok() const { return ok_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Programs started while it lives may write files of `bytes` at most, as on
// a disk that is full (though the error is "File too large"): writing past
// that fails instead of killing the program.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &original_);
    rlimit limited = original_;
    limited.rlim_cur = std::min(bytes, original_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // An ignored signal stays ignored in the programs this one starts.
    original_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &original_);
    ::signal(SIGXFSZ, original_handler_);
  }

 private:
  rlimit original_{};
  sighandler_t original_handler_ = SIG_DFL;
};

// A search whose build dies or fails never answers with nothing: it answers
// from a build of its own, or from an older build with a warning, or fails;
// the warning or the error names what stopped the build.
TEST_F(SearchCli, SearchNeverAnswersFromABuildThatDiedOrFailed) {
  // Long enough that the build's files outgrow the file size limit.
  std::string filler;
  while (filler.size() < 200'000) filler += "lorem ipsum dolor " + std::to_string(filler.size()) + " ";
  dir_.write("vault/notes/long.md", filler);
  const std::string alpha_hits =
      "alpha bravo\n    folders/team/m1/transcript.jsonl\nalpha charlie\n    folders/team/m1/transcript.jsonl\n";
  const std::string too_large = std::strerror(EFBIG);
  // The superuser's read-only folder is immutable, which refuses with EPERM.
  const std::string not_writable = std::strerror(::geteuid() == 0 ? EPERM : EACCES);
  std::optional<ForkedWriter> writer;
  std::optional<sarnix::test_support::ReadOnlyFolder> read_only;
  struct Case {
    const char* name;
    std::function<void(const std::string& cache)> prepare;
    const char* query;
    rlim_t file_size_limit;  // 0: none
    std::string out;         // empty: the search fails
    std::string cause;       // what the one line on standard error names, if any
  };
  const Case cases[] = {
      {"another process's build killed while two searches wait for it",
       [&](const std::string& cache) { writer.emplace(dir_.path() / cache); }, "alpha", 0, alpha_hits, ""},
      {"no room for the first build's files", [](const std::string&) {}, "alpha", 16'384, "", too_large},
      {"no room for a rebuild over an older index",
       [&](const std::string& cache) {
         EXPECT_EQ(search({"alpha"}, cache).out, alpha_hits);
         dir_.write("vault/notes/later.md", "kumquat");
       },
       "kumquat", 16'384, "No matches.\n", too_large},
      {"a cache folder this user cannot write, with no index in it yet",
       [&](const std::string& cache) {
         EXPECT_EQ(search({""}, cache).status, 0);
         read_only.emplace(index_folder(cache));
       },
       "alpha", 0, "", not_writable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cache = "cache-" + std::to_string(&c - cases);
    c.prepare(cache);
    if (writer && !writer->ok()) ADD_FAILURE() << "the other build did not start";
    if (read_only && !read_only->ok()) {
      std::cout << "skipped: no way to make a folder read-only here\n";
      read_only.reset();
      continue;
    }
    std::vector<CliRun> runs(writer ? 2 : 1);
    {
      std::optional<FileSizeLimit> limit;
      if (c.file_size_limit != 0) limit.emplace(c.file_size_limit);
      std::vector<std::thread> threads;
      for (CliRun& run : runs) threads.emplace_back([&] { run = search({c.query}, cache); });
      if (writer) {
        // Time for both searches to come to the lock; they answer alike if
        // they have not.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        writer->kill();
      }
      for (auto& thread : threads) thread.join();
    }
    writer.reset();
    read_only.reset();
    for (const CliRun& run : runs) {
      EXPECT_EQ(run.status, c.out.empty() ? 1 : 0) << run.err;
      EXPECT_EQ(run.out, c.out);
      if (c.cause.empty()) {
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_EQ(run.err.rfind(c.out.empty() ? "error: " : "warning: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
      }
    }
  }
}

// A transcript line longer than the indexing arenas could surely take (some
// 74 MB of text, whatever else the segment holds) is left out with a
// warning naming it; the build goes on with the lines after it.
TEST_F(SearchCli, DocumentTooLargeToIndexIsLeftOutWithAWarning) {
  {
    // Written piece by piece: the text is never held whole here.
    std::ofstream transcript(dir_.mkdir("vault/folders/team/m3") / "transcript.jsonl", std::ios::binary);
    transcript << line("before the long one") << "\n{\"text\":\"";
    const std::string piece(1'000'000, 'x');
    for (int i = 0; i < 75; ++i) transcript << piece;
    transcript << "\"}\n" << line("after it");
    ASSERT_TRUE(transcript.good());
  }
  dir_.write("vault/notes/quince.md", "a quince beside it");
  CliRun run = search({"quince"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "a quince beside it\n    notes/quince.md\n");
  EXPECT_EQ(run.err,
            "warning: too large to index, left out of the search index: folders/team/m3/transcript.jsonl line 3\n");
  run = search({"before OR after"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("after it\n    folders/team/m3/transcript.jsonl\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("before the long one\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

// A transcript line that is not UTF-8 is left out of the index alone: the
// words of the file's other lines are found, a recording cut inside a
// character loses only its last line, and a file of nothing but bad bytes
// gives nothing.
TEST_F(SearchCli, TranscriptLinesThatAreNotUtf8AreLeftOutAlone) {
  dir_.write("vault/folders/team/m3/transcript.jsonl", line("first lynx") + line("caf\xE9 lynx") + line("third lynx"));
  dir_.write("vault/folders/team/m4/transcript.jsonl",
             line("stopped ocelot") + "{\"i\":1,\"start_ms\":1,\"end_ms\":2,\"text\":\"ocelot caf\xC3");
  dir_.write("vault/folders/team/m5/transcript.jsonl", "\xE9\xFF\n{\"text\":\"\xC3");
  struct Case {
    const char* query;
    std::string out;
  };
  const Case cases[] = {
      {"first", "first lynx\n    folders/team/m3/transcript.jsonl\n"},
      {"third", "third lynx\n    folders/team/m3/transcript.jsonl\n"},
      {"ocelot", "stopped ocelot\n    folders/team/m4/transcript.jsonl\n"},
      {"caf", "No matches.\n"},
  };
  for (const Case& c : cases) {
    CliRun run = search({c.query});
    EXPECT_EQ(run.status, 0) << c.query << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.query;
    EXPECT_EQ(run.err, "") << c.query;
  }
  CliRun both = search({"lynx"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(std::count(both.out.begin(), both.out.end(), '\n'), 4) << both.out;
}

// A note or capture that is not valid UTF-8 is left out of the index with a
// warning naming it, beside a good one of its kind that is found; a search
// that answers from the index, without rebuilding, warns of nothing.
TEST_F(SearchCli, NotesAndCapturesThatAreNotUtf8AreLeftOutWithAWarning) {
  struct Case {
    const char* name;
    const char* bad_path;
    std::string bad_text;
    const char* good_path;
    std::string good_text;
  };
  const Case cases[] = {
      {"note", "notes/cafe.md", "Caf\xE9 ptarmigan", "notes/good.md", "a ptarmigan too"},
      {"capture", "folders/reading/cafe.md", "---\nkind: capture\n---\nCaf\xE9 ptarmigan", "folders/reading/good.md",
       "---\nkind: capture\n---\na ptarmigan too"},
  };
  for (const Case& c : cases) {
    dir_.write("vault/" + std::string(c.bad_path), c.bad_text);
    dir_.write("vault/" + std::string(c.good_path), c.good_text);
    const std::string cache = std::string("cache-") + c.name;
    const std::string found = c.good_text + "\n    " + c.good_path + "\n";
    CliRun run = search({"ptarmigan"}, cache);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, found) << c.name;
    EXPECT_EQ(run.err, std::string("warning: not valid UTF-8, left out of the search index: ") + c.bad_path + "\n")
        << c.name;
    run = search({"ptarmigan"}, cache);
    EXPECT_EQ(run.out, found) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    fs::remove(dir_.path() / "vault" / c.bad_path);
    fs::remove(dir_.path() / "vault" / c.good_path);
  }
}

// A cache that this user can only read: searched, and a search that finds
// nothing cannot rebuild, which is a warning.
TEST_F(SearchCli, CacheThatCannotBeWrittenIsSearched) {
  ASSERT_EQ(search({"alpha"}).status, 0);
  dir_.write("vault/notes/later.md", "kumquat");
  for (const bool meta_lock_there : {true, false}) {
    if (!meta_lock_there) fs::remove(index_folder() / ".sarnix-meta.lock");
    sarnix::test_support::ReadOnlyFolder read_only(index_folder());
    if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder read-only here";
    CliRun run = search({"walrus"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "walrus\n    folders/.old/m2/transcript.jsonl\n");
    EXPECT_EQ(run.err, "");

    run = search({"kumquat"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No matches.\n");
    EXPECT_TRUE(is_one_warning_line(run.err)) << run.err;
    if (!meta_lock_there) {
      EXPECT_FALSE(fs::exists(index_folder() / ".sarnix-meta.lock"));
    }
  }
}

TEST_F(SearchCli, ForeignIndexIsAnErrorNamingTheFolder) {
  dir_.write("cache/fts.idx/meta.json",
             R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},"segments":[],)"
             R"("schema":[{"name":"title","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,)"
             R"("tokenizer":"default"},"stored":false,"fast":false}}],"opstamp":0})");
  CliRun run = search({"alpha"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(index_folder().string()), std::string::npos) << run.err;
}

// A vault big enough that building its index takes a while: `meetings`
// meetings of 20 lines, each line holding the word "common".
void write_big_vault(const TempDir& dir, int meetings) {
  const char* words[] = {"budget", "latency", "release", "hiring", "outage", "pilot", "invoice", "sprint"};
  for (int m = 0; m < meetings; ++m) {
    std::string lines;
    for (int l = 0; l < 20; ++l) {
      lines += line("common " + std::string(words[(m + l) % 8]) + " " + words[(m * 3 + l) % 8] + " m" +
                    std::to_string(m) + " l" + std::to_string(l));
    }
    dir.write("vault/folders/team/m" + std::to_string(m) + "/transcript.jsonl", lines);
  }
}

// The hits of a --json answer as a set: equal scores may come out in
// another order after another build, which splits documents differently.
std::set<std::tuple<std::string, std::string, double>> hit_set(const std::string& out) {
  std::set<std::tuple<std::string, std::string, double>> hits;
  for (const json& hit : json::parse(out)) hits.emplace(hit["path"], hit["snippet"], hit["score"]);
  return hits;
}

TEST_F(SearchCli, KilledRebuildsLeaveACacheThatAnswers) {
  write_big_vault(dir_, 60);
  const std::vector<std::string> query = {"--json", "search", "budget AND release", "--limit", "1000"};
  const auto started = std::chrono::steady_clock::now();
  CliRun reference = run_velmora(query, env("reference"));
  const auto build_time = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto expected = hit_set(reference.out);
  ASSERT_FALSE(expected.empty());

  std::mt19937 random(26);
  std::uniform_real_distribution<double> fraction(0.0, 1.1);
  for (int point = 0; point < 4; ++point) {
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(build_time * fraction(random));
    // First builds on an empty cache and rebuilds over a full one, killed.
    const std::string cache = "killed" + std::to_string(point % 2);
    const std::vector<std::string> rebuilding = point < 2 ? query : std::vector<std::string>{"search", "nowhere"};
    run_velmora(rebuilding, env(cache), StdoutMode::Pipe, delay);
    CliRun after = run_velmora(query, env(cache));
    ASSERT_EQ(after.status, 0) << "killed after " << delay.count() << " us: " << after.err;
    EXPECT_EQ(hit_set(after.out), expected) << "killed after " << delay.count() << " us";
  }
}

TEST_F(SearchCli, ConcurrentFirstSearchesAllAnswer) {
  write_big_vault(dir_, 40);
  const std::vector<std::string> query = {"--json", "search", "budget AND release", "--limit", "1000"};
  CliRun reference = run_velmora(query, env("reference"));
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto expected = hit_set(reference.out);

  std::vector<CliRun> runs(4);
  std::vector<std::thread> threads;
  for (CliRun& run : runs) threads.emplace_back([&] { run = run_velmora(query, env()); });
  for (auto& thread : threads) thread.join();
  // Those that find the writer lock taken wait for the first build and
  // answer from it: every one with the vault's hits.
  for (const CliRun& run : runs) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(hit_set(run.out), expected);
  }
  CliRun after = run_velmora(query, env());
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(hit_set(after.out), expected);
}

}  // namespace
}  // namespace velmora
