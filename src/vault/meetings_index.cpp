#include "src/vault/meetings_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>

#include "sarnix-common/json_pull.h"
#include "sarnix-common/unicode.h"
#include "sarnix/directory/file_ops.h"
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

// ---- The quick pass ----
//
// One walk over the text with typed values taken as they come: no tree, and
// strings stay views into the text. It takes only the object forms of both
// records and gives up (false) on anything it does not accept, leaving the
// error to the strict reader.

using sarnix::common::JsonPullReader;
using sarnix::common::JsonPullStep;

// The summary's keys in declaration order; a key's index is its bit in the
// mask of keys seen.
constexpr std::array<std::string_view, 20> kSummaryKeys = {
    "id",         "path",           "title",          "started_at",        "ended_at",
    "status",     "folder",         "calendar_event_id", "calendar_provider", "attendee_emails",
    "attendee_count", "tags",       "action_item_count", "audio_path",        "mic_audio_path",
    "system_audio_path", "duration_seconds", "video_path", "recording_mode",  "attendee_names"};
// id, path, title, started_at, ended_at, status, attendee_emails,
// attendee_count, tags, action_item_count.
constexpr std::uint32_t kRequiredSummaryKeys = 0x3Fu | (0xFu << 9);

// The index of `key` in `keys`, or -1. The search starts after `last`, the
// key found before: writers put the keys in declaration order, so the next
// key is usually the very next one looked at.
int key_index(std::string_view key, std::span<const std::string_view> keys, int& last) {
  const std::size_t count = keys.size();
  for (std::size_t step = 1; step <= count; ++step) {
    const std::size_t k = (static_cast<std::size_t>(last + 1) + step - 1) % count;
    if (keys[k] == key) {
      last = static_cast<int>(k);
      return last;
    }
  }
  return -1;
}

bool read_optional_text(JsonPullReader& reader, std::optional<std::string_view>& out) {
  if (reader.take_null()) return true;
  std::string_view text;
  if (!reader.read_string(text)) return false;
  out = text;
  return true;
}

bool read_texts(JsonPullReader& reader, std::vector<std::string_view>& out) {
  if (!reader.begin_array()) return false;
  for (;;) {
    const JsonPullStep step = reader.next_element();
    if (step != JsonPullStep::Item) return step == JsonPullStep::End;
    std::string_view text;
    if (!reader.read_string(text)) return false;
    out.push_back(text);
  }
}

bool read_optional_texts(JsonPullReader& reader, std::vector<std::optional<std::string_view>>& out) {
  if (!reader.begin_array()) return false;
  for (;;) {
    const JsonPullStep step = reader.next_element();
    if (step != JsonPullStep::Item) return step == JsonPullStep::End;
    std::optional<std::string_view> text;
    if (!read_optional_text(reader, text)) return false;
    out.push_back(text);
  }
}

bool read_summary_field(JsonPullReader& reader, int field, MeetingSummaryView& s) {
  switch (field) {
    case 0: return reader.read_string(s.id);
    case 1: return reader.read_string(s.path);
    case 2: return reader.read_string(s.title);
    case 3: return reader.read_string(s.started_at);
    case 4: return reader.read_string(s.ended_at);
    case 5: return reader.read_string(s.status);
    case 6: return read_optional_text(reader, s.folder);
    case 7: return read_optional_text(reader, s.calendar_event_id);
    case 8: return read_optional_text(reader, s.calendar_provider);
    case 9: return read_texts(reader, s.attendee_emails);
    case 10: return reader.read_u64(s.attendee_count);
    case 11: return read_texts(reader, s.tags);
    case 12: return reader.read_u64(s.action_item_count);
    case 13: return read_optional_text(reader, s.audio_path);
    case 14: return read_optional_text(reader, s.mic_audio_path);
    case 15: return read_optional_text(reader, s.system_audio_path);
    case 16: {
      if (reader.take_null()) return true;
      std::int64_t seconds = 0;
      if (!reader.read_i64(seconds)) return false;
      s.duration_seconds = seconds;
      return true;
    }
    case 17: return read_optional_text(reader, s.video_path);
    case 18: return read_optional_text(reader, s.recording_mode);
    default: return read_optional_texts(reader, s.attendee_names);
  }
}

// Reads the members of the object that comes next: `read_field(index)` for
// each key of `keys` (a key met twice gives up), other keys skipped. The keys
// seen, one bit each; nullopt when the pass gives up.
template <class ReadField>
std::optional<std::uint32_t> read_members(JsonPullReader& reader, std::span<const std::string_view> keys,
                                          ReadField read_field) {
  if (!reader.begin_object()) return std::nullopt;
  std::uint32_t seen = 0;
  int last = -1;
  for (;;) {
    std::string_view key;
    const JsonPullStep step = reader.next_member(key);
    if (step == JsonPullStep::Declined) return std::nullopt;
    if (step == JsonPullStep::End) return seen;
    const int field = key_index(key, keys, last);
    if (field < 0) {
      if (!reader.skip_value()) return std::nullopt;
      continue;
    }
    const std::uint32_t bit = std::uint32_t{1} << field;
    if ((seen & bit) != 0) return std::nullopt;
    seen |= bit;
    if (!read_field(field)) return std::nullopt;
  }
}

// Reads one summary object into `s`, whose lists keep their capacity from
// the summary before.
bool quick_summary(JsonPullReader& reader, MeetingSummaryView& s) {
  s.attendee_emails.clear();
  s.tags.clear();
  s.attendee_names.clear();
  s.folder.reset();
  s.calendar_event_id.reset();
  s.calendar_provider.reset();
  s.audio_path.reset();
  s.mic_audio_path.reset();
  s.system_audio_path.reset();
  s.duration_seconds.reset();
  s.video_path.reset();
  s.recording_mode.reset();
  auto seen = read_members(reader, kSummaryKeys, [&](int field) { return read_summary_field(reader, field, s); });
  return seen && (*seen & kRequiredSummaryKeys) == kRequiredSummaryKeys;
}

constexpr std::array<std::string_view, 4> kIndexKeys = {"schema_version", "rebuilt_at", "vault_root", "meetings"};
constexpr std::uint32_t kAllIndexKeys = 0xF;


// The head field `field` (0 to 2) into `head` when given.
bool read_head_field(JsonPullReader& reader, int field, MeetingsIndex* head) {
  if (field == 0) {
    std::uint64_t version = 0;
    if (!reader.read_u64(version) || version > std::numeric_limits<std::uint32_t>::max()) return false;
    if (head != nullptr) head->schema_version = static_cast<std::uint32_t>(version);
    return true;
  }
  std::string_view value;
  if (!reader.read_string(value)) return false;
  if (head != nullptr && field == 1) head->rebuilt_at = std::string(value);
  if (head != nullptr && field == 2) head->vault_root = std::filesystem::path(std::string(value));
  return true;
}

// The whole input: `head` (when given) receives the three leading fields, and
// `visit` every summary as soon as it is read. The input is taken in units (a
// member of the index with its value, or one summary); a unit that runs past
// the bytes read so far is read again, from its start, once more came in, so
// a streaming reader holds about one unit at a time.
bool quick_scan(JsonPullReader& reader, MeetingsIndex* head, const MeetingSummaryVisit& visit) {
  auto retrying = [&reader](auto&& unit) {
    for (;;) {
      const JsonPullReader::Mark mark = reader.mark();
      if (unit()) return true;
      if (!reader.starved() || !reader.refill(mark)) return false;
    }
  };
  if (!retrying([&] { return reader.begin_object(); })) return false;
  constexpr int kMeetings = 3;
  std::uint32_t seen = 0;
  int last = -1;
  MeetingSummaryView summary;
  for (;;) {
    JsonPullStep step = JsonPullStep::Declined;
    int field = -1;
    // One member: its key and, but for the summaries, its value.
    const bool member = retrying([&] {
      std::string_view key;
      step = reader.next_member(key);
      if (step != JsonPullStep::Item) return step == JsonPullStep::End;
      field = key_index(key, kIndexKeys, last);
      if (field < 0) return reader.skip_value();
      if ((seen & (std::uint32_t{1} << field)) != 0) return false;
      return field == kMeetings ? reader.begin_array() : read_head_field(reader, field, head);
    });
    if (!member) return false;
    if (step == JsonPullStep::End) break;
    if (field < 0) continue;
    seen |= std::uint32_t{1} << field;
    if (field != kMeetings) continue;
    for (;;) {
      JsonPullStep item = JsonPullStep::Declined;
      const bool read = retrying([&] {
        item = reader.next_element();
        if (item != JsonPullStep::Item) return item == JsonPullStep::End;
        return quick_summary(reader, summary);
      });
      if (!read) return false;
      if (item == JsonPullStep::End) break;
      visit(summary);
      // Decoded copies of escaped strings live for one summary only.
      reader.clear_scratch();
    }
  }
  return seen == kAllIndexKeys && retrying([&] { return reader.finish(); });
}

// The whole index by the quick pass, or nullopt when it gives up.
std::optional<MeetingsIndex> quick_index(JsonPullReader& reader) {
  MeetingsIndex index;
  const bool accepted = quick_scan(reader, &index, [&index](const MeetingSummaryView& summary) {
    index.meetings.push_back(summary.to_owned());
  });
  if (!accepted) return std::nullopt;
  return index;
}

// Bytes of the index file taken per read by the streaming pass.
constexpr std::size_t kIndexReadSize = 256 * 1024;

}  // namespace

JsonResult<MeetingsIndex> parse_meetings_index_strict(std::string_view text) {
  MeetingsIndex index;
  auto status = sarnix::common::read_json_document(
      text, [&index](const JsonValue& value) { return read_index(value, index); });
  if (!status) return std::unexpected(status.error());
  return index;
}

std::optional<MeetingsIndex> parse_meetings_index_quick(std::string_view text) {
  JsonPullReader reader(text);
  return quick_index(reader);
}

std::optional<MeetingsIndex> parse_meetings_index_streamed(std::string_view text, std::size_t read_size) {
  std::size_t given = 0;
  // Hands out the text in pieces of at most `read_size` bytes.
  auto source = [&](char* out, std::size_t room) -> std::optional<std::size_t> {
    const std::size_t count = std::min({room, read_size, text.size() - given});
    std::copy_n(text.data() + given, count, out);
    given += count;
    return count;
  };
  JsonPullReader reader(source, read_size);
  return quick_index(reader);
}

JsonResult<MeetingsIndex> parse_meetings_index(std::string_view text) {
  if (auto quick = parse_meetings_index_quick(text)) return std::move(*quick);
  return parse_meetings_index_strict(text);
}

Result<bool> visit_meetings_index(const std::filesystem::path& cache_root, const MeetingSummaryRestart& restart,
                                  const MeetingSummaryVisit& visit) {
  const std::filesystem::path path = cache_root / kMeetingsIndexFileName;
  // Only a file that is not there counts as "no index"; any other failure
  // (permission denied, a name too long, a loop) is reported.
  auto present = probe_path(path);
  if (!present) return fail(present.error().display());
  if (!*present) return false;
  // The quick pass streams the file; it checks every string as UTF-8 and
  // allows nothing but ASCII outside strings, so what it accepts is a valid
  // UTF-8 text.
  if (auto fd = open_vault_file(path)) {
    auto source = [descriptor = fd->get()](char* out, std::size_t room) -> std::optional<std::size_t> {
      for (;;) {
        const ssize_t got = ::read(descriptor, out, room);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::nullopt;
      }
    };
    JsonPullReader reader(source, kIndexReadSize);
    if (quick_scan(reader, nullptr, visit)) return true;
  }
  // Anything the quick pass did not take (a fault, the array forms, a file
  // that cannot be opened or read) is read whole and judged by the strict
  // reader, whose errors are the ones reported.
  restart();
  auto text = read_file_bytes(path);
  if (!text) return fail(text.error().display());
  if (!sarnix::common::is_valid_utf8(*text)) return fail(invalid_utf8_error().display());
  auto index = parse_meetings_index_strict(*text);
  if (!index) return fail(index.error().display());
  for (const MeetingSummary& summary : index->meetings) visit(MeetingSummaryView::of(summary));
  return true;
}

Result<std::optional<MeetingsIndex>> load_meetings_index(const std::filesystem::path& cache_root) {
  const std::filesystem::path path = cache_root / kMeetingsIndexFileName;
  auto present = probe_path(path);
  if (!present) return fail(present.error().display());
  if (!*present) return std::optional<MeetingsIndex>();
  auto text = read_file_bytes(path);
  if (!text) return fail(text.error().display());
  if (auto quick = parse_meetings_index_quick(*text)) return std::optional<MeetingsIndex>(std::move(*quick));
  if (!sarnix::common::is_valid_utf8(*text)) return fail(invalid_utf8_error().display());
  auto index = parse_meetings_index_strict(*text);
  if (!index) return fail(index.error().display());
  return std::optional<MeetingsIndex>(std::move(*index));
}

MeetingSummaryView MeetingSummaryView::of(const MeetingSummary& summary) {
  auto optional_view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  MeetingSummaryView view;
  view.id = summary.id;
  view.path = summary.path.native();
  view.title = summary.title;
  view.started_at = summary.started_at;
  view.ended_at = summary.ended_at;
  view.status = summary.status;
  view.folder = optional_view(summary.folder);
  view.calendar_event_id = optional_view(summary.calendar_event_id);
  view.calendar_provider = optional_view(summary.calendar_provider);
  view.attendee_emails.assign(summary.attendee_emails.begin(), summary.attendee_emails.end());
  view.attendee_count = summary.attendee_count;
  view.tags.assign(summary.tags.begin(), summary.tags.end());
  view.action_item_count = summary.action_item_count;
  view.audio_path = optional_view(summary.audio_path);
  view.mic_audio_path = optional_view(summary.mic_audio_path);
  view.system_audio_path = optional_view(summary.system_audio_path);
  view.duration_seconds = summary.duration_seconds;
  view.video_path = optional_view(summary.video_path);
  view.recording_mode = optional_view(summary.recording_mode);
  for (const auto& name : summary.attendee_names) view.attendee_names.push_back(optional_view(name));
  return view;
}

MeetingSummary MeetingSummaryView::to_owned() const {
  auto optional_text = [](const std::optional<std::string_view>& view) -> std::optional<std::string> {
    if (!view) return std::nullopt;
    return std::string(*view);
  };
  MeetingSummary summary;
  summary.id = std::string(id);
  summary.path = std::filesystem::path(std::string(path));
  summary.title = std::string(title);
  summary.started_at = std::string(started_at);
  summary.ended_at = std::string(ended_at);
  summary.status = std::string(status);
  summary.folder = optional_text(folder);
  summary.calendar_event_id = optional_text(calendar_event_id);
  summary.calendar_provider = optional_text(calendar_provider);
  summary.attendee_emails.assign(attendee_emails.begin(), attendee_emails.end());
  summary.attendee_count = attendee_count;
  summary.tags.assign(tags.begin(), tags.end());
  summary.action_item_count = action_item_count;
  summary.audio_path = optional_text(audio_path);
  summary.mic_audio_path = optional_text(mic_audio_path);
  summary.system_audio_path = optional_text(system_audio_path);
  summary.duration_seconds = duration_seconds;
  summary.video_path = optional_text(video_path);
  summary.recording_mode = optional_text(recording_mode);
  for (const auto& name : attendee_names) summary.attendee_names.push_back(optional_text(name));
  return summary;
}

nlohmann::json to_json(const MeetingSummaryView& summary) {
  auto texts = [](const std::vector<std::string_view>& views) {
    nlohmann::json out = nlohmann::json::array();
    for (std::string_view view : views) out.push_back(std::string(view));
    return out;
  };
  nlohmann::json out = nlohmann::json::object();
  out["action_item_count"] = summary.action_item_count;
  out["attendee_count"] = summary.attendee_count;
  out["attendee_emails"] = texts(summary.attendee_emails);
  out["ended_at"] = std::string(summary.ended_at);
  out["folder"] = summary.folder ? nlohmann::json(std::string(*summary.folder)) : nlohmann::json(nullptr);
  out["id"] = std::string(summary.id);
  out["started_at"] = std::string(summary.started_at);
  out["status"] = std::string(summary.status);
  out["tags"] = texts(summary.tags);
  out["title"] = std::string(summary.title);
  return out;
}

nlohmann::json to_json(const MeetingSummary& summary) { return to_json(MeetingSummaryView::of(summary)); }

}  // namespace velmora
