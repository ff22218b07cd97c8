#pragma once
// The index reader keeps the current searcher of an index and replaces it
// on reload. Searchers are made under the metadata lock (held only while the
// committed segment list is loaded and the segment readers are opened) and
// swapped in under a lock held only for the swap, so searches never wait for
// a reload to build its searcher and keep the searcher they hold. Optional warmers prepare each new searcher; a clean-up
// thread tells them every second which generations are still live.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sarnix-common/thread.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/watch_event_router.h"
#include "sarnix/index/executor.h"
#include "sarnix/index/index.h"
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

class IndexReader {
 public:
  // Makes the first searcher current and registers the reload callback on
  // the index directory's "meta.json" watch. Warmers are held weakly.
  static Result<IndexReader> create(Index index, size_t doc_store_cache_num_blocks = 100,
                                    std::vector<std::weak_ptr<Warmer>> warmers = {}, size_t num_warming_threads = 1);

  // A new searcher over the committed segments; the current one is unchanged.
  Result<SearcherPtr> create_searcher() const;
  // Makes a new searcher current; on failure the current one stays.
  Result<void> reload() const;
  // The current searcher.
  SearcherPtr searcher() const;
  // The generations some searcher still holds.
  std::vector<std::shared_ptr<const SearcherGeneration>> live_generations() const;
  const WarmingState& warming_state() const;

 private:
  struct State;
  explicit IndexReader(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  WatchHandle watch_handle_;
};

}  // namespace sarnix
