#pragma once
// The forward-only cursor over a segment's document numbers that every
// postings list, scorer and combinator implements. A fresh cursor already
// stands on its first document (or on TERMINATED_DOC when it is empty).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sarnix-common/bitset.h"
#include "sarnix/core/error.h"

namespace sarnix {

// A document number within one segment.
using DocId = uint32_t;

// What an exhausted cursor reports, forever; real documents lie below it.
inline constexpr DocId TERMINATED_DOC = 2147483647;

// The last document of the span of `span` documents (at least 1) from
// `start` (below TERMINATED_DOC), at most TERMINATED_DOC - 1.
inline DocId span_last(DocId start, DocId span) {
  return start <= TERMINATED_DOC - span ? start + (span - 1) : TERMINATED_DOC - 1;
}

// The most document numbers one batch (fill_buffer, for_each_no_score) holds.
inline constexpr size_t kDocBatchLen = 64;
using DocBatch = std::array<DocId, kDocBatchLen>;

class DocSet {
 public:
  virtual ~DocSet() = default;

  // Moves to the next document and returns it (TERMINATED_DOC at the end).
  virtual DocId advance() = 0;
  // Moves to the first document >= target and returns it; stays put when the
  // current document already satisfies that. A target past TERMINATED_DOC
  // ends at TERMINATED_DOC like any target beyond the last document.
  virtual DocId seek(DocId target);
  // Writes up to 64 documents from the current one; the cursor then stands
  // on the document after the last one written. Returns how many.
  virtual size_t fill_buffer(DocBatch& buffer);
  // The current document.
  virtual DocId doc() const = 0;
  // An estimate of the number of documents, used to order doc sets.
  virtual uint32_t size_hint() const = 0;
  // Consumes the cursor: how many remaining documents (current included) are alive.
  virtual uint32_t count(const common::LiveDocBits& alive);
  // Consumes the cursor: how many documents remain, the current one included.
  virtual uint32_t count_including_deleted();
  // The damage that ended the cursor (or one it combines) early, if any:
  // damaged postings look exhausted, so loops check this once they end.
  virtual const std::optional<EngineError>& error() const { return no_error(); }

 protected:
  static const std::optional<EngineError>& no_error() {
    static const std::optional<EngineError> none;
    return none;
  }
};

inline DocId DocSet::seek(DocId target) {
  // No document lies past TERMINATED_DOC: a larger target would keep an
  // exhausted cursor below it forever.
  target = std::min(target, TERMINATED_DOC);
  DocId current = doc();
  while (current < target) current = advance();
  return current;
}

inline size_t DocSet::fill_buffer(DocBatch& buffer) {
  if (doc() == TERMINATED_DOC) return 0;
  for (size_t i = 0; i < kDocBatchLen; ++i) {
    buffer[i] = doc();
    if (advance() == TERMINATED_DOC) return i + 1;
  }
  return kDocBatchLen;
}

inline uint32_t DocSet::count(const common::LiveDocBits& alive) {
  uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED_DOC; d = advance()) {
    if (alive.is_alive(d)) ++n;
  }
  return n;
}

inline uint32_t DocSet::count_including_deleted() {
  uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED_DOC; d = advance()) ++n;
  return n;
}

}  // namespace sarnix
