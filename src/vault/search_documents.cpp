#include "src/vault/search_documents.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "sarnix-common/json_reader.h"
#include "sarnix-common/unicode.h"
#include "src/vault/document_kind.h"
#include "src/vault/walk.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using sarnix::common::JsonType;

// Path components as a reader of paths means them: repeated and trailing
// separators and inner "." steps carry no meaning, so "vault/" and
// "vault/./" name the same root as "vault".
std::vector<std::string_view> components(const std::string& text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    start = 1;
  }
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    start = end + 1;
  }
  return out;
}

bool is_hidden_name(const fs::path& path) {
  const std::string name = path.filename().native();
  return !name.empty() && name[0] == '.' && sarnix::common::is_valid_utf8(name);
}

// The text after the last "." of the file name; a leading "." does not count.
std::string_view extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return std::string_view(name).substr(dot + 1);
}

// Whether the folder holds an entry of that name, whatever it is.
bool holds_entry(const fs::path& folder, const char* name) {
  struct stat info {};
  return lstat((folder / name).c_str(), &info) == 0;
}

}  // namespace

std::string vault_relative_path(const fs::path& root, const fs::path& path) {
  const std::vector<std::string_view> root_parts = components(root.native());
  const std::vector<std::string_view> parts = components(path.native());
  size_t skip = 0;
  if (root_parts.size() <= parts.size()) {
    bool prefix = true;
    for (size_t i = 0; i < root_parts.size() && prefix; ++i) prefix = root_parts[i] == parts[i];
    if (prefix) skip = root_parts.size();
  }
  std::string joined;
  if (skip == 0) {
    joined = path.native();
  } else {
    for (size_t i = skip; i < parts.size(); ++i) {
      if (i > skip) joined.push_back('/');
      joined.append(parts[i]);
    }
  }
  return sarnix::common::utf8_lossy(joined);
}

std::string transcript_line_text(std::string_view line) {
  const std::string_view trimmed = sarnix::common::trim_white_space(line);
  if (trimmed.empty()) return {};
  auto value = sarnix::common::parse_json(trimmed);
  if (!value || value->type != JsonType::Object) return {};
  // A repeated key reads as its last occurrence, as everywhere else.
  const sarnix::common::JsonValue* text = nullptr;
  for (const auto& member : value->members) {
    if (member.key == "text") text = &member.value;
  }
  if (text == nullptr || text->type != JsonType::String) return {};
  return text->text;
}

Result<uint64_t> collect_search_documents(const fs::path& vault_root, const SearchDocumentSink& sink) {
  uint64_t added = 0;
  auto add = [&](std::string_view kind, const std::string& relative_path, std::string text) -> Result<void> {
    auto status = sink(SearchDocument{kind, relative_path, std::move(text)});
    if (status) ++added;
    return status;
  };

  // Transcript lines. Hidden meeting folders are walked too: a transcript is
  // data of its meeting wherever the folder lies.
  const fs::path folders = vault_root / "folders";
  std::error_code ec;
  if (fs::is_directory(folders, ec)) {
    std::vector<fs::path> transcripts;
    walk_tree(folders, [&](const WalkEntry& entry) {
      if (entry.path.filename() == "transcript.jsonl") transcripts.push_back(entry.path);
      return WalkControl::Continue;
    });
    for (const fs::path& file : transcripts) {
      auto content = read_utf8_file(file);
      if (!content) continue;
      // Every line of the file shares its path.
      const std::string relative_path = vault_relative_path(vault_root, file);
      std::string_view rest = *content;
      while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string text = transcript_line_text(line);
        if (text.empty()) continue;
        if (auto status = add("transcript", relative_path, std::move(text)); !status) return std::unexpected(status.error());
      }
    }
  }

  // Notes and captures, classified first, read after all three walks.
  std::vector<std::pair<fs::path, DocumentKind>> documents;
  for (const char* tree : {"folders", "notes", "people"}) {
    const fs::path start = vault_root / tree;
    if (!path_exists(start)) continue;
    walk_tree(start, [&](const WalkEntry& entry) {
      if (entry.depth > 0 && is_hidden_name(entry.path)) return WalkControl::SkipChildren;
      if (entry.type != WalkEntryType::File) return WalkControl::Continue;
      const std::string name = entry.path.filename().native();
      if (extension_of(name) != "md") return WalkControl::Continue;
      if (name == "meeting.md" && holds_entry(entry.path.parent_path(), "index.md")) return WalkControl::Continue;
      documents.emplace_back(entry.path, classify_document(vault_root, entry.path));
      return WalkControl::Continue;
    });
  }
  for (const auto& [file, kind] : documents) {
    std::string_view label;
    if (kind == DocumentKind::Note) {
      label = "note";
    } else if (kind == DocumentKind::Capture) {
      label = "capture";
    } else {
      continue;
    }
    auto content = read_utf8_file(file);
    if (!content || sarnix::common::trim_white_space(*content).empty()) continue;
    if (auto status = add(label, vault_relative_path(vault_root, file), std::move(*content)); !status) return std::unexpected(status.error());
  }
  return added;
}

}  // namespace velmora
