/*
 * Builds a search's final ranked list. The segment lists are pooled into one top-N buffer of limit
 * + offset entries, then the first offset entries are skipped and at most limit are kept.
 */
#include "sarnix/collector/top_score_collector.h"

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

TopScoreCollector::TopScoreCollector(uint64_t limit, uint64_t offset) : limit_(limit), offset_(offset) {
  if (limit == 0) common::assertion_failed("Limit must be strictly greater than 0.");
}

ScoredAddresses TopScoreCollector::merge_results(const std::vector<ScoredAddresses>& segment_results) const {
  uint64_t total = 0;
  for (const auto& list : segment_results) total += list.size();
  TopNBuffer<DocAddress> buffer(top_n(), total);
  for (const auto& list : segment_results) {
    for (const auto& [score, address] : list) buffer.push(score, address);
  }
  auto sorted = std::move(buffer).into_sorted_vec();
  // Fewer results than the offset give an empty list; for example, 5 results with offset 5 return
  // nothing.
  if (offset_ >= sorted.size()) return {};
  sorted.erase(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(offset_));
  if (sorted.size() > limit_) sorted.resize(static_cast<size_t>(limit_));
  return sorted;
}

}  // namespace sarnix
