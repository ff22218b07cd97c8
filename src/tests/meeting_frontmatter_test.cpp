// A meeting document's frontmatter read into Frontmatter: value forms of
// every kind of field, attendees in both written forms, key checks, and the
// errors the frontmatter reader reports around them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/vault/meeting_frontmatter.h"

namespace velmora {
namespace {

// The six fields a block needs to be accepted, one per line with a trailing newline, so tests
// append further keys with plain concatenation.
const std::string kRequired =
    "title: Weekly sync\n"
    "type: meeting\n"
    "date: 2026-11-18\n"
    "duration: \"00:30:00\"\n"
    "modified_at: 2026-11-18T10:00:00Z\n"
    "session_id: s-1\n";

// Wraps a YAML block in the opening and closing --- delimiters, followed by a body line that tests
// can check was split off as "Body text\n".
std::string document(const std::string& block) { return "---\n" + block + "\n---\nBody text\n"; }

Result<FrontmatterDocument<Frontmatter>> parse(const std::string& block) {
  return parse_meeting_frontmatter(document(block));
}

// The YAML reader's message under "parsing YAML frontmatter", without its position.
std::string cause_of(const Error& error) {
  // Checks that the outer message is the frontmatter wrapper, then takes the first chain entry and
  // cuts it at " at line ". Cases are thus compared without a position; a message lacking that
  // text is kept whole, because `find` returns npos.
  EXPECT_EQ(error.outermost(), "parsing YAML frontmatter");
  const std::string& inner = error.chain().front();
  return inner.substr(0, inner.find(" at line "));
}

// With only the six required keys, every list comes back empty, every optional field absent and
// both booleans false.
TEST(MeetingFrontmatter, RequiredFieldsOnlyGiveDefaultsEverywhereElse) {
  auto parsed = parse(kRequired);
  ASSERT_TRUE(parsed) << parsed.error().outermost();
  const Frontmatter& fm = parsed->frontmatter;
  EXPECT_EQ(fm.title, "Weekly sync");
  EXPECT_EQ(fm.type, ContentType::Meeting);
  EXPECT_EQ(fm.date, "2026-11-18");
  EXPECT_EQ(fm.duration, "00:30:00");
  EXPECT_EQ(fm.modified_at, "2026-11-18T10:00:00Z");
  EXPECT_EQ(fm.session_id, "s-1");
  EXPECT_TRUE(fm.attendees.empty() && fm.people.empty() && fm.decisions.empty() && fm.intents.empty() &&
              fm.speaker_map.empty() && fm.related_meetings.empty() && fm.tags.empty());
  EXPECT_FALSE(fm.source || fm.status || fm.recorded_by || fm.entities || fm.visibility || fm.sync_id ||
               fm.folder || fm.calendar || fm.audio || fm.video || fm.transcript || fm.belongs_to || fm.icon ||
               fm.position || fm.description || fm.cover || fm.cover_position);
  EXPECT_FALSE(fm.transcript_cleaned);
  EXPECT_FALSE(fm.has_audio);
  EXPECT_EQ(parsed->body, "Body text\n");
}

// Every block here must be refused. The YAML reader's cause is compared without its position.
TEST(MeetingFrontmatter, Refusals) {
  struct Case {
    const char* name;
    std::string block;
    std::string cause;
  };
  // Notable cases: a block that has `session_id` but lacks `title` reports `title`, because
  // missing fields are reported in declaration order, not key order. A repeated key is refused
  // even when both values match. `type` is case-sensitive. `tags: ~` is refused although an empty
  // `tags:` is accepted in the full-block test. Every malformed attendee collapses to the same
  // untagged-enum message, losing the inner reason.
  const std::vector<Case> cases = {
      {"empty block", "", "missing field `title`"},
      {"no session_id", "title: t\ntype: memo\ndate: d\nduration: 1\nmodified_at: m",
       "missing field `session_id`"},
      {"required fields tested in declaration order", "session_id: s\ntype: memo", "missing field `title`"},
      {"not a mapping", "- title", "invalid type: sequence, expected struct Frontmatter"},
      {"repeated key with the same value", kRequired + "title: Weekly sync", "duplicate field `title`"},
      {"capitalised type", "title: t\ntype: Meeting\ndate: d\nduration: 1\nmodified_at: m\nsession_id: s",
       "unknown variant `Meeting`, expected one of `meeting`, `memo`, `dictation`"},
      {"tags as a tilde", kRequired + "tags: ~", "invalid type: null, expected a sequence"},
      {"people as a null word", kRequired + "people: null", "invalid type: null, expected a sequence"},
      {"quoted boolean", kRequired + "has_audio: 'true'", "invalid type: string \"true\", expected a boolean"},
      {"fraction for position", kRequired + "position: 1.5", "invalid type: floating point `1.5`, expected i64"},
      {"list in an optional text", kRequired + "status: [a]", "invalid type: sequence, expected a string"},
      {"attendee without email", kRequired + "attendees:\n  - name: Ann",
       "data did not match any variant of untagged enum One"},
      {"attendee as a bare number", kRequired + "attendees: [42]",
       "data did not match any variant of untagged enum One"},
      {"attendee email as a bare number", kRequired + "attendees:\n  - email: 42",
       "data did not match any variant of untagged enum One"},
      {"attendee organizer flag null", kRequired + "attendees:\n  - {email: a@x, is_organizer: ~}",
       "data did not match any variant of untagged enum One"},
      {"attendee repeating a key", kRequired + "attendees:\n  - {email: a@x, email: a@x}",
       "data did not match any variant of untagged enum One"},
      {"attendee sequence too long", kRequired + "attendees:\n  - [a@x, A, true, p, extra]",
       "data did not match any variant of untagged enum One"},
      {"attendee empty sequence", kRequired + "attendees:\n  - []",
       "data did not match any variant of untagged enum One"},
      {"broken sub-record", kRequired + "transcript:\n  format: v1", "missing field `segment_count`"},
      {"broken icon", kRequired + "icon: 12", "invalid type: integer `12`, expected internally tagged enum IconValue"},
      {"broken cover", kRequired + "cover: sunset",
       "invalid type: string \"sunset\", expected internally tagged enum CoverValue"},
      {"broken speaker map", kRequired + "speaker_map:\n  - {label: S1, confidence: sure}",
       "unknown variant `sure`, expected one of `high`, `medium`, `low`"},
  };
  // `ASSERT_FALSE` ends the loop on an accepted block, since `cause_of` needs an error to read.
  for (const Case& c : cases) {
    auto parsed = parse(c.block);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(cause_of(parsed.error()), c.cause) << c.name;
  }
}

// Text fields take scalars verbatim: an empty value becomes "", "~" stays "~", "1.50" keeps its
// trailing zero and `true` stays text. An optional text behaves differently: `source: 'null'` is
// the text "null", but unquoted `Null` leaves it absent.
TEST(MeetingFrontmatter, TextsAreKeptAsWritten) {
  struct Case {
    std::string block;
    std::string title;
    std::string duration;
    std::optional<std::string> source;
  };
  const std::vector<Case> cases = {
      {"title:\ntype: memo\ndate: 2026-11-18\nduration: 90\nmodified_at: m\nsession_id: s", "", "90", std::nullopt},
      {"title: ~\ntype: dictation\ndate: d\nduration: 1.50\nmodified_at: m\nsession_id: s\nsource: 'null'", "~",
       "1.50", "null"},
      {"title: true\ntype: \"meeting\"\ndate: d\nduration: x\nmodified_at: m\nsession_id: s\nsource: Null", "true",
       "x", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.block);
    ASSERT_TRUE(parsed) << c.block << "\n" << parsed.error().chain().front();
    EXPECT_EQ(parsed->frontmatter.title, c.title);
    EXPECT_EQ(parsed->frontmatter.duration, c.duration);
    EXPECT_EQ(parsed->frontmatter.source, c.source);
  }
}

// All four spellings mix in one list, in order: a bare string, a mapping whose extra key `seat` is
// ignored, a four-item sequence of email, name, organizer and person with ~ as no name, and a
// one-item sequence. Duplicates are kept. A quoted '42' is accepted as an e-mail, whereas bare 42
// is refused in Refusals.
TEST(MeetingFrontmatter, AttendeesInBothFormsKeepTheirOrder) {
  auto parsed = parse(kRequired +
                      "attendees:\n"
                      "  - ann@example.com\n"
                      "  - email: bo@example.com\n"
                      "    name: Bo\n"
                      "    is_organizer: True\n"
                      "    seat: 4\n"
                      "  - [cy@example.com, ~, false, cy]\n"
                      "  - [dee@example.com]\n"
                      "  - ann@example.com\n"
                      "  - '42'\n");
  ASSERT_TRUE(parsed) << parsed.error().chain().front();
  const std::vector<AttendeeRich> expected = {
      {"ann@example.com", std::nullopt, false, std::nullopt}, {"bo@example.com", "Bo", true, std::nullopt},
      {"cy@example.com", std::nullopt, false, "cy"},         {"dee@example.com", std::nullopt, false, std::nullopt},
      {"ann@example.com", std::nullopt, false, std::nullopt}, {"42", std::nullopt, false, std::nullopt},
  };
  EXPECT_EQ(parsed->frontmatter.attendees, expected);
}

// Every optional field filled at once, plus the unlisted keys `kind` and `unknown`, which are
// accepted and ignored. Worked values: `link_confidence` 1 reads as 1.0, `cover_position` 2 as
// 2.0, the icon sequence [lucide, star, blue] as a Lucide icon tinted Blue, and an empty `tags:`
// as an empty list.
TEST(MeetingFrontmatter, EveryFieldOfAFullBlock) {
  auto parsed = parse(kRequired +
                      "kind: meeting\n"
                      "source: recorder\nstatus: complete\nrecorded_by: ann@example.com\n"
                      "people: [ann, bo]\n"
                      "entities:\n  projects:\n    - {name: Atlas, url: 'https://atlas.example'}\n"
                      "decisions:\n  - {description: Ship, decided_by: Ann}\n"
                      "intents:\n  - {kind: schedule, description: Book the room}\n"
                      "speaker_map:\n  - {label: S1, name: Ann, confidence: high, source: llm}\n"
                      "visibility: team\nsync_id: y-1\nfolder: eng\n"
                      "calendar: {provider: google, event_id: e-1, link_confidence: 1}\n"
                      "audio: {primary: a.m4a, primary_duration_seconds: 1800}\n"
                      "video: {primary: v.mp4, segments: [{start_ms: 0, end_ms: 5, file: v1.mp4}]}\n"
                      "transcript: {format: jsonl, segment_count: 12, speaker_attribution_done: TRUE}\n"
                      "belongs_to: project-x\nrelated_meetings: [m-0]\ntags:\n"
                      "transcript_cleaned: true\nhas_audio: False\n"
                      "icon: [lucide, star, blue]\nposition: -3\ndescription: ''\n"
                      "cover: {kind: url, href: 'https://c.example'}\ncover_position: 2\n"
                      "unknown: {nested: [1, {deep: true}]}\n");
  ASSERT_TRUE(parsed) << parsed.error().chain().front();
  const Frontmatter& fm = parsed->frontmatter;
  EXPECT_EQ(fm.source, "recorder");
  EXPECT_EQ(fm.people, (std::vector<std::string>{"ann", "bo"}));
  ASSERT_TRUE(fm.entities);
  EXPECT_EQ(fm.entities->projects, (std::vector<EntityRef>{{"Atlas", "https://atlas.example"}}));
  EXPECT_EQ(fm.decisions, (std::vector<Decision>{{"Ship", "Ann"}}));
  EXPECT_EQ(fm.intents, (std::vector<Intent>{{IntentKind::Schedule, "Book the room"}}));
  EXPECT_EQ(fm.speaker_map, (std::vector<SpeakerAttribution>{
                                {"S1", "Ann", std::nullopt, SpeakerConfidence::High, AttributionSource::Llm}}));
  EXPECT_EQ(fm.calendar, (CalendarLink{"google", "e-1", 1.0, std::nullopt}));
  EXPECT_EQ(fm.audio, (AudioAssets{"a.m4a", 1800, std::nullopt, std::nullopt}));
  EXPECT_EQ(fm.video, (VideoAssets{"v.mp4", std::nullopt, {{0, 5, "v1.mp4"}}}));
  EXPECT_EQ(fm.transcript, (TranscriptMeta{"jsonl", 12, std::nullopt, true}));
  EXPECT_EQ(fm.belongs_to, "project-x");
  EXPECT_EQ(fm.related_meetings, (std::vector<std::string>{"m-0"}));
  EXPECT_TRUE(fm.tags.empty());
  EXPECT_TRUE(fm.transcript_cleaned);
  EXPECT_FALSE(fm.has_audio);
  EXPECT_EQ(fm.icon, (IconValue{IconValue::Lucide{"star", IconTint::Blue}}));
  EXPECT_EQ(fm.position, -3);
  EXPECT_EQ(fm.description, "");
  EXPECT_EQ(fm.cover, (CoverValue{CoverValue::Url{"https://c.example"}}));
  EXPECT_EQ(fm.cover_position, 2.0);
}

// Only all-lowercase, capitalised and all-uppercase spellings of true and false are booleans.
// Mixed case, quoted text, `yes`, 1, ~ and an empty value are all refused.
TEST(MeetingFrontmatter, BooleansAreOnlyPlainWordsInThreeCasings) {
  struct Case {
    const char* written;
    std::optional<bool> value;  // none: the block is refused
  };
  const std::vector<Case> cases = {
      {"true", true},    {"True", true},     {"TRUE", true},   {"false", false}, {"False", false},
      {"FALSE", false},  {"tRUE", std::nullopt}, {"'true'", std::nullopt}, {"yes", std::nullopt},
      {"1", std::nullopt}, {"~", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse(kRequired + "has_audio: " + c.written);
    if (c.value) {
      ASSERT_TRUE(parsed) << c.written << ": " << parsed.error().chain().front();
      EXPECT_EQ(parsed->frontmatter.has_audio, *c.value) << c.written;
    } else {
      ASSERT_FALSE(parsed) << c.written;
      // Only the ending is matched, because the start of the message names the refused value and
      // varies from case to case.
      EXPECT_TRUE(cause_of(parsed.error()).ends_with("expected a boolean")) << c.written;
    }
  }
}

// For the seven optional sub-records, an empty value, ~, null and NULL all mean absent rather than
// an error.
TEST(MeetingFrontmatter, NullSubRecordsAreAbsent) {
  auto parsed = parse(kRequired + "calendar:\naudio: ~\nvideo: null\ntranscript: NULL\nentities:\nicon: ~\ncover:\n");
  ASSERT_TRUE(parsed) << parsed.error().chain().front();
  const Frontmatter& fm = parsed->frontmatter;
  EXPECT_FALSE(fm.calendar || fm.audio || fm.video || fm.transcript || fm.entities || fm.icon || fm.cover);
}

// The block has an opening --- but no closing one. The failure comes from splitting the document
// before any YAML is read, so the outer message is not the YAML wrapper.
TEST(MeetingFrontmatter, DelimiterErrorsComeFromTheSplitter) {
  auto parsed = parse_meeting_frontmatter("---\n" + kRequired);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().outermost(), "missing closing --- frontmatter delimiter");
}

}  // namespace
}  // namespace velmora
