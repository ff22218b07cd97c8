// The iteration loops over one scorer shared by the weight defaults and by
// weights that build their scorer themselves.

#include <string>

#include "sarnix/query/weight.h"

namespace sarnix {

EngineError does_not_match(DocId doc) {
  return EngineError::invalid_argument("Document #(" + std::to_string(doc) + ") does not match");
}

void for_each_scorer(Scorer& scorer, const DocScoreCallback& callback) {
  for (DocId doc = scorer.doc(); doc != TERMINATED_DOC; doc = scorer.advance()) {
    callback(doc, scorer.score());
  }
}

void for_each_docset_batch(DocSet& docset, const DocBatchCallback& callback) {
  DocBatch buffer;
  for (;;) {
    size_t filled = docset.fill_buffer(buffer);
    callback(std::span<const DocId>(buffer.data(), filled));
    if (filled < kDocBatchLen) return;
  }
}

float for_each_pruning_scorer(float threshold, Scorer& scorer, const PruningCallback& callback, float score_bound) {
  // Once the threshold reaches the bound (or is not a number) no later score can beat it.
  for (DocId doc = scorer.doc(); doc != TERMINATED_DOC && threshold < score_bound; doc = scorer.advance()) {
    float score = scorer.score();
    if (score > threshold) threshold = callback(doc, score);
  }
  return threshold;
}

}  // namespace sarnix
