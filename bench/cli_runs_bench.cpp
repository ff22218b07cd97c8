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
// The scans of every meeting are also timed as ripgrep does them, when it is
// installed, as the yardstick for those two commands.
//
//   build/bench/cli_runs_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// A warm search (the index built by one search at setup) is set against the
// program's start alone (--version) and against `rg -i -l -w` of the same
// word over the vault, when rg is installed. VELMORA_BENCH_CLI_BEFORE names a
// second program whose --version, warm search, second search finding nothing
// and scans of every meeting run as ".../before"; with
// --benchmark_enable_random_interleaving=true the two programs alternate.
//
//   VELMORA_BENCH_CLI_BEFORE=/tmp/velmora-cli.old build/bench/cli_runs_bench
//     --benchmark_filter='Version|Search|AllMeetings|OpenAction|Ripgrep' --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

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
using velmora::bench::measure_runs;
using velmora::bench::run;

constexpr const char* kPersonEmail = "ana-alvarez-0@example.com";
// A word of most transcript lines: the search finds it without a rebuild.
constexpr const char* kSearchWord = "budget";
// A word of no file of the vault: every search for it finds nothing.
constexpr const char* kAbsentWord = "zyxwvutsrq";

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
    // Warm searches need the index that the first search builds.
    if (!s.meeting_id.empty() && !fs::exists(s.data / "cache" / "fts.idx" / "meta.json")) {
      long ignored = 0;
      if (run({s.cli, "--vault", (s.data / "vault").string(), "--cache", (s.data / "cache").string(), "search",
               kSearchWord},
              &ignored) != 0) {
        return s;
      }
    }
    s.ok = !s.meeting_id.empty();
    return s;
  }();
  return value;
}

// Runs `cli` (the measured program unless given) on the generated vault and
// cache with `command`, in which "{id}" stands for the oldest meeting's id.
void measure(benchmark::State& state, std::vector<std::string> command, std::string cli = {}) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no generated vault (scripts/gen_vault.py failed)");
    return;
  }
  std::vector<std::string> args = {cli.empty() ? s.cli : cli, "--json", "--vault", (s.data / "vault").string(),
                                   "--cache", (s.data / "cache").string()};
  for (std::string& part : command) {
    if (part == "{id}") part = s.meeting_id;
    args.push_back(part);
  }
  measure_runs(state, args);
}

// The same scan done by ripgrep, the yardstick for the scans of every meeting:
// a shell command in which {folders} names the vault's "folders" tree.
void measure_ripgrep(benchmark::State& state, std::string command) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no generated vault (scripts/gen_vault.py failed)");
    return;
  }
  if (std::system("command -v rg >/dev/null 2>&1") != 0) {
    state.SkipWithError("rg is not installed");
    return;
  }
  const std::string folders = (s.data / "vault" / "folders").string();
  for (std::size_t at = command.find("{folders}"); at != std::string::npos; at = command.find("{folders}")) {
    command.replace(at, 9, folders);
  }
  measure_runs(state, {"/bin/sh", "-c", command});
}

// The whole runs measured, by name; those marked run a second time as
// ".../before" with VELMORA_BENCH_CLI_BEFORE.
struct CliRun {
  const char* name;
  std::vector<std::string> command;
  bool before = false;
};

const std::vector<CliRun>& cli_runs() {
  static const std::vector<CliRun> runs = {
      {"ListMeetingsByAttendee", {"list-meetings", "--attendee-email", kPersonEmail, "--limit", "50"}},
      {"ListMeetingsByDate", {"list-meetings", "--date-after", "2030-01-01", "--date-before", "2030-06-30", "--limit", "50"}},
      {"ReadTranscript", {"read-transcript", "{id}"}},
      {"ReadMeeting", {"read-meeting", "{id}"}},
      {"ListAttendeesOfMeeting", {"list-attendees", "--meeting-id", "{id}"}},
      {"ListAttendeesOfAllMeetings", {"list-attendees"}, true},
      {"ListOpenActionItems", {"list-action-items", "--status", "open", "--limit", "1000000000"}, true},
      {"Version", {"--version"}, true},
      {"WarmSearch", {"search", kSearchWord}, true},
  };
  return runs;
}

// A search for a word that is nowhere in the vault, after one such search:
// the vault is unchanged since that one rebuilt the index (when it had to),
// so it costs what a search does (set against WarmSearch). The first search
// is not timed. Run by `cli` (the measured program unless given); the two
// programs of a before/after run share the cache, so they are compared
// fairly only while both take the same fingerprint of the vault.
void search_finding_nothing_again(benchmark::State& state, const std::string& cli) {
  const Setup& s = setup();
  if (s.ok) {
    long ignored = 0;
    (void)run({cli.empty() ? s.cli : cli, "--vault", (s.data / "vault").string(), "--cache",
               (s.data / "cache").string(), "search", kAbsentWord},
              &ignored);
  }
  measure(state, {"search", kAbsentWord}, cli);
}

// The files of the vault that hold the word, as a plain-text search finds them.
void RipgrepWholeWord(benchmark::State& state) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no generated vault (scripts/gen_vault.py failed)");
    return;
  }
  measure_runs(state, {"rg", "-i", "-l", "-w", kSearchWord, (s.data / "vault").string()});
}
BENCHMARK(RipgrepWholeWord)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// What ListAttendeesOfAllMeetings and ListOpenActionItems are held against.
void RipgrepAttendees(benchmark::State& state) {
  measure_ripgrep(state, "rg -N --no-filename -o 'email: \\S+' -g meeting.md -g index.md {folders} | sort -u");
}
BENCHMARK(RipgrepAttendees)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
void RipgrepOpenActionItems(benchmark::State& state) {
  measure_ripgrep(state, "rg -c 'status: open' -g action-items.yml {folders}");
}
BENCHMARK(RipgrepOpenActionItems)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string before = env_or("VELMORA_BENCH_CLI_BEFORE", "");
  std::vector<std::pair<std::string, std::string>> misses = {{"SearchFindingNothingAgain", ""}};
  if (!before.empty()) misses.emplace_back("SearchFindingNothingAgain/before", before);
  for (const auto& [name, cli] : misses) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [cli](benchmark::State& state) { search_finding_nothing_again(state, cli); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5);
  }
  for (const CliRun& run : cli_runs()) {
    std::vector<std::pair<std::string, std::string>> programs = {{run.name, ""}};
    if (run.before && !before.empty()) programs.emplace_back(std::string(run.name) + "/before", before);
    for (const auto& [name, cli] : programs) {
      benchmark::RegisterBenchmark(name.c_str(), [&run, cli](benchmark::State& state) { measure(state, run.command, cli); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.5);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
