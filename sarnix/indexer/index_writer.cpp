#include "sarnix/indexer/index_writer.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sarnix-common/usable_cpus.h"
#include "sarnix/indexer/index_documents.h"
#include "sarnix/indexer/segment_serializer.h"
#include "sarnix/indexer/segment_updater.h"

namespace sarnix {

namespace {

constexpr const char* kStatusKilledMessage =
    "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance.";

// How much segment data a worker's segments made ahead may hold together:
// under a small budget each segment is small, and listing the files of many
// at once saves a synced write of the managed list for each.
constexpr uint64_t kDataReservedAhead = 16'000'000;
constexpr uint64_t kMaxSegmentsAhead = 64;

// Everything a worker owns.
struct WorkerContext {
  WorkerContext(OperationReceiver r, std::shared_ptr<IndexWriterStatus> status, Index i, DeleteCursor cursor,
                uint64_t budget, std::shared_ptr<SegmentUpdater> updater, std::shared_ptr<RefusedDocuments> refused)
      : receiver(std::move(r)),
        guard(std::move(status)),
        index(std::move(i)),
        delete_cursor(std::move(cursor)),
        memory_budget(budget),
        segment_updater(std::move(updater)),
        refused_documents(std::move(refused)) {}

  OperationReceiver receiver;
  WriterStatusGuard guard;
  Index index;
  DeleteCursor delete_cursor;
  uint64_t memory_budget;
  std::shared_ptr<SegmentUpdater> segment_updater;
  std::shared_ptr<RefusedDocuments> refused_documents;
  // Segments made ahead, their files listed as managed already. Held, they
  // are alive: the collector keeps their names until the worker ends.
  std::deque<Segment> ahead;
};

// The worker's next segment: one made ahead, else a new run of them whose
// files are listed in one save.
Result<Segment> next_segment(WorkerContext& context) {
  if (context.ahead.empty()) {
    const uint64_t count =
        std::clamp<uint64_t>(kDataReservedAhead / std::max<uint64_t>(segment_memory_threshold(context.memory_budget), 1),
                             1, kMaxSegmentsAhead);
    std::vector<Segment> made;
    for (uint64_t i = 0; i < count; ++i) made.push_back(context.index.new_segment());
    if (auto reserved = reserve_segment_files(made, false); !reserved) return std::unexpected(reserved.error());
    context.ahead.assign(std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  }
  Segment segment = std::move(context.ahead.front());
  context.ahead.pop_front();
  return segment;
}

// One segment after the other until the channel ends.
Result<void> worker_loop(WorkerContext& context) {
  while (true) {
    OperationReceiver receiver = context.receiver;
    std::optional<AddBatch> first = next_non_empty_batch(receiver);
    if (!first) {
      context.guard.defuse();
      return {};
    }
    context.delete_cursor.skip_to((*first)[0].opstamp);
    auto segment = next_segment(context);
    if (!segment) return std::unexpected(segment.error());  // the armed guard kills the status
    BatchStream batches(std::move(*first), receiver);
    if (auto indexed = index_documents(context.memory_budget, *segment, batches, *context.segment_updater,
                                       context.delete_cursor, *context.refused_documents);
        !indexed) {
      return indexed;  // the armed guard kills the status
    }
  }
}

}  // namespace

uint64_t num_indexing_threads(long configured_processors) {
  if (configured_processors < 1) return 1;
  return std::min<uint64_t>(static_cast<uint64_t>(configured_processors), kMaxIndexingThreads);
}

std::optional<OperationReceiver> IndexWriterStatus::operation_receiver() const {
  std::shared_lock lock(mutex_);
  return receiver_;
}

void IndexWriterStatus::kill(std::optional<EngineError> cause) {
  // Kept before the writer reads as dead, so that whoever sees it dead
  // finds the cause.
  if (cause) {
    std::unique_lock lock(mutex_);
    if (!first_cause_) first_cause_ = std::move(cause);
  }
  alive_.store(false, std::memory_order_seq_cst);
  std::optional<OperationReceiver> receiver;
  {
    std::unique_lock lock(mutex_);
    receiver.swap(receiver_);
  }
  // Released outside the lock: the last receiver drops the queued batches.
}

std::optional<EngineError> IndexWriterStatus::first_cause() const {
  std::shared_lock lock(mutex_);
  return first_cause_;
}

EngineError IndexWriterStatus::killed_error() const {
  return first_cause().value_or(EngineError::error_in_thread(kWriterKilledMessage));
}

IndexWriter::IndexWriter(Index index, uint64_t num_threads, uint64_t budget_per_thread)
    : index_(std::move(index)), memory_budget_per_thread_(budget_per_thread), num_threads_(num_threads) {}

IndexWriter::IndexWriter(IndexWriter&& other) noexcept = default;

Result<IndexWriter> IndexWriter::create(Index index, uint64_t memory_budget) {
  return create_with_num_threads(std::move(index), memory_budget, num_indexing_threads(static_cast<long>(common::usable_cpu_count())));
}

Result<IndexWriter> IndexWriter::create_with_num_threads(Index index, uint64_t memory_budget, uint64_t num_threads) {
  num_threads = std::max<uint64_t>(num_threads, 1);
  IndexWriter writer(std::move(index), num_threads, memory_budget / num_threads);
  auto lock = writer.index_.directory().acquire_lock(index_writer_lock());
  if (!lock) return std::unexpected(EngineError::lock_failure(lock.error(), kWriterLockMessage));
  writer.directory_lock_ = std::make_unique<DirectoryLock>(std::move(*lock));

  auto [sender, receiver] = operation_channel();
  writer.operation_sender_.emplace(std::move(sender));
  writer.delete_queue_ = DeleteQueue::create();
  auto meta = writer.index_.load_metas();
  if (!meta) return std::unexpected(meta.error());
  writer.stamper_ = std::make_shared<Stamper>(meta->opstamp);
  writer.committed_opstamp_ = meta->opstamp;
  auto updater = SegmentUpdater::create(writer.index_, writer.stamper_, writer.delete_queue_->cursor());
  if (!updater) return std::unexpected(updater.error());
  writer.segment_updater_ = std::move(*updater);
  writer.status_ = std::make_shared<IndexWriterStatus>(std::move(receiver));
  for (uint64_t i = 0; i < num_threads; ++i) {
    // On failure the half-built writer shuts down as when it is dropped.
    if (auto spawned = writer.spawn_indexing_worker(); !spawned) return std::unexpected(spawned.error());
  }
  return writer;
}

Result<void> IndexWriter::spawn_indexing_worker() {
  std::optional<OperationReceiver> receiver = status_->operation_receiver();
  if (!receiver) return std::unexpected(EngineError::error_in_thread(kStatusKilledMessage));
  auto context = std::make_shared<WorkerContext>(std::move(*receiver), status_, index_, delete_queue_->cursor(),
                                                 memory_budget_per_thread_, segment_updater_, refused_documents_);
  auto result = std::make_shared<std::optional<Result<void>>>();
  auto thread = common::NamedThread::spawn("thrd-sarnix-index" + std::to_string(next_worker_number_),
                                           [context, result]() mutable {
                                             *result = worker_loop(*context);
                                             if (!**result) context->guard.fail((*result)->error());
                                             // Released on the worker's own thread, before it ends.
                                             context.reset();
                                           });
  if (!thread) {
    // The worker never ran: nothing failed that should kill the status.
    context->guard.defuse();
    return std::unexpected(EngineError(thread.error()));
  }
  context.reset();
  ++next_worker_number_;
  workers_.push_back(Worker{std::move(*thread), std::move(result)});
  return {};
}

std::vector<std::string> IndexWriter::worker_thread_names() const {
  std::vector<std::string> names;
  names.reserve(workers_.size());
  for (const Worker& worker : workers_) names.push_back(worker.thread.name());
  return names;
}

Result<void> IndexWriter::join_worker(Worker& worker) {
  worker.thread.join();
  if (!*worker.result) return {};
  return std::move(**worker.result);
}

Result<Opstamp> IndexWriter::add_document(Document document) {
  const Opstamp opstamp = stamper_->stamp();
  AddBatch batch;
  batch.push(AddOperation{opstamp, std::move(document)});
  if (!status_->is_alive() || !operation_sender_->send(std::move(batch))) {
    return std::unexpected(status_->killed_error());
  }
  return opstamp;
}

Result<Opstamp> IndexWriter::add_documents(std::vector<Document> documents) {
  const Opstamp first = stamper_->stamps(documents.size());
  if (documents.empty()) return first;
  AddBatch batch;
  Opstamp opstamp = first;
  for (Document& document : documents) batch.push(AddOperation{opstamp++, std::move(document)});
  if (!status_->is_alive() || !operation_sender_->send(std::move(batch))) {
    return std::unexpected(status_->killed_error());
  }
  return first;
}

std::vector<Opstamp> IndexWriter::refused_documents() const { return refused_documents_->sorted(); }

void IndexWriter::delete_all_documents() {
  segment_updater_->segment_manager().remove_all_segments();
  stamper_->revert(committed_opstamp_);
}

Result<Opstamp> IndexWriter::commit() { return commit_impl(std::nullopt); }

Result<Opstamp> IndexWriter::commit_with_payload(std::string payload) { return commit_impl(std::move(payload)); }

Result<Opstamp> IndexWriter::commit_impl(std::optional<std::string> payload) {
  auto [sender, receiver] = operation_channel();
  // The old sending end goes: the old channel ends once drained.
  operation_sender_.emplace(std::move(sender));
  const std::shared_ptr<IndexWriterStatus> old_status =
      std::exchange(status_, std::make_shared<IndexWriterStatus>(std::move(receiver)));

  std::vector<Worker> old_workers = std::move(workers_);
  workers_.clear();
  // Every old worker is joined and replaced even when one failed: the
  // writer keeps its full set of workers, so documents added after a failed
  // commit are indexed and never wait in a queue that no worker reads.
  std::optional<EngineError> first_error;
  for (Worker& worker : old_workers) {
    if (auto outcome = join_worker(worker); !outcome && !first_error) first_error = outcome.error();
    if (auto spawned = spawn_indexing_worker(); !spawned && !first_error) first_error = spawned.error();
  }
  // The workers are joined in start order; the first to fail is the one
  // whose error the old status kept.
  if (first_error) return std::unexpected(old_status->first_cause().value_or(*first_error));

  const Opstamp opstamp = stamper_->stamp();
  if (!segment_updater_->is_alive()) return std::unexpected(EngineError::system_error(kSegmentUpdaterKilled));
  return segment_updater_->schedule_commit(opstamp, std::move(payload)).wait();
}

void IndexWriter::wait_merges() const { segment_updater_->wait_merges(); }

IndexWriter::~IndexWriter() {
  if (!directory_lock_) return;  // moved from
  if (segment_updater_) segment_updater_->kill();
  // A channel whose receiving end is gone at once: the workers' channel ends
  // once drained, and nothing more can be queued.
  {
    auto [sender, receiver] = operation_channel(1);
    operation_sender_.emplace(std::move(sender));
  }
  for (Worker& worker : workers_) (void)join_worker(worker);
  workers_.clear();
  if (segment_updater_) segment_updater_->shutdown();
  directory_lock_.reset();
}

}  // namespace sarnix
