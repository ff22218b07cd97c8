#include "src/vault/document_kind.h"

#include <cerrno>
#include <string>
#include <vector>

#include "src/vault/frontmatter.h"
#include "src/vault/walk.h"

namespace velmora {

namespace {

// The kind a frontmatter "kind" word names, if it names one.
std::optional<DocumentKind> kind_from_frontmatter(const std::filesystem::path& file) {
  // Only the block is read into memory; the rest of the file is checked.
  auto text = read_frontmatter_head(file);
  if (!text) return std::nullopt;
  auto document = parse_frontmatter_value(*text);
  if (!document) return std::nullopt;
  const YamlValue* kind = document->frontmatter->find("kind");
  if (kind == nullptr) return std::nullopt;
  const YamlValue& word = kind->untagged();
  if (word.kind != YamlValue::Kind::String) return std::nullopt;
  if (word.string == "meeting") return DocumentKind::Meeting;
  if (word.string == "folder" || word.string == "page") return DocumentKind::Note;
  if (word.string == "person") return DocumentKind::Person;
  if (word.string == "capture") return DocumentKind::Capture;
  return std::nullopt;
}

// The path's components for a whole-component prefix test: empty pieces
// (from a trailing or doubled "/") and "." pieces after the first carry no
// meaning and are left out.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& piece : path) {
    const std::string text = piece.string();
    if (text.empty()) continue;
    if (text == "." && !out.empty()) continue;
    out.push_back(text);
  }
  return out;
}

bool starts_with_path(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const auto whole = components(path);
  const auto head = components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

}  // namespace

DocumentKind classify_document(const std::filesystem::path& root, const std::filesystem::path& file) {
  if (auto kind = kind_from_frontmatter(file)) return *kind;
  if (starts_with_path(file, root / "people")) return DocumentKind::Person;
  const std::string name = file.filename().string();
  if (name == "meeting.yml" || name == "meeting.md" || name == "index.md") return DocumentKind::Meeting;
  // Only the empty path and a bare root have no parent folder; "a.md" has the
  // current folder as its parent.
  if (file.empty() || file.relative_path().empty()) return DocumentKind::Note;
  const std::filesystem::path parent = file.parent_path();
  for (const char* sibling : {"meeting.yml", "meeting.md", "transcript.jsonl"}) {
    if (path_exists(parent / sibling)) return DocumentKind::Meeting;
  }
  return DocumentKind::Note;
}

std::optional<std::filesystem::path> meeting_document_path(const std::filesystem::path& folder) {
  for (const char* name : {"index.md", "meeting.md"}) {
    std::filesystem::path candidate = folder / name;
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<MeetingDocumentHead> read_meeting_document_head(const std::filesystem::path& folder) {
  for (const char* name : {"index.md", "meeting.md"}) {
    std::filesystem::path candidate = folder / name;
    auto fd = open_vault_file(candidate);
    if (fd) {
      auto head = read_frontmatter_head(fd->get());
      return MeetingDocumentHead{std::move(candidate), std::move(head)};
    }
    // Absent for certain (stat would say so too): the next name. Any other
    // failure is judged as meeting_document_path judges it.
    const std::optional<int> code = fd.error().os_code();
    if (code == ENOENT || code == ENOTDIR) continue;
    if (path_exists(candidate)) {
      auto head = read_frontmatter_head(candidate);
      return MeetingDocumentHead{std::move(candidate), std::move(head)};
    }
  }
  return std::nullopt;
}

bool is_meeting_folder(const std::filesystem::path& folder) {
  if (path_exists(folder / "meeting.md")) return true;
  if (path_exists(folder / "meeting.yml")) return true;
  auto document = meeting_document_path(folder);
  if (!document) return false;
  return classify_document(folder, *document) == DocumentKind::Meeting;
}

}  // namespace velmora
