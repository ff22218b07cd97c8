#pragma once
// The bound on what one document may add to the indexing arenas of a
// segment under construction: the segment writer refuses a document that
// might not fit before recording any of it, so a full arena never leaves a
// half-indexed document behind.

#include <cstddef>
#include <cstdint>
#include <span>

#include "sarnix/core/error.h"
#include "sarnix/schema/schema.h"
#include "sarnix/store/stored_value.h"

namespace sarnix {

// What the arenas of a segment under construction hold, as the bound of
// check_document_fits reads it.
struct IndexingRoom {
  size_t term_map_pages = 1;     // pages of the term map's arena
  size_t num_terms = 0;          // entries of the term map
  uint64_t postings_bytes = 0;   // bytes appended to postings lists so far (bound)
  size_t fast_field_bytes = 0;   // memory use of the fast-field writer
};

// Whether indexing `document` is sure to fit the arenas in `room`: the
// number of tokens and their key bytes are bounded from the values (a token
// covers at least one byte of its text). InvalidArgument "Document too large
// to be indexed: ..." when it may not, when a text reaches 2^32 bytes, or
// when a token of a field that records positions could lie or reach past
// position 4294967294 (positions are kept plus one in 32 bits), whatever
// the order of the field's values;
// InvalidArgument "not implemented: ..." for a facet, bytes, IP address or
// pre-tokenized value inside a JSON value, which the JSON walk cannot index.
Result<void> check_document_fits(const Schema& schema, std::span<const FieldValue> document,
                                 const IndexingRoom& room);

}  // namespace sarnix
