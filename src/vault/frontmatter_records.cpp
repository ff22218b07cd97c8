/*
 * Reads the records that meeting frontmatter nests: media, calendar, speaker, intent, decision and
 * entity records, each through a YamlRecordReader chain built on a local record and run by
 * read_record. Icons and covers are tagged variants, written either as a mapping with a "kind" key
 * or as a sequence whose first item is the tag word. read_icon works on the generic YamlValue of
 * the whole node, while read_cover walks the node itself and converts only keys and field values.
 * Both hand the remaining fields to read_variant_fields through VariantFields, and the tag's index
 * in its word array picks the variant, so those arrays and the variant readers' branches must stay
 * in step.
 */
#include "src/vault/frontmatter_records.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "src/vault/yaml_record.h"

namespace velmora {

namespace {

// A word's position in its array is the value it reads as, so these arrays follow the order of
// their enumerations.
constexpr std::array<std::string_view, 3> kConfidenceWords = {"high", "medium", "low"};
constexpr std::array<std::string_view, 4> kSourceWords = {"deterministic", "llm", "enrollment", "manual"};
constexpr std::array<std::string_view, 4> kIntentWords = {"follow_up", "research", "schedule", "other"};
// generic_tint casts the index straight to IconTint: "blue" is index 6 and so the seventh
// enumerator.
constexpr std::array<std::string_view, 10> kTintWords = {"default", "gray",  "brown",  "orange", "yellow",
                                                         "green",   "blue",  "purple", "pink",   "red"};
// Tag indices: for icons 0 is Emoji, 1 is Lucide and any other index Image; for covers 0 is
// Gallery, 1 is Image and any other index Url.
constexpr std::array<std::string_view, 3> kIconTags = {"emoji", "lucide", "image"};
constexpr std::array<std::string_view, 3> kCoverTags = {"gallery", "image", "url"};

// The reader's field bindings point into `out`, so `out` must be the very object the chain was
// built on; it is moved out only after the read succeeds.
template <class T>
YamlResult<T> read_record(YamlRecordReader& reader, const YamlNode& node, T&& out) {
  if (auto done = reader.read(&node); !done) return std::unexpected(done.error());
  return std::move(out);
}

// --- Generic values (icon and cover) -----------------------------------------

YamlError invalid_type(const YamlValue& value, std::string_view expecting) {
  // Reports the value's own kind and position, for example "invalid type: ..., expected a string".
  return YamlError("invalid type: " + describe_yaml_value(value) + ", expected " + std::string(expecting), value.mark);
}

YamlError missing_field(std::string_view key, std::optional<YamlMark> mark) {
  return YamlError("missing field `" + std::string(key) + "`", mark);
}

// The expected list is the whole word array as yaml_one_of renders it.
YamlError unknown_variant(std::string_view word, std::span<const std::string_view> words, YamlMark mark) {
  return YamlError("unknown variant `" + std::string(word) + "`, expected " + yaml_one_of(words), mark);
}

YamlError invalid_length(std::size_t count, std::string_view expecting, YamlMark mark) {
  return YamlError("invalid length " + std::to_string(count) + ", expected " + std::string(expecting), mark);
}

// The index of `value` in `words`; anything but a string is a type error
// naming `expecting`.
YamlResult<std::size_t> generic_word(const YamlValue& value, std::span<const std::string_view> words,
                                     std::string_view expecting) {
  // Only string values are matched; the comparison is exact, with no case folding.
  if (value.kind != YamlValue::Kind::String) return std::unexpected(invalid_type(value, expecting));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (value.string == words[i]) return i;
  }
  return std::unexpected(unknown_variant(value.string, words, value.mark));
}

// The index of a tag word given as a generic value: strings only.
YamlResult<std::size_t> generic_tag(const YamlValue& value, std::span<const std::string_view> words) {
  // A non-string tag reports "expected variant identifier".
  return generic_word(value, words, "variant identifier");
}

YamlResult<std::string> generic_text(const YamlValue& value) {
  if (value.kind != YamlValue::Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.string;
}

YamlResult<IconTint> generic_tint(const YamlValue& value) {
  // A tint given as anything but a string reports "expected string or map".
  auto index = generic_word(value, kTintWords, "string or map");
  if (!index) return std::unexpected(index.error());
  return static_cast<IconTint>(*index);
}

// A variant's fields, given either by key (mapping form) or by position
// (sequence form). Each variant reads its fields in declaration order.
struct VariantFields {
  // Mapping form: the entries other than "kind", in the order written.
  const std::vector<std::pair<YamlValuePtr, YamlValuePtr>>* entries = nullptr;
  // Sequence form: the items after the tag word.
  std::span<const YamlValuePtr> items;
  YamlMark mark;
};

// Reads a variant's fields. `names` in declaration order; `read(i, value)`
// stores field i. Mapping form: fields are read in the order written (other
// keys ignored), then the first missing one in declaration order is an
// error. Sequence form: exactly one item per field.
template <class ReadField>
YamlStatus read_variant_fields(const VariantFields& fields, std::span<const std::string_view> names,
                               std::string_view sequence_expecting, ReadField read) {
  // Sequence form: the item count must equal the field count. ["lucide", "star"] has one item for
  // two fields and fails with "invalid length 1, expected struct variant IconValue::Lucide with 2
  // elements".
  if (fields.entries == nullptr) {
    if (fields.items.size() != names.size()) {
      return std::unexpected(invalid_length(fields.items.size(), sequence_expecting, fields.mark));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (auto done = read(i, *fields.items[i]); !done) return done;
    }
    return {};
  }
  // Mapping form: keys that are not strings and unknown names are skipped. A name met twice fails
  // at the second key's mark, and a failing value stops the read at once, so a bad value is
  // reported before any missing field.
  std::vector<bool> seen(names.size(), false);
  for (const auto& [key, value] : *fields.entries) {
    if (key->kind != YamlValue::Kind::String) continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key->string != names[i]) continue;
      if (seen[i]) return std::unexpected(YamlError("duplicate field `" + std::string(names[i]) + "`", key->mark));
      seen[i] = true;
      if (auto done = read(i, *value); !done) return done;
      break;
    }
  }
  // Missing fields are checked only after every entry has been read, and are reported at the mark
  // of the whole variant.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!seen[i]) return std::unexpected(missing_field(names[i], fields.mark));
  }
  return {};
}

// The one text field of a single-field variant.
YamlResult<std::string> read_single_text(const VariantFields& fields, std::string_view name,
                                         std::string_view sequence_expecting) {
  // Shared by every single-field variant; `names` holds one entry, so the store callback can
  // ignore the index it is given.
  std::string out;
  const std::array<std::string_view, 1> names = {name};
  auto store = [&out](std::size_t, const YamlValue& value) -> YamlStatus {
    auto text = generic_text(value);
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
    return {};
  };
  auto done = read_variant_fields(fields, names, sequence_expecting, store);
  if (!done) return std::unexpected(done.error());
  return out;
}

YamlResult<IconValue> read_icon_variant(std::size_t tag, const VariantFields& fields) {
  // Lucide takes two fields: index 0 is the name, a string, and index 1 is the tint, a word from
  // kTintWords.
  if (tag == 1) {
    IconValue::Lucide lucide;
    constexpr std::array<std::string_view, 2> names = {"name", "tint"};
    auto done = read_variant_fields(fields, names, "struct variant IconValue::Lucide with 2 elements",
                                    [&](std::size_t i, const YamlValue& value) -> YamlStatus {
                                      if (i == 0) {
                                        auto text = generic_text(value);
                                        if (!text) return std::unexpected(text.error());
                                        lucide.name = std::move(*text);
                                      } else {
                                        auto tint = generic_tint(value);
                                        if (!tint) return std::unexpected(tint.error());
                                        lucide.tint = *tint;
                                      }
                                      return {};
                                    });
    if (!done) return std::unexpected(done.error());
    return IconValue{lucide};
  }
  // generic_tag yields only 0 to 2, so every index other than 0 or 1 is Image, whose single field
  // is "path".
  const bool emoji = tag == 0;
  auto text = emoji ? read_single_text(fields, "value", "struct variant IconValue::Emoji with 1 element")
                    : read_single_text(fields, "path", "struct variant IconValue::Image with 1 element");
  if (!text) return std::unexpected(text.error());
  if (emoji) return IconValue{IconValue::Emoji{std::move(*text)}};
  return IconValue{IconValue::Image{std::move(*text)}};
}

YamlResult<CoverValue> read_cover_variant(std::size_t tag, const VariantFields& fields) {
  // The default branch covers index 2, Url; cover_tag yields no index above it.
  switch (tag) {
    case 0: {
      auto id = read_single_text(fields, "id", "struct variant CoverValue::Gallery with 1 element");
      if (!id) return std::unexpected(id.error());
      return CoverValue{CoverValue::Gallery{std::move(*id)}};
    }
    case 1: {
      auto path = read_single_text(fields, "path", "struct variant CoverValue::Image with 1 element");
      if (!path) return std::unexpected(path.error());
      return CoverValue{CoverValue::Image{std::move(*path)}};
    }
    default: {
      auto href = read_single_text(fields, "href", "struct variant CoverValue::Url with 1 element");
      if (!href) return std::unexpected(href.error());
      return CoverValue{CoverValue::Url{std::move(*href)}};
    }
  }
}

// A variant read, as the present value of an optional field.
template <class T>
YamlResult<std::optional<T>> present(YamlResult<T> value) {
  // Wraps a successful variant as a present optional; an error passes through unchanged.
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// The tag word of a cover: any scalar's written text (a number or a boolean
// is taken as its letters); a collection is no identifier.
YamlResult<std::size_t> cover_tag(const YamlNode& node) {
  // The scalar's written text is compared, so a tag written as a quoted string and one written
  // plain both match.
  if (!node.is_scalar()) return std::unexpected(yaml_invalid_type(node, "variant identifier"));
  for (std::size_t i = 0; i < kCoverTags.size(); ++i) {
    if (node.text == kCoverTags[i]) return i;
  }
  return std::unexpected(unknown_variant(node.text, kCoverTags, node.mark));
}

// The plain null spelling is accepted without resolving the scalar; otherwise the scalar's value
// is resolved, and a failed resolution counts as not null.
bool is_null_scalar(const YamlNode& node) {
  if (!node.is_scalar()) return false;
  if (node.is_plain_null()) return true;
  auto value = read_scalar_value(node);
  return value && value->type == YamlScalarValue::Type::Null;
}

}  // namespace

// --- Media and calendar ------------------------------------------------------

YamlResult<TranscriptMeta> TranscriptMeta::from_yaml(const YamlNode& node) {
  // The media and calendar readers below all follow one pattern: bind each key to a field, mark it
  // required or optional, then run read_record.
  TranscriptMeta out;
  YamlRecordReader reader("struct TranscriptMeta");
  reader.required("format", yaml_field(out.format))
      .required("segment_count", yaml_field(out.segment_count))
      .optional("language", yaml_field(out.language))
      .optional("speaker_attribution_done", yaml_field(out.speaker_attribution_done));
  return read_record(reader, node, std::move(out));
}

YamlResult<AudioAssets> AudioAssets::from_yaml(const YamlNode& node) {
  AudioAssets out;
  YamlRecordReader reader("struct AudioAssets");
  reader.required("primary", yaml_field(out.primary))
      .optional("primary_duration_seconds", yaml_field(out.primary_duration_seconds))
      .optional("mic", yaml_field(out.mic))
      .optional("system", yaml_field(out.system));
  return read_record(reader, node, std::move(out));
}

YamlResult<VideoSegment> VideoSegment::from_yaml(const YamlNode& node) {
  VideoSegment out;
  YamlRecordReader reader("struct VideoSegment");
  reader.required("start_ms", yaml_field(out.start_ms))
      .required("end_ms", yaml_field(out.end_ms))
      .required("file", yaml_field(out.file));
  return read_record(reader, node, std::move(out));
}

YamlResult<VideoAssets> VideoAssets::from_yaml(const YamlNode& node) {
  VideoAssets out;
  YamlRecordReader reader("struct VideoAssets");
  // Each list item is read by VideoSegment::from_yaml; a key without segments leaves the field
  // empty.
  reader.required("primary", yaml_field(out.primary))
      .optional("duration_seconds", yaml_field(out.duration_seconds))
      .optional("segments", yaml_field_with(out.segments, read_yaml_record_list<VideoSegment>));
  return read_record(reader, node, std::move(out));
}

YamlResult<CalendarLink> CalendarLink::from_yaml(const YamlNode& node) {
  CalendarLink out;
  YamlRecordReader reader("struct CalendarLink");
  reader.required("provider", yaml_field(out.provider))
      .required("event_id", yaml_field(out.event_id))
      .optional("link_confidence", yaml_field(out.link_confidence))
      .optional("conferencing_url", yaml_field(out.conferencing_url));
  return read_record(reader, node, std::move(out));
}

// --- Speakers, intents, decisions, entities ----------------------------------

YamlResult<SpeakerAttribution> SpeakerAttribution::from_yaml(const YamlNode& node) {
  SpeakerAttribution out;
  // The optional enumerations go through read_yaml_optional, unlike Intent's required kind, which
  // has no null.
  auto confidence = [](const YamlNode& value) {
    return read_yaml_optional<SpeakerConfidence>(value, yaml_enum_reader<SpeakerConfidence>(kConfidenceWords));
  };
  auto source = [](const YamlNode& value) {
    return read_yaml_optional<AttributionSource>(value, yaml_enum_reader<AttributionSource>(kSourceWords));
  };
  YamlRecordReader reader("struct SpeakerAttribution");
  reader.required("label", yaml_field(out.label))
      .optional("name", yaml_field(out.name))
      .optional("role", yaml_field(out.role))
      .optional("confidence", yaml_field_with(out.confidence, confidence))
      .optional("source", yaml_field_with(out.source, source));
  return read_record(reader, node, std::move(out));
}

YamlResult<Intent> Intent::from_yaml(const YamlNode& node) {
  Intent out;
  YamlRecordReader reader("struct Intent");
  // A required enumeration has no null: an empty value is the empty word.
  reader.required("kind", yaml_field_with(out.kind, yaml_enum_reader<IntentKind>(kIntentWords)))
      .required("description", yaml_field(out.description));
  return read_record(reader, node, std::move(out));
}

YamlResult<Decision> Decision::from_yaml(const YamlNode& node) {
  Decision out;
  YamlRecordReader reader("struct Decision");
  reader.required("description", yaml_field(out.description)).optional("decided_by", yaml_field(out.decided_by));
  return read_record(reader, node, std::move(out));
}

YamlResult<EntityRef> EntityRef::from_yaml(const YamlNode& node) {
  EntityRef out;
  YamlRecordReader reader("struct EntityRef");
  reader.required("name", yaml_field(out.name)).optional("url", yaml_field(out.url));
  return read_record(reader, node, std::move(out));
}

YamlResult<EntityLinks> EntityLinks::from_yaml(const YamlNode& node) {
  EntityLinks out;
  YamlRecordReader reader("struct EntityLinks");
  // Both lists are optional, so a mapping with no keys reads as an EntityLinks with neither list.
  reader.optional("projects", yaml_field_with(out.projects, read_yaml_record_list<EntityRef>))
      .optional("tools", yaml_field_with(out.tools, read_yaml_record_list<EntityRef>));
  return read_record(reader, node, std::move(out));
}

// --- Icon and cover ----------------------------------------------------------

YamlResult<std::optional<IconValue>> read_icon(const YamlNodePtr& node) {
  // An absent node or a null scalar reads as no icon before any conversion is done.
  if (!node || is_null_scalar(*node)) return std::optional<IconValue>();
  // The icon is interpreted from its generic value, which already refuses a
  // key repeated in any of its mappings.
  auto generic = to_yaml_value(node);
  if (!generic) return std::unexpected(generic.error());
  const YamlValue& value = **generic;
  switch (value.kind) {
    // A node that converts to null, and not only a plain null scalar, is also no icon.
    case YamlValue::Kind::Null:
      return std::optional<IconValue>();
    case YamlValue::Kind::String:
      // A bare string is shorthand for an Emoji icon, equal to the mapping form with kind emoji
      // and that string as its value.
      return std::optional<IconValue>(IconValue{IconValue::Emoji{value.string}});
    case YamlValue::Kind::Bool:
    case YamlValue::Kind::Number:
    case YamlValue::Kind::Tagged:
      // Other scalars and tagged values cannot name a variant.
      return std::unexpected(invalid_type(value, "internally tagged enum IconValue"));
    case YamlValue::Kind::Mapping: {
      // A repeated "kind" cannot occur here, because the generic conversion already refused
      // repeated keys. The other entries are kept in written order for the variant's fields.
      std::optional<std::size_t> tag;
      std::vector<std::pair<YamlValuePtr, YamlValuePtr>> rest;
      for (const auto& entry : value.entries) {
        const YamlValue& key = *entry.first;
        if (key.kind == YamlValue::Kind::String && key.string == "kind") {
          auto word = generic_tag(*entry.second, kIconTags);
          if (!word) return std::unexpected(word.error());
          tag = *word;
          continue;
        }
        rest.push_back(entry);
      }
      // The error carries the mapping's mark, since no key exists to point at.
      if (!tag) return std::unexpected(missing_field("kind", value.mark));
      return present(read_icon_variant(*tag, VariantFields{&rest, {}, value.mark}));
    }
    case YamlValue::Kind::Sequence: {
      // Sequence form: the first item is the tag and the rest are positional fields; an empty
      // sequence has no tag at all.
      if (value.items.empty()) return std::unexpected(missing_field("kind", value.mark));
      auto tag = generic_tag(*value.items.front(), kIconTags);
      if (!tag) return std::unexpected(tag.error());
      const auto fields = std::span<const YamlValuePtr>(value.items).subspan(1);
      return present(read_icon_variant(*tag, VariantFields{nullptr, fields, value.mark}));
    }
  }
  return std::unexpected(invalid_type(value, "internally tagged enum IconValue"));
}

YamlResult<std::optional<CoverValue>> read_cover(const YamlNodePtr& node) {
  // Null handling matches read_icon.
  if (!node || is_null_scalar(*node)) return std::optional<CoverValue>();
  if (node->is_mapping()) {
    // "kind" is picked out as it is met; every other entry is kept, as a
    // generic key and value, for the variant's fields.
    std::optional<std::size_t> tag;
    std::vector<std::pair<YamlValuePtr, YamlValuePtr>> rest;
    for (const YamlPair& pair : node->pairs) {
      // Each key is converted on its own, so a key that is not a string stays in `rest`, where
      // read_variant_fields skips it.
      auto key = to_yaml_value(pair.key);
      if (!key) return std::unexpected(key.error());
      if ((*key)->kind == YamlValue::Kind::String && (*key)->string == "kind") {
        // Only "kind" is checked for repetition here; a repeated field key reaches
        // read_variant_fields, which reports it as a duplicate field.
        if (tag) return std::unexpected(YamlError("duplicate field `kind`", pair.key->mark));
        auto word = cover_tag(*pair.value);
        if (!word) return std::unexpected(word.error());
        tag = *word;
        continue;
      }
      auto entry = to_yaml_value(pair.value);
      if (!entry) return std::unexpected(entry.error());
      rest.emplace_back(std::move(*key), std::move(*entry));
    }
    if (!tag) return std::unexpected(missing_field("kind", node->mark));
    return present(read_cover_variant(*tag, VariantFields{&rest, {}, node->mark}));
  }
  if (node->is_sequence()) {
    // An empty sequence has no tag word and reports "kind" as missing.
    if (node->items.empty()) return std::unexpected(missing_field("kind", node->mark));
    auto tag = cover_tag(*node->items.front());
    if (!tag) return std::unexpected(tag.error());
    // Fields after the tag are converted one by one, and the first item that fails to convert ends
    // the read.
    std::vector<YamlValuePtr> items;
    for (std::size_t i = 1; i < node->items.size(); ++i) {
      auto item = to_yaml_value(node->items[i]);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    return present(read_cover_variant(*tag, VariantFields{nullptr, items, node->mark}));
  }
  // Unlike an icon, a bare string is not a cover: every non-null scalar is a type error.
  return std::unexpected(yaml_invalid_type(*node, "internally tagged enum CoverValue"));
}

}  // namespace velmora
