/*
 * Exercises how queued deletes reach committed segments. apply_deletes walks a DeleteCursor over a
 * segment and builds the alive bitset, using one opstamp per document. advance_deletes moves a
 * SegmentEntry's cursor up to a target opstamp and records the result as a new delete file and
 * DeleteMeta. A SegmentUpdater commit does this for its segments and drops those left with no live
 * documents. Deletes enter the queue through DeleteQueueTestAccess and select documents through
 * FixedDocsWeight, so each test controls exactly which ids a delete names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/delete_queue.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/indexer/segment_entry.h"
#include "sarnix/indexer/segment_updater.h"
#include "sarnix/query/weight.h"
#include "sarnix/reader/segment_reader.h"
#include "support/index_folder.h"
#include "support/test_files.h"

namespace sarnix {

// Passes a delete operation straight to the queue's push, so tests can enqueue deletes without a
// writer.
struct DeleteQueueTestAccess {
  static void push(DeleteQueue& queue, DeleteOperation operation) { queue.push(std::move(operation)); }
};

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Selects a fixed list of documents, as a delete target.
class FixedDocsWeight final : public Weight {
 public:
  explicit FixedDocsWeight(std::vector<DocId> docs) : docs_(std::move(docs)) {}
  // Scoring is not supported; this weight is only meant to be enumerated without scores.
  Result<BoxedScorer> scorer(const SegmentReader&, float) const override {
    return std::unexpected(EngineError::internal_error("not scored"));
  }
  Result<ScoreExplanation> explain(const SegmentReader&, DocId doc) const override {
    return std::unexpected(does_not_match(doc));
  }
  // The whole list goes to the callback in one batch and the reader is ignored, so ids past the
  // segment's end are still reported; the last test relies on this.
  Result<void> for_each_no_score(const SegmentReader&, const DocBatchCallback& callback) const override {
    callback(docs_);
    return {};
  }

 private:
  std::vector<DocId> docs_;
};

// Pairs an opstamp with a weight that selects exactly the given docs.
DeleteOperation delete_of(Opstamp opstamp, std::vector<DocId> docs) {
  return DeleteOperation{opstamp, std::make_shared<FixedDocsWeight>(std::move(docs))};
}

// An index with one committed segment of `num_docs` documents.
Index index_with_one_segment(const fs::path& path, uint32_t num_docs) {
  // Field 0, the only field, holds the text "word" in every document.
  SchemaBuilder builder;
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{}, true, {}, false}));
  auto index = Index::create(test_support::managed_folder(path), builder.build());
  EXPECT_TRUE(index);
  {
    auto writer = IndexWriter::create_with_num_threads(*index, kIndexWriterMemoryBudget, 1);
    EXPECT_TRUE(writer);
    for (uint32_t i = 0; i < num_docs; ++i) {
      Document document;
      document.emplace_back(Field{0}, OwnedValue::from_str("word"));
      EXPECT_TRUE(writer->add_document(std::move(document)));
    }
    EXPECT_TRUE(writer->commit());
  }
  // The writer's block has ended, so the writer is destroyed before the index is reopened from
  // disk.
  auto reopened = Index::open(test_support::managed_folder(path));
  EXPECT_TRUE(reopened);
  return std::move(*reopened);
}

TEST(DeletesTest, NothingQueuedLeavesTheSegmentUnopened) {
  TempDir dir;
  SchemaBuilder builder;
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{}, true, {}, false}));
  auto index = Index::create(test_support::managed_folder(dir.path), builder.build());
  ASSERT_TRUE(index);
  // A segment without any file: opening it would fail.
  const Segment segment = index->new_segment().with_max_doc(3);
  auto queue = DeleteQueue::create();
  DeleteCursor cursor = queue->cursor();
  const std::vector<Opstamp> opstamps{1, 2, 3};
  // With nothing queued, apply_deletes succeeds with no bitset and never opens the segment, which
  // has no files.
  auto alive = apply_deletes(segment, cursor, opstamps);
  ASSERT_TRUE(alive);
  EXPECT_FALSE(*alive);
  SegmentEntry entry{segment.meta(), std::nullopt, queue->cursor()};
  // Advancing to opstamp 10 with an empty queue keeps the very same record, so no delete file is
  // written.
  EXPECT_TRUE(advance_deletes(segment, entry, 10));
  EXPECT_TRUE(entry.meta.same_record(segment.meta()));
}

TEST(DeletesTest, NewSegmentKeepsDocumentsNotOlderThanTheDelete) {
  TempDir dir;
  Index index = index_with_one_segment(dir.path, 10);
  const Segment segment = index.segment(index.searchable_segment_metas()->front());
  auto queue = DeleteQueue::create();
  DeleteCursor cursor = queue->cursor();
  // Documents stamped 10 to 19; a delete at 15 selecting all of them
  // removes those stamped below 15 only. One after the newest document
  // (stamp 100) is left for later.
  DeleteQueueTestAccess::push(*queue, delete_of(15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  DeleteQueueTestAccess::push(*queue, delete_of(100, {9}));
  std::vector<Opstamp> opstamps;
  // One opstamp per document: doc i is stamped 10 + i.
  for (Opstamp stamp = 10; stamp < 20; ++stamp) opstamps.push_back(stamp);
  auto alive = apply_deletes(segment, cursor, opstamps);
  ASSERT_TRUE(alive) << alive.error().display();
  ASSERT_TRUE(*alive);
  // Docs 0 to 4, stamped 10 to 14, are below the delete at 15; docs 5 to 9 stay alive.
  EXPECT_EQ((*alive)->len(), 5u);
  for (uint32_t doc = 0; doc < 10; ++doc) EXPECT_EQ((*alive)->contains(doc), doc >= 5) << doc;
  // The cursor stops at the delete stamped 100, which is newer than the newest document (19) and
  // so is not applied.
  ASSERT_NE(cursor.get(), nullptr);
  EXPECT_EQ(cursor.get()->opstamp, 100u);

  // The commit writes these bits out even though no delete is left below its opstamp.
  SegmentEntry entry{segment.meta(), std::move(*alive), cursor};
  // The target 50 is below the pending delete at 100, so only the 5 deletions already in the
  // bitset are written, at opstamp 50.
  ASSERT_TRUE(advance_deletes(segment, entry, 50));
  ASSERT_TRUE(entry.meta.deletes());
  EXPECT_EQ(*entry.meta.deletes(), (DeleteMeta{5, 50}));
  auto reader = SegmentReader::open(index.segment(entry.meta));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->num_docs(), 5u);
  EXPECT_FALSE(reader->is_alive(4));
  EXPECT_TRUE(reader->is_alive(5));
}

TEST(DeletesTest, AdvanceWritesADeleteFileOnlyWhenMoreDocumentsGo) {
  TempDir dir;
  // 70 documents need two 64-bit words in the delete file.
  Index index = index_with_one_segment(dir.path, 70);
  const SegmentMeta original = index.searchable_segment_metas()->front();
  auto queue = DeleteQueue::create();
  SegmentEntry entry{original, std::nullopt, queue->cursor()};
  DeleteQueueTestAccess::push(*queue, delete_of(100, {0, 5, 69}));

  ASSERT_TRUE(advance_deletes(index.segment(entry.meta), entry, 100));
  ASSERT_TRUE(entry.meta.deletes());
  // Three documents are deleted, recorded at the target opstamp 100.
  EXPECT_EQ(*entry.meta.deletes(), (DeleteMeta{3, 100}));
  const fs::path file = dir.path / entry.meta.relative_path(SegmentFileKind::Delete);
  // The store file's stem is the segment id, so the delete file is named after the id with
  // ".100.del" appended.
  EXPECT_EQ(file.filename().string(), original.relative_path(SegmentFileKind::Store).stem().string() + ".100.del");
  auto payload = index.directory().open_read(file.filename());
  ASSERT_TRUE(payload);
  auto bytes = payload->read_bytes();
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->len(), 20u);  // max value, then two words
  const uint8_t* data = bytes->data();
  // The first header byte holds max_doc, which is 70.
  EXPECT_EQ(data[0], 70);
  uint64_t second_word = 0;
  // Bytes 12 to 19 are the second word, read little-endian; bit i stands for document 64 + i.
  for (int i = 0; i < 8; ++i) second_word |= uint64_t{data[12 + i]} << (8 * i);
  EXPECT_EQ(second_word, 0b11111u);  // documents 64 to 68 alive, 69 deleted, the rest 0
  auto reader = SegmentReader::open(index.segment(entry.meta));
  ASSERT_TRUE(reader) << reader.error().display();
  // 70 - 3 = 67 live documents.
  EXPECT_EQ(reader->num_docs(), 67u);
  EXPECT_FALSE(reader->is_alive(5));
  EXPECT_TRUE(reader->is_alive(6));

  // The same target again: nothing to do.
  const SegmentMeta after_first = entry.meta;
  ASSERT_TRUE(advance_deletes(index.segment(entry.meta), entry, 100));
  EXPECT_TRUE(entry.meta.same_record(after_first));

  // A later delete of a document already gone writes nothing new.
  DeleteQueueTestAccess::push(*queue, delete_of(200, {5}));
  // Doc 5 is already dead, so the record stays the same while the cursor runs past the last
  // delete.
  ASSERT_TRUE(advance_deletes(index.segment(entry.meta), entry, 200));
  EXPECT_TRUE(entry.meta.same_record(after_first));
  EXPECT_EQ(entry.delete_cursor.get(), nullptr);
  // No file is created for opstamp 200.
  EXPECT_FALSE(fs::exists(dir.path / (original.relative_path(SegmentFileKind::Store).stem().string() + ".200.del")));
}

// A commit brings every segment up to its opstamp; a segment left without a
// live document leaves "meta.json".
TEST(DeletesTest, CommitDropsSegmentsWithoutLiveDocuments) {
  TempDir dir;
  Index index = index_with_one_segment(dir.path, 4);
  // A delete stamped committed + 1 is newer than every document written by this commit.
  const Opstamp committed = index.load_metas()->opstamp;
  auto queue = DeleteQueue::create();
  // The stamper continues right after the last committed opstamp.
  auto updater = SegmentUpdater::create(index, std::make_shared<Stamper>(committed + 1), queue->cursor());
  ASSERT_TRUE(updater);
  DeleteQueueTestAccess::push(*queue, delete_of(committed + 1, {0, 1, 2, 3}));
  // Committing at committed + 2 applies the delete at committed + 1, which selects all four
  // documents.
  auto opstamp = (*updater)->schedule_commit(committed + 2, std::nullopt).wait();
  ASSERT_TRUE(opstamp) << opstamp.error().display();
  auto meta = index.load_metas();
  ASSERT_TRUE(meta);
  // The emptied segment no longer appears in the saved metas.
  EXPECT_TRUE(meta->segments.empty());
  EXPECT_EQ(meta->opstamp, committed + 2);
  (*updater)->shutdown();
}

TEST(DeletesTest, ATargetBeyondTheSegmentIsAnError) {
  TempDir dir;
  Index index = index_with_one_segment(dir.path, 4);
  auto queue = DeleteQueue::create();
  SegmentEntry entry{index.searchable_segment_metas()->front(), std::nullopt, queue->cursor()};
  // Doc 4 lies past a 4-document segment, whose ids run from 0 to 3.
  DeleteQueueTestAccess::push(*queue, delete_of(9, {1, 4}));
  const SegmentMeta before = entry.meta;
  auto advanced = advance_deletes(index.segment(entry.meta), entry, 9);
  ASSERT_FALSE(advanced);
  // An out-of-range id is reported as data corruption rather than ignored.
  EXPECT_EQ(advanced.error().kind(), EngineErrorKind::DataCorruption);
  // The entry is unchanged: its cursor still stands before the delete.
  EXPECT_TRUE(entry.meta.same_record(before));
  ASSERT_NE(entry.delete_cursor.get(), nullptr);
}

}  // namespace
}  // namespace sarnix
