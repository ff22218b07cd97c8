/*
 * Filters a scorer by skipping, after each move, the documents the excluded set holds. Both
 * cursors only move forward.
 */
#include "sarnix/query/exclusion.h"

namespace sarnix {

ExclusionScorer::ExclusionScorer(BoxedScorer underlying, std::unique_ptr<DocSet> excluded)
    : underlying_(std::move(underlying)), excluded_(std::move(excluded)) {
  // The underlying scorer already stands on its first document, so the constructor has to skip
  // too.
  skip_excluded(underlying_->doc());
}

bool ExclusionScorer::is_excluded(DocId doc) { return holds_from(*excluded_, doc); }

DocId ExclusionScorer::skip_excluded(DocId doc) {
  while (doc != TERMINATED_DOC && is_excluded(doc)) doc = underlying_->advance();
  return doc;
}

DocId ExclusionScorer::advance() { return skip_excluded(underlying_->advance()); }

DocId ExclusionScorer::seek(DocId target) { return skip_excluded(underlying_->seek(target)); }

}  // namespace sarnix
