/*
 * Lists, without branches, the block entries whose document has a nonzero note byte.
 */
#include "sarnix/query/marked_entries.h"

namespace sarnix {

size_t list_noted(const DocId* docs, size_t begin, size_t end, DocId start, const uint8_t* notes, uint8_t* out) {
  size_t listed = 0;
  for (size_t i = begin; i < end; ++i) {
    // Every entry is stored, but `listed` advances only on a marked one, so the next store
    // overwrites an unmarked entry.
    out[listed] = static_cast<uint8_t>(i);
    listed += notes[docs[i] - start] != 0 ? 1 : 0;
  }
  return listed;
}

}  // namespace sarnix
