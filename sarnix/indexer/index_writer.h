#pragma once
// The only way documents enter an index. While it lives the writer holds
// ".sarnix-writer.lock"; it stamps every add, queues it as a one-document
// batch, and runs a fixed number of indexing workers ("thrd-sarnix-index"
// plus a number that keeps counting across commits), each turning batches
// into one segment at a time. Finished segments go to the segment updater,
// which owns the segment list, commits and merges.
//
// Dropping the writer stops it on the caller's thread: the updater is
// killed, the queue ended, every worker joined, the updater and merge
// threads joined (running merges stop at their next step), the files of
// segments that were never committed deleted, and only then is the writer
// lock released.
//
// commit replaces the queue and the status that add_document reads: calling
// add_document on one thread while another calls commit, with nothing to
// order the two, is the caller's error. A caller that adds documents from
// several threads orders them with its commits itself (a lock, or joining
// the adding threads before committing).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "sarnix-common/thread.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/delete_queue.h"
#include "sarnix/indexer/index_documents.h"
#include "sarnix/indexer/operation.h"
#include "sarnix/indexer/stamper.h"

namespace sarnix {

class SegmentUpdater;

// The total memory budget this system gives a writer.
inline constexpr uint64_t kIndexWriterMemoryBudget = 50'000'000;
// At most this many indexing workers run.
inline constexpr uint64_t kMaxIndexingThreads = 3;

inline constexpr const char* kWriterLockMessage =
    "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
    "`IndexWriter` working on this `Directory`, in this process or in a different process.";
inline constexpr const char* kWriterKilledMessage =
    "An index writer was killed.. A worker thread encountered an error (io::Error most likely) or panicked.";

// The worker count for `configured_processors` as the OS reports it (0 or
// less, a failure included, gives 1; more than 3 gives 3).
uint64_t num_indexing_threads(long configured_processors);

// Whether the writer can still be used, shared by the writer and the
// workers of one channel.
class IndexWriterStatus {
 public:
  explicit IndexWriterStatus(OperationReceiver receiver) : receiver_(std::move(receiver)) {}
  bool is_alive() const { return alive_.load(std::memory_order_acquire); }
  // A clone of the receiving end, or none once killed.
  std::optional<OperationReceiver> operation_receiver() const;
  // Marks the writer dead and lets go of the receiving end; `cause`, the
  // error that killed it, is kept when it is the first one given.
  void kill(std::optional<EngineError> cause = std::nullopt);
  // The first cause given to kill, once it was given: a caller that sees
  // the writer dead finds it here.
  std::optional<EngineError> first_cause() const;
  // What using a dead writer gives: the first cause, or ErrorInThread
  // kWriterKilledMessage when none was given.
  EngineError killed_error() const;

 private:
  std::atomic<bool> alive_{true};
  mutable std::shared_mutex mutex_;
  std::optional<OperationReceiver> receiver_;
  std::optional<EngineError> first_cause_;
};

// Held by a worker for its whole life: released while armed (the worker
// ended with an error), it kills the status.
class WriterStatusGuard {
 public:
  explicit WriterStatusGuard(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  WriterStatusGuard(const WriterStatusGuard&) = delete;
  WriterStatusGuard& operator=(const WriterStatusGuard&) = delete;
  ~WriterStatusGuard() {
    if (status_) status_->kill();
  }
  void defuse() { status_.reset(); }
  // Kills the status at once with the worker's error as the cause (the
  // guard stays armed).
  void fail(const EngineError& cause) {
    if (status_) status_->kill(cause);
  }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

class IndexWriter {
 public:
  // A running writer over `index` with a total `memory_budget` split evenly
  // among as many workers as the process may use CPUs (1 to 3).
  // LockFailure with kWriterLockMessage when another writer holds the lock;
  // metadata load errors; SystemError when a pool cannot start; IoError
  // when a worker cannot start. A failed creation holds nothing.
  static Result<IndexWriter> create(Index index, uint64_t memory_budget);
  // As create, with `num_threads` workers (at least 1).
  static Result<IndexWriter> create_with_num_threads(Index index, uint64_t memory_budget, uint64_t num_threads);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) = delete;
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;
  // Shuts the writer down (see the file comment).
  ~IndexWriter();

  // Queues the document and gives its opstamp, waiting while the queue is
  // full. Once a worker failed, the error of the first that failed (the
  // stamp is used up, the document dropped).
  Result<Opstamp> add_document(Document document);
  // Queues the documents, in order, as one batch: a worker takes them with
  // one hand-over in place of one per document. They take consecutive
  // stamps, the first of which is given (for an empty list nothing is
  // stamped or queued, and the next stamp is given). The errors of
  // add_document (all of them dropped).
  Result<Opstamp> add_documents(std::vector<Document> documents);
  // The stamps of the documents that the workers refused as too large for
  // the indexing arenas (and left out) since the writer was created, in
  // increasing order. Once commit returned, those of every document it
  // covered are there.
  std::vector<Opstamp> refused_documents() const;
  // Empties both segment registers and sets the stamper back to the
  // committed opstamp; the segments leave the index at the next commit.
  void delete_all_documents();
  // Waits for every document added so far to be in a registered segment,
  // then saves "meta.json" and gives the commit's opstamp. The error of the
  // first worker that failed (every worker is replaced all the same),
  // SystemError "Segment updater killed", or the commit job's error.
  Result<Opstamp> commit();
  // commit with `payload` saved in "meta.json" beside the segments, for the
  // caller to read back from the committed metadata.
  Result<Opstamp> commit_with_payload(std::string payload);
  // Blocks until every merge has ended, those that merges lead to included;
  // merged segments are in the index's metadata when it returns.
  void wait_merges() const;

  uint64_t num_threads() const { return num_threads_; }
  // The full names of the running workers, in start order.
  std::vector<std::string> worker_thread_names() const;
  uint64_t memory_budget_per_thread() const { return memory_budget_per_thread_; }
  const Index& index() const { return index_; }

 private:
  struct Worker {
    common::NamedThread thread;
    // Written by the worker before it ends.
    std::shared_ptr<std::optional<Result<void>>> result;
  };

  IndexWriter(Index index, uint64_t num_threads, uint64_t budget_per_thread);
  // Starts one more worker on the current channel.
  Result<void> spawn_indexing_worker();
  // commit's work, saving `payload` with the metadata.
  Result<Opstamp> commit_impl(std::optional<std::string> payload);
  // Waits for the worker and gives its result.
  static Result<void> join_worker(Worker& worker);

  std::optional<OperationSender> operation_sender_;
  std::vector<Worker> workers_;
  Index index_;
  std::shared_ptr<IndexWriterStatus> status_;
  std::shared_ptr<SegmentUpdater> segment_updater_;
  std::shared_ptr<DeleteQueue> delete_queue_;
  std::shared_ptr<Stamper> stamper_;
  std::shared_ptr<RefusedDocuments> refused_documents_ = std::make_shared<RefusedDocuments>();
  // Null once moved from.
  std::unique_ptr<DirectoryLock> directory_lock_;
  uint64_t memory_budget_per_thread_ = 0;
  uint64_t next_worker_number_ = 0;
  uint64_t num_threads_ = 0;
  Opstamp committed_opstamp_ = 0;
};

}  // namespace sarnix
