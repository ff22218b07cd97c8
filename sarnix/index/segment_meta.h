#pragma once
// The record of one segment, shared by every copy, and the inventory that
// lists the records some holder still keeps (garbage collection keeps their files).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sarnix/index/segment_component.h"
#include "sarnix/index/segment_id.h"

namespace sarnix {

// The deletes a segment's delete file reflects.
struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  uint64_t opstamp = 0;

  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

class SegmentMetaInventory;

class SegmentMeta {
 public:
  const SegmentId& id() const { return tracked_->segment_id; }
  // Documents in the segment, deleted ones included.
  uint32_t max_doc() const { return tracked_->max_doc; }
  const std::optional<DeleteMeta>& deletes() const { return tracked_->deletes; }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  uint32_t num_deleted_docs() const { return tracked_->deletes ? tracked_->deletes->num_deleted_docs : 0; }
  // max_doc - deleted (never below 0).
  uint32_t num_docs() const;
  // The delete opstamp, if any.
  std::optional<uint64_t> delete_opstamp() const;
  // Whether the temporary document-store file belongs to the segment.
  bool keeps_temp_store() const { return tracked_->keeps_temp_store->load(); }
  // Clears the temporary-store flag (shared by all copies of this record).
  void untrack_temp_docstore() const { tracked_->keeps_temp_store->store(false); }

  // The id's 32 digits + the kind's extension (deletes use opstamp 0 when none).
  std::filesystem::path relative_path(SegmentFileKind kind) const;
  // Paths of kinds 0-5 and 7, plus 6 while keeps_temp_store is set.
  std::vector<std::filesystem::path> list_files() const;

  // A new record in the same inventory with max_doc, no deletes and a new
  // temp-store flag set. Requires max_doc() == 0 and no deletes (assertions).
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // A new record in the same inventory carrying these deletes (same id,
  // max_doc and temp-store flag).
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, uint64_t opstamp) const;

  // Whether two handles share one record.
  bool same_record(const SegmentMeta& other) const { return tracked_ == other.tracked_; }

 private:
  friend class SegmentMetaInventory;
  struct Tracked {
    SegmentId segment_id;
    uint32_t max_doc = 0;
    std::optional<DeleteMeta> deletes;
    std::shared_ptr<std::atomic<bool>> keeps_temp_store;
    std::weak_ptr<void> inventory;  // the registry that lists this record
  };
  explicit SegmentMeta(std::shared_ptr<const Tracked> tracked) : tracked_(std::move(tracked)) {}

  std::shared_ptr<const Tracked> tracked_;
};

// The registry of live SegmentMeta records. Copies share one registry.
class SegmentMetaInventory {
 public:
  SegmentMetaInventory();
  // A new registered record with no deletes and the temp-store flag clear.
  SegmentMeta new_segment_meta(SegmentId id, uint32_t max_doc) const;
  // Every record some copy still holds (order unspecified).
  std::vector<SegmentMeta> all() const;

 private:
  friend class SegmentMeta;
  struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<const SegmentMeta::Tracked>> records;
  };
  explicit SegmentMetaInventory(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}
  static SegmentMeta track(const std::shared_ptr<Registry>& registry, SegmentMeta::Tracked tracked);

  std::shared_ptr<Registry> registry_;
};

}  // namespace sarnix
