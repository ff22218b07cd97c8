#pragma once
// The cache's meetings index ("meetings-index.json"), written by the desktop
// recorder and only read here: the summaries behind list_meetings and the
// first place a meeting's folder is looked for.

#include <cstdint>
#include <filesystem>
#include <functional>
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

  bool operator==(const MeetingSummary&) const = default;
};

// A summary as a visit sees it: the same fields as views into the index text
// (or into decoded copies of escaped strings). Valid only during the visit.
struct MeetingSummaryView {
  std::string_view id;
  std::string_view path;
  std::string_view title;
  std::string_view started_at;
  std::string_view ended_at;
  std::string_view status;
  std::optional<std::string_view> folder;
  std::optional<std::string_view> calendar_event_id;
  std::optional<std::string_view> calendar_provider;
  std::vector<std::string_view> attendee_emails;
  std::uint64_t attendee_count = 0;
  std::vector<std::string_view> tags;
  std::uint64_t action_item_count = 0;
  std::optional<std::string_view> audio_path;
  std::optional<std::string_view> mic_audio_path;
  std::optional<std::string_view> system_audio_path;
  std::optional<std::int64_t> duration_seconds;
  std::optional<std::string_view> video_path;
  std::optional<std::string_view> recording_mode;
  std::vector<std::optional<std::string_view>> attendee_names;

  // Views of an owned summary's fields.
  static MeetingSummaryView of(const MeetingSummary& summary);
  // An owned copy.
  MeetingSummary to_owned() const;
};

struct MeetingsIndex {
  std::uint32_t schema_version = 0;
  std::string rebuilt_at;
  std::filesystem::path vault_root;
  std::vector<MeetingSummary> meetings;  // the writer's order

  bool operator==(const MeetingsIndex&) const = default;
};

// Called once per summary, in stored order.
using MeetingSummaryVisit = std::function<void(const MeetingSummaryView& summary)>;
// Called when the summaries visited so far must be forgotten: the quick pass
// gave up on the text and they come again, from the start, from the strict
// reader's records.
using MeetingSummaryRestart = std::function<void()>;

// Reads "meetings-index.json" under `cache_root`: nullopt when the file is
// absent (ENOENT or ENOTDIR); an error with the OS or reader's message when it
// cannot be read, is not UTF-8 or is not a valid index.
Result<std::optional<MeetingsIndex>> load_meetings_index(const std::filesystem::path& cache_root);

// Visits the summaries of "meetings-index.json" under `cache_root` without
// building the whole index: false when the file is absent (as for
// load_meetings_index); the same errors as load_meetings_index, returned
// after the whole file was checked (a visit may have happened before an
// error: the caller drops what it gathered).
Result<bool> visit_meetings_index(const std::filesystem::path& cache_root, const MeetingSummaryRestart& restart,
                                  const MeetingSummaryVisit& visit);

// Parses the text of a meetings index by the strict record rules: the quick
// single pass, and the strict reader wherever the quick pass gives up.
sarnix::common::JsonResult<MeetingsIndex> parse_meetings_index(std::string_view text);

// The strict reader alone: the whole text as a tree, then the records. It is
// the authority on every error text.
sarnix::common::JsonResult<MeetingsIndex> parse_meetings_index_strict(std::string_view text);

// The quick pass alone: the index when it accepts the text, nullopt when it
// gives up (anything malformed or invalid, and the array forms of records).
// What it accepts, the strict reader reads to the same records.
std::optional<MeetingsIndex> parse_meetings_index_quick(std::string_view text);

// The quick pass as the file reader runs it, streaming: the text is handed
// to it in pieces of at most `read_size` bytes. The same answers as
// parse_meetings_index_quick whatever the piece size.
std::optional<MeetingsIndex> parse_meetings_index_streamed(std::string_view text, std::size_t read_size);

// The list_meetings payload object of one summary (ten keys; folder null when absent).
nlohmann::json to_json(const MeetingSummary& summary);
nlohmann::json to_json(const MeetingSummaryView& summary);

}  // namespace velmora
