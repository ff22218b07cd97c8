#pragma once
// A small pool of named threads ("<prefix><number>", numbered from 0) that
// run jobs in the order they were handed in. The owner joins the pool: `join`
// (or the destructor) stops taking jobs, lets the threads finish every job
// already queued, and waits for them. A pool is never joined from one of its
// own threads: that would wait for itself, so it is a broken invariant.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sarnix-common/channel.h"
#include "sarnix-common/io_error.h"
#include "sarnix-common/thread.h"

namespace sarnix::common {

class ThreadPool {
 public:
  using Job = std::function<void()>;

  // Starts `num_threads` (at least 1) threads named prefix + 0, prefix + 1, ...
  // When a thread cannot be started, the ones already running are joined and
  // the OS error is returned.
  static IoResult<ThreadPool> create(const std::string& name_prefix, size_t num_threads);

  ThreadPool(ThreadPool&&) noexcept = default;
  ThreadPool& operator=(ThreadPool&& other) noexcept;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Joins the pool (see join).
  ~ThreadPool();

  // Queues a job for the next free thread; false (the job is dropped) once
  // the pool is joined. Never blocks.
  bool execute(Job job);
  // Stops taking jobs, runs the queued ones, and waits for every thread.
  // Called again, it does nothing. Called from a pool thread, it stops the
  // process (a pool cannot wait for itself).
  void join();

  // Number of threads started.
  size_t num_threads() const { return threads_.size(); }
  // The full names of the threads, in number order.
  std::vector<std::string> thread_names() const;
  // Whether the calling thread is one of this pool's threads.
  bool is_pool_thread() const;

 private:
  ThreadPool() = default;

  std::unique_ptr<Sender<Job>> jobs_;
  std::vector<NamedThread> threads_;
};

}  // namespace sarnix::common
