#pragma once
// Warming: warmers prepare each new searcher of an index reader before it is
// used, and a clean-up thread tells them every second which searcher
// generations are still live, so they can drop what they kept for the others.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sarnix-common/thread.h"
#include "sarnix/core/error.h"
#include "sarnix/reader/searcher.h"

namespace sarnix {

// Prepares new searchers; called from any thread.
class Warmer {
 public:
  virtual ~Warmer() = default;
  virtual Result<void> warm(const Searcher& searcher) = 0;
  // The generations some searcher still holds.
  virtual void garbage_collect(const std::vector<std::shared_ptr<const SearcherGeneration>>& live) = 0;
};

// The generations still held by some searcher.
class GenerationRegistry {
 public:
  // Tracks a new generation; it is listed while any holder keeps it.
  std::shared_ptr<const SearcherGeneration> track(SearcherGeneration generation);
  // The live generations, in the order they were tracked.
  std::vector<std::shared_ptr<const SearcherGeneration>> live() const;

 private:
  mutable std::mutex lock_;
  mutable std::vector<std::weak_ptr<const SearcherGeneration>> entries_;
};

// The warmers of a reader and what they have warmed. Its clean-up thread
// "sarnix-warm-gc" starts with the first warming that finds a live warmer,
// and is stopped and joined when the state is released.
class WarmingState {
 public:
  WarmingState(std::vector<std::weak_ptr<Warmer>> warmers, std::shared_ptr<GenerationRegistry> registry,
               size_t num_warming_threads);
  ~WarmingState();
  WarmingState(const WarmingState&) = delete;
  WarmingState& operator=(const WarmingState&) = delete;

  // Warms a new searcher with every live warmer (on a pool of up to
  // num_warming_threads threads when more than one is needed).
  Result<void> warm_new_searcher_generation(const Searcher& searcher);
  // One clean-up round: when a warmed generation is no longer live, every
  // live warmer is told the live ones.
  void garbage_collect();
  // Whether the clean-up thread was started.
  bool gc_thread_started() const;
  // Names of the threads of the last warming pool (empty when none was made).
  std::vector<std::string> last_pool_thread_names() const;

 private:
  std::vector<std::shared_ptr<Warmer>> live_warmers();  // under lock_

  mutable std::mutex lock_;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  std::set<uint64_t> warmed_generation_ids_;
  std::shared_ptr<GenerationRegistry> registry_;
  size_t num_warming_threads_;
  std::vector<std::string> last_pool_thread_names_;

  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stop_ = false;
  common::NamedThread gc_thread_;
};

}  // namespace sarnix
