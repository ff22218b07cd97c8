// Person profiles: the PersonFrontmatter record with its defaults, kept
// unknown keys and voice profile, and reading a profile file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/vault/person.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

// The fields every passing case starts from, with kind, photo and voice left out so their defaults
// show. The two addresses differ in case and come back exactly as written. The two timestamps have
// different forms and are also kept as written, so neither field is normalized.
const std::string kRequired =
    "slug: ann-lee\n"
    "schema_version: 1\n"
    "name: Ann Lee\n"
    "emails:\n  - ann@example.com\n  - ANN@home.example\n"
    "created_at: 2026-01-02T03:04:05Z\n"
    "updated_at: 2026-02-03\n";

// Ends inside the voice mapping at a two-space indent, so lines appended with the same indent, as
// in VoiceProfile, become further voice keys.
const std::string kVoice =
    "voice:\n  embedding_b64: AAAA\n  embedding_dim: 192\n  confidence: 0.5\n  enrolled_at: 2026-01-05\n";

// Wraps a block in delimiters ahead of a body. The blank line after the closing delimiter is not
// part of the body, which comes back starting at the heading.
Result<FrontmatterDocument<PersonFrontmatter>> parse(const std::string& block) {
  return parse_frontmatter<PersonFrontmatter>("---\n" + block + "\n---\n\n# Ann\n");
}

// Returns the innermost cause with any " at line ..." position cut off, so expectations do not
// depend on where the parser stopped. A cause without that text is kept whole, since find gives
// npos and substr then takes the rest. It also checks that the outermost context is the YAML one.
std::string cause_of(const Error& error) {
  EXPECT_EQ(error.outermost(), "parsing YAML frontmatter");
  const std::string& inner = error.chain().front();
  return inner.substr(0, inner.find(" at line "));
}

// Without kind, photo or voice, the record takes kind "person", leaves both optionals empty and
// keeps no extra keys.
TEST(PersonFrontmatter, RequiredFieldsAndDefaults) {
  auto parsed = parse(kRequired);
  ASSERT_TRUE(parsed) << parsed.error().chain().front();
  const PersonFrontmatter& person = parsed->frontmatter;
  EXPECT_EQ(person.kind, "person");
  EXPECT_EQ(person.slug, "ann-lee");
  EXPECT_EQ(person.schema_version, 1u);
  EXPECT_EQ(person.name, "Ann Lee");
  EXPECT_EQ(person.emails, (std::vector<std::string>{"ann@example.com", "ANN@home.example"}));
  EXPECT_EQ(person.created_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(person.updated_at, "2026-02-03");
  EXPECT_FALSE(person.photo);
  EXPECT_FALSE(person.voice);
  EXPECT_TRUE(person.extra.empty());
  EXPECT_EQ(parsed->body, "# Ann\n");
}

TEST(PersonFrontmatter, OptionalValuesAndKeptKeys) {
  auto parsed = parse("kind: contact\n" + kRequired +
                      "photo: 'null'\n"
                      "role: [lead, owner]\n"
                      "team: {name: core}\n"
                      "role: Head\n"
                      "voice: ~\n");
  ASSERT_TRUE(parsed) << parsed.error().chain().front();
  const PersonFrontmatter& person = parsed->frontmatter;
  EXPECT_EQ(person.kind, "contact");
  // The quoted word is a string, so photo holds that text rather than staying empty.
  EXPECT_EQ(person.photo, "null");
  // A tilde voice counts as absent, the same as leaving the key out.
  EXPECT_FALSE(person.voice);
  ASSERT_EQ(person.extra.size(), 2u);
  // A repeated unknown key is no error; its last value is kept.
  ASSERT_TRUE(person.extra.at("role"));
  EXPECT_EQ(person.extra.at("role")->text, "Head");
  // Unknown values keep their YAML shape: the flow mapping stays a mapping rather than becoming
  // text.
  EXPECT_TRUE(person.extra.at("team")->is_mapping());

  // A bare emails key parses as an empty list, while a tilde is refused in Refusals. The largest
  // u32, 4294967295, is accepted, and one more is refused there too.
  auto empty_emails = parse("slug: s\nschema_version: 4294967295\nname: n\nemails:\ncreated_at: c\nupdated_at: u");
  ASSERT_TRUE(empty_emails) << empty_emails.error().chain().front();
  EXPECT_TRUE(empty_emails->frontmatter.emails.empty());
  EXPECT_EQ(empty_emails->frontmatter.schema_version, 4294967295u);
}

TEST(PersonFrontmatter, VoiceProfile) {
  // The appended lines join the voice mapping, and the unrecognized model key does not stop the
  // parse.
  auto parsed = parse(kRequired + kVoice + "  enrolled_from: call\n  model: x\n");
  ASSERT_TRUE(parsed) << parsed.error().chain().front();
  ASSERT_TRUE(parsed->frontmatter.voice);
  const VoiceProfile& voice = *parsed->frontmatter.voice;
  EXPECT_EQ(voice.embedding_b64, "AAAA");
  EXPECT_EQ(voice.embedding_dim, 192u);
  EXPECT_EQ(voice.confidence, 0.5);
  EXPECT_EQ(voice.enrolled_at, "2026-01-05");
  EXPECT_EQ(voice.enrolled_from, "call");

  // Flow style works as well, and the integer confidence 1 is read as 1.0.
  auto whole = parse(kRequired + "voice: {embedding_b64: A, embedding_dim: 1, confidence: 1, enrolled_at: t}");
  ASSERT_TRUE(whole) << whole.error().chain().front();
  EXPECT_EQ(whole->frontmatter.voice->confidence, 1.0);
}

TEST(PersonFrontmatter, Refusals) {
  struct Case {
    const char* name;
    std::string block;
    std::string cause;
  };
  // Each cause is the text left after cause_of trims the position. An empty block reports slug
  // first, and a quoted number is not converted. Unlike unknown keys, a repeated own key is
  // refused rather than keeping its last value.
  const std::vector<Case> cases = {
      {"empty block", "", "missing field `slug`"},
      {"no emails", "slug: s\nschema_version: 1\nname: n\ncreated_at: c\nupdated_at: u", "missing field `emails`"},
      {"single address", "slug: s\nschema_version: 1\nname: n\nemails: a@x\ncreated_at: c\nupdated_at: u",
       "invalid type: string \"a@x\", expected a sequence"},
      {"emails as a tilde", "slug: s\nschema_version: 1\nname: n\nemails: ~\ncreated_at: c\nupdated_at: u",
       "invalid type: null, expected a sequence"},
      {"list inside emails", "slug: s\nschema_version: 1\nname: n\nemails: [[a]]\ncreated_at: c\nupdated_at: u",
       "invalid type: sequence, expected a string"},
      {"quoted schema_version", "slug: s\nschema_version: '1'\nname: n\nemails: []\ncreated_at: c\nupdated_at: u",
       "invalid type: string \"1\", expected u32"},
      {"schema_version beyond u32",
       "slug: s\nschema_version: 4294967296\nname: n\nemails: []\ncreated_at: c\nupdated_at: u",
       "invalid value: integer `4294967296`, expected u32"},
      {"repeated own key", kRequired + "slug: other", "duplicate field `slug`"},
      {"not a mapping", "- slug", "invalid type: sequence, expected struct PersonFrontmatter"},
      {"negative embedding_dim",
       kRequired + "voice: {embedding_b64: A, embedding_dim: -1, confidence: 1, enrolled_at: t}",
       "invalid value: integer `-1`, expected u64"},
      {"voice without confidence", kRequired + "voice: {embedding_b64: A, embedding_dim: 1, enrolled_at: t}",
       "missing field `confidence`"},
      {"voice without embedding", kRequired + "voice: {embedding_dim: 1, confidence: 1, enrolled_at: t}",
       "missing field `embedding_b64`"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.block);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(cause_of(parsed.error()), c.cause) << c.name;
  }
}

TEST(PersonFile, ReadsAProfileFromDiskOrReportsWhy) {
  testing::TempDir dir;
  // CRLF line endings are accepted, and the body comes back with LF only: "Hello\r\n" reads as
  // "Hello\n".
  const auto good = dir.write("people/ann-lee.md", "---\r\n" + kRequired + "---\r\nHello\r\n");
  auto profile = read_person_file(good);
  ASSERT_TRUE(profile) << profile.error().outermost();
  EXPECT_EQ(profile->frontmatter.slug, "ann-lee");
  EXPECT_EQ(profile->body, "Hello\n");

  // A missing file fails with its path in the outermost context. A file without a leading
  // delimiter fails with that as the outermost message instead.
  auto missing = read_person_file(dir.path() / "people" / "nobody.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "reading frontmatter file " + (dir.path() / "people" / "nobody.md").string());

  const auto undelimited = dir.write("people/plain.md", "just text\n");
  auto plain = read_person_file(undelimited);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().outermost(), "missing leading --- frontmatter delimiter");
}

}  // namespace
}  // namespace velmora
