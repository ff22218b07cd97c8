#pragma once
// The BM25 scores of a run of entries of a decoded postings block, as
// Bm25Weight::score gives them one by one, bit for bit. The vector path
// scores four entries at a time (its division is most of the work); the
// scalar one is the reference the tests hold it equal to.

#include <cstddef>
#include <cstdint>

#include "sarnix/query/bm25.h"
#include "sarnix/query/doc_set.h"

namespace sarnix::block_scores {

// out[i - begin] = weight.score(id_of[docs[i]], freqs[i]) for i in
// [begin, end). id_of must cover docs[begin..end).
void compute(const Bm25Weight& weight, const DocId* docs, const uint32_t* freqs, const uint8_t* id_of, size_t begin,
             size_t end, float* out);
// The same, one entry at a time.
void compute_scalar(const Bm25Weight& weight, const DocId* docs, const uint32_t* freqs, const uint8_t* id_of,
                    size_t begin, size_t end, float* out);

}  // namespace sarnix::block_scores
