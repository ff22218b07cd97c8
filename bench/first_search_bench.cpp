// The first search of a vault, the one that builds the full-text index, set
// beside the engine's own indexing of the same texts.
//
// - FirstSearch: one whole run of `velmora-cli search` on a cache whose index
//   folder was removed before the run (untimed). Wall time per run; the peak
//   resident memory of the runs ("peak_MB"); and the bytes the index folder
//   holds outside its committed segments after the run ("stray_MB"; every
//   file but "meta.json", ".managed.json", the lock files and the files of
//   the segments "meta.json" lists counts).
// - DriverIndex: `sarnix-bench index --threads 3` over a corpus of exactly the
//   documents the build adds (written once, from the vault), waiting for its
//   merges as the driver does; wall time per run and "peak_MB".
// - CollectDocuments: reading and parsing the vault alone, in this process,
//   each document handed to a sink that drops it (what the build's producer
//   costs without the writer).
//
// The vault comes from scripts/gen_vault.py (2,000 meetings of 150 transcript
// lines: 300,000 lines) and is written once under bench-data/first-search of
// the source tree when missing. Environment: VELMORA_BENCH_DATA names another
// generated folder (made with other options, say --text-corpus),
// VELMORA_BENCH_CLI and VELMORA_BENCH_DRIVER other programs to measure, and
// VELMORA_BENCH_CLI_BEFORE a second program whose first search runs as
// "FirstSearch/before" (with --benchmark_enable_random_interleaving=true the
// two alternate).
//
//   build/bench/first_search_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "process_run.h"
#include "sarnix-common/json_writer.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index_meta.h"
#include "src/vault/search_documents.h"
#include "src/vault/search_index.h"

namespace {

namespace fs = std::filesystem;
using velmora::bench::env_or;
using velmora::bench::run;

struct Setup {
  std::string cli;
  std::string driver;
  fs::path data;
  fs::path corpus;  // the build's documents, one {"id", "text"} line each
  bool ok = false;
};

// Writes the documents the build adds as the driver's corpus.
bool write_corpus(const fs::path& vault, const fs::path& corpus) {
  std::ofstream out(corpus, std::ios::binary | std::ios::trunc);
  uint64_t id = 0;
  auto written = velmora::collect_search_documents(vault, [&](velmora::SearchDocument&& document) -> velmora::Result<void> {
    std::string line = "{\"id\": " + std::to_string(id++) + ", \"text\": ";
    sarnix::common::append_json_string(line, document.text);
    line += "}\n";
    out << line;
    return {};
  });
  out.close();
  return written.has_value() && out.good();
}

const Setup& setup() {
  static const Setup value = [] {
    Setup s;
    s.cli = env_or("VELMORA_BENCH_CLI", VELMORA_CLI_PATH);
    s.driver = env_or("VELMORA_BENCH_DRIVER", SARNIX_BENCH_PATH);
    s.data = env_or("VELMORA_BENCH_DATA", std::string(VELMORA_SOURCE_DIR) + "/bench-data/first-search");
    if (!fs::exists(s.data / "vault" / "folders")) {
      long ignored = 0;
      const int status = run({"/usr/bin/env", "python3", std::string(VELMORA_SOURCE_DIR) + "/scripts/gen_vault.py",
                              "--meetings", "2000", "--transcript-lines", "150", "--people", "500", "--notes", "500",
                              "--out", s.data.string()},
                             &ignored);
      if (status != 0) return s;
    }
    s.corpus = s.data / "build-documents.jsonl";
    if (!fs::exists(s.corpus) && !write_corpus(s.data / "vault", s.corpus)) return s;
    s.ok = true;
    return s;
  }();
  return value;
}

// Bytes of the folder's files that are not the index's own: neither its
// metadata, its list of managed files, a lock file, nor a file of a segment
// that "meta.json" lists.
uint64_t stray_bytes(const fs::path& folder) {
  auto directory = sarnix::MmapDirectory::open(folder);
  if (!directory) return UINT64_MAX;
  auto managed = sarnix::ManagedDirectory::wrap(directory->box_clone());
  if (!managed) return UINT64_MAX;
  auto index = sarnix::Index::open(std::move(*managed));
  if (!index) return UINT64_MAX;
  auto meta = index->load_metas();
  if (!meta) return UINT64_MAX;
  std::set<fs::path> known = {sarnix::meta_filepath(), sarnix::managed_filepath(), sarnix::meta_lock().filepath,
                              sarnix::index_writer_lock().filepath};
  for (const sarnix::SegmentMeta& segment : meta->segments) {
    for (fs::path& file : segment.list_files()) known.insert(std::move(file));
  }
  uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!known.contains(entry.path().filename())) bytes += entry.file_size(error);
  }
  return bytes;
}

// Runs `args` once per iteration, `remove` removed before each run
// (untimed); counts the peak memory of the runs and, when `stray_in` is not
// empty, the most bytes found outside the index there after a run.
void measure_runs(benchmark::State& state, const std::vector<std::string>& args, const fs::path& remove,
                  const fs::path& stray_in) {
  long peak_kb = 0;
  uint64_t stray = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(remove);
    state.ResumeTiming();
    long rss_kb = 0;
    if (run(args, &rss_kb) != 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.PauseTiming();
    peak_kb = std::max(peak_kb, rss_kb);
    if (!stray_in.empty()) stray = std::max(stray, stray_bytes(stray_in));
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  if (!stray_in.empty()) state.counters["stray_MB"] = static_cast<double>(stray) / (1024.0 * 1024.0);
}

// The first search with `cli`, the measured program unless given.
void first_search(benchmark::State& state, const std::string& cli = {}) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no generated vault (scripts/gen_vault.py failed)");
    return;
  }
  const fs::path cache = s.data / "first-search-cache";
  const fs::path folder = cache / velmora::kSearchIndexFolder;
  measure_runs(state,
               {cli.empty() ? s.cli : cli, "--vault", (s.data / "vault").string(), "--cache", cache.string(), "search",
                "pilot", "--limit", "1"},
               folder, folder);
}

void FirstSearch(benchmark::State& state) { first_search(state); }
BENCHMARK(FirstSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void DriverIndex(benchmark::State& state) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no generated vault (scripts/gen_vault.py failed)");
    return;
  }
  const fs::path index = s.data / "driver-index";
  measure_runs(state, {s.driver, "index", s.corpus.string(), index.string(), "--threads", "3"}, index, {});
}
BENCHMARK(DriverIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void CollectDocuments(benchmark::State& state) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no generated vault (scripts/gen_vault.py failed)");
    return;
  }
  uint64_t documents = 0;
  for (auto _ : state) {
    auto collected = velmora::collect_search_documents(s.data / "vault", [](velmora::SearchDocument&& document) {
      benchmark::DoNotOptimize(document.text.data());
      return velmora::Result<void>{};
    });
    if (!collected) {
      state.SkipWithError("reading the vault failed");
      return;
    }
    documents = *collected;
  }
  state.counters["documents"] = static_cast<double>(documents);
}
BENCHMARK(CollectDocuments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string before = env_or("VELMORA_BENCH_CLI_BEFORE", "");
  if (!before.empty()) {
    benchmark::RegisterBenchmark("FirstSearch/before", [before](benchmark::State& state) { first_search(state, before); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
