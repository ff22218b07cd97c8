/*
 * Turns one indexing worker's batches into one finished segment. A BatchStream yields the batch in
 * hand, then the non-empty batches received, and index_documents feeds each operation to a new
 * segment writer. Documents refused as too large are skipped and their stamps recorded in the
 * shared RefusedDocuments. After the batch where memory use reaches the threshold, or when the
 * stream ends, the segment is finalized, deletes from the cursor are applied and the updater
 * registers it.
 */
#include "sarnix/indexer/index_documents.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "sarnix/indexer/segment_entry.h"
#include "sarnix/indexer/segment_updater.h"
#include "sarnix/indexer/segment_writer.h"

namespace sarnix {

namespace {

// The segment writer refuses a document that cannot fit its arenas and stays
// usable; the writer goes on with the next document.
bool is_document_too_large(const EngineError& error) {
  // Both the kind and the text prefix must match, so a "not implemented" InvalidArgument still
  // ends the segment.
  return error.kind() == EngineErrorKind::InvalidArgument &&
         error.text() != nullptr && std::string_view(*error.text()).starts_with("Document too large");
}

}  // namespace

void RefusedDocuments::add(Opstamp opstamp) {
  std::lock_guard lock(mutex_);
  opstamps_.push_back(opstamp);
}

std::vector<Opstamp> RefusedDocuments::sorted() const {
  std::vector<Opstamp> opstamps;
  {
    std::lock_guard lock(mutex_);
    opstamps = opstamps_;
  }
  // Sorting a copy outside the lock keeps concurrent add calls from waiting on the sort.
  std::sort(opstamps.begin(), opstamps.end());
  return opstamps;
}

uint64_t segment_memory_threshold(uint64_t budget) {
  // Budget 50,000,000 gives 49,000,000; budget 1,500,000 gives max(500,000, 750,000) = 750,000;
  // budget 800,000 gives max(0, 400,000) = 400,000.
  return std::max(budget > kSegmentMemoryMargin ? budget - kSegmentMemoryMargin : 0, budget / 2);
}

std::optional<AddBatch> next_non_empty_batch(OperationReceiver& receiver) {
  while (auto batch = receiver.recv()) {
    if (!batch->empty()) return batch;
  }
  return std::nullopt;
}

std::optional<AddBatch> BatchStream::next() {
  if (first_) {
    std::optional<AddBatch> batch = std::move(first_);
    first_.reset();
    // An empty first batch is dropped and the receiver is read instead.
    if (!batch->empty()) return batch;
  }
  return next_non_empty_batch(receiver_);
}

Result<void> index_documents(uint64_t memory_budget, const Segment& segment, BatchStream& batches,
                             SegmentUpdater& segment_updater, DeleteCursor delete_cursor,
                             RefusedDocuments& refused) {
  auto writer = SegmentWriter::create(memory_budget, segment);
  if (!writer) return std::unexpected(writer.error());
  const uint64_t threshold = segment_memory_threshold(memory_budget);
  while (auto batch = batches.next()) {
    for (size_t i = 0; i < batch->size(); ++i) {
      AddOperation& operation = (*batch)[i];
      auto added = writer->add_document(operation.opstamp, std::move(operation.document));
      if (added) continue;
      if (!is_document_too_large(added.error())) return std::unexpected(added.error());
      refused.add(operation.opstamp);
    }
    // Memory is checked only between batches, so a segment can pass the threshold by up to one
    // batch's data.
    if (writer->memory_usage() >= threshold) break;
  }
  if (!segment_updater.is_alive()) return {};
  // Read before finalize, which consumes the writer.
  const uint32_t max_doc = writer->max_doc();
  // Every document of the segment may have been refused as too large.
  if (max_doc == 0) return {};
  auto doc_opstamps = std::move(*writer).finalize();
  if (!doc_opstamps) return std::unexpected(doc_opstamps.error());
  const Segment finished = segment.with_max_doc(max_doc);
  // The stamps returned by finalize let apply_deletes match deletes from the cursor to each
  // document.
  auto alive_bitset = apply_deletes(finished, delete_cursor, *doc_opstamps);
  if (!alive_bitset) return std::unexpected(alive_bitset.error());
  SegmentMeta meta = finished.meta();
  // The temporary store of a sorted segment is not one of its files any more.
  meta.untrack_temp_docstore();
  SegmentEntry entry{std::move(meta), std::move(*alive_bitset), std::move(delete_cursor)};
  // Blocks until the updater has registered the segment or failed.
  return segment_updater.schedule_add_segment(std::move(entry)).wait();
}

}  // namespace sarnix
