/*
 * AllScorer moves doc_ forward through 0..max_doc-1, one document at a time or a batch at a time;
 * TERMINATED_DOC marks the end.
 */
#include <algorithm>
#include <numeric>

#include "sarnix/query/all_query.h"

namespace sarnix {

DocId AllScorer::advance() {
  if (doc_ == TERMINATED_DOC) return doc_;
  doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : TERMINATED_DOC;
  return doc_;
}

size_t AllScorer::fill_buffer(DocBatch& buffer) {
  if (doc_ == TERMINATED_DOC) return 0;
  // The 64-bit sum cannot wrap near the 32-bit limit. A batch that would end exactly at max_doc
  // takes the tail path, which fills it and terminates.
  if (static_cast<uint64_t>(doc_) + kDocBatchLen < max_doc_) {
    std::iota(buffer.begin(), buffer.end(), doc_);
    doc_ += kDocBatchLen;
    return kDocBatchLen;
  }
  size_t filled = max_doc_ - doc_;
  std::iota(buffer.begin(), buffer.begin() + filled, doc_);
  doc_ = TERMINATED_DOC;
  return filled;
}

uint32_t AllScorer::count_including_deleted() {
  if (doc_ == TERMINATED_DOC) return 0;
  // Counting consumes the rest of the scorer.
  uint32_t remaining = max_doc_ - doc_;
  doc_ = TERMINATED_DOC;
  return remaining;
}

}  // namespace sarnix
