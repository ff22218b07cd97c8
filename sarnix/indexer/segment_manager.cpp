/*
 * Keeps segment entries in two id-keyed registers behind one shared_mutex: uncommitted for newly
 * finished segments and committed for those of the last commit. Readers take the lock shared and
 * mutators take it unique. A merge looks up its sources with entries_in_one_register and ends with
 * end_merge. Both pick the single register holding every source id, checking uncommitted first, so
 * a merge never mixes registers. commit replaces the contents of both registers with the given
 * entries.
 */
#include "sarnix/indexer/segment_manager.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

void SegmentRegister::add(SegmentEntry entry) {
  const SegmentId id = entry.meta.id();
  // Adding an id that is already present replaces its entry rather than keeping both.
  entries_.insert_or_assign(id, std::move(entry));
}

bool SegmentRegister::contains_all(std::span<const SegmentId> ids) const {
  // An empty id list is contained by any register. With no ids, entries_in_one_register gives an
  // empty vector and end_merge only adds the merged entry to the uncommitted register.
  return std::ranges::all_of(ids, [&](const SegmentId& id) { return entries_.contains(id); });
}

const SegmentEntry& SegmentRegister::get(const SegmentId& id) const {
  auto found = entries_.find(id);
  if (found == entries_.end()) {
    // Reached only when a caller skips contains_all; both callers here check it under the same
    // lock before calling get.
    common::assertion_failed("Segment id not found " + id.debug() +
                             ". Should never happen because of the contains all if-block.");
  }
  return found->second;
}

std::vector<SegmentEntry> SegmentRegister::entries() const {
  std::vector<SegmentEntry> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry);
  return out;
}

std::vector<SegmentMeta> SegmentRegister::metas_excluding(const std::vector<SegmentId>& excluded) const {
  std::vector<SegmentMeta> out;
  for (const auto& [id, entry] : entries_) {
    // Linear search of the exclusion list for each entry, so the cost grows with entries ×
    // excluded ids.
    if (std::ranges::find(excluded, id) == excluded.end()) out.push_back(entry.meta);
  }
  return out;
}

void SegmentRegister::remove_empty() {
  // The test is the meta's num_docs() being 0.
  std::erase_if(entries_, [](const auto& item) { return item.second.meta.num_docs() == 0; });
}

SegmentManager::SegmentManager(std::vector<SegmentEntry> committed) {
  // No lock is needed here because the manager is not yet shared. With duplicate ids, the later
  // entry wins.
  for (SegmentEntry& entry : committed) committed_.add(std::move(entry));
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(mutex_);
  uncommitted_.add(std::move(entry));
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  std::shared_lock lock(mutex_);
  // Both copies are made under one shared lock, and the committed ones are moved to the end of the
  // result.
  std::vector<SegmentEntry> out = uncommitted_.entries();
  std::vector<SegmentEntry> committed = committed_.entries();
  out.insert(out.end(), std::make_move_iterator(committed.begin()), std::make_move_iterator(committed.end()));
  return out;
}

void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(mutex_);
  // Clearing both registers first ensures that a segment named in `entries` ends up only in
  // committed, even if it was uncommitted before.
  committed_.clear();
  uncommitted_.clear();
  for (SegmentEntry& entry : entries) committed_.add(std::move(entry));
}

void SegmentManager::remove_all_segments() {
  std::unique_lock lock(mutex_);
  committed_.clear();
  uncommitted_.clear();
}

void SegmentManager::remove_empty_committed() {
  std::unique_lock lock(mutex_);
  committed_.remove_empty();
}

std::vector<SegmentMeta> SegmentManager::committed_metas() const {
  std::shared_lock lock(mutex_);
  // An empty exclusion list yields every committed meta.
  return committed_.metas_excluding({});
}

std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> SegmentManager::mergeable_metas(
    const std::vector<SegmentId>& in_merge) const {
  std::shared_lock lock(mutex_);
  // Both lists come from one shared-lock hold, so they form a consistent snapshot against
  // concurrent adds and merges.
  return {committed_.metas_excluding(in_merge), uncommitted_.metas_excluding(in_merge)};
}

std::optional<std::vector<SegmentEntry>> SegmentManager::entries_in_one_register(
    std::span<const SegmentId> ids) const {
  std::shared_lock lock(mutex_);
  const SegmentRegister* source = nullptr;
  // When every id is in both registers, the uncommitted register is chosen.
  if (uncommitted_.contains_all(ids)) {
    source = &uncommitted_;
  } else if (committed_.contains_all(ids)) {
    source = &committed_;
  } else {
    return std::nullopt;
  }
  std::vector<SegmentEntry> out;
  out.reserve(ids.size());
  for (const SegmentId& id : ids) out.push_back(source->get(id));
  return out;
}

std::optional<SegmentsStatus> SegmentManager::end_merge(std::span<const SegmentId> ids,
                                                        std::optional<SegmentEntry> merged) {
  std::unique_lock lock(mutex_);
  SegmentRegister* target = nullptr;
  SegmentsStatus status{};
  if (uncommitted_.contains_all(ids)) {
    target = &uncommitted_;
    status = SegmentsStatus::Uncommitted;
  } else if (committed_.contains_all(ids)) {
    target = &committed_;
    status = SegmentsStatus::Committed;
  } else {
    return std::nullopt;
  }
  // Removal and insertion happen under one unique lock, so no reader sees the sources gone without
  // the merged entry. Without a merged entry, the sources simply disappear.
  for (const SegmentId& id : ids) target->remove(id);
  if (merged) target->add(std::move(*merged));
  return status;
}

std::pair<size_t, size_t> SegmentManager::sizes() const {
  std::shared_lock lock(mutex_);
  return {committed_.size(), uncommitted_.size()};
}

}  // namespace sarnix
