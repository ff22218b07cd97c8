// Whole runs of velmora-cli on a large generated vault: each iteration starts
// the program once, as a user would, and waits for it. Reports the wall time
// per run and the peak resident memory of the run ("peak_MB", the largest of
// the iteration's runs).
//
// The vault comes from scripts/gen_vault.py (2,000 meetings of 150 transcript
// lines, 500 people, 500 notes, a meetings index of 20,000 summaries) and is
// written once under bench-data/cli-runs of the source tree when missing.
// Environment: VELMORA_BENCH_DATA names another generated folder,
// VELMORA_BENCH_CLI another program to measure (for before/after numbers).
//
//   build/bench/cli_runs_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_run.h"

namespace {

namespace fs = std::filesystem;
using velmora::bench::env_or;
using velmora::bench::run;

constexpr const char* kPersonEmail = "ana-alvarez-0@example.com";

struct Setup {
  std::string cli;
  fs::path data;
  std::string meeting_id;  // the oldest meeting: the last summary of the index
  bool ok = false;
};

const Setup& setup() {
  static const Setup value = [] {
    Setup s;
    s.cli = env_or("VELMORA_BENCH_CLI", VELMORA_CLI_PATH);
    s.data = env_or("VELMORA_BENCH_DATA", std::string(VELMORA_SOURCE_DIR) + "/bench-data/cli-runs");
    if (!fs::exists(s.data / "cache" / "meetings-index.json")) {
      long ignored = 0;
      const int status = run({"/usr/bin/env", "python3", std::string(VELMORA_SOURCE_DIR) + "/scripts/gen_vault.py",
                              "--meetings", "2000", "--transcript-lines", "150", "--people", "500", "--notes", "500",
                              "--index-summaries", "20000", "--out", s.data.string()},
                             &ignored);
      if (status != 0) return s;
    }
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(s.data / "vault" / "folders", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && name.size() > 7 && name.ends_with("-000000")) {
        s.meeting_id = name;
        break;
      }
    }
    s.ok = !s.meeting_id.empty();
    return s;
  }();
  return value;
}

void measure(benchmark::State& state, std::vector<std::string> command) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no generated vault (scripts/gen_vault.py failed)");
    return;
  }
  std::vector<std::string> args = {s.cli, "--json", "--vault", (s.data / "vault").string(), "--cache",
                                   (s.data / "cache").string()};
  for (std::string& part : command) {
    if (part == "{id}") part = s.meeting_id;
    args.push_back(part);
  }
  long peak_kb = 0;
  for (auto _ : state) {
    long rss_kb = 0;
    if (run(args, &rss_kb) != 0) {
      state.SkipWithError("the command failed");
      return;
    }
    peak_kb = std::max(peak_kb, rss_kb);
  }
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

#define VELMORA_CLI_RUN(name, ...)                                                      \
  void name(benchmark::State& state) { measure(state, {__VA_ARGS__}); }                \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)

VELMORA_CLI_RUN(ListMeetingsByAttendee, "list-meetings", "--attendee-email", kPersonEmail, "--limit", "50");
VELMORA_CLI_RUN(ListMeetingsByDate, "list-meetings", "--date-after", "2030-01-01", "--date-before", "2030-06-30",
                "--limit", "50");
VELMORA_CLI_RUN(ReadTranscript, "read-transcript", "{id}");
VELMORA_CLI_RUN(ReadMeeting, "read-meeting", "{id}");
VELMORA_CLI_RUN(ListAttendeesOfMeeting, "list-attendees", "--meeting-id", "{id}");
VELMORA_CLI_RUN(ListAttendeesOfAllMeetings, "list-attendees");
VELMORA_CLI_RUN(ListOpenActionItems, "list-action-items", "--status", "open", "--limit", "1000000000");

}  // namespace

BENCHMARK_MAIN();
