/*
 * Implements SegmentMeta's derived counts and file names, its copy-on-change builders, and the
 * inventory's registration of records. A record is an immutable Tracked held by shared_ptr;
 * with_max_doc and with_delete_meta never edit it but build a new Tracked and register it through
 * track() in the registry the old record names. The registry holds only weak pointers, so a record
 * drops out of all() once no SegmentMeta handle keeps it.
 */
#include "sarnix/index/segment_meta.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

uint32_t SegmentMeta::num_docs() const {
  const uint32_t deleted = num_deleted_docs();
  // Clamped at zero: with max_doc 10 and 12 recorded deletes the result is 0, not a wrapped
  // unsigned value.
  return deleted >= max_doc() ? 0 : max_doc() - deleted;
}

std::optional<uint64_t> SegmentMeta::delete_opstamp() const {
  if (!tracked_->deletes) return std::nullopt;
  return tracked_->deletes->opstamp;
}

std::filesystem::path SegmentMeta::relative_path(SegmentFileKind kind) const {
  // Without deletes the extension is built with opstamp 0.
  return id().uuid_string() + segment_file_extension(kind, delete_opstamp().value_or(0));
}

std::vector<std::filesystem::path> SegmentMeta::list_files() const {
  std::vector<std::filesystem::path> files;
  for (SegmentFileKind kind : kAllSegmentFileKinds) {
    if (kind == SegmentFileKind::TempStore && !keeps_temp_store()) continue;
    files.push_back(relative_path(kind));
  }
  return files;
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  // Only a freshly opened segment gets its document count, once.
  if (tracked_->max_doc != 0) {
    common::assertion_failed("assertion `left == right` failed\n  left: " + std::to_string(tracked_->max_doc) +
                             "\n right: 0");
  }
  if (tracked_->deletes) common::assertion_failed("assertion failed: self.tracked.deletes.is_none()");
  // The new record gets its own flag, set to true, so clearing it later leaves the older record's
  // flag alone.
  Tracked tracked{tracked_->segment_id, max_doc, std::nullopt, std::make_shared<std::atomic<bool>>(true), {}};
  // The inventory pointer is typed void and cast back; if the registry is gone the record goes
  // into a fresh one that no inventory lists.
  auto registry = std::static_pointer_cast<SegmentMetaInventory::Registry>(tracked_->inventory.lock());
  if (!registry) registry = std::make_shared<SegmentMetaInventory::Registry>();
  return SegmentMetaInventory::track(registry, std::move(tracked));
}

SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, uint64_t opstamp) const {
  // Reuses the old record's flag pointer, so untrack_temp_docstore on either record clears both.
  Tracked tracked{tracked_->segment_id, tracked_->max_doc, DeleteMeta{num_deleted_docs, opstamp},
                  tracked_->keeps_temp_store, {}};
  auto registry = std::static_pointer_cast<SegmentMetaInventory::Registry>(tracked_->inventory.lock());
  if (!registry) registry = std::make_shared<SegmentMetaInventory::Registry>();
  return SegmentMetaInventory::track(registry, std::move(tracked));
}

SegmentMetaInventory::SegmentMetaInventory() : registry_(std::make_shared<Registry>()) {}

SegmentMeta SegmentMetaInventory::track(const std::shared_ptr<Registry>& registry, SegmentMeta::Tracked tracked) {
  tracked.inventory = registry;
  auto record = std::make_shared<const SegmentMeta::Tracked>(std::move(tracked));
  std::lock_guard<std::mutex> lock(registry->mutex);
  // Forget released records while we hold the lock, so the list stays small.
  std::erase_if(registry->records, [](const auto& weak) { return weak.expired(); });
  registry->records.push_back(record);
  return SegmentMeta(std::move(record));
}

SegmentMeta SegmentMetaInventory::new_segment_meta(SegmentId id, uint32_t max_doc) const {
  SegmentMeta::Tracked tracked{id, max_doc, std::nullopt, std::make_shared<std::atomic<bool>>(false), {}};
  return track(registry_, std::move(tracked));
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> live;
  std::lock_guard<std::mutex> lock(registry_->mutex);
  for (const auto& weak : registry_->records) {
    // Locking skips records already released.
    if (auto record = weak.lock()) live.push_back(SegmentMeta(std::move(record)));
  }
  return live;
}

}  // namespace sarnix
