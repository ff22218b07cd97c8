// A warm search whose shown hits include a very long note, set against the
// same search whose shown hits leave it out. Each iteration starts
// velmora-cli once (one search per process), as a user would, and waits for
// it; reported are the wall time per run and the peak resident memory of
// the runs ("peak_MB").
//
// The vault, written once under bench-data/long-note of the source tree when
// missing (the index is built by one search at setup): 20 short notes and
// one note of 30 MB of pasted reference text, each holding the searched word
// once. The short notes rank above the long one, so "--limit 20" leaves it
// out of the hits and "--limit 21" shows it too.
// Environment: VELMORA_BENCH_DATA names another folder, VELMORA_BENCH_CLI
// another program to measure, VELMORA_BENCH_CLI_BEFORE a second program run
// as ".../before" (with --benchmark_enable_random_interleaving=true the two
// alternate).
//
//   build/bench/long_note_search_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "process_run.h"

namespace {

namespace fs = std::filesystem;
using velmora::bench::env_or;
using velmora::bench::measure_runs;
using velmora::bench::run;

constexpr const char* kSearchWord = "budget";
constexpr int kShortNotes = 20;
constexpr size_t kLongNoteBytes = 30'000'000;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes sentences of made-up words, so that the note compresses as prose
// does, with the searched word once near its start. Written as it is made:
// the benchmark's own memory would count in the first run's peak.
void write_long_note(const fs::path& path) {
  std::mt19937_64 rng(11);
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string word;
    const int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) word.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(std::move(word));
  }
  std::ofstream out(path, std::ios::binary);
  const std::string head = "---\ntitle: Reference\n---\nPasted for the budget talk.\n\n";
  out << head;
  size_t written = head.size();
  while (written < kLongNoteBytes) {
    const int sentence = 6 + static_cast<int>(rng() % 14);
    for (int k = 0; k < sentence; ++k) {
      // Zipf-like: low word numbers come up far more often.
      const size_t pick = static_cast<size_t>(words.size() * std::pow(static_cast<double>(rng() % 1000000) / 1e6, 3));
      out << words[pick] << (k + 1 < sentence ? " " : ".\n");
      written += words[pick].size() + 1;
    }
  }
}

// The program measured unless another is given.
std::string measured_cli() { return env_or("VELMORA_BENCH_CLI", VELMORA_CLI_PATH); }

// The folder of the vault and its cache, written when missing, with the
// index built by one search (a warm search when it was there); empty when
// that search failed.
const fs::path& prepared_data() {
  static const fs::path prepared = [] {
    const fs::path data = env_or("VELMORA_BENCH_DATA", std::string(VELMORA_SOURCE_DIR) + "/bench-data/long-note");
    const fs::path notes = data / "vault" / "notes";
    if (!fs::exists(notes / "reference.md")) {
      for (int i = 0; i < kShortNotes; ++i) {
        write_file(notes / ("short-" + std::to_string(i) + ".md"),
                   "---\ntitle: Short " + std::to_string(i) + "\n---\nThe budget review of item " + std::to_string(i) +
                       ".\n");
      }
      write_long_note(notes / "reference.md");
    }
    long ignored = 0;
    const int status = run({measured_cli(), "--vault", (data / "vault").string(), "--cache", (data / "cache").string(),
                            "search", kSearchWord},
                           &ignored);
    return status == 0 ? data : fs::path();
  }();
  return prepared;
}

// Searches once per iteration with `limit` hits shown, with `cli` (the
// measured program unless given).
void warm_search(benchmark::State& state, int limit, const std::string& cli) {
  const fs::path& data = prepared_data();
  if (data.empty()) {
    state.SkipWithError("the search that builds the index failed");
    return;
  }
  const std::vector<std::string> args = {cli.empty() ? measured_cli() : cli, "--json", "--vault",
                                         (data / "vault").string(), "--cache", (data / "cache").string(),
                                         "search", kSearchWord, "--limit", std::to_string(limit)};
  measure_runs(state, args);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::pair<std::string, std::string>> programs = {{"", ""}};
  const std::string before = env_or("VELMORA_BENCH_CLI_BEFORE", "");
  if (!before.empty()) programs.emplace_back("/before", before);
  for (const auto& program : programs) {
    for (const auto& search : {std::pair{"WarmSearchLeavingTheLongNoteOut", kShortNotes},
                               std::pair{"WarmSearchShowingTheLongNote", kShortNotes + 1}}) {
      const int limit = search.second;
      const std::string cli = program.second;
      benchmark::RegisterBenchmark((search.first + program.first).c_str(),
                                   [limit, cli](benchmark::State& state) { warm_search(state, limit, cli); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.5);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
