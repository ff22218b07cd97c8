// Reading only a document's head: the block and the errors are those of the
// whole file, while memory follows the block, not the file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "src/vault/document_kind.h"
#include "src/vault/frontmatter.h"
#include "src/vault/meeting_frontmatter.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using namespace std::string_literals;

// Reads are 64 KiB long: texts that put a delimiter, a line end or a
// character across that boundary.
constexpr std::size_t kReadSize = 64 * 1024;

// "---\n# xxx...\n" padded so that the text is `size` bytes long.
std::string padded_opening(std::size_t size) {
  // The text is six bytes of opening and "# ", then size - 7 filler bytes, then one newline. For
  // example, size 10 gives "---\n# xxx\n". size must be at least 7 for the subtraction to make
  // sense.
  std::string text = "---\n# ";
  text.append(size - text.size() - 1, 'x');
  return text + "\n";
}

// What the whole file gives: the block, or the error.
std::string whole_outcome(const std::filesystem::path& path) {
  // Both outcome helpers flatten success and each kind of failure into one string, so a single
  // EXPECT_EQ compares the block text and the error messages at once.
  auto text = read_utf8_file(path);
  if (!text) return "read error: " + text.error().display();
  auto block = split_frontmatter(*text);
  if (!block) return "split error: " + block.error().outermost();
  return "block: " + block->yaml;
}

// This is the same shape as whole_outcome but goes through the head reader and the head splitter.
// The two strings match only when both routes agree on the block or on the exact error.
std::string head_outcome(const std::filesystem::path& path) {
  auto text = read_frontmatter_head(path);
  if (!text) return "read error: " + text.error().display();
  auto block = split_frontmatter_head(*text);
  if (!block) return "split error: " + block.error().outermost();
  return "block: " + block->yaml;
}

// Each text is written to its own file and read both ways. padded_opening places a delimiter, a CR
// LF pair or a two-byte character right at the 64 KiB boundary. For example, padding of kReadSize
// - 2 leaves two dashes of the closing "---" in the first read and the third in the second. A bad
// byte far past the block must give the same error as the whole-file read, so the head reader
// still has to notice it.
TEST(FrontmatterHeadTest, SameBlockAndErrorsAsTheWholeFile) {
  const std::string big_body(3 * kReadSize, 'b');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain", "---\ntitle: t\n---\nbody\n"},
      {"empty file", ""},
      {"CRLF", "---\r\ntitle: t\r\n---\r\nbody\r\n"},
      {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF---\ntitle: t\n---\n"},
      {"blank before opening", " ---\ntitle: t\n---\n"},
      {"only the opening", "---"},
      {"closing at the end", "---\ntitle: t\n---"},
      {"closing then CR at the end", "---\ntitle: t\n---\r"},
      {"dashes that do not close", "---\na: 1\n---x\nb: 2\n----\n---\nbody"},
      {"no closing", "---\ntitle: t\n" + big_body},
      {"long body", "---\ntitle: t\n---\n" + big_body},
      {"not UTF-8 far in the body", "---\ntitle: t\n---\n" + big_body + "\xFF"},
      {"cut character at the end", "---\ntitle: t\n---\n" + big_body + "\xC3"},
      {"not UTF-8 in the block", "---\ntitle: \xFE\n---\n"},
      {"character across a read", padded_opening(kReadSize - 1) + "\xC3\xA9: 1\n---\n" + big_body},
      {"closing across a read", padded_opening(kReadSize - 2) + "---\nbody"},
      {"CR LF across a read", padded_opening(kReadSize - 4) + "---\r\nbody" + big_body},
      {"CR at a read's end, no LF", padded_opening(kReadSize - 4) + "---\rx\n---\n" + big_body},
      {"dashes at a read's end, then a newline", padded_opening(kReadSize - 3) + "---\nbody" + big_body},
      {"dashes at a read's end, then text", padded_opening(kReadSize - 3) + "---x\n---\n" + big_body},
  };
  velmora::testing::TempDir dir;
  int n = 0;
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // The running counter gives every case a distinct file name.
    const auto path = dir.write("doc" + std::to_string(n++) + ".md", text);
    EXPECT_EQ(head_outcome(path), whole_outcome(path));
  }
  // A missing path and a directory must fail with the same read error text on both routes.
  EXPECT_EQ(head_outcome(dir.path() / "missing.md"), whole_outcome(dir.path() / "missing.md"));
  EXPECT_EQ(head_outcome(dir.path()), whole_outcome(dir.path()));
}

// With a body four reads long, the returned head is still at most one read long.
TEST(FrontmatterHeadTest, KeepsOnlyTheHeadOfALongDocument) {
  velmora::testing::TempDir dir;
  const std::string body(4 * kReadSize, 'b');
  const auto path = dir.write("meeting.md", "---\ntitle: t\n---\n" + body);
  auto head = read_frontmatter_head(path);
  ASSERT_TRUE(head.has_value());
  EXPECT_LE(head->size(), kReadSize);
}

// The record parse must give the same fields as the full parse for a CRLF text. For a block
// lacking required fields, it must fail with the same outermost message.
TEST(FrontmatterHeadTest, RecordWithoutBodyMatchesTheFullParse) {
  const std::string text =
      "---\r\ntitle: T\r\ntype: memo\r\ndate: 2024-01-01\r\nduration: 5\r\nattendees:\r\n  - a@x.io\r\n"
      "modified_at: m\r\nsession_id: s\r\n---\r\nbody";
  auto full = parse_meeting_frontmatter(text);
  auto record = parse_meeting_frontmatter_record(text);
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->title, full->frontmatter.title);
  EXPECT_EQ(record->attendees, full->frontmatter.attendees);

  auto broken = parse_meeting_frontmatter_record("---\ntitle: T\n---\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().outermost(), parse_meeting_frontmatter("---\ntitle: T\n---\n").error().outermost());
}

// The document path and head, as the two steps one after the other give them.
std::string two_steps(const std::filesystem::path& folder) {
  auto path = meeting_document_path(folder);
  if (!path) return "none";
  auto head = read_frontmatter_head(*path);
  return path->filename().string() + ": " + (head ? *head : "error " + head.error().display());
}

std::string one_step(const std::filesystem::path& folder) {
  auto document = read_meeting_document_head(folder);
  if (!document) return "none";
  const auto& head = document->head;
  return document->path.filename().string() + ": " + (head ? *head : "error " + head.error().display());
}

// The folders cover: neither document; only one of them; both; an index.md that is a directory; an
// index.md that is a dangling link; a meeting.md with a bad byte after its block; a plain file
// given as the folder; and a missing folder. The combined call must pick the same file and report
// the same head or error.
TEST(FrontmatterHeadTest, MeetingDocumentFoundAsTheTwoStepsFindIt) {
  velmora::testing::TempDir dir;
  dir.mkdir("empty");
  dir.write("index-only/index.md", "---\na: 1\n---\n");
  dir.write("meeting-only/meeting.md", "---\nb: 2\n---\n");
  dir.write("both/index.md", "---\nc: 3\n---\n");
  dir.write("both/meeting.md", "---\nd: 4\n---\n");
  dir.mkdir("index-folder/index.md");
  dir.write("index-folder/meeting.md", "---\ne: 5\n---\n");
  dir.write("dangling/meeting.md", "---\nf: 6\n---\n");
  // The link target is relative and never created, so index.md exists as a link but cannot be
  // opened.
  ASSERT_EQ(::symlink("nowhere.md", (dir.path() / "dangling" / "index.md").c_str()), 0);
  dir.write("not-utf8/meeting.md", "---\ng: 7\n---\n\xFF");
  dir.write("a-file", "x");
  for (const char* folder : {"empty", "index-only", "meeting-only", "both", "index-folder", "dangling", "not-utf8",
                             "a-file", "missing"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(one_step(dir.path() / folder), two_steps(dir.path() / folder));
  }
}

}  // namespace
}  // namespace velmora
