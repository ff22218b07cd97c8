// Splitting a vault document into frontmatter and body, and reading the
// block into records and into the generic value.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/tests/support/cli_runner.h"
#include "src/vault/frontmatter.h"
#include "src/vault/yaml_record.h"

namespace velmora {
namespace {

using testing::TempDir;

// Each case either splits into `yaml` and `body`, or fails with `yaml` null and the error text in
// `body`. Together they show the rules: CRLF pairs become LF in both parts while a lone CR stays,
// leading byte-order marks are dropped, and the opening is only the first three dashes, so text
// after them on that line belongs to the YAML. The closing line must be exactly three dashes ended
// by LF or by the end of the text, and after it at most one blank line is dropped.
TEST(SplitFrontmatter, DelimiterRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* yaml;  // nullptr when the split fails
    const char* body;  // or the error
  };
  const Case cases[] = {
      {"plain", "---\ntitle: a\n---\nbody\n", "title: a", "body\n"},
      {"crlf twin", "---\r\ntitle: a\r\n---\r\nbody\r\nmore\r\n", "title: a", "body\nmore\n"},
      {"lone CR stays", "---\ntitle: a\rb\n---\nx\ry", "title: a\rb", "x\ry"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF---\na: 1\n---\n", "a: 1", ""},
      {"yaml on the opening line", "---title: a\nb: 1\n---\n", "title: a\nb: 1", ""},
      {"blanks after opening dashes", "---  \na: 1\n---\n", "  \na: 1", ""},
      {"four dashes", "----\na: 1\n---\n", "-\na: 1", ""},
      {"empty line between delimiters", "---\n\n---\nbody", "", "body"},
      {"closing at end of text", "---\na: 1\n---", "a: 1", ""},
      {"one blank line dropped", "---\na: 1\n---\n\nbody", "a: 1", "body"},
      {"only two newlines dropped", "---\na: 1\n---\n\n\nbody", "a: 1", "\nbody"},
      {"longer dash line does not close", "---\na: 1\n----\nb\n---\nc", "a: 1\n----\nb", "c"},
      {"dashes then blank do not close", "---\na: 1\n--- \nb: 2\n---\n", "a: 1\n--- \nb: 2", ""},
      {"dashes then CR do not close", "---\na: 1\n---\rb\n---\n", "a: 1\n---\rb", ""},
      {"adjacent delimiters take a later line", "---\n---\nbody\n---\nend", "---\nbody", "end"},
      {"missing opening", "title: a\n---\n", nullptr, "missing leading --- frontmatter delimiter"},
      {"blank before opening", " ---\na: 1\n---\n", nullptr, "missing leading --- frontmatter delimiter"},
      {"empty line before opening", "\n---\na: 1\n---\n", nullptr, "missing leading --- frontmatter delimiter"},
      {"too short", "--", nullptr, "missing leading --- frontmatter delimiter"},
      {"empty text", "", nullptr, "missing leading --- frontmatter delimiter"},
      {"dashes alone", "---", nullptr, "missing closing --- frontmatter delimiter"},
      {"adjacent delimiters alone", "---\n---\nbody\n", nullptr, "missing closing --- frontmatter delimiter"},
      {"no closing line", "---\na: 1\nbody\n", nullptr, "missing closing --- frontmatter delimiter"},
  };
  // Failures compare only the outermost message, so these cases do not depend on how the error
  // chain is built underneath.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = split_frontmatter(c.text);
    if (c.yaml == nullptr) {
      ASSERT_FALSE(block);
      EXPECT_EQ(block.error().outermost(), c.body);
      continue;
    }
    // On an unexpected failure the message is streamed, which shows which rule rejected the case.
    ASSERT_TRUE(block) << block.error().outermost();
    EXPECT_EQ(block->yaml, c.yaml);
    EXPECT_EQ(block->body, c.body);
  }
}

// The reader's name "struct Note" is what the type error in the failure test quotes ("expected
// struct Note"). `title` must be present and `kind` may be absent.
struct Note {
  std::string title;
  std::optional<std::string> kind;
  static YamlResult<Note> from_yaml(const YamlNode* root) {
    Note out;
    YamlRecordReader reader("struct Note");
    // The fields are bound to members of `out` before `read` fills them, so `out` is returned only
    // after the whole mapping was accepted.
    reader.required("title", yaml_field(out.title)).optional("kind", yaml_field(out.kind));
    // The reader's error goes back unchanged; `parse_frontmatter` adds the outer "parsing YAML
    // frontmatter" layer that the failure test counts as the second link.
    if (auto done = reader.read(root); !done) return std::unexpected(done.error());
    return out;
  }
};

TEST(ParseFrontmatter, RecordAndBody) {
  // The mark, the CRLF endings and the blank line after the closing line are all removed. `title:
  // 42` reads as the string "42" because the field is a string.
  auto document = parse_frontmatter<Note>("\xEF\xBB\xBF---\r\ntitle: 42\r\n---\r\n\r\n# Heading\r\n");
  ASSERT_TRUE(document) << document.error().outermost();
  EXPECT_EQ(document->frontmatter.title, "42");
  EXPECT_FALSE(document->frontmatter.kind);
  EXPECT_EQ(document->body, "# Heading\n");
}

// The cause is the innermost link, `chain().front()`, and only a substring of it is checked. The
// fourth case holds "--- ", which does not close the split, so the YAML parser sees a second
// document.
TEST(ParseFrontmatter, YamlFailuresBecomeOneMessageWithTheCauseInside) {
  struct Case {
    const char* text;
    const char* cause;
  };
  const Case cases[] = {
      {"---\n\n---\n", "missing field `title`"},                  // empty block: a mapping without keys
      {"---\ntitle: a\ntitle: a\n---\n", "duplicate field `title`"},
      {"---\ntitle: [\n---\n", "line"},                             // malformed YAML
      {"---\ntitle: a\n--- \ntitle: b\n---\n", "more than one YAML document"},
      {"---\n- a\n---\n", "invalid type: sequence, expected struct Note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_frontmatter<Note>(c.text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().outermost(), "parsing YAML frontmatter");
    ASSERT_EQ(document.error().chain().size(), 2u);
    EXPECT_NE(document.error().chain().front().find(c.cause), std::string::npos) << document.error().chain().front();
  }
}

// `find` gives a pointer, null for an absent key, so the test asserts on it before reading
// `string`.
TEST(ParseFrontmatter, GenericValue) {
  auto document = parse_frontmatter_value("---\nkind: capture\n---\nbody");
  ASSERT_TRUE(document);
  ASSERT_NE(document->frontmatter->find("kind"), nullptr);
  EXPECT_EQ(document->frontmatter->find("kind")->string, "capture");
  EXPECT_EQ(document->body, "body");

  // An empty block is no mapping for the generic value.
  auto empty = parse_frontmatter_value("---\n\n---\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frontmatter->kind, YamlValue::Kind::Null);

  // A key repeated inside a nested flow mapping also fails the parse, not only one repeated at the
  // top level.
  auto repeated = parse_frontmatter_value("---\nkind: a\nx: {y: 1, y: 2}\n---\n");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().outermost(), "parsing YAML frontmatter");
}

// Read errors, including bad UTF-8, are wrapped in "reading frontmatter file <path>" and come
// before any delimiter check. A delimiter error arrives unwrapped as the outermost message.
TEST(ReadFrontmatterFile, ErrorsInOrderOfPrecedence) {
  TempDir dir;
  const auto good = dir.write("good.md", "---\ntitle: t\n---\nbody");
  auto document = read_frontmatter_file<Note>(good);
  ASSERT_TRUE(document) << document.error().outermost();
  EXPECT_EQ(document->frontmatter.title, "t");
  EXPECT_EQ(document->body, "body");

  const auto missing = dir.path() / "missing.md";
  auto absent = read_frontmatter_file<Note>(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().outermost(), "reading frontmatter file " + missing.string());
  // The innermost text is the OS message with its error number, in the "(os error N)" form.
  EXPECT_EQ(absent.error().chain().front(), "No such file or directory (os error 2)");

  // Bad UTF-8 is a read failure, before any delimiter is looked at.
  const auto latin1 = dir.write("latin1.md", "caf\xE9");
  auto invalid = read_frontmatter_file<Note>(latin1);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().outermost(), "reading frontmatter file " + latin1.string());
  EXPECT_EQ(invalid.error().chain().front(), "stream did not contain valid UTF-8");

  // A folder named like a document fails at the reading stage; only the wrapper is checked, not
  // the OS text inside.
  const auto folder = dir.mkdir("folder.md");
  auto is_folder = read_frontmatter_file<Note>(folder);
  ASSERT_FALSE(is_folder);
  EXPECT_EQ(is_folder.error().outermost(), "reading frontmatter file " + folder.string());

  // A file that reads fine but has no opening line gets the split's own message as the outermost,
  // with no file-path wrapper.
  auto no_opening = read_frontmatter_file<Note>(dir.write("plain.md", "just text"));
  ASSERT_FALSE(no_opening);
  EXPECT_EQ(no_opening.error().outermost(), "missing leading --- frontmatter delimiter");
}

}  // namespace
}  // namespace velmora
