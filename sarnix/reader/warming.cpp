/*
 * Warms each new searcher with a reader's warmers and, on a background thread, tells them which
 * searcher generations are still live. GenerationRegistry keeps weak references to tracked
 * generations and prunes dead ones whenever it is touched. WarmingState records the ids of the
 * generations it warmed and once a second compares them with the registry's live ids. Warming runs
 * inline when at most one thread would be used, otherwise on a pool. Warming and clean-up both
 * take lock_, so a clean-up round never overlaps a warming call.
 */
#include "sarnix/reader/warming.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>

#include "sarnix/index/executor.h"

namespace sarnix {

std::shared_ptr<const SearcherGeneration> GenerationRegistry::track(SearcherGeneration generation) {
  auto tracked = std::make_shared<const SearcherGeneration>(std::move(generation));
  std::lock_guard guard(lock_);
  // Dead entries are pruned on every track, so the list grows only with generations some holder
  // still keeps.
  std::erase_if(entries_, [](const auto& entry) { return entry.expired(); });
  entries_.push_back(tracked);
  return tracked;
}

std::vector<std::shared_ptr<const SearcherGeneration>> GenerationRegistry::live() const {
  std::vector<std::shared_ptr<const SearcherGeneration>> out;
  std::lock_guard guard(lock_);
  // Although const, this prunes the mutable entries_ while collecting, keeping the tracking order
  // of the survivors.
  std::erase_if(entries_, [&](const auto& entry) {
    auto held = entry.lock();
    if (!held) return true;
    out.push_back(std::move(held));
    return false;
  });
  return out;
}

WarmingState::WarmingState(std::vector<std::weak_ptr<Warmer>> warmers, std::shared_ptr<GenerationRegistry> registry,
                           size_t num_warming_threads)
    : warmers_(std::move(warmers)), registry_(std::move(registry)), num_warming_threads_(num_warming_threads) {}

WarmingState::~WarmingState() {
  {
    std::lock_guard guard(stop_lock_);
    // Set under stop_lock_ so the waiting thread cannot miss the notify between checking stop_ and
    // going back to wait.
    stop_ = true;
  }
  stop_signal_.notify_all();
  // The join also waits out a clean-up round in progress, which itself takes lock_.
  if (gc_thread_.joinable()) gc_thread_.join();
}

std::vector<std::shared_ptr<Warmer>> WarmingState::live_warmers() {
  std::vector<std::shared_ptr<Warmer>> live;
  // Expired warmers are dropped from warmers_ for good; the caller must hold lock_.
  std::erase_if(warmers_, [&](const std::weak_ptr<Warmer>& weak) {
    auto warmer = weak.lock();
    if (!warmer) return true;
    live.push_back(std::move(warmer));
    return false;
  });
  return live;
}

Result<void> WarmingState::warm_new_searcher_generation(const Searcher& searcher) {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<Warmer>> warmers = live_warmers();
  if (warmers.empty()) return {};
  // Spawned lazily, on the first call that finds a live warmer; if spawning fails, the generation
  // is not recorded as warmed.
  if (!gc_thread_.joinable()) {
    auto thread = common::NamedThread::spawn("sarnix-warm-gc", [this] {
      std::unique_lock stop_guard(stop_lock_);
      while (!stop_signal_.wait_for(stop_guard, std::chrono::seconds(1), [this] { return stop_; })) {
        // stop_lock_ is released during a round so the destructor can set stop_ without waiting
        // for it.
        stop_guard.unlock();
        garbage_collect();
        stop_guard.lock();
      }
    });
    if (!thread) return std::unexpected(EngineError::system_error("Failed to spawn warmer GC thread"));
    gc_thread_ = std::move(*thread);
  }
  // Recorded before warming runs, so a failed warming still leaves the id marked as warmed.
  warmed_generation_ids_.insert(searcher.generation().generation_id);
  // For example, 4 configured threads and 2 warmers give a pool of 2; a single warmer runs inline.
  const size_t num_threads = std::min(num_warming_threads_, warmers.size());
  if (num_threads <= 1) {
    for (const auto& warmer : warmers) {
      // Stops at the first failure; later warmers are not run for this searcher.
      if (auto warmed = warmer->warm(searcher); !warmed) return warmed;
    }
    return {};
  }
  auto pool = Executor::multi_thread(num_threads, "sarnix-warm-");
  if (!pool) return std::unexpected(std::move(pool.error()));
  last_pool_thread_names_ = pool->thread_names();
  using WarmerPtr = std::shared_ptr<Warmer>;
  // The mapped values are discarded; only a failure is passed on.
  auto warmed = pool->map<bool, WarmerPtr>(
      [&](const WarmerPtr& warmer) -> Result<bool> {
        if (auto done = warmer->warm(searcher); !done) return std::unexpected(std::move(done.error()));
        return true;
      },
      std::span<const WarmerPtr>(warmers));
  if (!warmed) return std::unexpected(std::move(warmed.error()));
  return {};
}

void WarmingState::garbage_collect() {
  std::lock_guard guard(lock_);
  auto live = registry_->live();
  std::set<uint64_t> live_ids;
  for (const auto& generation : live) live_ids.insert(generation->generation_id);
  // std::includes needs sorted ranges, which std::set provides. Warmed {4} with live {4,5} returns
  // without notifying; warmed {3,4} with live {4,5} misses 3, so warmers are told.
  if (std::includes(live_ids.begin(), live_ids.end(), warmed_generation_ids_.begin(), warmed_generation_ids_.end())) {
    return;
  }
  for (const auto& warmer : live_warmers()) warmer->garbage_collect(live);
  // From here on every live id counts as warmed, including generations this state never warmed.
  warmed_generation_ids_ = std::move(live_ids);
}

bool WarmingState::gc_thread_started() const {
  std::lock_guard guard(lock_);
  return gc_thread_.joinable();
}

std::vector<std::string> WarmingState::last_pool_thread_names() const {
  std::lock_guard guard(lock_);
  return last_pool_thread_names_;
}

}  // namespace sarnix
