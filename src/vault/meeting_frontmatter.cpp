/*
 * Reads a meeting document's frontmatter into Frontmatter through one record reader of required
 * and optional keys, handing icon, cover, sub-records and the attendee list to their own readers.
 * Each attendee is read by One as either a plain string or an AttendeeRich given as a mapping or a
 * sequence. Small untagged scalar mappings are matched straight from the nodes, and anything else
 * goes through the generic value from to_yaml_value, by the same rules. Every attendee failure
 * gives the same error at the node's mark, and to_attendee flattens each One into an AttendeeRich.
 */
#include "src/vault/meeting_frontmatter.h"

#include <array>
#include <utility>

#include "src/vault/yaml_record.h"

namespace velmora {

namespace {

// The words accepted for the required type key, read by yaml_enum_reader for ContentType.
constexpr std::array<std::string_view, 3> kContentTypeWords = {"meeting", "memo", "dictation"};

// The single error every failing attendee gets, whatever the cause, carrying the attendee node's
// mark.
YamlError no_variant_matched(const YamlNode& node) {
  return YamlError("data did not match any variant of untagged enum One", node.mark);
}

// Attendee fields as the generic value holds them: texts must be YAML
// strings (a plain number is no text here), a null gives none only where the
// field is optional.
bool take_text(const YamlValue& value, std::string& out) {
  // Only a YAML string counts: a number or bool is rejected, not converted, and out is left
  // untouched on failure.
  if (value.kind != YamlValue::Kind::String) return false;
  out = value.string;
  return true;
}

bool take_optional_text(const YamlValue& value, std::optional<std::string>& out) {
  // An explicit null clears the field and succeeds; any other non-string fails.
  if (value.kind == YamlValue::Kind::Null) {
    out.reset();
    return true;
  }
  if (value.kind != YamlValue::Kind::String) return false;
  out = value.string;
  return true;
}

bool take_bool(const YamlValue& value, bool& out) {
  // Only a YAML bool is taken, so a quoted "true" fails.
  if (value.kind != YamlValue::Kind::Bool) return false;
  out = value.boolean;
  return true;
}

// Field i of an attendee (declaration order: email, name, is_organizer, person).
bool take_attendee_field(std::size_t i, const YamlValue& value, AttendeeRich& out) {
  // Callers pass only 0 to 3, so the default case is person.
  switch (i) {
    case 0:
      return take_text(value, out.email);
    case 1:
      return take_optional_text(value, out.name);
    case 2:
      return take_bool(value, out.is_organizer);
    default:
      return take_optional_text(value, out.person);
  }
}

// The order must match the indices of take_attendee_field, which a sequence attendee also relies
// on.
constexpr std::array<std::string_view, 4> kAttendeeKeys = {"email", "name", "is_organizer", "person"};

// A mapping's entries as (key, value) pairs of generic values.
using EntryRefs = std::vector<std::pair<const YamlValue*, const YamlValue*>>;

// Keys that are not strings, and unknown string keys, are skipped. A known key seen twice, or with
// a value of the wrong kind, rejects the whole attendee, and email is required: {name: Ann} gives
// nullopt.
std::optional<AttendeeRich> attendee_from_entries(const EntryRefs& entries) {
  AttendeeRich out;
  std::array<bool, 4> seen{};
  for (const auto& [key, field] : entries) {
    if (key->kind != YamlValue::Kind::String) continue;
    for (std::size_t i = 0; i < kAttendeeKeys.size(); ++i) {
      if (key->string != kAttendeeKeys[i]) continue;
      if (seen[i] || !take_attendee_field(i, *field, out)) return std::nullopt;
      seen[i] = true;
      break;
    }
  }
  if (!seen[0]) return std::nullopt;
  return out;
}

// The entries borrow pointers into value, which outlives them for this call.
std::optional<AttendeeRich> attendee_from_mapping(const YamlValue& value) {
  EntryRefs entries;
  entries.reserve(value.entries.size());
  for (const auto& [key, field] : value.entries) entries.emplace_back(key.get(), field.get());
  return attendee_from_entries(entries);
}

// The generic value of an untagged scalar, as to_yaml_value makes it.
YamlValue untagged_scalar_value(const YamlNode& node) {
  YamlValue value;
  value.mark = node.mark;
  // If the read fails anyway, the value carries only the mark and its default kind.
  auto scalar = read_scalar_value(node);  // cannot fail without a tag
  if (!scalar) return value;
  switch (scalar->type) {
    case YamlScalarValue::Type::Null:
      value.kind = YamlValue::Kind::Null;
      break;
    case YamlScalarValue::Type::Bool:
      value.kind = YamlValue::Kind::Bool;
      value.boolean = scalar->boolean;
      break;
    case YamlScalarValue::Type::Number:
      value.kind = YamlValue::Kind::Number;
      value.number = scalar->number;
      break;
    case YamlScalarValue::Type::String:
      value.kind = YamlValue::Kind::String;
      // A string keeps the node's text as written.
      value.string = node.text;
      break;
  }
  return value;
}

// Most attendees are small mappings of untagged scalars; those are matched
// from the nodes directly, by the same rules as through the generic value (a
// key repeated by value matches no variant). Anything else: nullopt, and
// the generic way decides.
constexpr std::size_t kMaxDirectAttendeeKeys = 8;

std::optional<YamlResult<One>> attendee_directly(const YamlNode& node) {
  // nullopt means "not decided here": tagged or larger mappings, and any tagged or non-scalar key
  // or value, fall back to the generic way.
  if (!node.is_mapping() || !node.tag.empty() || node.pairs.size() > kMaxDirectAttendeeKeys) return std::nullopt;
  for (const YamlPair& pair : node.pairs) {
    if (!pair.key->is_scalar() || !pair.key->tag.empty() || !pair.value->is_scalar() || !pair.value->tag.empty()) {
      return std::nullopt;
    }
  }
  // Keys sit at even indices and their values at the following odd ones.
  std::vector<YamlValue> values;
  values.reserve(node.pairs.size() * 2);
  for (const YamlPair& pair : node.pairs) {
    values.push_back(untagged_scalar_value(*pair.key));
    values.push_back(untagged_scalar_value(*pair.value));
  }
  EntryRefs entries;
  entries.reserve(node.pairs.size());
  // Each key is compared by value with every earlier key, so a mapping with email given twice
  // fails at once, as the generic conversion would.
  for (std::size_t k = 0; k < values.size(); k += 2) {
    for (const auto& [earlier, ignored] : entries) {
      if (yaml_values_equal(*earlier, values[k])) return YamlResult<One>(std::unexpected(no_variant_matched(node)));
    }
    entries.emplace_back(&values[k], &values[k + 1]);
  }
  // A mapping that is not an attendee fails here without falling back, since the generic way would
  // reject it too.
  if (auto rich = attendee_from_entries(entries)) return YamlResult<One>(One{std::move(*rich)});
  // A mapping that is no attendee is no text either.
  return YamlResult<One>(std::unexpected(no_variant_matched(node)));
}

// "struct AttendeeRich with 4 elements": one to four values, the ones left
// out taking their defaults.
std::optional<AttendeeRich> attendee_from_sequence(const YamlValue& value) {
  // Fields are positional: [a@x, Ann] sets email and name, leaving is_organizer false and person
  // empty. No items or more than four is no attendee.
  if (value.items.empty() || value.items.size() > kAttendeeKeys.size()) return std::nullopt;
  AttendeeRich out;
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    if (!take_attendee_field(i, *value.items[i], out)) return std::nullopt;
  }
  return out;
}

YamlResult<std::vector<AttendeeRich>> read_attendees(const YamlNode& node) {
  std::vector<AttendeeRich> out;
  // An empty value gives no attendees, and the first failing item stops the whole list.
  if (node.is_empty_value()) return out;
  if (!node.is_sequence()) return std::unexpected(yaml_invalid_type(node, "a sequence"));
  out.reserve(node.items.size());
  for (const YamlNodePtr& item : node.items) {
    auto one = One::from_yaml(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(one->to_attendee());
  }
  return out;
}

template <class T>
YamlFieldReader optional_record(std::optional<T>& out) {
  // Used for the optional sub-record keys, each read by its record's from_yaml through
  // read_yaml_optional.
  return yaml_field_with(out, [](const YamlNode& node) { return read_yaml_optional<T>(node, T::from_yaml); });
}

}  // namespace

YamlResult<One> One::from_yaml(const YamlNodePtr& node) {
  // The fast path answers when it can; only when it declines does the generic conversion run.
  if (auto direct = attendee_directly(*node)) return std::move(*direct);
  return from_generic_value(node);
}

YamlResult<One> One::from_generic_value(const YamlNodePtr& node) {
  // Matched through the generic value: anything that does not read as one
  // (a repeated key, a broken core tag) matches no variant either.
  auto generic = to_yaml_value(node);
  // The conversion's own error is dropped in favour of the common no-variant error.
  if (!generic) return std::unexpected(no_variant_matched(*node));
  const YamlValue& value = **generic;
  std::optional<AttendeeRich> rich;
  // A mapping or sequence that fails as an attendee still ends in the error below, because only a
  // String kind is taken as text; numbers, bools and nulls fail.
  if (value.kind == YamlValue::Kind::Mapping) rich = attendee_from_mapping(value);
  if (value.kind == YamlValue::Kind::Sequence) rich = attendee_from_sequence(value);
  if (rich) return One{std::move(*rich)};
  if (value.kind == YamlValue::Kind::String) return One{value.string};
  return std::unexpected(no_variant_matched(*node));
}

AttendeeRich One::to_attendee() const {
  // A string attendee becomes an AttendeeRich with that text as email and every other field at its
  // default.
  if (const auto* rich = std::get_if<AttendeeRich>(&entry)) return *rich;
  AttendeeRich out;
  out.email = std::get<std::string>(entry);
  return out;
}

YamlResult<Frontmatter> Frontmatter::from_yaml(const YamlNode* root) {
  Frontmatter out;
  // read_icon and read_cover return optional values, so these adapters store the value and pass an
  // error straight through.
  auto icon = [&out](const YamlNodePtr& node) -> YamlStatus {
    auto value = read_icon(node);
    if (!value) return std::unexpected(value.error());
    out.icon = std::move(*value);
    return {};
  };
  auto cover = [&out](const YamlNodePtr& node) -> YamlStatus {
    auto value = read_cover(node);
    if (!value) return std::unexpected(value.error());
    out.cover = std::move(*value);
    return {};
  };
  // Required keys are title, type, date, duration, modified_at and session_id; the others may be
  // left out.
  YamlRecordReader reader("struct Frontmatter");
  reader.required("title", yaml_field(out.title))
      .required("type", yaml_field_with(out.type, yaml_enum_reader<ContentType>(kContentTypeWords)))
      .required("date", yaml_field(out.date))
      .required("duration", yaml_field(out.duration))
      .optional("source", yaml_field(out.source))
      .optional("status", yaml_field(out.status))
      .optional("recorded_by", yaml_field(out.recorded_by))
      .optional("attendees", yaml_field_with(out.attendees, read_attendees))
      .optional("people", yaml_field(out.people))
      .optional("entities", optional_record(out.entities))
      .optional("decisions", yaml_field_with(out.decisions, read_yaml_record_list<Decision>))
      .optional("intents", yaml_field_with(out.intents, read_yaml_record_list<Intent>))
      .optional("speaker_map", yaml_field_with(out.speaker_map, read_yaml_record_list<SpeakerAttribution>))
      .optional("visibility", yaml_field(out.visibility))
      .optional("sync_id", yaml_field(out.sync_id))
      .optional("folder", yaml_field(out.folder))
      .optional("calendar", optional_record(out.calendar))
      .optional("audio", optional_record(out.audio))
      .optional("video", optional_record(out.video))
      .optional("transcript", optional_record(out.transcript))
      .optional("belongs_to", yaml_field(out.belongs_to))
      .optional("related_meetings", yaml_field(out.related_meetings))
      .optional("tags", yaml_field(out.tags))
      .optional("transcript_cleaned", yaml_field(out.transcript_cleaned))
      .optional("has_audio", yaml_field(out.has_audio))
      .required("modified_at", yaml_field(out.modified_at))
      .required("session_id", yaml_field(out.session_id))
      .optional("icon", icon)
      .optional("position", yaml_field(out.position))
      .optional("description", yaml_field(out.description))
      .optional("cover", cover)
      .optional("cover_position", yaml_field(out.cover_position));
  // The field readers fill out as they read, so out is returned only when the whole reading
  // succeeds.
  if (auto done = reader.read(root); !done) return std::unexpected(done.error());
  return out;
}

Result<FrontmatterDocument<Frontmatter>> parse_meeting_frontmatter(std::string_view text) {
  // Returns the whole parsed document, where the function below returns only the record.
  return parse_frontmatter<Frontmatter>(text);
}

Result<Frontmatter> parse_meeting_frontmatter_record(std::string_view text) {
  return parse_frontmatter_record<Frontmatter>(text);
}

}  // namespace velmora
