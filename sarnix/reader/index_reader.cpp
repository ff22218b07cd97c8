#include "sarnix/reader/index_reader.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sarnix/directory/directory.h"

namespace sarnix {

struct IndexReader::State {
  // The reload callback's way to the state. The callback holds no reference
  // to the state: one would keep the index folder, and with it the
  // "meta.json" watcher and its threads, alive past the reader's last holder,
  // even past the end of the program. The state closes the gate first thing
  // when it goes, waiting for a reload in progress on the callback thread.
  struct ReloadGate {
    std::mutex mutex;
    State* state = nullptr;  // null once closed
  };

  State(Index index_, size_t cache, std::vector<std::weak_ptr<Warmer>> warmers, size_t num_warming_threads)
      : index(std::move(index_)), registry(std::make_shared<GenerationRegistry>()),
        warming(std::make_unique<WarmingState>(std::move(warmers), registry, num_warming_threads)),
        doc_store_cache_num_blocks(cache) {
    gate->state = this;
  }
  ~State() {
    std::lock_guard guard(gate->mutex);
    gate->state = nullptr;
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Result<SearcherPtr> create_searcher() const;
  Result<void> reload();
  SearcherPtr current() const;
  void make_current(SearcherPtr searcher);

  Index index;
  std::shared_ptr<GenerationRegistry> registry;
  std::unique_ptr<WarmingState> warming;
  mutable std::atomic<uint64_t> generation_counter{0};
  size_t doc_store_cache_num_blocks;
  // The current searcher behind a lock held only to copy or swap the
  // pointer. (libstdc++ 12's atomic shared pointer loads with relaxed
  // ordering, which does not order the new pointer with its count on
  // weakly ordered processors.)
  mutable std::mutex current_mutex;
  SearcherPtr current_searcher;
  std::shared_ptr<ReloadGate> gate = std::make_shared<ReloadGate>();
};

namespace {

// The ordinal of the searcher's segment that `meta` records, when its reader
// was opened from that same record: same id, document count and deletes.
std::optional<uint32_t> find_unchanged(const Searcher& searcher, const SegmentMeta& meta) {
  const std::vector<SegmentReaderPtr>& readers = searcher.segment_readers();
  for (uint32_t ord = 0; ord < readers.size(); ++ord) {
    const SegmentReader& reader = *readers[ord];
    if (reader.segment_id() != meta.id()) continue;
    const bool same_deletes = meta.deletes()
                                  ? reader.delete_opstamp() == meta.deletes()->opstamp &&
                                        reader.num_deleted_docs() == meta.deletes()->num_deleted_docs
                                  : !reader.delete_opstamp() && !reader.has_deletes();
    if (reader.max_doc() != meta.max_doc() || !same_deletes) return std::nullopt;
    return ord;
  }
  return std::nullopt;
}

}  // namespace

Result<SearcherPtr> IndexReader::State::create_searcher() const {
  std::vector<SegmentReaderPtr> readers;
  std::vector<std::optional<StoreReader>> kept_stores;  // per segment, when its store reader is kept
  {
    // Held only while the segment list is loaded and its segments opened;
    // released on every path out of this block.
    auto meta_guard = index.directory().acquire_lock(meta_lock());
    if (!meta_guard) return std::unexpected(EngineError::lock_failure(std::move(meta_guard.error()), std::nullopt));
    auto metas = index.searchable_segment_metas();
    if (!metas) return std::unexpected(std::move(metas.error()));
    // A segment whose record is unchanged since the current searcher opened
    // it has the same files: its open readers serve the new searcher too.
    const SearcherPtr previous = current();
    for (const SegmentMeta& meta : *metas) {
      if (auto ord = previous ? find_unchanged(*previous, meta) : std::nullopt) {
        readers.push_back(previous->segment_readers()[*ord]);
        kept_stores.emplace_back(previous->store_reader(*ord));
        continue;
      }
      auto reader = SegmentReader::open(index.segment(meta));
      if (!reader) return std::unexpected(std::move(reader.error()));
      readers.push_back(std::make_shared<const SegmentReader>(std::move(*reader)));
      kept_stores.emplace_back();
    }
  }
  const uint64_t generation_id = generation_counter.fetch_add(1);
  auto generation = registry->track(SearcherGeneration::from_segment_readers(readers, generation_id));
  std::vector<StoreReader> stores;
  stores.reserve(readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    if (kept_stores[i]) {
      stores.push_back(std::move(*kept_stores[i]));
      continue;
    }
    auto store = readers[i]->get_store_reader(doc_store_cache_num_blocks);
    if (!store) return std::unexpected(std::move(store.error()));
    stores.push_back(std::move(*store));
  }
  auto searcher = std::make_shared<const Searcher>(index, std::move(readers), std::move(stores), std::move(generation));
  if (auto warmed = warming->warm_new_searcher_generation(*searcher); !warmed) {
    return std::unexpected(std::move(warmed.error()));
  }
  return searcher;
}

SearcherPtr IndexReader::State::current() const {
  std::lock_guard guard(current_mutex);
  return current_searcher;
}

void IndexReader::State::make_current(SearcherPtr searcher) {
  {
    std::lock_guard guard(current_mutex);
    current_searcher.swap(searcher);
  }
  // The old searcher, when this was its last holder, is released outside
  // the lock: searches never wait for segment readers being closed.
}

Result<void> IndexReader::State::reload() {
  auto searcher = create_searcher();
  if (!searcher) return std::unexpected(std::move(searcher.error()));
  make_current(std::move(*searcher));
  return {};
}

Result<IndexReader> IndexReader::create(Index index, size_t doc_store_cache_num_blocks,
                                        std::vector<std::weak_ptr<Warmer>> warmers, size_t num_warming_threads) {
  auto state =
      std::make_shared<State>(std::move(index), doc_store_cache_num_blocks, std::move(warmers), num_warming_threads);
  auto first = state->create_searcher();
  if (!first) return std::unexpected(std::move(first.error()));
  state->make_current(std::move(*first));
  IndexReader reader(state);
  // A reload the callback runs that fails leaves the current searcher in
  // place and is not reported.
  reader.watch_handle_ = state->index.directory().watch(WatchCallback([gate = state->gate] {
    std::lock_guard guard(gate->mutex);
    if (gate->state != nullptr) (void)gate->state->reload();
  }));
  return reader;
}

Result<SearcherPtr> IndexReader::create_searcher() const { return state_->create_searcher(); }

Result<void> IndexReader::reload() const { return state_->reload(); }

SearcherPtr IndexReader::searcher() const { return state_->current(); }

std::vector<std::shared_ptr<const SearcherGeneration>> IndexReader::live_generations() const {
  return state_->registry->live();
}

const WarmingState& IndexReader::warming_state() const { return *state_->warming; }

}  // namespace sarnix
