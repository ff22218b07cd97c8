#pragma once
// The helpers of the window by window union and of the block-max
// conjunction for the lead's marks: which entries of a second scorer's
// decoded block hold a document that the lead marked, listed without
// branches, since which of them the lead holds looks random; and the
// clearing of the marks afterwards. Both mark the lead's documents with
// one byte each, the lead's block entry plus one.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sarnix/query/doc_set.h"

namespace sarnix {

// Writes to `out` the entries of begin..end of the decoded block `docs`
// whose document d has notes[d - start] other than 0; returns how many.
// Without branches, out of line and on a 64-byte boundary: its loop is the
// hottest of a conjunction's whole-block pass, and inlined it ran 6% slower
// wherever the code around it put it across a boundary.
[[gnu::noinline, gnu::aligned(64)]] size_t list_noted(const DocId* docs, size_t begin, size_t end, DocId start,
                                                     const uint8_t* notes, uint8_t* out);

// Sets notes[d - start] back to 0 for the documents d of docs[begin..end),
// which lie within the `span` notes from `start`: one store each for a
// list of at most a document in 64 of the span, else the span cleared
// whole, which then takes fewer stores.
inline void clear_noted(const DocId* docs, size_t begin, size_t end, DocId start, size_t span, uint8_t* notes) {
  if ((end - begin) * 64 <= span) {
    for (size_t i = begin; i < end; ++i) notes[docs[i] - start] = 0;
  } else {
    std::fill_n(notes, span, uint8_t{0});
  }
}

}  // namespace sarnix
