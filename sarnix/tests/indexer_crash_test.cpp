#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/term.h"
#include "support/index_folder.h"
#include "support/test_files.h"

extern char** environ;

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::env_number;
using test_support::TempDir;

// The child indexes in commits of this many documents until it is killed.
constexpr uint64_t kDocsPerCommit = 300;
constexpr const char* kChildDirVariable = "SARNIX_CRASH_CHILD_DIR";

// Run only as the child of the test below.
TEST(CrashChild, IndexAndCommitUntilKilled) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
  auto index = Index::open(test_support::managed_folder(dir));
  ASSERT_TRUE(index);
  auto writer = IndexWriter::create_with_num_threads(*index, kIndexWriterMemoryBudget, 2);
  ASSERT_TRUE(writer) << writer.error().display();
  for (uint64_t round = 0;; ++round) {
    for (uint64_t i = 0; i < kDocsPerCommit; ++i) {
      Document document;
      document.emplace_back(Field{0}, OwnedValue::from_str("common text " + std::to_string(round * 1000 + i)));
      ASSERT_TRUE(writer->add_document(std::move(document)));
    }
    auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().display();
  }
}

// The committed documents, checked segment by segment; -1 when the index
// does not open at its last commit.
int64_t committed_docs(const fs::path& dir) {
  auto index = Index::open(test_support::managed_folder(dir));
  EXPECT_TRUE(index) << index.error().display();
  if (!index) return -1;
  auto metas = index->searchable_segment_metas();
  EXPECT_TRUE(metas);
  if (!metas) return -1;
  uint64_t docs = 0;
  for (const SegmentMeta& meta : *metas) {
    auto reader = SegmentReader::open(index->segment(meta));
    EXPECT_TRUE(reader) << reader.error().display();
    if (!reader) return -1;
    auto field = reader->inverted_index(Field{0});
    EXPECT_TRUE(field);
    if (!field) return -1;
    auto freq = (*field)->doc_freq(Term::from_field_text(Field{0}, "common"));
    EXPECT_TRUE(freq);
    EXPECT_EQ(freq.value_or(0), reader->num_docs());
    docs += reader->num_docs();
  }
  return static_cast<int64_t>(docs);
}

// A child indexing and committing in a loop is killed at seeded moments;
// every time, the index opens at a whole commit, and never loses one.
TEST(CrashSafetyTest, KilledWriterLeavesTheLastCommitIntact) {
  TempDir dir;
  SchemaBuilder builder;
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{}, true, {}, false}));
  ASSERT_TRUE(Index::create(test_support::managed_folder(dir.path), builder.build()));

  const uint64_t rounds = env_number("SARNIX_CRASH_ROUNDS", 4);
  std::mt19937_64 rng(env_number("SARNIX_CRASH_SEED", 20261212));
  std::uniform_int_distribution<int> delay_ms(100, 900);

  // Everything the child needs is prepared before fork.
  const std::string child_dir = std::string(kChildDirVariable) + "=" + dir.path.string();
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.push_back(const_cast<char*>(child_dir.c_str()));
  env.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=CrashChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  int64_t previous = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(quiet, 1);
      ::execve(argv[0], argv, env.data());
      ::_exit(127);
    }
    ::close(quiet);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    if (round + 1 == rounds && previous == 0) {
      // Make sure some commit happened before the last kill.
      const auto first_meta = fs::last_write_time(dir.path / "meta.json");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (fs::last_write_time(dir.path / "meta.json") == first_meta && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;

    const int64_t docs = committed_docs(dir.path);
    ASSERT_GE(docs, previous) << "round " << round;
    EXPECT_EQ(docs % kDocsPerCommit, 0) << "round " << round;
    previous = docs;
  }
  // The lock died with the child: a new writer works on the folder.
  auto index = Index::open(test_support::managed_folder(dir.path));
  ASSERT_TRUE(index);
  auto writer = IndexWriter::create(*index, kIndexWriterMemoryBudget);
  ASSERT_TRUE(writer) << writer.error().display();
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(committed_docs(dir.path), previous);
  EXPECT_GT(previous, 0);
}

}  // namespace
}  // namespace sarnix
