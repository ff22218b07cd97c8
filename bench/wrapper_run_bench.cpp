// What the ./velmora script adds to a run once the program is built: the
// script's `--version` beside the program's own, started the same way. The
// script runs the program of the source tree's build/ folder, so that is the
// one measured beside it; a first call, untimed, builds it when needed.
//
//   build/bench/wrapper_run_bench --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
//
// The difference of the two medians is the script's cost. VELMORA_BENCH_WRAPPER
// names another script to measure (for a figure before a change); it must sit
// in the same source tree to run the same program.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "process_run.h"

namespace {

using velmora::bench::env_or;
using velmora::bench::run;

std::string wrapper() { return env_or("VELMORA_BENCH_WRAPPER", std::string(VELMORA_SOURCE_DIR) + "/velmora"); }

// Builds the program through the script once; false when that fails.
bool ready() {
  static const bool value = [] {
    long ignored = 0;
    return run({wrapper(), "--version"}, &ignored) == 0;
  }();
  return value;
}

void measure(benchmark::State& state, const std::vector<std::string>& args) {
  if (!ready()) {
    state.SkipWithError("the script could not build or run the program");
    return;
  }
  for (auto _ : state) {
    long ignored = 0;
    if (run(args, &ignored) != 0) {
      state.SkipWithError(("the run failed: " + args[0]).c_str());
      return;
    }
  }
}

void ProgramVersion(benchmark::State& state) {
  measure(state, {std::string(VELMORA_SOURCE_DIR) + "/build/bin/velmora-cli", "--version"});
}
BENCHMARK(ProgramVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

void WrapperVersion(benchmark::State& state) { measure(state, {wrapper(), "--version"}); }
BENCHMARK(WrapperVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
