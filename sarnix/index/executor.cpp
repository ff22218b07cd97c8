/*
 * Builds the shared single-thread executor and pooled executors, and lists the names of a pool's
 * threads.
 */
#include "sarnix/index/executor.h"

namespace sarnix {

std::shared_ptr<const Executor> Executor::single_thread() {
  // A function-local static: built once on the first call, and every later call returns the same
  // shared instance.
  static const std::shared_ptr<const Executor> executor(new Executor(1, nullptr));
  return executor;
}

Result<Executor> Executor::multi_thread(size_t num_threads, const std::string& prefix) {
  auto pool = common::ThreadPool::create(prefix, num_threads);
  if (!pool) return std::unexpected(EngineError::system_error(pool.error().display()));
  const size_t started = pool->num_threads();
  return Executor(started, std::make_unique<common::ThreadPool>(std::move(*pool)));
}

std::vector<std::string> Executor::thread_names() const {
  if (!pool_) return {};
  return pool_->thread_names();
}

}  // namespace sarnix
