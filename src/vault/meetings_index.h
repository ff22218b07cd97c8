#pragma once
// The cache's meetings index ("meetings-index.json"), written by the desktop
// recorder and only read here: the summaries behind list_meetings and the
// first place a meeting's folder is looked for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarnix-common/json_reader.h"
#include "src/error.h"

namespace velmora {

inline constexpr std::string_view kMeetingsIndexFileName = "meetings-index.json";

// One meeting as the recorder summarises it (fields in declaration order,
// which is also the order of the array form).
struct MeetingSummary {
  std::string id;
  std::filesystem::path path;  // the meeting's folder
  std::string title;
  std::string started_at;
  std::string ended_at;
  std::string status;
  std::optional<std::string> folder;
  std::optional<std::string> calendar_event_id;
  std::optional<std::string> calendar_provider;
  std::vector<std::string> attendee_emails;
  std::uint64_t attendee_count = 0;
  std::vector<std::string> tags;
  std::uint64_t action_item_count = 0;
  std::optional<std::string> audio_path;
  std::optional<std::string> mic_audio_path;
  std::optional<std::string> system_audio_path;
  std::optional<std::int64_t> duration_seconds;
  std::optional<std::string> video_path;
  std::optional<std::string> recording_mode;
  std::vector<std::optional<std::string>> attendee_names;  // missing: empty
};

struct MeetingsIndex {
  std::uint32_t schema_version = 0;
  std::string rebuilt_at;
  std::filesystem::path vault_root;
  std::vector<MeetingSummary> meetings;  // the writer's order
};

// Reads "meetings-index.json" under `cache_root`: nullopt when the file is
// absent (ENOENT or ENOTDIR); an error with the OS or reader's message when it
// cannot be read, is not UTF-8 or is not a valid index.
Result<std::optional<MeetingsIndex>> load_meetings_index(const std::filesystem::path& cache_root);

// Parses the text of a meetings index by the strict record rules.
sarnix::common::JsonResult<MeetingsIndex> parse_meetings_index(std::string_view text);

// The list_meetings payload object of one summary (ten keys; folder null when absent).
nlohmann::json to_json(const MeetingSummary& summary);

}  // namespace velmora
