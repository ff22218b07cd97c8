// Sorted string tables of one million keys: full streams over tables whose
// blocks stay stored (incompressible keys) or are compressed (repetitive
// keys), and point lookups by key, reported in keys per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/file_slice.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-sstable/dictionary.h"
#include "sarnix-sstable/sstable_writer.h"

namespace {

using sarnix::sstable::ByteRange;
using sarnix::sstable::RangeSSTableWriter;
using sarnix::sstable::SSTableDictionary;
using sarnix::sstable::ValueKind;

// This is the target count of distinct keys per table; the generators draw one percent more
// (1,010,000) to leave room for duplicates that build removes.
constexpr std::size_t kKeys = 1'000'000;

// The span points into the string's own storage, so it stays valid only while that string lives
// unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The sorted keys are kept beside the opened dictionary so lookups can pick keys known to be in
// it; the two counts are reported as counters.
struct Table {
  std::vector<std::string> keys;
  SSTableDictionary dict;
  std::size_t blocks = 0;
  std::size_t compressed_blocks = 0;
};

Table build(std::vector<std::string> keys, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Sorting and then removing adjacent duplicates hands the writer each key once, in ascending
  // order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  sarnix::common::VecSink sink;
  RangeSSTableWriter writer(sink);
  std::uint64_t at = 0;
  for (const std::string& k : keys) {
    // Range lengths fall in 0 to 2,097,151, and each range starts where the previous one ended:
    // lengths 10 then 5 give {0, 10} and {10, 15}.
    const std::uint64_t len = rng() % (1u << 21);
    (void)writer.insert(bytes_of(k), ByteRange{at, at + len});
    at += len;
  }
  (void)writer.finish();
  std::vector<std::uint8_t> bytes = sink.take();
  std::size_t compressed = 0;
  // A block counts as compressed when the written byte four past its start offset equals 1.
  for (const auto& meta : writer.block_metas()) compressed += bytes[meta.block_addr.byte_range.start + 4] == 1;
  const std::size_t blocks = writer.block_metas().size();
  auto slice = sarnix::common::FileSlice::from_bytes(sarnix::common::OwnedBytes::from_vector(std::move(bytes)));
  return Table{std::move(keys), SSTableDictionary::open(slice, ValueKind::Range).value(), blocks, compressed};
}

// Random keys of random lengths with random range lengths: blocks hardly
// shrink under compression, so most stay stored.
const Table& stored_table() {
  // The table is built once on first use and shared by the stream and lookup benchmarks; that
  // first call happens before the timed loop, so building is not measured.
  static const Table table = [] {
    std::mt19937_64 rng(1);
    std::vector<std::string> keys;
    while (keys.size() < kKeys + kKeys / 100) {
      // Keys are 4 to 43 bytes long, and each byte comes from its own random draw.
      std::string k(4 + rng() % 40, '\0');
      for (char& c : k) c = static_cast<char>(rng());
      keys.push_back(std::move(k));
    }
    return build(std::move(keys), 11);
  }();
  return table;
}

// Column-like keys of a few words and numbers: blocks compress.
const Table& compressed_table() {
  static const Table table = [] {
    std::mt19937_64 rng(2);
    const char* words[] = {"meeting", "notes", "summary", "action", "person", "budget", "review", "weekly"};
    std::vector<std::string> keys;
    while (keys.size() < kKeys + kKeys / 100) {
      std::string k = words[rng() % 8];
      k += '/';
      k += words[rng() % 8];
      k += '/';
      // Keys look like "budget/notes/4821", with the number below 10,000,000.
      k += std::to_string(rng() % 10000000);
      keys.push_back(std::move(k));
    }
    return build(std::move(keys), 12);
  }();
  return table;
}

void stream_all(benchmark::State& state, const Table& table) {
  std::uint64_t keys = 0;
  for (auto _ : state) {
    // A fresh stream each iteration rereads the whole table from its first key; keys counts over
    // all iterations.
    auto stream = table.dict.range().into_stream().value();
    while (stream.advance().value()) {
      benchmark::DoNotOptimize(stream.key().data());
      ++keys;
    }
  }
  // With kIsRate the total is divided by elapsed time, which gives keys per second.
  state.counters["keys_per_second"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
  state.counters["blocks"] = static_cast<double>(table.blocks);
  state.counters["compressed_blocks"] = static_cast<double>(table.compressed_blocks);
}

void lookup(benchmark::State& state, const Table& table) {
  // A fixed seed makes each run look up the same sequence of keys.
  std::mt19937_64 rng(3);
  std::uint64_t found = 0;
  std::uint64_t keys = 0;
  for (auto _ : state) {
    const std::string& k = table.keys[rng() % table.keys.size()];
    // Setting both bounds to the same key narrows the stream to that key alone, so one advance
    // shows whether it exists.
    auto stream = table.dict.range().ge(bytes_of(k)).le(bytes_of(k)).into_stream().value();
    if (stream.advance().value()) {
      benchmark::DoNotOptimize(stream.value());
      ++found;
    }
    ++keys;
  }
  // Every probed key came from the table's own key list, so a miss means the dictionary and the
  // list disagree.
  if (found != keys) state.SkipWithError("a key was not found");
  state.counters["keys_per_second"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
}

void BM_StreamStoredBlocks(benchmark::State& state) { stream_all(state, stored_table()); }
void BM_StreamCompressedBlocks(benchmark::State& state) { stream_all(state, compressed_table()); }
void BM_LookupStoredBlocks(benchmark::State& state) { lookup(state, stored_table()); }
void BM_LookupCompressedBlocks(benchmark::State& state) { lookup(state, compressed_table()); }

BENCHMARK(BM_StreamStoredBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCompressedBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupStoredBlocks);
BENCHMARK(BM_LookupCompressedBlocks);

}  // namespace

BENCHMARK_MAIN();
