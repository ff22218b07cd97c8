#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/term.h"
#include "support/index_folder.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

Index create_index(const fs::path& path) {
  SchemaBuilder builder;
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{}, true, {}, false}));
  auto index = Index::create(test_support::managed_folder(path), builder.build());
  EXPECT_TRUE(index);
  return std::move(*index);
}

Document doc(const std::string& body) {
  Document document;
  document.emplace_back(Field{0}, OwnedValue::from_str(body));
  return document;
}

// Waits until "meta.json" lists at most `max_segments` segments.
IndexMeta wait_for_segments(const Index& index, size_t max_segments) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto meta = index.load_metas();
  while (meta && meta->segments.size() > max_segments && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    meta = index.load_metas();
  }
  EXPECT_TRUE(meta);
  return std::move(*meta);
}

uint64_t live_docs_with(const Index& index, const IndexMeta& meta, const std::string& word) {
  uint64_t docs = 0;
  for (const SegmentMeta& segment_meta : meta.segments) {
    auto reader = SegmentReader::open(index.segment(segment_meta));
    EXPECT_TRUE(reader) << reader.error().display();
    if (!reader) continue;
    auto field = reader->inverted_index(Field{0});
    EXPECT_TRUE(field);
    auto freq = (*field)->doc_freq(Term::from_field_text(Field{0}, word));
    EXPECT_TRUE(freq);
    EXPECT_EQ(freq.value_or(0), reader->num_docs());
    docs += reader->num_docs();
  }
  return docs;
}

// Eight committed segments of one level are merged on a merge thread; the
// end of the merge saves "meta.json" again with the commit's opstamp.
TEST(IndexMergeTest, CommittedSegmentsAreMergedWithoutANewCommit) {
  TempDir dir;
  Index index = create_index(dir.path);
  auto writer = IndexWriter::create_with_num_threads(index, kIndexWriterMemoryBudget, 1);
  ASSERT_TRUE(writer);
  Opstamp last_commit = 0;
  for (int commit = 0; commit < 8; ++commit) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->add_document(doc("merged")));
    auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().display();
    last_commit = *committed;
  }
  const IndexMeta meta = wait_for_segments(index, 1);
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].max_doc(), 80u);
  EXPECT_EQ(meta.opstamp, last_commit);
  EXPECT_EQ(live_docs_with(index, meta, "merged"), 80u);
  // Once nothing holds the sources any more (this test's own polling read
  // them too), the next collection removes their files.
  ASSERT_TRUE(writer->commit());
  size_t postings_files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) postings_files += entry.path().extension() == ".idx";
  EXPECT_EQ(postings_files, 1u);
}

// The entries of the folder that are neither "meta.json", ".managed.json",
// a lock file, nor a file of a segment that "meta.json" lists.
std::vector<std::string> files_outside_the_index(const fs::path& folder, const Index& index) {
  auto meta = index.load_metas();
  EXPECT_TRUE(meta);
  std::set<fs::path> known = {meta_filepath(), managed_filepath(), meta_lock().filepath, index_writer_lock().filepath};
  for (const SegmentMeta& segment : meta->segments) {
    for (const fs::path& file : segment.list_files()) known.insert(file);
  }
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!known.contains(entry.path().filename())) outside.push_back(entry.path().filename().string());
  }
  return outside;
}

// Dropping the writer while a merge runs stops the merge at its next step:
// "meta.json" keeps the last commit, and no file of the merge is left.
TEST(IndexMergeTest, DroppingTheWriterDuringAMergeKeepsTheLastCommitAndNoFileOfTheMerge) {
  TempDir dir;
  Index index = create_index(dir.path);
  {
    auto writer = IndexWriter::create_with_num_threads(index, kIndexWriterMemoryBudget, 1);
    ASSERT_TRUE(writer);
    for (int commit = 0; commit < 8; ++commit) {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer->add_document(doc("kept")));
      ASSERT_TRUE(writer->commit());
    }
  }
  auto meta = index.load_metas();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->segments.size() == 1 || meta->segments.size() == 8) << meta->segments.size();
  EXPECT_EQ(live_docs_with(index, *meta, "kept"), 1600u);
  EXPECT_EQ(files_outside_the_index(dir.path, index), std::vector<std::string>{});
}

// With a budget that ends a segment after every document, the uncommitted
// segments are merged while documents keep coming; nothing is lost.
TEST(IndexMergeTest, UncommittedSegmentsAreMergedWhileIndexing) {
  TempDir dir;
  Index index = create_index(dir.path);
  auto writer = IndexWriter::create_with_num_threads(index, 1'100'000, 1);
  ASSERT_TRUE(writer);
  constexpr uint64_t kDocs = 20;
  for (uint64_t i = 0; i < kDocs; ++i) ASSERT_TRUE(writer->add_document(doc("small")));
  ASSERT_TRUE(writer->commit());
  const IndexMeta meta = wait_for_segments(index, kDocs - 7);
  EXPECT_LE(meta.segments.size(), kDocs - 7);
  EXPECT_EQ(live_docs_with(index, meta, "small"), kDocs);
}

// Budgets so small that every batch ends its segment: several workers hand
// in hundreds of one-document segments while merges of them run, and every
// document still reaches the commit.
TEST(IndexMergeTest, OneDocumentSegmentsFromSeveralWorkersAreAllCommitted) {
  TempDir dir;
  Index index = create_index(dir.path);
  constexpr uint64_t kThreads = 4;
  constexpr uint64_t docs = 120;
  {
    auto writer = IndexWriter::create_with_num_threads(index, kThreads * 25'000, kThreads);
    ASSERT_TRUE(writer) << writer.error().display();
    for (uint64_t i = 0; i < docs; ++i) {
      auto added = writer->add_document(doc("tiny"));
      ASSERT_TRUE(added) << i << ": " << added.error().display();
    }
    auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().display();
    writer->wait_merges();
  }
  auto meta = index.load_metas();
  ASSERT_TRUE(meta);
  EXPECT_EQ(live_docs_with(index, *meta, "tiny"), docs);
}

}  // namespace
}  // namespace sarnix
