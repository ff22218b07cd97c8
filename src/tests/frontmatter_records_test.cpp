// The sub-records of a meeting's frontmatter read from YAML: their value
// forms, defaults and error texts, and the two tagged values (icon, cover).

#include "src/vault/frontmatter_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// The root node of a small YAML text (a test fixture, always valid YAML).
YamlNodePtr root_of(std::string_view yaml) {
  // On a parse failure this records a non-fatal failure with the display text and returns nullptr,
  // so every caller must check the pointer.
  auto root = parse_yaml(yaml);
  EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().display());
  return root ? *root : nullptr;
}

// A fixture that fails to parse becomes a YamlError, so read<T> always returns the same result
// type whether the fixture or the record failed.
template <class T>
YamlResult<T> read(std::string_view yaml) {
  YamlNodePtr root = root_of(yaml);
  if (!root) return std::unexpected(YamlError("fixture holds no document"));
  return T::from_yaml(*root);
}

// "" when the text reads as a T, else the error's message (without position).
template <class T>
std::string error_of(std::string_view yaml) {
  // Turning every record type's result into a plain string lets error tables mix record types in
  // one vector.
  auto record = read<T>(yaml);
  return record ? std::string() : record.error().message();
}

// read is a std::function so that error_of<T> for different T fit in the same table.
struct ErrorCase {
  const char* name;
  std::function<std::string(std::string_view)> read;
  const char* yaml;
  const char* error;  // "" when the text must read
};

// Each row's name is streamed with its failure so the failing case can be found.
void run_error_cases(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.read(c.yaml), c.error) << c.name;
  }
}

// These are the shared rules. A missing required field is reported by name, and when several are
// missing, the first in declaration order is the one reported. A u64 refuses negatives, an i64
// refuses fractions, and quoted numbers or booleans stay strings and are refused. A key repeated
// in one mapping fails. A record must be a mapping. A list field refuses the word null, yet an
// empty value reads as an empty list. A bare "-" item counts as an empty mapping, so it reports
// the missing field, while "- ~" is a null.
TEST(MediaRecords, AcceptAndRefuseByTheSharedRules) {
  run_error_cases({
      {"transcript, required only", error_of<TranscriptMeta>, "format: v2\nsegment_count: 3", ""},
      {"missing segment_count", error_of<TranscriptMeta>, "format: v2", "missing field `segment_count`"},
      {"first missing in declaration order", error_of<TranscriptMeta>, "language: en", "missing field `format`"},
      {"negative count", error_of<TranscriptMeta>, "format: a\nsegment_count: -1",
       "invalid value: integer `-1`, expected u64"},
      {"quoted count", error_of<TranscriptMeta>, "format: a\nsegment_count: '3'",
       "invalid type: string \"3\", expected u64"},
      {"repeated own key", error_of<TranscriptMeta>, "format: a\nformat: a\nsegment_count: 1",
       "duplicate field `format`"},
      {"quoted boolean", error_of<TranscriptMeta>, "format: a\nsegment_count: 1\nspeaker_attribution_done: 'true'",
       "invalid type: string \"true\", expected a boolean"},
      {"text as a list", error_of<AudioAssets>, "primary: [a]", "invalid type: sequence, expected a string"},
      {"record as a sequence", error_of<TranscriptMeta>, "- format",
       "invalid type: sequence, expected struct TranscriptMeta"},
      {"record as a word", error_of<AudioAssets>, "word", "invalid type: string \"word\", expected struct AudioAssets"},
      {"null word segments", error_of<VideoAssets>, "primary: a\nsegments: null",
       "invalid type: null, expected a sequence"},
      {"scalar segments", error_of<VideoAssets>, "primary: a\nsegments: x",
       "invalid type: string \"x\", expected a sequence"},
      {"empty segments item", error_of<VideoAssets>, "primary: a\nsegments:\n  -\n", "missing field `start_ms`"},
      {"null segments item", error_of<VideoAssets>, "primary: a\nsegments:\n  - ~\n",
       "invalid type: null, expected struct VideoSegment"},
      {"fraction for an integer", error_of<VideoSegment>, "start_ms: 1.5\nend_ms: 2\nfile: f",
       "invalid type: floating point `1.5`, expected i64"},
      {"quoted float", error_of<CalendarLink>, "provider: g\nevent_id: e\nlink_confidence: '0.5'",
       "invalid type: string \"0.5\", expected f64"},
      {"calendar without event_id", error_of<CalendarLink>, "provider: g", "missing field `event_id`"},
  });
}

// The exact text is not pinned here; the test only requires that one past the u64 maximum is
// refused rather than wrapped.
TEST(MediaRecords, CountBeyondTheLargestU64Fails) {
  EXPECT_NE(error_of<TranscriptMeta>("format: a\nsegment_count: 18446744073709551616"), "");
}

// The u64 maximum is kept exactly. An unquoted 2 in a string field reads as the text "2". Absent
// optional fields become nullopt, and the absent boolean becomes false.
TEST(MediaRecords, DefaultsAndValuesAsWritten) {
  auto transcript = read<TranscriptMeta>("format: 2\nsegment_count: 18446744073709551615");
  ASSERT_TRUE(transcript);
  EXPECT_EQ(*transcript, (TranscriptMeta{"2", std::numeric_limits<std::uint64_t>::max(), std::nullopt, false}));

  // "~" gives nullopt, while the quoted word 'null' stays the four-letter string.
  auto audio = read<AudioAssets>("primary: a.m4a\nmic: ~\nsystem: 'null'");
  ASSERT_TRUE(audio);
  EXPECT_EQ(*audio, (AudioAssets{"a.m4a", std::nullopt, std::nullopt, "null"}));
  // The unquoted word null also gives nullopt, and an empty quoted primary is kept as an empty
  // string rather than absence.
  auto audio_null_word = read<AudioAssets>("primary: ''\nmic: null\nprimary_duration_seconds: ~");
  ASSERT_TRUE(audio_null_word);
  EXPECT_EQ(*audio_null_word, (AudioAssets{"", std::nullopt, std::nullopt, std::nullopt}));

  // An absent key, an empty value and "[]" must all give an empty segments list.
  for (const char* yaml : {"primary: v.mp4", "primary: v.mp4\nsegments:", "primary: v.mp4\nsegments: []"}) {
    auto video = read<VideoAssets>(yaml);
    ASSERT_TRUE(video) << yaml;
    EXPECT_TRUE(video->segments.empty()) << yaml;
  }
  // Values are not range-checked. A negative duration and an end before its start are kept, a
  // numeric file is read as the text "3", and unknown keys, even nested ones like note, are
  // ignored.
  auto video = read<VideoAssets>(
      "primary: v.mp4\nduration_seconds: -5\nsegments:\n  - {start_ms: 10, end_ms: 2, file: 3}\n"
      "  - {start_ms: 0, end_ms: 1, file: b, note: {deep: [1, 2]}}\n");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->duration_seconds, -5);
  ASSERT_EQ(video->segments.size(), 2u);
  EXPECT_EQ(video->segments[0], (VideoSegment{10, 2, "3"}));
  EXPECT_EQ(video->segments[1], (VideoSegment{0, 1, "b"}));

  // A numeric event_id is read as text, an integer is accepted for the f64 confidence, and the
  // unknown key extra is ignored.
  auto calendar = read<CalendarLink>("provider: google\nevent_id: 42\nlink_confidence: 1\nextra: {a: [b]}");
  ASSERT_TRUE(calendar);
  EXPECT_EQ(*calendar, (CalendarLink{"google", "42", 1.0, std::nullopt}));
}

// Both sequence items are aliases of the anchored mapping, so each must decode to the same
// segment. pairs.at(1) is the second top-level key, video.
TEST(MediaRecords, AliasesAreFollowed) {
  YamlNodePtr root =
      root_of("base: &seg {start_ms: 1, end_ms: 2, file: f}\nvideo:\n  primary: v\n  segments: [*seg, *seg]\n");
  ASSERT_TRUE(root);
  auto video = VideoAssets::from_yaml(*root->pairs.at(1).value);
  ASSERT_TRUE(video);
  ASSERT_EQ(video->segments.size(), 2u);
  EXPECT_EQ(video->segments[1], (VideoSegment{1, 2, "f"}));
}

// Enum fields need an exact lowercase variant name. A changed case or a number is an unknown
// variant, and the error lists every allowed name. A list is an invalid type. An empty value
// counts as the empty name, not as a missing field. A record given as a plain word fails with
// "expected struct".
TEST(SpeakerIntentDecisionEntity, AcceptAndRefuseByTheSharedRules) {
  run_error_cases({
      {"label only", error_of<SpeakerAttribution>, "label: 0", ""},
      {"no label", error_of<SpeakerAttribution>, "name: A\nrole: r\nconfidence: high\nsource: llm",
       "missing field `label`"},
      {"capitalised confidence", error_of<SpeakerAttribution>, "label: S1\nconfidence: High",
       "unknown variant `High`, expected one of `high`, `medium`, `low`"},
      {"numeric confidence", error_of<SpeakerAttribution>, "label: S1\nconfidence: 3",
       "unknown variant `3`, expected one of `high`, `medium`, `low`"},
      {"confidence as a list", error_of<SpeakerAttribution>, "label: S1\nconfidence: [high]",
       "invalid type: sequence, expected a string"},
      {"unknown source", error_of<SpeakerAttribution>, "label: S1\nsource: human",
       "unknown variant `human`, expected one of `deterministic`, `llm`, `enrollment`, `manual`"},
      {"hyphenated intent kind", error_of<Intent>, "kind: follow-up\ndescription: d",
       "unknown variant `follow-up`, expected one of `follow_up`, `research`, `schedule`, `other`"},
      {"empty intent kind", error_of<Intent>, "kind:\ndescription: d",
       "unknown variant ``, expected one of `follow_up`, `research`, `schedule`, `other`"},
      {"intent without description", error_of<Intent>, "kind: research", "missing field `description`"},
      {"intent without kind", error_of<Intent>, "description: d", "missing field `kind`"},
      {"decision as a word", error_of<Decision>, "ship", "invalid type: string \"ship\", expected struct Decision"},
      {"entity tools null word", error_of<EntityLinks>, "projects: []\ntools: null",
       "invalid type: null, expected a sequence"},
      {"entity ref without name", error_of<EntityLinks>, "projects:\n  - url: u", "missing field `name`"},
      {"empty entity item", error_of<EntityLinks>, "tools:\n  -\n", "missing field `name`"},
      {"entity links as a sequence", error_of<EntityLinks>, "- a",
       "invalid type: sequence, expected struct EntityLinks"},
      {"entity ref as a word", error_of<EntityRef>, "x", "invalid type: string \"x\", expected struct EntityRef"},
  });
}

// Only label is required, and a numeric label reads as the text "0". "~" leaves an optional enum
// unset. Quoted variant names such as 'medium' are accepted, unlike quoted numbers. Decision
// ignores the unknown weight key, and "tools:" with no value gives an empty list.
TEST(SpeakerIntentDecisionEntity, ValuesAndAbsence) {
  auto bare = read<SpeakerAttribution>("label: 0");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (SpeakerAttribution{"0", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  auto full = read<SpeakerAttribution>("label: S1\nname: Ana\nrole: ~\nconfidence: ~\nsource: \"manual\"");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SpeakerAttribution{"S1", "Ana", std::nullopt, std::nullopt, AttributionSource::Manual}));
  auto medium = read<SpeakerAttribution>("label: S2\nconfidence: 'medium'\nsource: enrollment");
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->confidence, SpeakerConfidence::Medium);
  EXPECT_EQ(medium->source, AttributionSource::Enrollment);

  auto intent = read<Intent>("kind: follow_up\ndescription: send notes");
  ASSERT_TRUE(intent);
  EXPECT_EQ(*intent, (Intent{IntentKind::FollowUp, "send notes"}));

  auto decision = read<Decision>("description: ship it\nweight: 3");
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, (Decision{"ship it", std::nullopt}));

  auto entities = read<EntityLinks>("projects:\n  - {name: Atlas, url: ~, colour: red}\n");
  ASSERT_TRUE(entities);
  EXPECT_EQ(*entities, (EntityLinks{{EntityRef{"Atlas", std::nullopt}}, {}}));
  auto empty_tools = read<EntityLinks>("tools:");
  ASSERT_TRUE(empty_tools);
  EXPECT_TRUE(empty_tools->tools.empty());
}

// The value under `key` of a one-entry mapping.
YamlNodePtr value_of(std::string_view yaml) {
  YamlNodePtr root = root_of(yaml);
  if (!root || !root->is_mapping() || root->pairs.empty()) return nullptr;
  return root->pairs.front().value;
}

// icon is also nullopt when the value is null or empty and still reads successfully, so the empty
// error alone marks success.
struct TaggedCase {
  const char* yaml;
  std::optional<IconValue> icon;  // expected when `error` is empty
  std::string error;
};

// An empty value or "~" gives no icon. Any string, including quoted digits, an empty string and
// 'null', is an emoji. Other scalars and tagged values fail. The mapping form takes kind in any
// key position and ignores extra keys. The sequence form gives the kind, then the fields in order;
// its length counts only the items after the kind. For example, [lucide, star] has one of the two
// it needs. "[]" reports the missing kind.
TEST(IconValue, Forms) {
  using Emoji = IconValue::Emoji;
  using Lucide = IconValue::Lucide;
  using Image = IconValue::Image;
  const std::string tints =
      "expected one of `default`, `gray`, `brown`, `orange`, `yellow`, `green`, `blue`, `purple`, `pink`, `red`";
  const std::vector<TaggedCase> cases = {
      {"icon:", std::nullopt, ""},
      {"icon: ~", std::nullopt, ""},
      {"icon: \xF0\x9F\x9A\x80", IconValue{Emoji{"\xF0\x9F\x9A\x80"}}, ""},
      {"icon: rocket", IconValue{Emoji{"rocket"}}, ""},
      {"icon: '12'", IconValue{Emoji{"12"}}, ""},
      {"icon: \"\"", IconValue{Emoji{""}}, ""},
      {"icon: 'null'", IconValue{Emoji{"null"}}, ""},
      {"icon: 12", std::nullopt, "invalid type: integer `12`, expected internally tagged enum IconValue"},
      {"icon: true", std::nullopt, "invalid type: boolean `true`, expected internally tagged enum IconValue"},
      {"icon: !star x", std::nullopt, "invalid type: tagged value !star, expected internally tagged enum IconValue"},
      {"icon: 2.0", std::nullopt, "invalid type: floating point `2.0`, expected internally tagged enum IconValue"},
      {"icon: {kind: emoji, value: x, size: 3}", IconValue{Emoji{"x"}}, ""},
      {"icon: {value: x, kind: emoji}", IconValue{Emoji{"x"}}, ""},
      {"icon: {kind: emoji, value: 42}", std::nullopt, "invalid type: integer `42`, expected a string"},
      {"icon: {kind: emoji, value: '42'}", IconValue{Emoji{"42"}}, ""},
      {"icon: {kind: emoji, value: ~}", std::nullopt, "invalid type: null, expected a string"},
      {"icon: {kind: lucide, name: star, tint: blue}", IconValue{Lucide{"star", IconTint::Blue}}, ""},
      {"icon: {kind: lucide, name: star, tint: gray}", IconValue{Lucide{"star", IconTint::Gray}}, ""},
      {"icon: {kind: lucide, name: star}", std::nullopt, "missing field `tint`"},
      {"icon: {kind: lucide, tint: blue}", std::nullopt, "missing field `name`"},
      {"icon: {kind: lucide}", std::nullopt, "missing field `name`"},
      {"icon: {kind: lucide, name: star, tint: Blue}", std::nullopt, "unknown variant `Blue`, " + tints},
      {"icon: {kind: lucide, name: star, tint: grey}", std::nullopt, "unknown variant `grey`, " + tints},
      {"icon: {kind: lucide, name: star, tint: 5}", std::nullopt, "invalid type: integer `5`, expected string or map"},
      {"icon: {kind: image, path: /a.png}", IconValue{Image{"/a.png"}}, ""},
      {"icon: {kind: Emoji, value: x}", std::nullopt,
       "unknown variant `Emoji`, expected one of `emoji`, `lucide`, `image`"},
      {"icon: {kind: 1, value: x}", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      {"icon: {value: x}", std::nullopt, "missing field `kind`"},
      {"icon: [lucide, star, blue]", IconValue{Lucide{"star", IconTint::Blue}}, ""},
      {"icon: [emoji, x]", IconValue{Emoji{"x"}}, ""},
      {"icon: [lucide, star]", std::nullopt,
       "invalid length 1, expected struct variant IconValue::Lucide with 2 elements"},
      {"icon: [image]", std::nullopt, "invalid length 0, expected struct variant IconValue::Image with 1 element"},
      {"icon: [emoji, a, b]", std::nullopt,
       "invalid length 2, expected struct variant IconValue::Emoji with 1 element"},
      {"icon: [1, x]", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      {"icon: []", std::nullopt, "missing field `kind`"},
  };
  for (const TaggedCase& c : cases) {
    YamlNodePtr node = value_of(c.yaml);
    ASSERT_TRUE(node) << c.yaml;
    auto icon = read_icon(node);
    // Rows with an empty error must read and compare equal, the nullopt icon included. Other rows
    // must fail with exactly that message.
    if (c.error.empty()) {
      // display() runs only when the assertion fails, which is when icon actually holds an error.
      ASSERT_TRUE(icon) << c.yaml << ": " << icon.error().display();
      EXPECT_EQ(*icon, c.icon) << c.yaml;
    } else {
      ASSERT_FALSE(icon) << c.yaml;
      EXPECT_EQ(icon.error().message(), c.error) << c.yaml;
    }
  }
}

// A repeated key fails wherever it appears: the tag, a variant field, or a mapping nested under a
// key that would otherwise be ignored.
TEST(IconValue, RepeatedKeyFailsEvenInsideTheVariant) {
  for (const char* yaml : {"icon: {kind: emoji, kind: emoji, value: x}", "icon: {kind: emoji, value: x, value: x}",
                           "icon: {kind: emoji, value: x, other: {a: 1, a: 2}}"}) {
    YamlNodePtr node = value_of(yaml);
    ASSERT_TRUE(node) << yaml;
    EXPECT_FALSE(read_icon(node)) << yaml;
  }
}

struct CoverCase {
  const char* yaml;
  std::optional<CoverValue> cover;
  std::string error;
};

// Unlike an icon, a bare string is never a cover. Only an empty value, "~" or "NULL" gives
// nothing. A number or boolean kind is reported as an unknown variant by its text, while a list
// kind is an invalid type. The sequence form follows the same length rule as icons.
TEST(CoverValue, Forms) {
  using Gallery = CoverValue::Gallery;
  using Image = CoverValue::Image;
  using Url = CoverValue::Url;
  const std::string tags = "expected one of `gallery`, `image`, `url`";
  const std::vector<CoverCase> cases = {
      {"cover:", std::nullopt, ""},
      {"cover: ~", std::nullopt, ""},
      {"cover: NULL", std::nullopt, ""},
      {"cover: sunset", std::nullopt, "invalid type: string \"sunset\", expected internally tagged enum CoverValue"},
      {"cover: \"\"", std::nullopt, "invalid type: string \"\", expected internally tagged enum CoverValue"},
      {"cover: 'null'", std::nullopt, "invalid type: string \"null\", expected internally tagged enum CoverValue"},
      {"cover: 3", std::nullopt, "invalid type: integer `3`, expected internally tagged enum CoverValue"},
      {"cover: {kind: gallery, id: sunset}", CoverValue{Gallery{"sunset"}}, ""},
      {"cover: {id: sunset, kind: gallery, more: [1]}", CoverValue{Gallery{"sunset"}}, ""},
      {"cover: {kind: gallery, id: 7}", std::nullopt, "invalid type: integer `7`, expected a string"},
      {"cover: {kind: gallery, id: '7'}", CoverValue{Gallery{"7"}}, ""},
      {"cover: {kind: gallery, kind: image, id: x}", std::nullopt, "duplicate field `kind`"},
      {"cover: {kind: url, href: a, href: b}", std::nullopt, "duplicate field `href`"},
      {"cover: {kind: url}", std::nullopt, "missing field `href`"},
      {"cover: {href: a}", std::nullopt, "missing field `kind`"},
      {"cover: {kind: 5, id: x}", std::nullopt, "unknown variant `5`, " + tags},
      {"cover: {kind: true, id: x}", std::nullopt, "unknown variant `true`, " + tags},
      {"cover: {kind: Gallery, id: x}", std::nullopt, "unknown variant `Gallery`, " + tags},
      {"cover: {kind: [gallery], id: x}", std::nullopt, "invalid type: sequence, expected variant identifier"},
      {"cover: {kind: url, href: 'https://x.example/a'}", CoverValue{Url{"https://x.example/a"}}, ""},
      {"cover: [image, /p.png]", CoverValue{Image{"/p.png"}}, ""},
      {"cover: []", std::nullopt, "missing field `kind`"},
      {"cover: [gallery]", std::nullopt,
       "invalid length 0, expected struct variant CoverValue::Gallery with 1 element"},
      {"cover: [url, a, b]", std::nullopt, "invalid length 2, expected struct variant CoverValue::Url with 1 element"},
  };
  for (const CoverCase& c : cases) {
    YamlNodePtr node = value_of(c.yaml);
    ASSERT_TRUE(node) << c.yaml;
    auto cover = read_cover(node);
    // As with icons, an empty error means the cover must read and equal the expected optional.
    if (c.error.empty()) {
      ASSERT_TRUE(cover) << c.yaml << ": " << cover.error().display();
      EXPECT_EQ(*cover, c.cover) << c.yaml;
    } else {
      ASSERT_FALSE(cover) << c.yaml;
      EXPECT_EQ(cover.error().message(), c.error) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace velmora
