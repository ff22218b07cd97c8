/*
 * Implements the delete chain: pending operations are cut into blocks lazily, when some cursor
 * runs off the end of the newest block. A cursor's get() asks its block's next_block(), which,
 * while the link still holds the queue, calls flush() under the link lock and then closes the link
 * to the new block, so every cursor past that point reads the same block. apply_deletes and
 * advance_deletes walk a cursor up to a target opstamp, clearing the alive bits of documents each
 * operation selects.
 */
#include "sarnix/indexer/delete_queue.h"

#include <algorithm>
#include <mutex>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/segment_entry.h"
#include "sarnix/query/reader_access.h"
#include "sarnix/query/weight.h"
#include "sarnix/reader/segment_reader.h"

namespace sarnix {

// The constructor is private, and cursor() and flush() call shared_from_this, so the queue must be
// owned by a shared_ptr.
std::shared_ptr<DeleteQueue> DeleteQueue::create() { return std::shared_ptr<DeleteQueue>(new DeleteQueue()); }

DeleteCursor DeleteQueue::cursor() {
  std::shared_ptr<DeleteBlock> block;
  {
    std::shared_lock lock(mutex_);
    block = last_block_.lock();
  }
  // No block yet, or every holder released the last one: an empty block linked to the queue starts
  // the chain.
  if (!block) {
    std::unique_lock lock(mutex_);
    // Another thread may have made the block between the two locks.
    block = last_block_.lock();
    if (!block) {
      block = std::make_shared<DeleteBlock>(std::make_shared<const std::vector<DeleteOperation>>(),
                                            shared_from_this());
      last_block_ = block;
    }
  }
  // The cursor starts after the block's operations, so it sees only operations flushed later.
  const uint64_t end = block->operations().size();
  return DeleteCursor(std::move(block), end);
}

void DeleteQueue::push(DeleteOperation operation) {
  std::unique_lock lock(mutex_);
  pending_.push_back(std::move(operation));
}

std::shared_ptr<DeleteBlock> DeleteQueue::flush() {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) return nullptr;
  auto operations = std::make_shared<const std::vector<DeleteOperation>>(std::move(pending_));
  // A moved-from vector is only valid, not guaranteed empty, so it is cleared.
  pending_.clear();
  auto block = std::make_shared<DeleteBlock>(std::move(operations), shared_from_this());
  // Held weakly: blocks live through the cursors and links that reach them, not through the queue.
  last_block_ = block;
  return block;
}

std::shared_ptr<DeleteBlock> DeleteBlock::next_block() {
  {
    std::shared_lock lock(link_mutex_);
    if (auto* next = std::get_if<std::shared_ptr<DeleteBlock>>(&next_)) return *next;
  }
  std::unique_lock lock(link_mutex_);
  // Checked again because another thread may have closed the link between the two locks.
  if (auto* next = std::get_if<std::shared_ptr<DeleteBlock>>(&next_)) return *next;
  // Takes the queue's lock while the link's is held, the order the header requires.
  std::shared_ptr<DeleteBlock> block = std::get<std::shared_ptr<DeleteQueue>>(next_)->flush();
  // With nothing pending the link stays open, so a later call can still flush.
  if (block) next_ = block;
  return block;
}

const DeleteOperation* DeleteCursor::get() {
  if (position_ >= block_->operations().size()) {
    std::shared_ptr<DeleteBlock> next = block_->next_block();
    if (!next) return nullptr;
    // Flushed blocks are never empty.
    block_ = std::move(next);
    position_ = 0;
  }
  return &block_->operations()[position_];
}

void DeleteCursor::advance() {
  // get() may first move to the next block, so the increment lands on the new block's position.
  if (get() != nullptr) ++position_;
}

void DeleteCursor::skip_to(Opstamp target) {
  for (const DeleteOperation* op = get(); op != nullptr && op->opstamp < target; op = get()) advance();
}

namespace {

// Clears the bit of every document the operation deletes; `hit` tells
// whether some document was selected (whether or not it was still alive).
Result<void> apply_operation(const DeleteOperation& operation, const SegmentReader& reader,
                             const DocOpstampMapping& mapping, common::BitSet& alive, bool& hit) {
  const uint32_t max_doc = reader_max_doc(reader);
  bool out_of_range = false;
  auto applied = operation.target->for_each_no_score(reader, [&](std::span<const DocId> docs) {
    for (const DocId doc : docs) {
      if (doc >= max_doc) {
        out_of_range = true;
        continue;
      }
      // With a map, a document stamped 7 is removed by a delete stamped 9 but not by one stamped
      // 5.
      if (mapping.is_deleted(doc, operation.opstamp)) {
        alive.remove(doc);
        hit = true;
      }
    }
  });
  if (!applied) return std::unexpected(applied.error());
  // Postings read from disk name a document the segment does not hold.
  if (out_of_range) {
    return std::unexpected(EngineError::data_corruption_comment("a delete selected a document beyond the segment"));
  }
  return {};
}

}  // namespace

Result<std::optional<common::BitSet>> apply_deletes(const Segment& segment, DeleteCursor& cursor,
                                                    std::span<const Opstamp> doc_opstamps) {
  // Checked first so that an empty chain never opens the segment.
  if (cursor.get() == nullptr) return std::nullopt;
  if (doc_opstamps.empty()) common::assertion_failed("Empty DocOpstamp is forbidden");
  // Docs stamped 3, 8, 5 give target 8: deletes up to 8 apply here, later ones stay ahead of the
  // cursor.
  const Opstamp target = *std::ranges::max_element(doc_opstamps);
  auto reader = SegmentReader::open(segment);
  if (!reader) return std::unexpected(reader.error());
  common::BitSet alive = common::BitSet::new_full(reader_max_doc(*reader));
  const DocOpstampMapping mapping = DocOpstampMapping::with_map(doc_opstamps);
  bool hit = false;
  for (const DeleteOperation* op = cursor.get(); op != nullptr && op->opstamp <= target; op = cursor.get()) {
    if (auto applied = apply_operation(*op, *reader, mapping, alive, hit); !applied) {
      return std::unexpected(applied.error());
    }
    cursor.advance();
  }
  // No alive bits are returned when no operation selected a document older than it.
  if (!hit) return std::nullopt;
  return alive;
}

Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target) {
  if (entry.meta.delete_opstamp() == target) return {};
  // The entry's cursor moves only once everything is written, so a failure
  // leaves the deletes ahead of it to the next attempt.
  DeleteCursor cursor = entry.delete_cursor;
  // Without earlier alive bits and with nothing queued there is nothing to bring forward.
  if (!entry.alive_bitset && cursor.get() == nullptr) return {};
  auto reader = SegmentReader::open(segment);
  if (!reader) return std::unexpected(reader.error());
  const uint32_t max_doc = reader_max_doc(*reader);
  common::BitSet alive = entry.alive_bitset ? *entry.alive_bitset : common::BitSet::new_full(max_doc);
  const uint32_t deleted_before = entry.meta.num_deleted_docs();
  // An existing segment's documents all predate the queued deletes.
  const DocOpstampMapping mapping = DocOpstampMapping::none();
  bool hit = false;
  for (const DeleteOperation* op = cursor.get(); op != nullptr && op->opstamp <= target; op = cursor.get()) {
    if (auto applied = apply_operation(*op, *reader, mapping, alive, hit); !applied) {
      return std::unexpected(applied.error());
    }
    cursor.advance();
  }
  // Deletes the reader already holds are folded in, so the count below covers them too.
  if (const common::LiveDocBits* live = reader_alive_bitset(*reader)) {
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      if (!live->is_alive(doc)) alive.remove(doc);
    }
  }
  // E.g. max_doc 100 with len() 93 gives 7 deleted.
  const uint32_t deleted = max_doc - static_cast<uint32_t>(alive.len());
  SegmentMeta meta = entry.meta;
  // No new file when the count did not grow; the cursor still moves forward below.
  if (deleted > deleted_before) {
    if (deleted > max_doc) common::assertion_failed("There cannot be more deleted docs than there are docs.");
    // The new meta carries target, so relative_path names a new delete file.
    meta = entry.meta.with_delete_meta(deleted, target);
    ManagedDirectory directory = segment.index().directory();
    auto file = directory.open_write(meta.relative_path(SegmentFileKind::Delete));
    if (!file) return std::unexpected(EngineError(file.error()));
    const std::vector<uint8_t> payload = alive.serialize();
    if (auto written = file->write_all(payload); !written) return std::unexpected(EngineError(written.error()));
    if (auto flushed = file->flush(); !flushed) return std::unexpected(EngineError(flushed.error()));
    if (auto done = file->terminate(); !done) return std::unexpected(EngineError(done.error()));
  }
  // The entry changes only after every write step succeeded.
  entry.meta = std::move(meta);
  entry.delete_cursor = std::move(cursor);
  return {};
}

}  // namespace sarnix
