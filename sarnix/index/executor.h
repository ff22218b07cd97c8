#pragma once
// Where per-segment work runs: on the calling thread (the single-thread
// executor every index is made with) or on a pool of named threads (the
// multi-thread executor, which warming uses), and the map that runs one job
// per argument on either.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sarnix-common/thread_pool.h"
#include "sarnix/core/error.h"

namespace sarnix {

// The error of a map that lost results.
inline constexpr const char* kMappedExecutionFailed = "One of the mapped execution failed.";

class Executor {
 public:
  // The one shared single-thread executor, which runs each job on the
  // calling thread, one after the other.
  static std::shared_ptr<const Executor> single_thread();
  // A pool of `num_threads` threads named prefix + number. SystemError with
  // the pool's error text when a thread cannot be started.
  static Result<Executor> multi_thread(size_t num_threads, const std::string& prefix);

  // Number of threads jobs run on.
  size_t num_threads() const { return num_threads_; }
  // The full names of the pool's threads (none for the single-thread form).
  std::vector<std::string> thread_names() const;

  // Applies `f` to each argument and gives the results in argument order.
  // Single thread: in order on the calling thread; the first error stops
  // the map and is returned. Pool: one job per argument; waits for all of
  // them, then gives the results, the first error to arrive, or
  // InternalError kMappedExecutionFailed when results are missing.
  template <class R, class Arg>
  Result<std::vector<R>> map(const std::function<Result<R>(const Arg&)>& f, std::span<const Arg> args) const;

 private:
  Executor(size_t num_threads, std::unique_ptr<common::ThreadPool> pool)
      : num_threads_(num_threads), pool_(std::move(pool)) {}

  size_t num_threads_;
  std::unique_ptr<common::ThreadPool> pool_;  // none for the single-thread form
};

template <class R, class Arg>
Result<std::vector<R>> Executor::map(const std::function<Result<R>(const Arg&)>& f,
                                     std::span<const Arg> args) const {
  if (!pool_) {
    std::vector<R> results;
    results.reserve(args.size());
    for (const Arg& arg : args) {
      auto result = f(arg);
      if (!result) return std::unexpected(std::move(result.error()));
      results.push_back(std::move(*result));
    }
    return results;
  }
  struct Arrival {
    size_t index;
    Result<R> result;
  };
  std::mutex lock;
  std::condition_variable finished;
  std::vector<Arrival> arrivals;  // in the order the jobs finished
  size_t started = 0;
  size_t done = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool accepted = pool_->execute([&, i] {
      Result<R> result = f(args[i]);
      std::lock_guard guard(lock);
      arrivals.push_back(Arrival{i, std::move(result)});
      ++done;
      finished.notify_all();
    });
    if (accepted) ++started;
  }
  {
    std::unique_lock guard(lock);
    finished.wait(guard, [&] { return done == started; });
  }
  std::vector<std::optional<R>> slots(args.size());
  for (Arrival& arrival : arrivals) {
    if (!arrival.result) return std::unexpected(std::move(arrival.result.error()));
    slots[arrival.index] = std::move(*arrival.result);
  }
  if (arrivals.size() < args.size()) return std::unexpected(EngineError::internal_error(kMappedExecutionFailed));
  std::vector<R> results;
  results.reserve(args.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace sarnix
