#pragma once
// Which segments to merge. The log merge policy groups segments into levels
// on a base-2 logarithmic scale of their live document counts and proposes a
// level once it holds enough segments (or one of them has too many deleted
// documents), so merging costs O(log n) rewrites per document.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sarnix/index/segment_id.h"
#include "sarnix/index/segment_meta.h"

namespace sarnix {

// The segments a policy proposes to merge into one, in merge order.
struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
};

// A merge policy is shared by reference count and keeps no changing state.
class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  // The policy's debug text.
  virtual std::string debug() const = 0;
  // The merges to start among `segments`; reads only the metas.
  virtual std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const = 0;
};

class LogMergePolicy final : public MergePolicy {
 public:
  // A level with at least this many segments becomes a candidate.
  uint64_t min_num_segments = 8;
  // Segments with more live documents than this (as u32) are never merged.
  uint64_t max_docs_before_merge = 10'000'000;
  // Smaller segments count as this size when levels are formed.
  uint32_t min_layer_size = 10'000;
  // Width of a level on the log2 scale.
  double level_log_size = 0.75;
  // A level with a segment whose deleted ratio exceeds this is a candidate.
  float del_docs_ratio_before_merge = 1.0f;

  // "LogMergePolicy { min_num_segments: 8, ..., del_docs_ratio_before_merge: 1.0 }".
  std::string debug() const override;
  // One candidate per qualifying level, largest level first.
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override;
};

// The policy every segment updater starts with.
std::shared_ptr<MergePolicy> default_merge_policy();

}  // namespace sarnix
