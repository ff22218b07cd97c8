#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sarnix/directory/garbage_collect_files.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/index_documents.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/indexer/segment_updater.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/term.h"
#include "support/call_log_directory.h"
#include "support/index_folder.h"
#include "support/test_files.h"

namespace sarnix {

struct SegmentUpdaterTestAccess {
  static Result<void> save_metas(SegmentUpdater& updater, Opstamp opstamp) {
    return updater.save_metas(opstamp, std::nullopt);
  }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

constexpr Field kBody = 0;
constexpr Field kCount = 1;

SchemaPtr schema() {
  SchemaBuilder builder;
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"},
                                                       true, {}, false}));
  builder.add_field("count", FieldType::u64(NumericOptions{true, false, true, true, false}));
  return builder.build();
}

Index create_index(const fs::path& path) {
  fs::create_directories(path);
  auto index = Index::create(test_support::managed_folder(path), schema());
  EXPECT_TRUE(index) << index.error().display();
  return std::move(*index);
}

Document doc(const std::string& body, uint64_t count) {
  Document document;
  document.emplace_back(kBody, OwnedValue::from_str(body));
  document.emplace_back(kCount, OwnedValue::from_u64(count));
  return document;
}

// Live documents and the document frequency of `word` over the committed segments.
struct Committed {
  uint64_t num_docs = 0;
  uint64_t word_doc_freq = 0;
  std::vector<uint32_t> max_docs;  // in "meta.json" order
};

Committed read_committed(const fs::path& path, const std::string& word) {
  Committed out;
  auto index = Index::open(test_support::managed_folder(path));
  EXPECT_TRUE(index) << index.error().display();
  if (!index) return out;
  auto metas = index->searchable_segment_metas();
  EXPECT_TRUE(metas);
  for (const SegmentMeta& meta : *metas) {
    out.max_docs.push_back(meta.max_doc());
    auto reader = SegmentReader::open(index->segment(meta));
    EXPECT_TRUE(reader) << reader.error().display();
    if (!reader) continue;
    out.num_docs += reader->num_docs();
    auto field = reader->inverted_index(kBody);
    EXPECT_TRUE(field);
    auto freq = (*field)->doc_freq(Term::from_field_text(kBody, word));
    EXPECT_TRUE(freq);
    out.word_doc_freq += *freq;
  }
  return out;
}

// The names the OS gives this process's threads started by a writer.
std::multiset<std::string> writer_thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("thrd-sarnix-ind") || name == "segment_updater" || name.starts_with("merge_thread_") ||
        name.starts_with("docstore-compr")) {
      names.insert(name);
    }
  }
  return names;
}

TEST(IndexWriterTest, ThreadCountFollowsConfiguredProcessors) {
  struct Case {
    long processors;
    uint64_t threads;
  };
  for (const Case& c : {Case{-1, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 3}, Case{64, 3}}) {
    EXPECT_EQ(num_indexing_threads(c.processors), c.threads) << c.processors;
  }
  TempDir dir;
  for (uint64_t threads : {1, 2, 3}) {
    auto writer = IndexWriter::create_with_num_threads(create_index(dir.path / std::to_string(threads)),
                                                       kIndexWriterMemoryBudget, threads);
    ASSERT_TRUE(writer) << writer.error().display();
    EXPECT_EQ(writer->memory_budget_per_thread(), (std::vector<uint64_t>{50'000'000, 25'000'000, 16'666'666}[threads - 1]));
  }
}

TEST(IndexWriterTest, HundredThousandDocumentsAreAllCommitted) {
  TempDir dir;
  Index index = create_index(dir.path);
  constexpr uint64_t kDocs = 100'000;
  Opstamp commit_opstamp = 0;
  {
    auto writer = IndexWriter::create(index, kIndexWriterMemoryBudget);
    ASSERT_TRUE(writer) << writer.error().display();
    writer->delete_all_documents();
    Opstamp previous = 0;
    for (uint64_t i = 0; i < kDocs; ++i) {
      auto opstamp = writer->add_document(doc("common note " + std::to_string(i % 977), i));
      ASSERT_TRUE(opstamp) << opstamp.error().display();
      // A merge that ends meanwhile takes stamps too, so the stamps only grow.
      if (i > 0) {
        ASSERT_GT(*opstamp, previous);
      }
      previous = *opstamp;
    }
    auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().display();
    EXPECT_GT(*committed, previous);
    commit_opstamp = *committed;
  }
  const Committed seen = read_committed(dir.path, "common");
  EXPECT_EQ(seen.num_docs, kDocs);
  EXPECT_EQ(seen.word_doc_freq, kDocs);
  EXPECT_TRUE(std::ranges::is_sorted(seen.max_docs, std::greater<>())) << "meta.json lists the largest first";
  auto meta = Index::open(test_support::managed_folder(dir.path))->load_metas();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->opstamp, commit_opstamp);
}

// Documents of one shape: each adds as much data to a segment as any other.
Document shaped_doc(uint64_t i) {
  const std::string id = std::to_string(1'000'000 + i);
  return doc("common note w" + id + " x" + id + " y" + id + " z" + id, 7);
}

// Small budgets fill their segments: a segment ends once the data it holds
// reaches its threshold (the budget less the margin, or half the budget),
// not after every batch, and every document is committed.
TEST(IndexWriterTest, SmallBudgetsFillSegmentsBeforeEndingThem) {
  constexpr uint64_t kDocs = 300;
  for (const uint64_t budget : {uint64_t{2'000'000}, kMinPerThreadMemoryBudget}) {
    SCOPED_TRACE(budget);
    // How many of these documents a segment holds when its data first
    // reaches the threshold (more than all of them when it never does).
    uint64_t per_segment = kDocs + 1;
    {
      TempDir probe_dir;
      Index probe = create_index(probe_dir.path);
      auto writer = SegmentWriter::create(budget, probe.new_segment());
      ASSERT_TRUE(writer) << writer.error().display();
      for (uint64_t i = 0; i < kDocs && per_segment > kDocs; ++i) {
        ASSERT_TRUE(writer->add_document(i, shaped_doc(i)));
        if (writer->memory_usage() >= segment_memory_threshold(budget)) per_segment = i + 1;
      }
    }
    EXPECT_GE(per_segment, 8u);
    TempDir dir;
    Index index = create_index(dir.path);
    {
      auto writer = IndexWriter::create_with_num_threads(index, budget, 1);
      ASSERT_TRUE(writer) << writer.error().display();
      for (uint64_t i = 0; i < kDocs; ++i) ASSERT_TRUE(writer->add_document(shaped_doc(i)));
      auto committed = writer->commit();
      ASSERT_TRUE(committed) << committed.error().display();
    }
    const Committed seen = read_committed(dir.path, "common");
    EXPECT_EQ(seen.num_docs, kDocs);
    EXPECT_EQ(seen.word_doc_freq, kDocs);
    // Only the segment the queue's end cut short holds fewer; merges join
    // whole segments.
    EXPECT_LE(std::ranges::count_if(seen.max_docs, [&](uint32_t n) { return n < per_segment; }), 1);
  }
}

// The non-dot file names in the folder.
std::set<fs::path> folder_files(const fs::path& path) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    const fs::path name = entry.path().filename();
    if (!name.native().starts_with(".")) names.insert(name);
  }
  return names;
}

// A crash may leave the files of a segment that no commit lists: the managed
// list on disk names each of them before it exists, so that the next writer's
// collection removes them.
TEST(IndexWriterTest, FilesOfAnUncommittedSegmentAreListedBeforeTheyExistAndCollectedAfterACrash) {
  TempDir dir;
  Index index = create_index(dir.path);
  const std::set<fs::path> committed_files = folder_files(dir.path);
  auto listed_on_disk = [&] { return test_support::managed_folder(dir.path).managed_paths(); };
  {
    auto writer = SegmentWriter::create(kIndexWriterMemoryBudget, index.new_segment());
    ASSERT_TRUE(writer) << writer.error().display();
    const std::set<fs::path> listed = listed_on_disk();
    for (const fs::path& name : folder_files(dir.path)) EXPECT_TRUE(listed.contains(name)) << name;
    for (uint64_t i = 0; i < 50; ++i) ASSERT_TRUE(writer->add_document(i, shaped_doc(i)));
    ASSERT_TRUE(std::move(*writer).finalize());
  }
  const std::set<fs::path> left = folder_files(dir.path);
  EXPECT_GT(left.size(), committed_files.size());
  const std::set<fs::path> listed = listed_on_disk();
  for (const fs::path& name : left) EXPECT_TRUE(listed.contains(name)) << name;

  // The state a crash leaves: what the disk says, nothing of this process.
  auto reopened = Index::open(test_support::managed_folder(dir.path));
  ASSERT_TRUE(reopened) << reopened.error().display();
  ASSERT_TRUE(garbage_collect_files(reopened->directory(), reopened->inventory()));
  EXPECT_EQ(folder_files(dir.path), committed_files);
}

// "meta.json" never names a file whose bytes are not durable: a segment's
// files are written without a sync and synced once, by the commit that
// lists the segment first (merged segments too). Nothing is lost.
TEST(IndexWriterTest, CommitSyncsTheFilesItListsBeforeWritingMetaJson) {
  constexpr uint64_t kDocs = 200;
  for (const uint64_t budget : {kIndexWriterMemoryBudget, kMinPerThreadMemoryBudget}) {
    SCOPED_TRACE(budget);
    TempDir dir;
    auto log = std::make_shared<test_support::CallLog>();
    auto created = Index::create(test_support::logged_managed_folder(dir.path, log), schema());
    ASSERT_TRUE(created) << created.error().display();
    {
      auto writer = IndexWriter::create_with_num_threads(*created, budget, 1);
      ASSERT_TRUE(writer) << writer.error().display();
      for (uint64_t i = 0; i < kDocs / 2; ++i) ASSERT_TRUE(writer->add_document(shaped_doc(i)));
      ASSERT_TRUE(writer->commit());
      for (uint64_t i = kDocs / 2; i < kDocs; ++i) ASSERT_TRUE(writer->add_document(shaped_doc(i)));
      ASSERT_TRUE(writer->commit());
      writer->wait_merges();
    }
    // Names listed ahead for segments the writer never made are collected
    // when it goes: the list names exactly the files left.
    EXPECT_EQ(test_support::managed_folder(dir.path).managed_paths(), folder_files(dir.path));
    const std::vector<std::string> events = log->events();
    const auto last_meta = std::ranges::find(std::views::reverse(events), std::string("atomic_write meta.json"));
    ASSERT_NE(last_meta, std::views::reverse(events).end());
    const auto before_meta = std::ranges::subrange(events.begin(), last_meta.base() - 1);
    auto reopened = Index::open(test_support::managed_folder(dir.path));
    ASSERT_TRUE(reopened);
    auto metas = reopened->searchable_segment_metas();
    ASSERT_TRUE(metas);
    for (const SegmentMeta& meta : *metas) {
      for (const fs::path& file : meta.list_files()) {
        if (!fs::exists(dir.path / file)) continue;
        SCOPED_TRACE(file);
        const std::string name = file.string();
        const bool unsynced = std::ranges::count(events, "open_write_unsynced " + name) == 1;
        const bool synced_when_written = std::ranges::count(events, "open_write " + name) == 1;
        EXPECT_NE(unsynced, synced_when_written);
        if (unsynced) {
          EXPECT_EQ(std::ranges::count(before_meta, "sync_file " + name), 1);
        }
      }
    }
    // Each file is synced at most once, however many commits list it.
    std::set<std::string> synced;
    for (const std::string& event : events) {
      if (event.starts_with("sync_file ")) {
        EXPECT_TRUE(synced.insert(event).second) << event;
      }
    }
    const Committed seen = read_committed(dir.path, "common");
    EXPECT_EQ(seen.num_docs, kDocs);
    EXPECT_EQ(seen.word_doc_freq, kDocs);
  }
}

TEST(IndexWriterTest, SecondWriterFailsWithTheLockMessage) {
  TempDir dir;
  Index index = create_index(dir.path);
  {
    auto first = IndexWriter::create(index, kIndexWriterMemoryBudget);
    ASSERT_TRUE(first);
    auto second = IndexWriter::create(index, kIndexWriterMemoryBudget);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), EngineErrorKind::LockFailure);
    EXPECT_EQ(second.error().lock_message(),
              "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
              "`IndexWriter` working on this `Directory`, in this process or in a different process.");
    ASSERT_TRUE(second.error().lock_error());
    EXPECT_EQ(second.error().lock_error()->kind, LockError::Kind::LockBusy);
  }
  auto again = IndexWriter::create(index, kIndexWriterMemoryBudget);
  EXPECT_TRUE(again) << again.error().display();
}

TEST(IndexWriterTest, NoThreadOfTheWriterOutlivesIt) {
  TempDir dir;
  ASSERT_TRUE(writer_thread_names().empty());
  {
    auto writer = IndexWriter::create_with_num_threads(create_index(dir.path), kIndexWriterMemoryBudget, 3);
    ASSERT_TRUE(writer);
    // Each thread names itself once it runs.
    std::multiset<std::string> running = writer_thread_names();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (running.size() < 8 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      running = writer_thread_names();
    }
    EXPECT_EQ(running.count("thrd-sarnix-ind"), 3u);
    EXPECT_EQ(running.count("segment_updater"), 1u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(running.count("merge_thread_" + std::to_string(i)), 1u);
    using Names = std::vector<std::string>;
    EXPECT_EQ(writer->worker_thread_names(), (Names{"thrd-sarnix-index0", "thrd-sarnix-index1", "thrd-sarnix-index2"}));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer->add_document(doc("text", i)));
    ASSERT_TRUE(writer->commit());
    // Every commit starts fresh workers; their numbers keep counting.
    EXPECT_EQ(writer->worker_thread_names(), (Names{"thrd-sarnix-index3", "thrd-sarnix-index4", "thrd-sarnix-index5"}));
    // Documents still queued when the writer goes are dropped with it.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer->add_document(doc("text", i)));
  }
  EXPECT_TRUE(writer_thread_names().empty());
}

TEST(IndexWriterTest, ABatchOfDocumentsTakesOneStampEachAndIsAllCommitted) {
  TempDir dir;
  auto writer = IndexWriter::create_with_num_threads(create_index(dir.path), kIndexWriterMemoryBudget, 1);
  ASSERT_TRUE(writer);
  auto first = writer->add_document(doc("single", 0));
  ASSERT_TRUE(first);
  auto none = writer->add_documents({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, *first + 1);  // the next stamp, not taken
  std::vector<Document> batch;
  for (uint64_t i = 1; i <= 100; ++i) batch.push_back(doc("batched " + std::to_string(i), i));
  auto batched = writer->add_documents(std::move(batch));
  ASSERT_TRUE(batched);
  EXPECT_EQ(*batched, *first + 1);
  auto last = writer->add_document(doc("single", 101));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, *first + 101);
  ASSERT_TRUE(writer->commit());
  const Committed found = read_committed(dir.path, "batched");
  EXPECT_EQ(found.num_docs, 102u);
  EXPECT_EQ(found.word_doc_freq, 100u);
}

TEST(IndexWriterTest, WorkerFailureKillsTheWriterAndFailsTheCommit) {
  TempDir dir;
  auto writer = IndexWriter::create_with_num_threads(create_index(dir.path), kIndexWriterMemoryBudget, 1);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_document(doc("fine", 1)));
  // A text value in the u64 field fails the worker that takes it.
  Document bad;
  bad.emplace_back(kCount, OwnedValue::from_str("seven"));
  ASSERT_TRUE(writer->add_document(std::move(bad)));
  Result<Opstamp> later = writer->add_document(doc("after", 2));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (later && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    later = writer->add_document(doc("after", 2));
  }
  // Adding to the dead writer names what killed it.
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), EngineErrorKind::SchemaError);
  EXPECT_EQ(*later.error().text(), "Expected a U64 for field \"count\"");
  std::vector<Document> refused;
  refused.push_back(doc("after", 2));
  Result<Opstamp> batch = writer->add_documents(std::move(refused));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind(), EngineErrorKind::SchemaError);
  auto committed = writer->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind(), EngineErrorKind::SchemaError);
  EXPECT_EQ(*committed.error().text(), "Expected a U64 for field \"count\"");
  // The failed commit still replaced the failed worker: later documents are
  // indexed and committed, not left in a queue that nobody reads.
  ASSERT_TRUE(writer->add_document(doc("recovered", 3)));
  auto recommitted = writer->commit();
  ASSERT_TRUE(recommitted) << recommitted.error().display();
  EXPECT_EQ(read_committed(dir.path, "recovered").word_doc_freq, 1u);
}

// A document the segment writer refuses (here a token position that does
// not fit 32 bits) is dropped; the worker indexes the documents after it.
// A document refused as too large is left out, the writer keeps its stamp,
// and the documents beside it are indexed.
TEST(IndexWriterTest, RefusedDocumentIsDroppedAndIndexingGoesOn) {
  TempDir dir;
  auto writer = IndexWriter::create_with_num_threads(create_index(dir.path), kIndexWriterMemoryBudget, 1);
  ASSERT_TRUE(writer);
  auto far_document = [] {
    Token token;
    token.text = "fine";
    token.position = 4294967295;
    Document far;
    far.emplace_back(kBody, OwnedValue::from_pre_tokenized(PreTokenizedString{"fine", {token}}));
    return far;
  };
  ASSERT_TRUE(writer->add_document(doc("fine", 1)));
  auto alone = writer->add_document(far_document());
  ASSERT_TRUE(alone);
  std::vector<Document> batch;
  batch.push_back(doc("fine", 2));
  batch.push_back(far_document());
  batch.push_back(doc("fine", 3));
  auto batched = writer->add_documents(std::move(batch));
  ASSERT_TRUE(batched);
  auto committed = writer->commit();
  ASSERT_TRUE(committed) << committed.error().display();
  EXPECT_EQ(writer->refused_documents(), (std::vector<Opstamp>{*alone, *batched + 1}));
  const Committed found = read_committed(dir.path, "fine");
  EXPECT_EQ(found.num_docs, 3u);
  EXPECT_EQ(found.word_doc_freq, 3u);
}

TEST(IndexWriterTest, CommitWithoutDocumentsSavesAnEmptyMeta) {
  TempDir dir;
  Index index = create_index(dir.path);
  auto writer = IndexWriter::create(index, kIndexWriterMemoryBudget);
  ASSERT_TRUE(writer);
  auto committed = writer->commit();
  ASSERT_TRUE(committed);
  auto meta = index.load_metas();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->segments.empty());
  EXPECT_EQ(meta->opstamp, *committed);
  // The commit's merge consideration used up one more stamp.
  auto next = writer->add_document(doc("x", 0));
  ASSERT_TRUE(next);
  EXPECT_GE(*next, *committed + 2);
}

TEST(IndexWriterTest, DeleteAllDocumentsEmptiesTheIndexAtTheNextCommit) {
  TempDir dir;
  Index index = create_index(dir.path);
  Opstamp first_commit = 0;
  {
    auto writer = IndexWriter::create(index, kIndexWriterMemoryBudget);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer->add_document(doc("old", i)));
    first_commit = *writer->commit();
  }
  EXPECT_EQ(read_committed(dir.path, "old").num_docs, 20u);
  const std::set<fs::path> before(fs::directory_iterator(dir.path), fs::directory_iterator());
  {
    auto writer = IndexWriter::create(index, kIndexWriterMemoryBudget);
    ASSERT_TRUE(writer);
    writer->delete_all_documents();
    auto opstamp = writer->add_document(doc("new", 1));
    ASSERT_TRUE(opstamp);
    EXPECT_EQ(*opstamp, first_commit);
    ASSERT_TRUE(writer->commit());
  }
  const Committed seen = read_committed(dir.path, "old");
  EXPECT_EQ(seen.num_docs, 1u);
  EXPECT_EQ(seen.word_doc_freq, 0u);
  // The old segment's files were collected.
  for (const fs::path& path : before) {
    if (path.extension() == ".idx") {
      EXPECT_FALSE(fs::exists(path)) << path;
    }
  }
}

TEST(IndexWriterTest, CollectionKeepsTheFilesOfSegmentsStillBeingBuilt) {
  TempDir dir;
  Index index = create_index(dir.path);
  auto writer = IndexWriter::create(index, kIndexWriterMemoryBudget);
  ASSERT_TRUE(writer);
  fs::path file;
  {
    // A segment some thread is still writing: not committed, not registered
    // with the updater, only alive.
    const Segment in_flight = index.new_segment();
    file = dir.path / in_flight.relative_path(SegmentFileKind::Postings);
    auto handle = index.directory().open_write(file.filename());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->write_all(std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(handle->terminate());
    ASSERT_TRUE(writer->commit());
    EXPECT_TRUE(fs::exists(file));
  }
  // Abandoned: the next collection removes it.
  ASSERT_TRUE(writer->commit());
  EXPECT_FALSE(fs::exists(file));
}

TEST(SegmentUpdaterTest, KilledUpdaterWritesNoMeta) {
  TempDir dir;
  Index index = create_index(dir.path);
  auto queue = DeleteQueue::create();
  auto updater = SegmentUpdater::create(index, std::make_shared<Stamper>(0), queue->cursor());
  ASSERT_TRUE(updater);
  const std::string meta_before = test_support::read_file(dir.path / "meta.json");
  (*updater)->kill();
  auto committed = (*updater)->schedule_commit(5, std::string("payload")).wait();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind(), EngineErrorKind::SystemError);
  EXPECT_EQ(*committed.error().text(), "Segment updater killed");
  // A commit job already queued when the kill came fails the same way
  // instead of reporting a commit it did not write.
  auto saved = SegmentUpdaterTestAccess::save_metas(**updater, 5);
  ASSERT_FALSE(saved);
  EXPECT_EQ(*saved.error().text(), "Segment updater killed");
  EXPECT_EQ(test_support::read_file(dir.path / "meta.json"), meta_before);
  (*updater)->shutdown();
}

}  // namespace
}  // namespace sarnix
