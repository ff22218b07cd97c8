/*
 * Implements the weight and query that match nothing. Each scorer is an EmptyScorer that already
 * stands on TERMINATED_DOC, every count is zero, the loops make no calls (except one empty batch),
 * and explanations fail with the shared "does not match" error for any document.
 */
#include "sarnix/query/empty_query.h"

namespace sarnix {

Result<BoxedScorer> EmptyWeight::scorer(const SegmentReader&, float) const {
  return std::make_unique<EmptyScorer>();
}

Result<ScoreExplanation> EmptyWeight::explain(const SegmentReader&, DocId doc) const {
  return std::unexpected(does_not_match(doc));
}

Result<uint32_t> EmptyWeight::count(const SegmentReader&) const { return 0u; }

Result<void> EmptyWeight::for_each(const SegmentReader&, const DocScoreCallback&) const { return {}; }

// The consumer still gets exactly one call, with a batch of length zero.
Result<void> EmptyWeight::for_each_no_score(const SegmentReader&, const DocBatchCallback& callback) const {
  callback(std::span<const DocId>());
  return {};
}

Result<void> EmptyWeight::for_each_pruning(float, const SegmentReader&, const PruningCallback&) const {
  return {};
}

Result<BoxedWeight> EmptyQuery::weight(const ScoringMode&) const { return std::make_unique<EmptyWeight>(); }

Result<ScoreExplanation> EmptyQuery::explain(const Searcher& searcher, DocAddress address) const {
  // The returned reader is unused; the call runs only for its check of the address, before the
  // no-match error.
  segment_reader_of(searcher, address);
  return std::unexpected(does_not_match(address.doc_id));
}

Result<uint64_t> EmptyQuery::count(const Searcher&) const { return uint64_t{0}; }

}  // namespace sarnix
