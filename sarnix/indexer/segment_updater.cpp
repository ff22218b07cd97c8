#include "sarnix/indexer/segment_updater.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/directory/garbage_collect_files.h"
#include "sarnix/indexer/merger.h"
#include "sarnix/indexer/segment_serializer.h"

namespace sarnix {

namespace {

constexpr const char* kMergeFailed = "Merge operation failed.";

}  // namespace

std::shared_ptr<const MergeOperation> MergeOperationInventory::track(MergeOperation operation) {
  // The last holder letting go wakes those waiting for the merges to end.
  std::shared_ptr<const MergeOperation> shared(new MergeOperation(std::move(operation)),
                                               [this](const MergeOperation* ended) {
                                                 delete ended;
                                                 std::lock_guard lock(mutex_);
                                                 ended_.notify_all();
                                               });
  std::lock_guard lock(mutex_);
  std::erase_if(operations_, [](const auto& weak) { return weak.expired(); });
  operations_.push_back(shared);
  return shared;
}

std::vector<SegmentId> MergeOperationInventory::segment_ids_in_merge() const {
  std::vector<SegmentId> ids;
  // Released after the lock: the last holder's release takes the lock.
  std::vector<std::shared_ptr<const MergeOperation>> held;
  std::lock_guard lock(mutex_);
  for (const auto& weak : operations_) {
    if (auto operation = weak.lock()) {
      ids.insert(ids.end(), operation->segment_ids.begin(), operation->segment_ids.end());
      held.push_back(std::move(operation));
    }
  }
  return ids;
}

void MergeOperationInventory::wait_until_empty() const {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return std::ranges::all_of(operations_, [](const auto& weak) { return weak.expired(); }); });
}

SegmentUpdater::SegmentUpdater(Index index, std::shared_ptr<Stamper> stamper, std::vector<SegmentEntry> committed)
    : index_(std::move(index)),
      stamper_(std::move(stamper)),
      segment_manager_(std::move(committed)),
      merge_policy_(default_merge_policy()) {}

Result<std::shared_ptr<SegmentUpdater>> SegmentUpdater::create(Index index, std::shared_ptr<Stamper> stamper,
                                                               const DeleteCursor& delete_cursor) {
  auto metas = index.searchable_segment_metas();
  if (!metas) return std::unexpected(metas.error());
  std::vector<SegmentEntry> committed;
  committed.reserve(metas->size());
  for (SegmentMeta& meta : *metas) committed.push_back(SegmentEntry{std::move(meta), std::nullopt, delete_cursor});

  std::shared_ptr<SegmentUpdater> updater(new SegmentUpdater(index, std::move(stamper), std::move(committed)));

  auto [sender, receiver] = common::bounded_channel<common::ThreadPool::Job>(common::kUnboundedCapacity);
  auto thread = common::NamedThread::spawn("segment_updater", [jobs = std::move(receiver)]() mutable {
    while (auto job = jobs.recv()) (*job)();
  });
  if (!thread) return std::unexpected(EngineError::system_error("Failed to spawn segment updater thread"));
  updater->updater_jobs_.emplace(std::move(sender));
  updater->updater_thread_ = std::move(*thread);

  auto merge_pool = common::ThreadPool::create("merge_thread_", kNumMergeThreads);
  if (!merge_pool) {
    updater->shutdown();
    return std::unexpected(EngineError::system_error("Failed to spawn segment merging thread"));
  }
  updater->merge_pool_.emplace(std::move(*merge_pool));

  auto meta = index.load_metas();
  if (!meta) {
    updater->shutdown();
    return std::unexpected(meta.error());
  }
  updater->active_meta_ = std::make_shared<const IndexMeta>(std::move(*meta));
  return updater;
}

SegmentUpdater::~SegmentUpdater() {
  // The owner shuts the updater down on its own thread before letting go;
  // a pool thread reaching this with the pools still running would have to
  // wait for itself.
  if (updater_thread_.joinable() && updater_thread_.is_current()) {
    common::assertion_failed("the segment updater was released on its own thread before shutdown");
  }
  if (merge_pool_ && merge_pool_->is_pool_thread()) {
    common::assertion_failed("the segment updater was released on a merge thread before shutdown");
  }
  shutdown();
}

void SegmentUpdater::kill() {
  std::unique_lock lock(pools_mutex_);
  killed_.store(true, std::memory_order_seq_cst);
}

void SegmentUpdater::shutdown() {
  std::lock_guard guard(shutdown_mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  kill();
  // Queued jobs still run; jobs they schedule are refused.
  updater_jobs_.reset();
  updater_thread_.join();
  // Running merges stop at their next step; their end-of-merge jobs are
  // refused.
  if (merge_pool_) merge_pool_->join();
  // Nothing is committed any more: what "meta.json" lists (the active
  // metadata holds those segments) is the index. The files of everything
  // else this updater made (stopped or refused merges, segments registered
  // but never saved) go now, unless something else in this process still
  // holds their records. Without active metadata (a failed creation)
  // nothing is known to be garbage.
  segment_manager_.remove_all_segments();
  if (load_meta()) garbage_collect_files();
}

template <class T, class Job>
FutureResult<T> SegmentUpdater::schedule_task(Job job) {
  std::shared_lock lock(pools_mutex_);
  if (!is_alive() || !updater_jobs_) {
    return FutureResult<T>::ready(std::unexpected(EngineError::system_error(kSegmentUpdaterKilled)));
  }
  auto [sender, future] = FutureResult<T>::create(kSegmentUpdaterFutureFailed);
  auto shared_sender = std::make_shared<OneshotSender<T>>(std::move(sender));
  // The job holds the updater while it runs; the owner joins this thread
  // before it lets go of its own reference.
  (void)updater_jobs_->send([self = shared_from_this(), shared_sender, job = std::move(job)]() mutable {
    shared_sender->send(job(*self));
  });
  return std::move(future);
}

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentEntry entry) {
  auto shared_entry = std::make_shared<SegmentEntry>(std::move(entry));
  return schedule_task<void>([shared_entry](SegmentUpdater& self) -> Result<void> {
    self.segment_manager_.add_segment(std::move(*shared_entry));
    self.consider_merge_options();
    return {};
  });
}

FutureResult<Opstamp> SegmentUpdater::schedule_commit(Opstamp opstamp, std::optional<std::string> payload) {
  return schedule_task<Opstamp>([opstamp, payload = std::move(payload)](SegmentUpdater& self) {
    return self.run_commit(opstamp, payload);
  });
}

Result<Opstamp> SegmentUpdater::run_commit(Opstamp opstamp, const std::optional<std::string>& payload) {
  std::vector<SegmentEntry> entries = segment_manager_.segment_entries();
  for (SegmentEntry& entry : entries) {
    if (auto advanced = advance_deletes(index_.segment(entry.meta), entry, opstamp); !advanced) {
      return std::unexpected(advanced.error());
    }
  }
  segment_manager_.commit(std::move(entries));
  if (auto saved = save_metas(opstamp, payload); !saved) return std::unexpected(saved.error());
  garbage_collect_files();
  consider_merge_options();
  return opstamp;
}

Result<void> SegmentUpdater::save_metas(Opstamp opstamp, const std::optional<std::string>& payload) {
  // A killed updater writes nothing, and says so: a commit that cannot be
  // written never reports success.
  if (!is_alive()) return std::unexpected(EngineError::system_error(kSegmentUpdaterKilled));
  segment_manager_.remove_empty_committed();
  std::vector<SegmentMeta> metas = segment_manager_.committed_metas();
  std::ranges::stable_sort(metas, [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  // "meta.json" never names a file whose bytes are not durable: the files of
  // segments it lists for the first time are synced now.
  std::vector<std::filesystem::path> files;
  for (const SegmentMeta& segment : metas) {
    for (auto& path : segment.list_files()) files.push_back(std::move(path));
  }
  if (auto synced = index_.directory().sync_unsynced(files); !synced) return std::unexpected(EngineError(synced.error()));
  IndexMeta meta{index_.settings(), std::move(metas), index_.schema(), opstamp, payload};
  if (auto saved = sarnix::save_metas(meta, index_.directory()); !saved) return std::unexpected(saved.error());
  auto shared = std::make_shared<const IndexMeta>(std::move(meta));
  std::unique_lock lock(meta_mutex_);
  active_meta_ = std::move(shared);
  return {};
}

std::shared_ptr<const IndexMeta> SegmentUpdater::load_meta() const {
  std::shared_lock lock(meta_mutex_);
  return active_meta_;
}

void SegmentUpdater::garbage_collect_files() {
  // A failed collection leaves files for a later one.
  (void)sarnix::garbage_collect_files(index_.directory(), index_.inventory());
}

void SegmentUpdater::consider_merge_options() {
  const std::vector<SegmentId> in_merge = merge_operations_.segment_ids_in_merge();
  auto [committed, uncommitted] = segment_manager_.mergeable_metas(in_merge);
  std::shared_ptr<MergePolicy> policy;
  {
    std::shared_lock lock(policy_mutex_);
    policy = merge_policy_;
  }
  const Opstamp current_opstamp = stamper_->stamp();
  std::vector<MergeOperation> operations;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(uncommitted)) {
    operations.push_back(MergeOperation{current_opstamp, std::move(candidate.segment_ids)});
  }
  const Opstamp committed_opstamp = load_meta()->opstamp;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(committed)) {
    operations.push_back(MergeOperation{committed_opstamp, std::move(candidate.segment_ids)});
  }
  // Nobody waits for merges; one that cannot start is dropped.
  for (MergeOperation& operation : operations) (void)start_merge(std::move(operation));
}

Result<void> SegmentUpdater::start_merge(MergeOperation operation) {
  if (operation.segment_ids.empty()) common::assertion_failed("Segment_ids cannot be empty.");
  std::optional<std::vector<SegmentEntry>> sources = segment_manager_.entries_in_one_register(operation.segment_ids);
  if (!sources) {
    return std::unexpected(EngineError::invalid_argument(
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::shared_ptr<const MergeOperation> tracked = merge_operations_.track(std::move(operation));
  auto [sender, future] = FutureResult<std::optional<SegmentMeta>>::create(kMergeFailed);
  auto shared_sender = std::make_shared<OneshotSender<std::optional<SegmentMeta>>>(std::move(sender));
  auto shared_sources = std::make_shared<std::vector<SegmentEntry>>(std::move(*sources));
  std::shared_lock lock(pools_mutex_);
  if (!is_alive()) return std::unexpected(EngineError::system_error(kSegmentUpdaterKilled));
  const bool started = merge_pool_->execute([self = shared_from_this(), shared_sender, shared_sources, tracked]() {
    shared_sender->send(self->run_merge(std::move(*shared_sources), tracked));
  });
  if (!started) return std::unexpected(EngineError::system_error(kSegmentUpdaterKilled));
  return {};  // the caller drops the waiting side
}

Result<std::optional<SegmentMeta>> SegmentUpdater::run_merge(std::vector<SegmentEntry> sources,
                                                             std::shared_ptr<const MergeOperation> operation) {
  // A merge that only starts once the updater was killed writes nothing.
  if (!is_alive()) return std::unexpected(EngineError::system_error(kMergeStopped));
  uint64_t num_live_docs = 0;
  for (const SegmentEntry& entry : sources) num_live_docs += entry.meta.num_docs();
  std::optional<SegmentEntry> merged;
  if (num_live_docs > 0) {
    // Holding the new segment's record keeps its files from the collector
    // while they are written.
    Segment merged_segment = index_.new_segment();
    for (SegmentEntry& entry : sources) {
      if (auto advanced = advance_deletes(index_.segment(entry.meta), entry, operation->target_opstamp); !advanced) {
        return std::unexpected(advanced.error());
      }
    }
    DeleteCursor delete_cursor = sources.front().delete_cursor;
    std::vector<Segment> segments;
    for (const SegmentEntry& entry : sources) {
      if (entry.meta.num_docs() > 0) segments.push_back(index_.segment(entry.meta));
    }
    auto merger = IndexMerger::open(index_.schema(), index_.settings(), segments);
    if (!merger) return std::unexpected(merger.error());
    auto serializer = SegmentSerializer::create(merged_segment, true);
    if (!serializer) return std::unexpected(serializer.error());
    // A killed updater can commit nothing: the merge stops at its next step.
    auto num_docs = merger->write(std::move(*serializer), [this] { return !is_alive(); });
    if (!num_docs) return std::unexpected(num_docs.error());
    SegmentMeta meta = index_.inventory().new_segment_meta(merged_segment.id(), *num_docs);
    merged.emplace(SegmentEntry{std::move(meta), std::nullopt, std::move(delete_cursor)});
  }
  // The sources' records go before the end of the merge, so that its
  // collection can already remove their files.
  sources.clear();
  std::optional<SegmentMeta> merged_meta;
  if (merged) merged_meta = merged->meta;
  if (auto ended = end_merge(operation, std::move(merged)); !ended) return std::unexpected(ended.error());
  return merged_meta;
}

Result<void> SegmentUpdater::end_merge(const std::shared_ptr<const MergeOperation>& operation,
                                       std::optional<SegmentEntry> merged) {
  auto shared_merged = std::make_shared<std::optional<SegmentEntry>>(std::move(merged));
  return schedule_task<void>([operation, shared_merged](SegmentUpdater& self) {
           return self.run_end_merge(*operation, std::move(*shared_merged));
         })
      .wait();
}

Result<void> SegmentUpdater::run_end_merge(const MergeOperation& operation, std::optional<SegmentEntry> merged) {
  std::shared_ptr<const IndexMeta> previous = load_meta();
  const Opstamp previous_opstamp = previous->opstamp;
  const std::optional<std::string> previous_payload = previous->payload;
  // The previous metadata's records would keep the sources' files alive
  // through the collection below.
  previous.reset();
  if (merged) {
    // Deletes committed while the merge ran reach the merged segment too.
    const DeleteOperation* pending = merged->delete_cursor.get();
    if (pending != nullptr && pending->opstamp < previous_opstamp) {
      if (auto advanced = advance_deletes(index_.segment(merged->meta), *merged, previous_opstamp); !advanced) {
        return std::unexpected(advanced.error());
      }
    }
  }
  std::optional<SegmentsStatus> status = segment_manager_.end_merge(operation.segment_ids, std::move(merged));
  if (!status) {
    return std::unexpected(EngineError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, "
        "and can happen after a rollback for instance."));
  }
  if (*status == SegmentsStatus::Committed) {
    if (auto saved = save_metas(previous_opstamp, previous_payload); !saved) return std::unexpected(saved.error());
  }
  consider_merge_options();
  garbage_collect_files();
  return {};
}

}  // namespace sarnix
