// Transducer lookups (hits and misses) and full streaming over one million
// keys, beside std::map and binary search over a sorted vector.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-fst/builder.h"
#include "sarnix-fst/fst.h"
#include "sarnix-fst/stream.h"

namespace {

using sarnix::fst::Fst;

constexpr std::size_t kKeys = 1'000'000;

struct Fixture {
  std::vector<std::string> keys;    // sorted, unique
  std::vector<std::string> misses;  // none of them a key
  std::map<std::string, std::uint64_t> map;
  Fst fst;

  Fixture() {
    std::mt19937_64 rng(42);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "meeting", "notes", "summary", "action",
                           "person", "budget", "plan", "review", "team", "weekly", "design", "call"};
    std::vector<std::string> all;
    while (all.size() < kKeys * 2) {
      std::string k = words[rng() % 16];
      k += words[rng() % 16];
      k += std::to_string(rng() % 100000);
      all.push_back(std::move(k));
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::shuffle(all.begin(), all.end(), rng);
    keys.assign(all.begin(), all.begin() + kKeys);
    misses.assign(all.begin() + kKeys, all.begin() + std::min(all.size(), kKeys + kKeys / 4));
    std::sort(keys.begin(), keys.end());
    sarnix::common::VecSink sink;
    auto builder = sarnix::fst::FstBuilder::create(sink).value();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Each key's bytes are viewed in place as the builder's input, and its position in the
      // sorted vector is its output value; the same number goes into the map, so all three
      // structures answer with matching values.
      auto k = std::span(reinterpret_cast<const std::uint8_t*>(keys[i].data()), keys[i].size());
      (void)builder.insert(k, i);
      map.emplace(keys[i], i);
    }
    (void)std::move(builder).finish();
    fst = Fst::open(sarnix::common::OwnedBytes::from_vector(sink.take())).value();
    // Reshuffling the misses makes the miss probes come in a fixed random order, as the hit probes
    // do.
    std::shuffle(misses.begin(), misses.end(), rng);
  }
  static const Fixture& get() {
    // A function-local static is built once on the first call and shared by every benchmark.
    // Building two million candidates, sorting and building the transducer happen outside any
    // timed loop.
    static const Fixture f;
    return f;
  }
};

// The span only views the string's bytes, so it is valid only while `s` lives.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lookup probes in a fixed random order.
const std::vector<std::string>& hit_probes() {
  // A copy of the sorted keys is shuffled with its own seed (7) and cut to 100,000. This gives a
  // random sample of hits that is the same in every run and for every structure.
  static const std::vector<std::string> probes = [] {
    std::vector<std::string> p = Fixture::get().keys;
    std::mt19937_64 rng(7);
    std::shuffle(p.begin(), p.end(), rng);
    p.resize(100'000);
    return p;
  }();
  return probes;
}

// Looks up the first `count` hit probes in turn.
void run_hits(benchmark::State& state, std::size_t count) {
  const auto& f = Fixture::get();
  const auto& probes = hit_probes();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.fst.get(bytes(probes[i])));
    // The index wraps after `count` probes. With count 16, the same sixteen keys repeat; with
    // 100,000, each lookup most likely touches nodes far from the last one.
    if (++i == count) i = 0;
  }
  // Each iteration does one lookup, so items per second reads as lookups per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_FstGetHit(benchmark::State& state) { run_hits(state, hit_probes().size()); }

// The same sixteen keys again and again, as a query's few terms are looked up
// in every segment: the nodes stay in cache, so this measures the walk itself.
void BM_FstGetHitCached(benchmark::State& state) { run_hits(state, 16); }

void BM_FstGetMiss(benchmark::State& state) {
  const auto& f = Fixture::get();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.fst.get(bytes(f.misses[i])));
    // Misses are cycled the same way over all of them (up to 250,000), so a miss run walks paths
    // that end without a match.
    if (++i == f.misses.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MapFindHit(benchmark::State& state) {
  const auto& f = Fixture::get();
  const auto& probes = hit_probes();
  std::size_t i = 0;
  for (auto _ : state) {
    // The map answers the same hit probes in the same order as the transducer, so the two figures
    // compare like for like.
    benchmark::DoNotOptimize(f.map.find(probes[i]));
    if (++i == probes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MapFindMiss(benchmark::State& state) {
  const auto& f = Fixture::get();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.map.find(f.misses[i]));
    if (++i == f.misses.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SortedVectorHit(benchmark::State& state) {
  const auto& f = Fixture::get();
  const auto& probes = hit_probes();
  std::size_t i = 0;
  for (auto _ : state) {
    // Binary search over one million sorted strings takes about 20 comparisons per probe (2^20 is
    // about 1.05 million).
    benchmark::DoNotOptimize(std::binary_search(f.keys.begin(), f.keys.end(), probes[i]));
    if (++i == probes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SortedVectorMiss(benchmark::State& state) {
  const auto& f = Fixture::get();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::binary_search(f.keys.begin(), f.keys.end(), f.misses[i]));
    if (++i == f.misses.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FstStreamAll(benchmark::State& state) {
  const auto& f = Fixture::get();
  for (auto _ : state) {
    // Both bounds are unbounded and the automaton matches all keys, so the stream yields every key
    // in order.
    sarnix::fst::FstStream<sarnix::fst::MatchAllAutomaton> stream(
        f.fst, sarnix::fst::KeyBound::unbounded(), sarnix::fst::KeyBound::unbounded(), {});
    std::uint64_t sum = 0;
    while (auto item = stream.next()) sum += item->output + item->key.size();
    benchmark::DoNotOptimize(sum);
  }
  // Items count as kKeys per pass, so the rate is keys streamed per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kKeys);
}

void BM_MapIterateAll(benchmark::State& state) {
  const auto& f = Fixture::get();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& [k, v] : f.map) sum += v + k.size();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kKeys);
}

void BM_SortedVectorIterateAll(benchmark::State& state) {
  const auto& f = Fixture::get();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // The index `i` stands in for the value, since it equals the output stored for keys[i] in the
    // transducer and the map.
    for (std::size_t i = 0; i < f.keys.size(); ++i) sum += i + f.keys[i].size();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kKeys);
}

BENCHMARK(BM_FstGetHit);
BENCHMARK(BM_FstGetMiss);
BENCHMARK(BM_FstGetHitCached);
BENCHMARK(BM_MapFindHit);
BENCHMARK(BM_MapFindMiss);
BENCHMARK(BM_SortedVectorHit);
BENCHMARK(BM_SortedVectorMiss);
// The full-walk cases report milliseconds, since one pass over a million keys takes far longer
// than a single lookup.
BENCHMARK(BM_FstStreamAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapIterateAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedVectorIterateAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
