// list-meetings over a large meetings index: reading and checking the index,
// building the payload, and turning it into the printed text. Reports the
// index bytes handled per second.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app.h"
#include "src/mcp_core/tools.h"
#include "src/output.h"

namespace {

using nlohmann::json;

// Also sent as the tool's limit, so a call may return every generated summary.
constexpr int kSummaries = 20000;

// A cache folder holding an index of kSummaries summaries, written once.
struct GeneratedCache {
  // mkdtemp replaces the XXXXXX with a unique name; without the folder no run can work, so failure
  // aborts.
  GeneratedCache() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    json meetings = json::array();
    for (int i = 0; i < kSummaries; ++i) {
      const std::string id = "meeting-" + std::to_string(i);
      // Days run 28 down to 1, months 12 down to 1 every 28 entries, hours 8 to 16. For i = 30:
      // day 26, month 11, hour 11, giving "2025-11-26T11:30:00Z".
      const int day = 28 - i % 28;
      char started[32];
      std::snprintf(started, sizeof started, "2025-%02d-%02dT%02d:30:00Z", 12 - (i / 28) % 12, day, 8 + i % 9);
      meetings.push_back({{"id", id},
                          {"path", "/Users/u/vault/folders/team/" + id},
                          {"title", "Weekly sync " + std::to_string(i)},
                          {"started_at", started},
                          {"ended_at", started},
                          {"status", "complete"},
                          {"folder", "team"},
                          {"calendar_event_id", "evt-" + id},
                          {"calendar_provider", "google"},
                          {"attendee_emails", {"ana@example.com", "bo@example.com", "carla@example.com"}},
                          {"attendee_count", 3},
                          {"tags", {"weekly", "team"}},
                          {"action_item_count", i % 5},
                          {"audio_path", "/Users/u/vault/folders/team/" + id + "/audio.m4a"},
                          {"duration_seconds", 1800},
                          {"attendee_names", {"Ana", nullptr, "Carla"}}});
    }
    json index = {{"schema_version", 1}, {"rebuilt_at", "2026-01-01T00:00:00Z"}, {"vault_root", "/Users/u/vault"},
                  {"meetings", std::move(meetings)}};
    // The indented text is both what is written to disk and what bytes measures, so the reported
    // rate matches the file's real size.
    std::string text = index.dump(2);
    bytes = static_cast<std::int64_t>(text.size());
    std::ofstream(root / "meetings-index.json", std::ios::binary) << text;
  }
  // Removes the folder and everything in it; errors are ignored so teardown never throws.
  ~GeneratedCache() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
  std::int64_t bytes = 0;
};

// A function-local static is built on first use, so both benchmarks share one index written once
// and removed at exit.
const GeneratedCache& cache() {
  static const GeneratedCache generated;
  return generated;
}

void run(benchmark::State& state, bool as_json) {
  const GeneratedCache& generated = cache();
  // The first path names a folder the constructor never creates; the second is the folder holding
  // meetings-index.json.
  velmora::ToolContext roots{generated.root / "no-vault", generated.root};
  const json args = {{"limit", static_cast<std::uint64_t>(kSummaries)}};
  for (auto _ : state) {
    auto answer = velmora::call_tool(roots, "list_meetings", args);
    // A failed call marks the benchmark skipped with the outermost error and stops iterating.
    if (!answer) {
      state.SkipWithError(answer.error().outermost().c_str());
      return;
    }
    json payload = velmora::unwrap_tool_payload(*answer);
    std::string text = as_json ? velmora::to_pretty_json(payload) : velmora::render_human("list_meetings", payload);
    // Keeps the rendered text from being optimised away, so rendering stays in the timing.
    benchmark::DoNotOptimize(text.data());
  }
  // For example, 10 iterations count ten times the file size, so the rate reads as index bytes per
  // second.
  state.SetBytesProcessed(state.iterations() * generated.bytes);
}

void BM_ListMeetingsHuman(benchmark::State& state) { run(state, false); }
void BM_ListMeetingsJson(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ListMeetingsHuman)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMeetingsJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
