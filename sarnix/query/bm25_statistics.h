#pragma once
// The corpus statistics BM25 scoring reads; a searcher provides them by
// summing over its segment readers.

#include <cstdint>

#include "sarnix/core/error.h"
#include "sarnix/schema/field_type.h"
#include "sarnix/schema/term.h"

namespace sarnix {

class Bm25Statistics {
 public:
  virtual ~Bm25Statistics() = default;
  // Tokens indexed in the field over the whole corpus.
  virtual Result<uint64_t> total_num_tokens(Field field) const = 0;
  // Documents of the corpus, deleted ones included.
  virtual Result<uint64_t> total_num_docs() const = 0;
  // Documents of the corpus that contain the term.
  virtual Result<uint64_t> doc_freq(const Term& term) const = 0;
};

}  // namespace sarnix
