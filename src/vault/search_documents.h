#pragma once
// The documents of the full-text index, read from the vault: one per
// transcript line with text, one per note or capture document. Reading never
// writes into the vault, and whatever cannot be read or parsed is skipped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "src/error.h"

namespace velmora {

struct SearchDocument {
  std::string_view kind;  // "transcript", "note" or "capture"
  std::string path;       // relative to the vault root, "/"-separated, valid UTF-8
  std::string text;       // the text to search
};

// Takes one document; an error ends the collection with it.
using SearchDocumentSink = std::function<Result<void>(SearchDocument&&)>;

// Hands every document of the vault to `sink`, on the calling thread: first
// the transcript lines (walking "folders"), then notes and captures (walking
// "folders", "notes", "people"), each in the order the file system lists its
// folders. Transcripts are read and parsed a few files ahead, and notes found
// and classified meanwhile, on threads of their own, all joined on return.
// Returns how many documents were handed over, or the sink's first error.
Result<uint64_t> collect_search_documents(const std::filesystem::path& vault_root, const SearchDocumentSink& sink);

// `path` relative to `root` when root's components are a prefix of it (else
// the whole path), "/"-separated, invalid UTF-8 replaced by U+FFFD.
std::string vault_relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The document of one transcript line, trimmed of Unicode white space: its
// `text` when the line is one JSON object (and only JSON white space after
// it) whose `text` is a non-empty string; empty otherwise.
std::string transcript_line_text(std::string_view line);

}  // namespace velmora
