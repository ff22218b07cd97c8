#pragma once
// Where per-segment work runs.

#include <cstddef>
#include <memory>

namespace sarnix {

// Every index is made with the single-thread form, which runs each job on
// the calling thread, one after the other.
class Executor {
 public:
  // The one shared single-thread executor.
  static std::shared_ptr<const Executor> single_thread();
  // Number of threads jobs run on.
  size_t num_threads() const { return num_threads_; }

 private:
  explicit Executor(size_t num_threads) : num_threads_(num_threads) {}
  size_t num_threads_;
};

}  // namespace sarnix
