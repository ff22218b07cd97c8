#pragma once
// The best documents of a search by score: each segment keeps its best
// limit + offset documents, fed through the weight's pruning iteration, and
// the segment lists are merged into one ranked list.

#include <cstdint>
#include <utility>
#include <vector>

#include "sarnix/collector/top_n_buffer.h"
#include "sarnix/core/error.h"
#include "sarnix/index/doc_address.h"
#include "sarnix/query/weight.h"

namespace sarnix {

// The initial pruning threshold: the lowest finite f32.
inline constexpr float kLowestThreshold = -std::numeric_limits<float>::max();

using ScoredAddresses = std::vector<std::pair<float, DocAddress>>;

class TopScoreCollector {
 public:
  // `limit` must be at least 1 (callers reject 0 before).
  TopScoreCollector(uint64_t limit, uint64_t offset);

  uint64_t limit() const { return limit_; }
  uint64_t offset() const { return offset_; }

  // The best limit + offset documents of one segment, best first, or the weight's error.
  Result<ScoredAddresses> collect_segment(const Weight& weight, uint32_t segment_ord,
                                          const SegmentReader& reader) const;
  // The final list: the segment lists (in segment-ordinal order) merged,
  // the first `offset` dropped, at most `limit` left.
  ScoredAddresses merge_results(const std::vector<ScoredAddresses>& segment_results) const;

 private:
  uint64_t top_n() const { return saturating_add(limit_, offset_); }

  uint64_t limit_;
  uint64_t offset_;
};

}  // namespace sarnix
