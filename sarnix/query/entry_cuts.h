#pragma once
// Which entries of a decoded postings block may reach a score, decided by
// two cuts on the norm ids: an entry passes when its term frequency is
// above 2, or when its document's norm id is below the cut of its
// frequency (`twice` for 2, `once` for 1 and for 0, which only damaged data
// holds). The vector path decides four entries at a time; the scalar one
// is the reference the tests hold it equal to.

#include <cstddef>
#include <cstdint>

#include "sarnix/query/doc_set.h"

namespace sarnix::entry_cuts {

struct Cuts {
  uint32_t once = 0;   // ids below it pass with a frequency of 1 (or 0)
  uint32_t twice = 0;  // ids below it pass with a frequency of 2
};

// Writes to `out` (room for end - begin values) the indexes i of
// [begin, end) whose entry (id_of[docs[i]], freqs[i]) passes, ascending;
// returns how many. id_of must cover docs[begin..end).
size_t list(const DocId* docs, const uint32_t* freqs, const uint8_t* id_of, size_t begin, size_t end, Cuts cuts,
            uint32_t* out);
// The same, one entry at a time.
size_t list_scalar(const DocId* docs, const uint32_t* freqs, const uint8_t* id_of, size_t begin, size_t end, Cuts cuts,
                   uint32_t* out);

}  // namespace sarnix::entry_cuts
