#include "sarnix/query/weight.h"

namespace sarnix {

Result<uint32_t> Weight::count(const SegmentReader& reader) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (const common::LiveDocBits* alive = reader_alive_bitset(reader)) return (*scorer)->count(*alive);
  return (*scorer)->count_including_deleted();
}

Result<void> Weight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  for_each_scorer(**scorer, callback);
  return {};
}

Result<void> Weight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  for_each_docset_batch(**scorer, callback);
  return {};
}

Result<void> Weight::for_each_pruning(float threshold, const SegmentReader& reader,
                                      const PruningCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  for_each_pruning_scorer(threshold, **scorer, callback);
  return {};
}

}  // namespace sarnix
