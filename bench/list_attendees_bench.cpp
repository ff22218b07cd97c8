// list-attendees over a generated vault of 2,000 meetings: walking the
// "folders" tree, reading and parsing every meeting document's frontmatter,
// merging the attendees by e-mail and printing them. A second case lists the
// attendees of one meeting found by walking.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "src/app.h"
#include "src/mcp_core/tools.h"
#include "src/output.h"

namespace {

using nlohmann::json;

// 2,000 meetings in folders of 100 make 20 team folders (team-0 to team-19). Attendees are drawn
// from 300 addresses.
constexpr int kMeetings = 2000;
constexpr int kFoldersPerTeam = 100;
constexpr int kPeople = 300;

std::string email_of(int person) { return "person" + std::to_string(person) + "@example.com"; }

// Five attendees per meeting drawn from kPeople people, the organizer as a
// full record and the others as plain addresses or records, as recorders write.
std::string meeting_document(int i) {
  std::string text = "---\nkind: meeting\ntitle: \"Meeting " + std::to_string(i) +
                     "\"\ntype: meeting\ndate: 2026-11-18\nduration: \"00:45:00\"\n"
                     "modified_at: 2026-11-18T10:00:00Z\nsession_id: s-" +
                     std::to_string(i) + "\nattendees:\n";
  for (int k = 0; k < 5; ++k) {
    // For meeting 1, k = 0..4 gives people 7, 20, 33, 46 and 59. Since 13·4 = 52 < 300, a
    // meeting's five people are always distinct. Across meetings they repeat, which gives the
    // merge by e-mail something to merge.
    const int person = (i * 7 + k * 13) % kPeople;
    // Attendees at even positions (0, 2, 4) are full records and only the first is the organizer.
    // Odd positions are bare addresses, so both frontmatter forms are parsed.
    if (k % 2 == 0) {
      text += "  - email: " + email_of(person) + "\n    name: \"Person " + std::to_string(person) +
              "\"\n    is_organizer: " + (k == 0 ? "true" : "false") + "\n    person: person-" +
              std::to_string(person) + "\n";
    } else {
      text += "  - " + email_of(person) + "\n";
    }
  }
  // The remaining frontmatter fields and a short body make each file resemble a full meeting
  // document rather than only the attendee list.
  text +=
      "tags: [weekly, team]\n"
      "calendar:\n  provider: google\n  event_id: evt-" +
      std::to_string(i) +
      "\n  link_confidence: 0.9\n"
      "audio:\n  primary: audio/recording.m4a\n  primary_duration_seconds: 2700\n"
      "speaker_map:\n  - {label: S1, name: Person, confidence: high, source: llm}\n"
      "icon: {kind: lucide, name: calendar, tint: blue}\n"
      "---\n\n# Notes\n\nDiscussion of the week.\n";
  return text;
}

struct GeneratedVault {
  GeneratedVault() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` becomes the new folder's path. Without a
    // folder nothing can run, so the process aborts.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    for (int i = 0; i < kMeetings; ++i) {
      // Meeting i goes under team-(i / 100). For example, meeting 1999 is at
      // vault/folders/team-19/meeting-1999/meeting.md.
      const std::filesystem::path folder = root / "vault" / "folders" /
                                           ("team-" + std::to_string(i / kFoldersPerTeam)) /
                                           ("meeting-" + std::to_string(i));
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "meeting.md", std::ios::binary) << meeting_document(i);
    }
    // The cache folder only has to exist for the tool's context; the vault and the cache are
    // siblings under the temporary root.
    std::filesystem::create_directories(root / "cache");
  }
  ~GeneratedVault() {
    std::error_code ignored;
    // The error_code form keeps removal from throwing inside a destructor that runs at exit.
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
};

const GeneratedVault& vault() {
  static const GeneratedVault generated;
  return generated;
}

void run(benchmark::State& state, const json& args) {
  const GeneratedVault& generated = vault();
  // The tool gets the vault and cache roots directly and runs in this process, so no program
  // start-up is timed.
  velmora::ToolContext roots{generated.root / "vault", generated.root / "cache"};
  for (auto _ : state) {
    auto answer = velmora::call_tool(roots, "list_attendees", args);
    if (!answer) {
      state.SkipWithError(answer.error().outermost().c_str());
      return;
    }
    // Unwrapping the payload and rendering it as human text is part of each iteration, so printing
    // is timed along with the lookup.
    json payload = velmora::unwrap_tool_payload(*answer);
    std::string text = velmora::render_human("list_attendees", payload);
    benchmark::DoNotOptimize(text.data());
  }
}

void BM_ListAttendeesAllMeetings(benchmark::State& state) {
  // Empty arguments list all meetings' attendees. Counting kMeetings items per iteration makes the
  // rate meetings per second.
  run(state, json::object());
  state.SetItemsProcessed(state.iterations() * kMeetings);
}

void BM_ListAttendeesOneMeeting(benchmark::State& state) {
  // The id names the last meeting generated, in team-19.
  run(state, {{"meeting_id", "meeting-" + std::to_string(kMeetings - 1)}});
}

BENCHMARK(BM_ListAttendeesAllMeetings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAttendeesOneMeeting)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
