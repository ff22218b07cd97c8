/*
 * Gives queries an explanation of one document's score and a count of matches over all segments,
 * each through a weight the query makes for a scoring mode.
 */
#include "sarnix/query/query.h"

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

// An ordinal at or past the segment count fails an assertion that names both values.
const SegmentReader& segment_reader_of(const Searcher& searcher, DocAddress address) {
  size_t num_segments = searcher_num_segments(searcher);
  if (address.segment_ord >= num_segments) {
    common::assertion_failed("index out of bounds: the len is " + std::to_string(num_segments) +
                             " but the index is " + std::to_string(address.segment_ord));
  }
  return searcher_segment_reader(searcher, address.segment_ord);
}

Result<ScoreExplanation> Query::explain(const Searcher& searcher, DocAddress address) const {
  auto weight = this->weight(ScoringMode::enabled(searcher, searcher_statistics(searcher)));
  if (!weight) return std::unexpected(std::move(weight.error()));
  return (*weight)->explain(segment_reader_of(searcher, address), address.doc_id);
}

Result<uint64_t> Query::count(const Searcher& searcher) const {
  // Counting needs no scores; the first segment whose count fails returns its error, and the
  // partial total is dropped.
  auto weight = this->weight(ScoringMode::disabled(searcher_schema(searcher), &searcher));
  if (!weight) return std::unexpected(std::move(weight.error()));
  uint64_t total = 0;
  size_t num_segments = searcher_num_segments(searcher);
  for (size_t ord = 0; ord < num_segments; ++ord) {
    auto count = (*weight)->count(searcher_segment_reader(searcher, ord));
    if (!count) return std::unexpected(std::move(count.error()));
    total += *count;
  }
  return total;
}

// By default a query visits no terms.
void Query::query_terms(const QueryTermVisitor&) const {}

}  // namespace sarnix
