/*
 * Runs jobs on a fixed set of named threads that share one job channel: each thread holds its own
 * copy of the receiving end and runs jobs until recv yields nothing, while the pool holds the
 * sender. execute sends into that channel; join drops the sender and then waits on every thread,
 * and both the destructor and move assignment call join first.
 */
#include "sarnix-common/thread_pool.h"

#include <utility>

#include "sarnix-common/owned_bytes.h"

namespace sarnix::common {

IoResult<ThreadPool> ThreadPool::create(const std::string& name_prefix, size_t num_threads) {
  if (num_threads == 0) assertion_failed("assertion failed: num_threads > 0");
  auto [sender, receiver] = bounded_channel<Job>(kUnboundedCapacity);
  ThreadPool pool;
  pool.jobs_ = std::make_unique<Sender<Job>>(std::move(sender));
  pool.threads_.reserve(num_threads);
  for (size_t i = 0; i < num_threads; ++i) {
    // Every thread loops on its own receiver copy, so a queued job goes to whichever thread takes
    // it from the channel first.
    auto thread = NamedThread::spawn(name_prefix + std::to_string(i), [jobs = receiver]() mutable {
      while (auto job = jobs.recv()) (*job)();
    });
    if (!thread) return std::unexpected(thread.error());  // `pool` joins the started threads
    pool.threads_.push_back(std::move(*thread));
  }
  return pool;
}

ThreadPool& ThreadPool::operator=(ThreadPool&& other) noexcept {
  if (this != &other) {
    // This pool's threads finish their queued jobs and end before the sender and threads of
    // `other` take their place.
    join();
    jobs_ = std::move(other.jobs_);
    threads_ = std::move(other.threads_);
  }
  return *this;
}

ThreadPool::~ThreadPool() { join(); }

bool ThreadPool::execute(Job job) {
  if (!jobs_) return false;
  return jobs_->send(std::move(job)).has_value();
}

void ThreadPool::join() {
  if (is_pool_thread()) assertion_failed("a thread pool cannot be joined from one of its own threads");
  jobs_.reset();  // the last sender: threads drain the queue, then end
  for (auto& thread : threads_) thread.join();
}

std::vector<std::string> ThreadPool::thread_names() const {
  std::vector<std::string> names;
  names.reserve(threads_.size());
  for (const auto& thread : threads_) names.push_back(thread.name());
  return names;
}

bool ThreadPool::is_pool_thread() const {
  for (const auto& thread : threads_) {
    // joinable skips threads already joined, so once join has run this returns false even on a
    // former pool thread.
    if (thread.joinable() && thread.is_current()) return true;
  }
  return false;
}

}  // namespace sarnix::common
