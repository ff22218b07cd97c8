#pragma once
// The one owner of an index's segment list while a writer works on it. Every
// change of the list (a finished segment, a commit, the end of a merge) runs
// as a job on the single "segment_updater" thread, in scheduling order;
// merges run on four "merge_thread_{}" threads and end through such a job.
//
// Threads: the pools are joined by the owner (the index writer) on its own
// thread through `shutdown`, before it lets go of the updater. Jobs keep the
// updater alive while they run, but after `shutdown` no job is left, so the
// last reference is never dropped on a pool thread while a pool still runs.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "sarnix-common/thread_pool.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/future_result.h"
#include "sarnix/index/index.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/delete_queue.h"
#include "sarnix/indexer/merge_policy.h"
#include "sarnix/indexer/segment_manager.h"
#include "sarnix/indexer/stamper.h"

namespace sarnix {

inline constexpr const char* kSegmentUpdaterKilled = "Segment updater killed";
inline constexpr const char* kSegmentUpdaterFutureFailed =
    "A segment_updater future did not succeed. This should never happen.";
inline constexpr size_t kNumMergeThreads = 4;

// A started merge: deletes up to the target opstamp are applied to the
// sources before merging. Listed among the running merges while some holder
// keeps it.
struct MergeOperation {
  Opstamp target_opstamp = 0;
  std::vector<SegmentId> segment_ids;
};

// The registry of running merges (weak: an operation leaves it when its last
// holder lets go).
class MergeOperationInventory {
 public:
  std::shared_ptr<const MergeOperation> track(MergeOperation operation);
  // The union of the segment ids of the running merges.
  std::vector<SegmentId> segment_ids_in_merge() const;
  // Blocks until no merge is running.
  void wait_until_empty() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  mutable std::vector<std::weak_ptr<const MergeOperation>> operations_;
};

class SegmentUpdater : public std::enable_shared_from_this<SegmentUpdater> {
 public:
  // Fills the committed register from the index's searchable segments (each
  // with a copy of `delete_cursor`), starts the pools and loads the active
  // metadata. SystemError "Failed to spawn segment updater thread" / "Failed
  // to spawn segment merging thread"; load errors.
  static Result<std::shared_ptr<SegmentUpdater>> create(Index index, std::shared_ptr<Stamper> stamper,
                                                        const DeleteCursor& delete_cursor);
  SegmentUpdater(const SegmentUpdater&) = delete;
  SegmentUpdater& operator=(const SegmentUpdater&) = delete;
  // Shuts down (see shutdown) unless already done.
  ~SegmentUpdater();

  // Marks the updater killed: new jobs are refused, no metadata is saved.
  void kill();
  bool is_alive() const { return !killed_.load(std::memory_order_acquire); }
  // Kills the updater, then runs the queued jobs and joins the updater pool,
  // then joins the merge pool (running merges stop at their next step and
  // cannot end), then deletes the files of every segment it made that
  // "meta.json" does not list and nothing else in the process holds. Must be
  // called on a thread outside the pools; calling it again does nothing.
  void shutdown();
  // Blocks until no merge is running; a merge that ends starts the merges it
  // makes possible before it leaves, so on return every merge has ended.
  void wait_merges() const { merge_operations_.wait_until_empty(); }

  // Registers a finished segment in the uncommitted register, then considers merges.
  FutureResult<void> schedule_add_segment(SegmentEntry entry);
  // The commit job: deletes brought up to `opstamp`, registers committed,
  // the files of newly listed segments synced, "meta.json" saved, files
  // collected, merges considered. Gives the opstamp.
  FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string> payload);

  SegmentManager& segment_manager() { return segment_manager_; }
  // The metadata last loaded or saved.
  std::shared_ptr<const IndexMeta> load_meta() const;

 private:
  friend struct SegmentUpdaterTestAccess;
  SegmentUpdater(Index index, std::shared_ptr<Stamper> stamper, std::vector<SegmentEntry> committed);

  template <class T, class Job>
  FutureResult<T> schedule_task(Job job);
  Result<Opstamp> run_commit(Opstamp opstamp, const std::optional<std::string>& payload);
  Result<void> save_metas(Opstamp opstamp, const std::optional<std::string>& payload);
  void consider_merge_options();
  Result<void> start_merge(MergeOperation operation);
  Result<std::optional<SegmentMeta>> run_merge(std::vector<SegmentEntry> sources,
                                               std::shared_ptr<const MergeOperation> operation);
  Result<void> end_merge(const std::shared_ptr<const MergeOperation>& operation,
                         std::optional<SegmentEntry> merged);
  Result<void> run_end_merge(const MergeOperation& operation, std::optional<SegmentEntry> merged);
  void garbage_collect_files();

  Index index_;
  std::shared_ptr<Stamper> stamper_;
  SegmentManager segment_manager_;
  mutable std::shared_mutex meta_mutex_;
  std::shared_ptr<const IndexMeta> active_meta_;
  mutable std::shared_mutex policy_mutex_;
  std::shared_ptr<MergePolicy> merge_policy_;
  MergeOperationInventory merge_operations_;
  std::atomic<bool> killed_{false};
  // Held shared while a job is handed to a pool, exclusively while the
  // killed flag is set: no job reaches a pool after shutdown began.
  std::shared_mutex pools_mutex_;
  std::mutex shutdown_mutex_;
  bool shut_down_ = false;  // under shutdown_mutex_
  // The single "segment_updater" thread and its job queue.
  std::optional<common::Sender<common::ThreadPool::Job>> updater_jobs_;
  common::NamedThread updater_thread_;
  std::optional<common::ThreadPool> merge_pool_;
};

}  // namespace sarnix
