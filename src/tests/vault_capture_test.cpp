// The capture document record and its reading through the frontmatter reader.

#include <gtest/gtest.h>

#include <string>

#include "src/tests/support/cli_runner.h"
#include "src/vault/capture.h"

namespace velmora {
namespace {

using testing::TempDir;

// Wraps a YAML block in "---" fences and adds "body". The block must end in a newline so that the
// closing fence starts its own line.
Result<FrontmatterDocument<CaptureFrontmatter>> parse(std::string_view block) {
  return parse_frontmatter<CaptureFrontmatter>("---\n" + std::string(block) + "---\nbody");
}

// The three fields that the Failures cases show are each required.
constexpr std::string_view kRequired = "display_name: D\nsource_type: web\ncaptured_at: 2024-05-01T10:00:00Z\n";

// kind defaults to "capture", and every optional field is empty when absent.
TEST(CaptureFrontmatterTest, RequiredOnlyAndDefaults) {
  auto document = parse(kRequired);
  ASSERT_TRUE(document) << document.error().chain().front();
  const CaptureFrontmatter& c = document->frontmatter;
  EXPECT_EQ(c.kind, "capture");
  EXPECT_EQ(c.display_name, "D");
  EXPECT_EQ(c.source_type, "web");
  EXPECT_EQ(c.captured_at, "2024-05-01T10:00:00Z");
  EXPECT_FALSE(c.source_url);
  EXPECT_FALSE(c.author);
  EXPECT_FALSE(c.duration_secs);
  EXPECT_FALSE(c.original);
  EXPECT_FALSE(c.summarized_at);
  EXPECT_FALSE(c.read_at);
  EXPECT_EQ(document->body, "body");
}

// A quoted 'null' stays a string, an unquoted 12 is accepted as the string "12", "~" leaves
// read_at empty, and unknown keys, even nested ones, are ignored.
TEST(CaptureFrontmatterTest, EveryFieldAsWritten) {
  auto document = parse(std::string(kRequired) +
                        "kind: page\nsource_url: https://x.test/a\nauthor: 'null'\nduration_secs: 90\n"
                        "original: 12\nsummarized_at: 2024-05-02\nread_at: ~\nunknown: {deep: [1, 2]}\n");
  ASSERT_TRUE(document) << document.error().chain().front();
  const CaptureFrontmatter& c = document->frontmatter;
  EXPECT_EQ(c.kind, "page");  // any word is kept
  EXPECT_EQ(c.source_url, "https://x.test/a");
  EXPECT_EQ(c.author, "null");
  EXPECT_EQ(c.duration_secs, 90u);
  EXPECT_EQ(c.original, "12");
  EXPECT_EQ(c.summarized_at, "2024-05-02");
  EXPECT_FALSE(c.read_at);
}

TEST(CaptureFrontmatterTest, NullsAndLimits) {
  // "kind: ~" falls back to the default, and an empty value counts as absent.
  auto document = parse(std::string(kRequired) + "kind: ~\nduration_secs: ~\nsource_url:\n");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->frontmatter.kind, "capture");
  EXPECT_FALSE(document->frontmatter.duration_secs);
  EXPECT_FALSE(document->frontmatter.source_url);

  auto largest = parse(std::string(kRequired) + "duration_secs: 18446744073709551615\n");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->frontmatter.duration_secs, UINT64_MAX);
}

// The outermost context is always "parsing YAML frontmatter", and the first entry of the chain
// carries the cause. Only the first missing field is named, in the order display_name,
// source_type, captured_at. duration_secs must be a plain unsigned integer, not a float, a
// negative or a quoted number.
TEST(CaptureFrontmatterTest, Failures) {
  struct Case {
    std::string block;
    const char* cause;
  };
  const Case cases[] = {
      {"\n", "missing field `display_name`"},
      {"source_type: a\ncaptured_at: b\n", "missing field `display_name`"},
      {"display_name: a\ncaptured_at: b\n", "missing field `source_type`"},
      {"display_name: a\n", "missing field `source_type`"},
      {"display_name: a\nsource_type: b\n", "missing field `captured_at`"},
      {std::string(kRequired) + "display_name: again\n", "duplicate field `display_name`"},
      {std::string(kRequired) + "duration_secs: 1.5\n", "expected u64"},
      {std::string(kRequired) + "duration_secs: -1\n", "expected u64"},
      {std::string(kRequired) + "duration_secs: '90'\n", "expected u64"},
      {std::string(kRequired) + "author: [a]\n", "expected a string"},
      {"- a\n", "expected struct CaptureFrontmatter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    auto document = parse(c.block);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().outermost(), "parsing YAML frontmatter");
    EXPECT_NE(document.error().chain().front().find(c.cause), std::string::npos) << document.error().chain().front();
  }
}

TEST(CaptureFrontmatterTest, ReadFromFile) {
  TempDir vault;
  // CRLF fences are accepted. The blank line after the closing fence is dropped, and the CRLF
  // ending of the body becomes "\n".
  const auto path = vault.write("c.md", "---\r\n" + std::string(kRequired) + "---\r\n\r\nText\r\n");
  auto document = read_capture_document(path);
  ASSERT_TRUE(document) << document.error().outermost();
  EXPECT_EQ(document->frontmatter.display_name, "D");
  EXPECT_EQ(document->body, "Text\n");

  auto missing = read_capture_document(vault.path() / "none.md");
  ASSERT_FALSE(missing);
  // A missing file fails with a context that names its path.
  EXPECT_EQ(missing.error().outermost(), "reading frontmatter file " + (vault.path() / "none.md").string());
}

}  // namespace
}  // namespace velmora
