#pragma once
// The kind of a vault file (from its frontmatter "kind" or from where it
// lies), the meeting-folder test and the choice of a meeting's document file.
// None of these fail: whatever cannot be read, split or parsed leaves the
// decision to the path rules, and a failed existence test counts as absent.

#include <filesystem>
#include <string>

#include "sarnix-common/io_error.h"
#include <optional>

namespace velmora {

enum class DocumentKind { Meeting, Note, Person, Capture };

// The file's kind: its frontmatter "kind" ("meeting"; "folder" or "page" for
// a note; "person"; "capture"; tags removed, exact words) when that decides,
// else by path: under root/"people" a person; named "meeting.yml",
// "meeting.md" or "index.md" a meeting; without a parent folder a note; next
// to "meeting.yml", "meeting.md" or "transcript.jsonl" a meeting; else a note.
DocumentKind classify_document(const std::filesystem::path& root, const std::filesystem::path& file);

// Whether the folder holds "meeting.md" or "meeting.yml", or a document file
// that classifies as a meeting (with the folder as root).
bool is_meeting_folder(const std::filesystem::path& folder);

// The folder's document file: "index.md" when it exists, else "meeting.md"
// when it exists, else none ("meeting.yml" is only a marker).
std::optional<std::filesystem::path> meeting_document_path(const std::filesystem::path& folder);

// A folder's document file and the head of its text.
struct MeetingDocumentHead {
  std::filesystem::path path;
  sarnix::common::IoResult<std::string> head;  // read_frontmatter_head's answer
};

// meeting_document_path, then read_frontmatter_head of the file: the same
// answers, with fewer questions to the file system (a file is opened
// straight away; only a failure other than "absent" asks whether it exists).
std::optional<MeetingDocumentHead> read_meeting_document_head(const std::filesystem::path& folder);

}  // namespace velmora
