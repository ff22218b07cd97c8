#pragma once
// The sub-records of a meeting document's frontmatter: media and calendar
// (transcript, audio, video, calendar), what the recorder worked out about the
// meeting (speaker map, intents, decisions, entity links), and the tagged icon
// and cover values. All are read-only views of what the recorder wrote: texts
// are kept as written and no relation between fields is checked.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/vault/yaml.h"
#include "src/vault/yaml_record.h"

namespace velmora {

// A list of records read by T::from_yaml: an empty value or [] gives no
// records, an empty item reads as a mapping without keys, anything but a
// sequence is "expected a sequence".
template <class T>
YamlResult<std::vector<T>> read_yaml_record_list(const YamlNode& node) {
  return read_yaml_list<T>(node, [](const YamlNode& item) { return T::from_yaml(item); });
}

// Media and calendar.

struct TranscriptMeta {
  std::string format;
  std::uint64_t segment_count = 0;
  std::optional<std::string> language;
  bool speaker_attribution_done = false;

  // Reads a mapping ("struct TranscriptMeta"); format and segment_count required.
  static YamlResult<TranscriptMeta> from_yaml(const YamlNode& node);
  bool operator==(const TranscriptMeta&) const = default;
};

struct AudioAssets {
  std::string primary;
  std::optional<std::int64_t> primary_duration_seconds;
  std::optional<std::string> mic;
  std::optional<std::string> system;

  // Reads a mapping ("struct AudioAssets"); primary required.
  static YamlResult<AudioAssets> from_yaml(const YamlNode& node);
  bool operator==(const AudioAssets&) const = default;
};

struct VideoSegment {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string file;

  // Reads a mapping ("struct VideoSegment"); an empty item reads as a mapping without keys.
  static YamlResult<VideoSegment> from_yaml(const YamlNode& node);
  bool operator==(const VideoSegment&) const = default;
};

struct VideoAssets {
  std::string primary;
  std::optional<std::int64_t> duration_seconds;
  std::vector<VideoSegment> segments;

  // Reads a mapping ("struct VideoAssets"); segments: empty value gives [], a null word fails.
  static YamlResult<VideoAssets> from_yaml(const YamlNode& node);
  bool operator==(const VideoAssets&) const = default;
};

struct CalendarLink {
  std::string provider;
  std::string event_id;
  std::optional<double> link_confidence;
  std::optional<std::string> conferencing_url;

  // Reads a mapping ("struct CalendarLink"); provider and event_id required.
  static YamlResult<CalendarLink> from_yaml(const YamlNode& node);
  bool operator==(const CalendarLink&) const = default;
};

// Speakers, intents, decisions and entities.

enum class SpeakerConfidence { High, Medium, Low };
enum class AttributionSource { Deterministic, Llm, Enrollment, Manual };
enum class IntentKind { FollowUp, Research, Schedule, Other };

struct SpeakerAttribution {
  std::string label;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<SpeakerConfidence> confidence;
  std::optional<AttributionSource> source;

  // Reads a mapping ("struct SpeakerAttribution"); label required; enumeration words exact.
  static YamlResult<SpeakerAttribution> from_yaml(const YamlNode& node);
  bool operator==(const SpeakerAttribution&) const = default;
};

struct Intent {
  IntentKind kind = IntentKind::Other;
  std::string description;

  // Reads a mapping ("struct Intent"); kind and description required.
  static YamlResult<Intent> from_yaml(const YamlNode& node);
  bool operator==(const Intent&) const = default;
};

struct Decision {
  std::string description;
  std::optional<std::string> decided_by;

  // Reads a mapping ("struct Decision"); description required.
  static YamlResult<Decision> from_yaml(const YamlNode& node);
  bool operator==(const Decision&) const = default;
};

struct EntityRef {
  std::string name;
  std::optional<std::string> url;

  // Reads a mapping ("struct EntityRef"); name required.
  static YamlResult<EntityRef> from_yaml(const YamlNode& node);
  bool operator==(const EntityRef&) const = default;
};

struct EntityLinks {
  std::vector<EntityRef> projects;
  std::vector<EntityRef> tools;

  // Reads a mapping ("struct EntityLinks"); each list: empty value gives [], a null word fails.
  static YamlResult<EntityLinks> from_yaml(const YamlNode& node);
  bool operator==(const EntityLinks&) const = default;
};

// Icon and cover.

enum class IconTint { Default, Gray, Brown, Orange, Yellow, Green, Blue, Purple, Pink, Red };

struct IconValue {
  struct Emoji {
    std::string value;
    bool operator==(const Emoji&) const = default;
  };
  struct Lucide {
    std::string name;
    IconTint tint = IconTint::Default;
    bool operator==(const Lucide&) const = default;
  };
  struct Image {
    std::string path;
    bool operator==(const Image&) const = default;
  };
  std::variant<Emoji, Lucide, Image> variant;
  bool operator==(const IconValue&) const = default;
};

struct CoverValue {
  struct Gallery {
    std::string id;
    bool operator==(const Gallery&) const = default;
  };
  struct Image {
    std::string path;
    bool operator==(const Image&) const = default;
  };
  struct Url {
    std::string href;
    bool operator==(const Url&) const = default;
  };
  std::variant<Gallery, Image, Url> variant;
  bool operator==(const CoverValue&) const = default;
};

// The icon under the frontmatter key `icon`: none for a null; a string is an
// emoji; a mapping with "kind" or a sequence led by the tag word selects the
// variant. Read through the generic value, so a repeated key anywhere fails.
YamlResult<std::optional<IconValue>> read_icon(const YamlNodePtr& node);

// The cover under the frontmatter key `cover`: none for a null; a mapping
// with one "kind" or a sequence of tag word and one field; anything else
// (a plain string too) is a type error.
YamlResult<std::optional<CoverValue>> read_cover(const YamlNodePtr& node);

}  // namespace velmora
