#include "src/mcp_core/meeting_tools.h"

#include <string>
#include <system_error>

#include "src/vault/capture.h"
#include "src/vault/document_kind.h"
#include "src/vault/meetings_index.h"
#include "src/vault/walk.h"

namespace velmora {

namespace {

using nlohmann::json;

// Whether `path`, with every link and ".." resolved, is `root` (resolved) or
// lies below it. Anything that cannot be resolved is not inside.
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Resolution would cut such a path at the NUL and judge another file.
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code error;
  const std::filesystem::path resolved_root = std::filesystem::canonical(root, error);
  if (error) return false;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return false;
  auto inner = resolved.begin();
  for (const auto& piece : resolved_root) {
    if (piece.empty()) continue;  // the empty piece of a trailing "/"
    if (inner == resolved.end() || *inner != piece) return false;
    ++inner;
  }
  return true;
}

// Step one of the lookup: the index's answer, if it gives a usable one.
std::optional<std::filesystem::path> find_in_index(const std::filesystem::path& vault_root,
                                                   const std::filesystem::path& cache_root, std::string_view id) {
  // The whole index is still read and checked (a broken one is not used),
  // but only the one summary asked for is kept.
  std::optional<std::string> path;
  auto restart = [&path] { path.reset(); };
  // Only the first summary with the id counts.
  auto visit = [&](const MeetingSummaryView& summary) {
    if (!path && summary.id == id) path = std::string(summary.path);
  };
  auto read = visit_meetings_index(cache_root, restart, visit);
  if (!read || !*read || !path) return std::nullopt;
  // Its path is used as it stands, but only when it leads into the vault:
  // the index is written by another program and must not send a reader
  // elsewhere.
  const std::filesystem::path folder(std::move(*path));
  if (resolves_inside(folder, vault_root) && is_meeting_folder(folder)) return folder;
  return std::nullopt;
}

// A relative path the capture reader refuses: empty, absolute, a ".." piece
// anywhere, or a NUL byte (which no file name can hold).
bool is_invalid_capture_path(std::string_view rel_path) {
  if (rel_path.empty() || rel_path.front() == '/') return true;
  if (rel_path.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel_path.find('/', start);
    const std::string_view piece =
        rel_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

Result<std::optional<std::filesystem::path>> find_meeting_dir(const std::filesystem::path& vault_root,
                                                              const std::filesystem::path& cache_root,
                                                              std::string_view id) {
  if (auto found = find_in_index(vault_root, cache_root, id)) return found;
  const std::filesystem::path folders = vault_root / "folders";
  // A vault without "folders" holds no meetings; one that cannot be looked
  // at is an error, not an empty vault.
  auto present = probe_vault_folder(folders);
  if (!present) return std::unexpected(std::move(present.error()));
  std::optional<std::filesystem::path> match;
  if (!*present) return match;
  walk_tree(folders, [&](const WalkEntry& entry) {
    if (entry.is_directory() && entry.path.filename().string() == id && is_meeting_folder(entry.path)) {
      match = entry.path;
      return WalkControl::Stop;
    }
    return WalkControl::Continue;
  });
  return match;
}

Result<json> read_meeting(const ToolContext& roots, const json& args) {
  auto id = required_string_arg(args, "meeting_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto found = find_meeting_dir(roots.vault_root, roots.cache_root, *id);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::optional<std::filesystem::path>& folder = *found;
  if (!folder) return fail("meeting not found: " + *id);
  auto document = meeting_document_path(*folder);
  if (!document) return fail("meeting marker missing in " + folder->string());
  auto text = read_utf8_file(*document);
  if (!text) return fail("reading meeting marker at " + document->string() + ": " + text.error().display());
  json payload = json::object();
  payload["content"] = std::move(*text);
  payload["meeting_id"] = *id;
  return payload;
}

Result<json> read_capture(const ToolContext& roots, const json& args) {
  auto rel = required_string_arg(args, "rel_path");
  if (!rel) return std::unexpected(std::move(rel.error()));
  const std::string& rel_path = *rel;
  if (is_invalid_capture_path(rel_path)) {
    return fail("read_capture " + rel_path + ": invalid capture rel_path '" + rel_path + "'");
  }
  // The reader's own error is replaced by this one; its detail is not shown.
  const std::string read_failure = "read_capture " + rel_path + ": read capture " + rel_path;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(roots.vault_root / rel_path, error);
  // A link inside the vault may still lead out of it; such a file is not read.
  if (error || !resolves_inside(resolved, roots.vault_root)) return fail(read_failure);
  auto document = read_capture_document(resolved);
  if (!document) return fail(read_failure);
  const CaptureFrontmatter& frontmatter = document->frontmatter;
  json fields = json::object();
  fields["captured_at"] = frontmatter.captured_at;
  fields["source_type"] = frontmatter.source_type;
  fields["source_url"] = string_or_null(frontmatter.source_url);
  fields["title"] = frontmatter.display_name;
  json payload = json::object();
  payload["content"] = std::move(document->body);
  payload["frontmatter"] = std::move(fields);
  payload["rel_path"] = rel_path;
  return payload;
}

}  // namespace velmora
