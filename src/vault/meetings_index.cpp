#include "src/vault/meetings_index.h"

#include "src/vault/walk.h"

namespace velmora {

namespace {

using sarnix::common::FieldPresence;
using sarnix::common::JsonResult;
using sarnix::common::JsonStatus;
using sarnix::common::JsonType;
using sarnix::common::JsonValue;
using sarnix::common::StructReader;

JsonStatus read_summary(const JsonValue& value, MeetingSummary& s) {
  StructReader reader("MeetingSummary");
  reader.required("id", s.id)
      .required("path", s.path)
      .required("title", s.title)
      .required("started_at", s.started_at)
      .required("ended_at", s.ended_at)
      .required("status", s.status)
      .optional("folder", s.folder)
      .optional("calendar_event_id", s.calendar_event_id)
      .optional("calendar_provider", s.calendar_provider)
      .required("attendee_emails", s.attendee_emails)
      .required("attendee_count", s.attendee_count)
      .required("tags", s.tags)
      .required("action_item_count", s.action_item_count)
      .optional("audio_path", s.audio_path)
      .optional("mic_audio_path", s.mic_audio_path)
      .optional("system_audio_path", s.system_audio_path)
      .optional("duration_seconds", s.duration_seconds)
      .optional("video_path", s.video_path)
      .optional("recording_mode", s.recording_mode)
      .defaulted("attendee_names", s.attendee_names);
  return reader.read(value);
}

JsonStatus read_index(const JsonValue& value, MeetingsIndex& index) {
  StructReader reader("MeetingsIndex");
  reader.required("schema_version", index.schema_version)
      .required("rebuilt_at", index.rebuilt_at)
      .required("vault_root", index.vault_root)
      .field("meetings", FieldPresence::Required, [&index](const JsonValue& v) -> JsonStatus {
        if (v.type != JsonType::Array) return std::unexpected(sarnix::common::invalid_type(v, "a sequence"));
        std::vector<MeetingSummary> meetings;
        meetings.reserve(v.items.size());
        for (const JsonValue& item : v.items) {
          MeetingSummary summary;
          if (auto st = read_summary(item, summary); !st) return st;
          meetings.push_back(std::move(summary));
        }
        index.meetings = std::move(meetings);
        return {};
      });
  return reader.read(value);
}

}  // namespace

JsonResult<MeetingsIndex> parse_meetings_index(std::string_view text) {
  MeetingsIndex index;
  auto status = sarnix::common::read_json_document(
      text, [&index](const JsonValue& value) { return read_index(value, index); });
  if (!status) return std::unexpected(status.error());
  return index;
}

Result<std::optional<MeetingsIndex>> load_meetings_index(const std::filesystem::path& cache_root) {
  const std::filesystem::path path = cache_root / kMeetingsIndexFileName;
  // Only a file that is not there counts as "no index"; any other failure
  // (permission denied, a name too long, a loop) is reported.
  auto present = probe_path(path);
  if (!present) return fail(present.error().display());
  if (!*present) return std::optional<MeetingsIndex>();
  auto text = read_utf8_file(path);
  if (!text) return fail(text.error().display());
  auto index = parse_meetings_index(*text);
  if (!index) return fail(index.error().display());
  return std::optional<MeetingsIndex>(std::move(*index));
}

nlohmann::json to_json(const MeetingSummary& summary) {
  nlohmann::json out = nlohmann::json::object();
  out["action_item_count"] = summary.action_item_count;
  out["attendee_count"] = summary.attendee_count;
  out["attendee_emails"] = summary.attendee_emails;
  out["ended_at"] = summary.ended_at;
  out["folder"] = summary.folder ? nlohmann::json(*summary.folder) : nlohmann::json(nullptr);
  out["id"] = summary.id;
  out["started_at"] = summary.started_at;
  out["status"] = summary.status;
  out["tags"] = summary.tags;
  out["title"] = summary.title;
  return out;
}

}  // namespace velmora
