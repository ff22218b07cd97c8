#include "sarnix/collector/top_score_collector.h"

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

TopScoreCollector::TopScoreCollector(uint64_t limit, uint64_t offset) : limit_(limit), offset_(offset) {
  if (limit == 0) common::assertion_failed("Limit must be strictly greater than 0.");
}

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

ScoredAddresses TopScoreCollector::merge_results(const std::vector<ScoredAddresses>& segment_results) const {
  uint64_t total = 0;
  for (const auto& list : segment_results) total += list.size();
  TopNBuffer<DocAddress> buffer(top_n(), total);
  for (const auto& list : segment_results) {
    for (const auto& [score, address] : list) buffer.push(score, address);
  }
  auto sorted = std::move(buffer).into_sorted_vec();
  if (offset_ >= sorted.size()) return {};
  sorted.erase(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(offset_));
  if (sorted.size() > limit_) sorted.resize(static_cast<size_t>(limit_));
  return sorted;
}

}  // namespace sarnix
