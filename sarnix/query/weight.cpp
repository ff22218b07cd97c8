/*
 * Holds the default per-segment loops of a Weight. Each loop makes a scorer with boost 1.0 and
 * runs it to the end. It then asks docset_outcome whether the scorer stopped because of an error,
 * so a loop cut short by damage returns that error, not a partial success.
 */
#include "sarnix/query/weight.h"

namespace sarnix {

Result<void> docset_outcome(const DocSet& docset) {
  if (const auto& error = docset.error()) return std::unexpected(*error);
  return {};
}

Result<uint32_t> Weight::count(const SegmentReader& reader) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  const common::LiveDocBits* alive = reader_alive_bitset(reader);
  // With an alive bitset the count skips deleted documents. Without one, every matching document
  // is counted.
  const uint32_t n = alive != nullptr ? (*scorer)->count(*alive) : (*scorer)->count_including_deleted();
  // The count is returned only if the scorer finished without an error, so a truncated count is
  // never reported.
  if (auto outcome = docset_outcome(**scorer); !outcome) return std::unexpected(std::move(outcome.error()));
  return n;
}

Result<void> Weight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  for_each_scorer(**scorer, callback);
  return docset_outcome(**scorer);
}

Result<void> Weight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  for_each_docset_batch(**scorer, callback);
  return docset_outcome(**scorer);
}

Result<void> Weight::for_each_pruning(float threshold, const SegmentReader& reader,
                                      const PruningCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  for_each_pruning_scorer(threshold, **scorer, callback);
  return docset_outcome(**scorer);
}

Result<void> ConstScoreWeight::for_each_pruning(float threshold, const SegmentReader& reader,
                                                const PruningCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // The scorer is built with boost 1.0, so 1.0 bounds every score. Once the callback raises the
  // threshold to 1.0 (say, from 0.5), no document can score strictly above it, and the loop stops.
  for_each_pruning_scorer(threshold, **scorer, callback, 1.0f);
  return docset_outcome(**scorer);
}

}  // namespace sarnix
