/*
 * Proposes merges by dropping segments above the size cap, ordering the rest from largest to
 * smallest and cutting that order into levels on a log2 scale of live document counts. A level
 * stays open while segments are within level_log_size of its first segment. A closed level is kept
 * only when it is large enough or holds a segment with too many deleted documents.
 */
#include "sarnix/indexer/merge_policy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "sarnix/schema/term.h"

namespace sarnix {

std::string LogMergePolicy::debug() const {
  return "LogMergePolicy { min_num_segments: " + std::to_string(min_num_segments) +
         ", max_docs_before_merge: " + std::to_string(max_docs_before_merge) +
         ", min_layer_size: " + std::to_string(min_layer_size) + ", level_log_size: " + f64_debug(level_log_size) +
         ", del_docs_ratio_before_merge: " + f32_debug(del_docs_ratio_before_merge) + " }";
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(std::span<const SegmentMeta> segments) const {
  // The size cap is compared as a 32-bit count, as segment counts are.
  const auto max_docs = static_cast<uint32_t>(max_docs_before_merge);
  std::vector<const SegmentMeta*> kept;
  for (const SegmentMeta& meta : segments) {
    if (meta.num_docs() <= max_docs) kept.push_back(&meta);
  }
  if (kept.empty()) return {};
  // Largest first by max_doc, which also counts deleted documents; the sort is stable, so equal
  // sizes keep their input order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  std::vector<MergeCandidate> candidates;
  MergeCandidate level;
  bool level_has_deletes_over_ratio = false;
  auto close_level = [&] {
    if (!level.segment_ids.empty() &&
        (level.segment_ids.size() >= min_num_segments || level_has_deletes_over_ratio)) {
      candidates.push_back(std::move(level));
    }
    level = MergeCandidate{};
    level_has_deletes_over_ratio = false;
  };

  // DBL_MAX makes the first segment open a level; the empty level closed before it is dropped.
  double current = DBL_MAX;
  for (const SegmentMeta* meta : kept) {
    // With the defaults, 80,000 docs gives log2 ≈ 16.29, so the level reaches down to ≈ 15.54:
    // 50,000 (≈ 15.61) joins it and 40,000 (≈ 15.29) opens the next. Any segment under 10,000 docs
    // counts as 10,000 (≈ 13.29), so all such segments share one level.
    const uint32_t size = std::max(meta->num_docs(), min_layer_size);
    const double x = std::log2(static_cast<double>(size));
    if (x < current - level_log_size) {
      close_level();
      current = x;
    }
    level.segment_ids.push_back(meta->id());
    const float max_doc = static_cast<float>(meta->max_doc());
    // An empty segment counts as ratio 0, so there is no division by zero; with the default of 1.0
    // a ratio must exceed 1 to mark its level.
    const float ratio = meta->max_doc() == 0 ? 0.0f : static_cast<float>(meta->num_deleted_docs()) / max_doc;
    if (ratio > del_docs_ratio_before_merge) level_has_deletes_over_ratio = true;
  }
  close_level();
  return candidates;
}

std::shared_ptr<MergePolicy> default_merge_policy() { return std::make_shared<LogMergePolicy>(); }

}  // namespace sarnix
