#pragma once
// One indexing worker's way from queued batches to one finished segment.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/delete_queue.h"
#include "sarnix/indexer/operation.h"

namespace sarnix {

class SegmentUpdater;

// A segment ends after the batch at which the data it holds reaches the
// worker's budget less this margin.
inline constexpr uint64_t kSegmentMemoryMargin = 1'000'000;

// The data a segment may hold before it ends under a worker's `budget`: the
// budget less the margin, and never less than half the budget, so that a
// budget near or below the margin still fills segments instead of ending
// one after every batch.
uint64_t segment_memory_threshold(uint64_t budget);

// The stamps of the documents that the workers of one writer refused as too
// large for the indexing arenas, shared by them.
class RefusedDocuments {
 public:
  void add(Opstamp opstamp);
  // Every stamp added so far, in increasing order.
  std::vector<Opstamp> sorted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Opstamp> opstamps_;
};

// The next batch holding at least one operation from `receiver` (empty ones
// are dropped); none once the queue ended.
std::optional<AddBatch> next_non_empty_batch(OperationReceiver& receiver);

// The batches of one segment: the batch in hand first, then the non-empty
// batches received from the worker's receiving end.
class BatchStream {
 public:
  BatchStream(AddBatch first, OperationReceiver& receiver) : first_(std::move(first)), receiver_(receiver) {}
  // The next batch holding at least one operation; none once the queue ended.
  std::optional<AddBatch> next();

 private:
  std::optional<AddBatch> first_;
  OperationReceiver& receiver_;
};

// Feeds the batches into a new segment writer for `segment` (document count
// 0) until the data it holds reaches segment_memory_threshold(memory_budget)
// or the stream ends, finishes the segment, applies the deletes queued from the
// cursor on and hands the segment to the updater, waiting until it is
// registered. A document refused as too large for the indexing arenas is
// skipped, its stamp added to `refused`; any other error ends the segment
// (nothing is handed in). With the updater killed the segment is dropped
// unfinished and the result is success.
Result<void> index_documents(uint64_t memory_budget, const Segment& segment, BatchStream& batches,
                             SegmentUpdater& segment_updater, DeleteCursor delete_cursor,
                             RefusedDocuments& refused);

}  // namespace sarnix
