#pragma once
// The index reader keeps the current searcher of an index and replaces it
// on reload. Searchers are made under the metadata lock (held only while the
// committed segment list is loaded and the segment readers are opened) and
// swapped in under a lock held only for the swap, so searches never wait for
// a reload to build its searcher and keep the searcher they hold. Optional
// warmers prepare each new searcher (see warming.h).

#include <cstddef>
#include <memory>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/directory/watch_event_router.h"
#include "sarnix/index/index.h"
#include "sarnix/reader/searcher.h"
#include "sarnix/reader/warming.h"

namespace sarnix {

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
