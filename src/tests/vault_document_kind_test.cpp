// Document kinds from frontmatter or path, the meeting-folder test and the
// choice of a meeting's document file, over fixtures made at test time.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/tests/support/cli_runner.h"
#include "src/vault/document_kind.h"

namespace velmora {
namespace {

using testing::TempDir;

const char* kind_name(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Meeting:
      return "Meeting";
    case DocumentKind::Note:
      return "Note";
    case DocumentKind::Person:
      return "Person";
    case DocumentKind::Capture:
      return "Capture";
  }
  return "?";
}

TEST(ClassifyDocument, FrontmatterKindThenPathRules) {
  TempDir vault;
  // Fixture: siblings that decide rule 4; "loose" holds none of them.
  vault.write("notes/with-yml/meeting.yml", "");
  vault.write("notes/with-transcript/transcript.jsonl", "");
  struct Case {
    const char* file;
    const char* content;  // nullptr: the file does not exist
    DocumentKind kind;
  };
  const Case cases[] = {
      // The frontmatter decides when it names one of the five words.
      {"notes/a.md", "---\nkind: meeting\n---\n", DocumentKind::Meeting},
      {"notes/b.md", "---\nkind: folder\n---\n", DocumentKind::Note},
      {"notes/c.md", "---\nkind: page\n---\n", DocumentKind::Note},
      {"notes/d.md", "---\nkind: person\n---\n", DocumentKind::Person},
      {"notes/e.md", "---\nkind: capture\n---\n", DocumentKind::Capture},
      {"notes/f.md", "---\nkind: !t capture\n---\n", DocumentKind::Capture},
      {"people/g.md", "---\nkind: capture\n---\n", DocumentKind::Capture},
      {"folders/m/index.md", "---\nkind: page\n---\n", DocumentKind::Note},
      // Otherwise the path rules decide.
      {"people/h.md", "---\nkind: Capture\n---\n", DocumentKind::Person},
      {"people/deeper/i.txt", "no frontmatter", DocumentKind::Person},
      {"people/j.md", "---\nkind: capture\nkind: capture\n---\n", DocumentKind::Person},
      {"peoplex/k.md", "---\n---\n", DocumentKind::Note},
      {"loose/l.md", "---\nkind: [capture]\n---\n", DocumentKind::Note},
      {"loose/m.md", "---\nkind: 3\n---\n", DocumentKind::Note},
      {"notes/meeting.md", "---\nkind: note\n---\n", DocumentKind::Meeting},
      {"notes/index.md", "no frontmatter", DocumentKind::Meeting},
      {"notes/meeting.yml", nullptr, DocumentKind::Meeting},
      {"notes/with-yml/n.md", "---\nkind: [x\n---\n", DocumentKind::Meeting},
      {"notes/with-transcript/o.md", "text", DocumentKind::Meeting},
      {"loose/p.md", "---\ntitle: plain\n---\n", DocumentKind::Note},
      {"notes/with-transcript/absent.md", nullptr, DocumentKind::Meeting},
      {"loose/absent.md", nullptr, DocumentKind::Note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = c.content ? vault.write(c.file, c.content) : vault.path() / c.file;
    EXPECT_STREQ(kind_name(classify_document(vault.path(), path)), kind_name(c.kind));
  }
  // "people" is compared by whole components, also with a trailing slash on the root.
  EXPECT_EQ(classify_document(vault.path().string() + "/", vault.path() / "people/h.md"), DocumentKind::Person);
  // No parent folder at all.
  EXPECT_EQ(classify_document(vault.path(), "/"), DocumentKind::Note);
}

TEST(MeetingFolder, MarkersAndDocumentFile) {
  TempDir vault;
  vault.write("only-yml/meeting.yml", "");
  vault.write("both/index.md", "---\ntitle: i\n---\n");
  vault.write("both/meeting.md", "---\ntitle: m\n---\n");
  vault.write("meeting-md/meeting.md", "");
  vault.write("index-plain/index.md", "no frontmatter at all");
  vault.write("index-page/index.md", "---\nkind: page\n---\n");
  vault.write("index-page-marked/index.md", "---\nkind: page\n---\n");
  vault.write("index-page-marked/meeting.yml", "");
  vault.write("index-transcript/index.md", "---\nkind: folder\n---\n");
  vault.write("index-transcript/transcript.jsonl", "");
  vault.mkdir("empty");
  vault.mkdir("dir-as-document/index.md");

  struct Case {
    const char* folder;
    bool meeting;
    const char* document;  // nullptr: none
  };
  const Case cases[] = {
      {"only-yml", true, nullptr},
      {"both", true, "index.md"},
      {"meeting-md", true, "meeting.md"},
      {"index-plain", true, "index.md"},
      {"index-page", false, "index.md"},
      {"index-page-marked", true, "index.md"},
      {"index-transcript", false, "index.md"},
      {"empty", false, nullptr},
      {"missing", false, nullptr},
      // "Exists" is any entry: a folder named index.md counts, and cannot be
      // read, so the path rules make it a meeting.
      {"dir-as-document", true, "index.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto folder = vault.path() / c.folder;
    EXPECT_EQ(is_meeting_folder(folder), c.meeting);
    const auto document = meeting_document_path(folder);
    if (c.document == nullptr) {
      EXPECT_FALSE(document);
    } else {
      ASSERT_TRUE(document);
      EXPECT_EQ(*document, folder / c.document);
    }
  }
}

TEST(MeetingFolder, ExistenceFollowsSymbolicLinks) {
  TempDir vault;
  vault.write("target/meeting.md", "");
  vault.mkdir("linked");
  std::filesystem::create_symlink(vault.path() / "target/meeting.md", vault.path() / "linked/meeting.md");
  vault.mkdir("dangling");
  std::filesystem::create_symlink(vault.path() / "nowhere", vault.path() / "dangling/meeting.md");
  EXPECT_TRUE(is_meeting_folder(vault.path() / "linked"));
  EXPECT_FALSE(is_meeting_folder(vault.path() / "dangling"));
  EXPECT_FALSE(meeting_document_path(vault.path() / "dangling"));
}

}  // namespace
}  // namespace velmora
