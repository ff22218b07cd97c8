#pragma once
// The frontmatter of a meeting document: what the recorder wrote about one
// recording. Every field is read and checked, so a bad value anywhere makes
// the whole block unreadable, although the tools only use `attendees`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/error.h"
#include "src/vault/frontmatter.h"
#include "src/vault/frontmatter_records.h"
#include "src/vault/yaml.h"

namespace velmora {

enum class ContentType { Meeting, Memo, Dictation };

// One attendee of a meeting.
struct AttendeeRich {
  std::string email;
  std::optional<std::string> name;
  bool is_organizer = false;
  std::optional<std::string> person;

  bool operator==(const AttendeeRich&) const = default;
};

// One entry of the `attendees` list as written: a full attendee record (a
// mapping, or a sequence of one to four values in field order) or a plain
// e-mail text.
struct One {
  std::variant<AttendeeRich, std::string> entry;

  // Matches the entry's generic value: record first, then text; anything
  // else is "data did not match any variant of untagged enum One".
  static YamlResult<One> from_yaml(const YamlNodePtr& node);
  // The same matching, always through the generic value (from_yaml reads
  // small mappings of untagged scalars from the nodes directly; both agree).
  static YamlResult<One> from_generic_value(const YamlNodePtr& node);
  // The entry as an attendee (a text becomes the e-mail, nothing else set).
  AttendeeRich to_attendee() const;
};

struct Frontmatter {
  std::string title;
  ContentType type = ContentType::Meeting;
  std::string date;
  std::string duration;
  std::optional<std::string> source;
  std::optional<std::string> status;
  std::optional<std::string> recorded_by;
  std::vector<AttendeeRich> attendees;
  std::vector<std::string> people;
  std::optional<EntityLinks> entities;
  std::vector<Decision> decisions;
  std::vector<Intent> intents;
  std::vector<SpeakerAttribution> speaker_map;
  std::optional<std::string> visibility;
  std::optional<std::string> sync_id;
  std::optional<std::string> folder;
  std::optional<CalendarLink> calendar;
  std::optional<AudioAssets> audio;
  std::optional<VideoAssets> video;
  std::optional<TranscriptMeta> transcript;
  std::optional<std::string> belongs_to;
  std::vector<std::string> related_meetings;
  std::vector<std::string> tags;
  bool transcript_cleaned = false;
  bool has_audio = false;
  std::string modified_at;
  std::string session_id;
  std::optional<IconValue> icon;
  std::optional<std::int64_t> position;
  std::optional<std::string> description;
  std::optional<CoverValue> cover;
  std::optional<double> cover_position;

  // Reads the block's root (nullptr: no document, a mapping without keys);
  // title, type, date, duration, modified_at and session_id required;
  // unknown keys skipped.
  static YamlResult<Frontmatter> from_yaml(const YamlNode* root);
};

// Splits a meeting document and reads its block into a Frontmatter; the
// frontmatter reader's errors ("parsing YAML frontmatter", delimiters).
Result<FrontmatterDocument<Frontmatter>> parse_meeting_frontmatter(std::string_view text);

// parse_meeting_frontmatter without the body.
Result<Frontmatter> parse_meeting_frontmatter_record(std::string_view text);

}  // namespace velmora
