// One segment's share of a top-score collection: the weight's pruning
// iteration feeds a top-N buffer and gets its threshold back.

#include "sarnix/collector/top_score_collector.h"

namespace sarnix {

Result<ScoredAddresses> TopScoreCollector::collect_segment(const Weight& weight, uint32_t segment_ord,
                                                           const SegmentReader& reader) const {
  const common::LiveDocBits* alive = reader_alive_bitset(reader);
  TopNBuffer<DocId> buffer(top_n(), reader_max_doc(reader));
  float last_threshold = kLowestThreshold;
  auto callback = [&](DocId doc, float score) -> float {
    if (alive != nullptr && !alive->is_alive(doc)) return last_threshold;
    buffer.push(score, doc);
    last_threshold = buffer.threshold().value_or(kLowestThreshold);
    return last_threshold;
  };
  auto done = weight.for_each_pruning(kLowestThreshold, reader, callback);
  if (!done) return std::unexpected(std::move(done.error()));
  ScoredAddresses result;
  auto sorted = std::move(buffer).into_sorted_vec();
  result.reserve(sorted.size());
  for (const auto& [score, doc] : sorted) result.emplace_back(score, DocAddress{segment_ord, doc});
  return result;
}

}  // namespace sarnix
