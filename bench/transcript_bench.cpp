// Reading a long transcript: a generated file of 100,000 lines, streamed and
// parsed line by line. Reports lines per second (and bytes per second).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/vault/transcript.h"

namespace {

constexpr int kLines = 100000;

// A meeting folder holding a transcript of kLines lines, written once.
struct GeneratedTranscript {
  GeneratedTranscript() {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created folder's
    // path; without a folder there is nothing to read, hence the abort.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    std::ofstream out(folder / velmora::kTranscriptFileName, std::ios::binary);
    const char* const speakers[] = {"Ana", "Bo", "Carla"};
    std::uint64_t start = 0;
    for (int i = 0; i < kLines; ++i) {
      const std::uint64_t end = start + 1500 + static_cast<std::uint64_t>(i % 7) * 250;
      // Every 50th line also carries a words array, so the parser meets that optional field too.
      std::string line = "{\"i\": " + std::to_string(i) + ", \"start_ms\": " + std::to_string(start) +
                         ", \"end_ms\": " + std::to_string(end) + ", \"speaker\": \"" + speakers[i % 3] +
                         "\", \"text\": \"We moved the depot cut-over to Thursday so the drivers see the new "
                         "routes before the weekend, line " +
                         std::to_string(i) + ".\", \"confidence\": 0.9" + std::to_string(i % 10) +
                         ", \"lang\": \"en\"" + (i % 50 == 0 ? ", \"words\": [{\"w\": \"We\", \"p\": 0.5}]" : "") +
                         "}\n";
      // The byte count includes the newline and feeds the bytes-per-second figure.
      bytes += static_cast<std::int64_t>(line.size());
      out << line;
      start = end + 200;
    }
    // The stream state is checked once after all writes, which catches a failed open or any failed
    // write.
    if (!out) std::abort();
  }
  ~GeneratedTranscript() {
    // The error_code overload keeps a removal failure from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  std::int64_t bytes = 0;
};

void BM_ReadTranscriptFile(benchmark::State& state) {
  // Static: the file is written once, before the first timed loop, and removed when the program
  // exits.
  static GeneratedTranscript transcript;
  for (auto _ : state) {
    auto segments = velmora::read_transcript_file(transcript.folder);
    // Each pass must yield exactly one segment per line; otherwise the run is marked failed.
    if (!segments || segments->size() != static_cast<std::size_t>(kLines)) {
      state.SkipWithError("reading the generated transcript failed");
      return;
    }
    benchmark::DoNotOptimize(segments->data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * transcript.bytes);
  // kIsIterationInvariantRate multiplies kLines by the iteration count before dividing by time.
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(kLines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadTranscriptFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
