#pragma once
// Deletes travel through an append-only chain of immutable blocks. Every party
// that must see them in order (each indexing worker, each segment held by the
// segment updater) walks the chain with its own cursor. A new block is cut from
// the pending operations only when a cursor reaches the end of the chain, so no
// cursor misses an operation or sees one twice.
//
// Locks: the queue's lock guards its pending list and last block; each block's
// link has its own lock. A flush takes the queue's lock while holding the
// link's (link before queue); nothing takes them the other way round.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <variant>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix/core/error.h"
#include "sarnix/indexer/stamper.h"

namespace sarnix {

class Weight;
class Segment;
struct SegmentEntry;

struct DeleteOperation {
  Opstamp opstamp = 0;
  // The query, prepared for searching without scores, that selects the documents to delete.
  std::shared_ptr<Weight> target;
};

class DeleteQueue;
class DeleteBlock;
struct DeleteQueueTestAccess;

// One reader's position in the chain; copies move independently.
class DeleteCursor {
 public:
  // The current operation, or none when the chain holds nothing further yet.
  const DeleteOperation* get();
  // Moves past the current operation (nothing when get() gives none).
  void advance();
  // Advances while the current operation's opstamp is below `target`.
  void skip_to(Opstamp target);

 private:
  friend class DeleteQueue;
  DeleteCursor(std::shared_ptr<DeleteBlock> block, uint64_t position)
      : block_(std::move(block)), position_(position) {}
  std::shared_ptr<DeleteBlock> block_;
  uint64_t position_ = 0;
};

class DeleteQueue : public std::enable_shared_from_this<DeleteQueue> {
 public:
  // An empty queue: no pending operation, no block yet.
  static std::shared_ptr<DeleteQueue> create();

  // A cursor at the end of the chain: after the newest block's last operation.
  DeleteCursor cursor();

 private:
  friend class DeleteBlock;
  friend struct DeleteQueueTestAccess;
  DeleteQueue() = default;

  // Appends an operation to the pending list. Nothing in the application
  // deletes by query, so only tests reach this.
  void push(DeleteOperation operation);
  // Cuts the pending operations into a new newest block; none when nothing is pending.
  std::shared_ptr<DeleteBlock> flush();

  std::shared_mutex mutex_;
  std::vector<DeleteOperation> pending_;
  std::weak_ptr<DeleteBlock> last_block_;
};

// Immutable once made; lives while a cursor or the previous block refers to it.
class DeleteBlock {
 public:
  DeleteBlock(std::shared_ptr<const std::vector<DeleteOperation>> operations, std::shared_ptr<DeleteQueue> queue)
      : operations_(std::move(operations)), next_(std::move(queue)) {}

  std::span<const DeleteOperation> operations() const { return *operations_; }
  // The block after this one, cutting one from the queue when the link is
  // still open and something is pending; none otherwise.
  std::shared_ptr<DeleteBlock> next_block();

 private:
  std::shared_ptr<const std::vector<DeleteOperation>> operations_;
  std::shared_mutex link_mutex_;
  // open: the queue (no block follows yet); closed: the next block.
  std::variant<std::shared_ptr<DeleteQueue>, std::shared_ptr<DeleteBlock>> next_;
};

// How the opstamp of a document is known while deletes are applied.
class DocOpstampMapping {
 public:
  // Every document counts as older than every delete being applied.
  static DocOpstampMapping none() { return DocOpstampMapping(); }
  // The opstamp of each document of a fresh segment, by document number.
  static DocOpstampMapping with_map(std::span<const Opstamp> opstamps) { return DocOpstampMapping(opstamps); }

  // Whether a delete stamped `delete_opstamp` removes document `doc`: only
  // documents added before it (with a smaller stamp).
  bool is_deleted(uint32_t doc, Opstamp delete_opstamp) const {
    return !map_ || (*map_)[doc] < delete_opstamp;
  }

 private:
  DocOpstampMapping() = default;
  explicit DocOpstampMapping(std::span<const Opstamp> map) : map_(map) {}
  std::optional<std::span<const Opstamp>> map_;
};

// Applies the queued deletes not newer than the newest document of a freshly
// finished segment, each document compared by its own opstamp; the cursor
// moves past them. Gives the alive bits, or none when no document was hit
// (without opening the segment when nothing is queued).
Result<std::optional<common::BitSet>> apply_deletes(const Segment& segment, DeleteCursor& cursor,
                                                    std::span<const Opstamp> doc_opstamps);

// Brings the segment of `entry` up to `target`: applies every queued delete
// up to it and, when more documents are deleted than the segment's delete
// file says, writes a new delete file (named with `target`) and gives the
// entry the new meta. On failure the entry is unchanged.
Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target);

}  // namespace sarnix
