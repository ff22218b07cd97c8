#include "src/vault/meetings_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sarnix-common/io_error.h"
#include "sarnix-common/unicode.h"

namespace velmora {

namespace {

using sarnix::common::FieldPresence;
using sarnix::common::JsonResult;
using sarnix::common::JsonStatus;
using sarnix::common::JsonType;
using sarnix::common::JsonValue;
using sarnix::common::StructReader;

// The text a read of bytes that are not UTF-8 fails with.
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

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

// Reads the whole file; errors carry the OS text.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sarnix::common::os_error_text(errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(sarnix::common::os_error_text(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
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
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Only a file that is not there counts as "no index"; any other failure
    // (permission denied, a name too long, a loop) is reported.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<MeetingsIndex>();
    return fail(sarnix::common::os_error_text(errno));
  }
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!sarnix::common::is_valid_utf8(*text)) return fail(kNotUtf8);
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
