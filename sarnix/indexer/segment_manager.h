#pragma once
// The segment manager: the two registers of segment entries (committed,
// uncommitted) that the segment updater keeps under one read-write lock.

#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sarnix/index/segment_id.h"
#include "sarnix/index/segment_meta.h"
#include "sarnix/indexer/segment_entry.h"

namespace sarnix {

// Segment id to entry, with no order; adding a present id replaces it.
class SegmentRegister {
 public:
  void add(SegmentEntry entry);
  void remove(const SegmentId& id) { entries_.erase(id); }
  void clear() { entries_.clear(); }
  bool contains_all(std::span<const SegmentId> ids) const;
  // The entry of `id`, which must be present.
  const SegmentEntry& get(const SegmentId& id) const;
  // Copies of every entry (order unspecified).
  std::vector<SegmentEntry> entries() const;
  // The metas of every entry whose id is not in `excluded`.
  std::vector<SegmentMeta> metas_excluding(const std::vector<SegmentId>& excluded) const;
  // Removes every entry with no live document.
  void remove_empty();
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<SegmentId, SegmentEntry> entries_;
};

enum class SegmentsStatus { Uncommitted, Committed };

// The two registers behind one read-write lock. Locks are never nested:
// every method takes the lock for its own step only.
class SegmentManager {
 public:
  // Starts with `committed` in the committed register.
  explicit SegmentManager(std::vector<SegmentEntry> committed);

  // Adds a freshly finished segment to the uncommitted register.
  void add_segment(SegmentEntry entry);
  // Copies of every entry: the uncommitted ones first, then the committed.
  std::vector<SegmentEntry> segment_entries() const;
  // Empties both registers, then puts `entries` in the committed one.
  void commit(std::vector<SegmentEntry> entries);
  // Empties both registers.
  void remove_all_segments();
  // Drops committed entries with no live document left.
  void remove_empty_committed();
  // The metas of the committed register.
  std::vector<SegmentMeta> committed_metas() const;
  // The committed and uncommitted metas of segments not in `in_merge`.
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> mergeable_metas(
      const std::vector<SegmentId>& in_merge) const;
  // Copies of the entries of `ids`, all from one register (uncommitted
  // looked at first); none when they are not all in one register.
  std::optional<std::vector<SegmentEntry>> entries_in_one_register(std::span<const SegmentId> ids) const;
  // Replaces the sources `ids` by `merged` (if any) in the register that
  // holds all of them; none when no register does.
  std::optional<SegmentsStatus> end_merge(std::span<const SegmentId> ids, std::optional<SegmentEntry> merged);
  // Entry counts (committed, uncommitted).
  std::pair<size_t, size_t> sizes() const;

 private:
  mutable std::shared_mutex mutex_;
  SegmentRegister uncommitted_;
  SegmentRegister committed_;
};

}  // namespace sarnix
