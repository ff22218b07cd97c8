#pragma once
// The documents of the full-text index, read from the vault: one per
// transcript line with text, one per note or capture document. Reading never
// writes into the vault, and whatever cannot be read or parsed is skipped;
// a note or capture skipped for not being valid UTF-8 is told to the caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/error.h"

namespace velmora {

struct SearchDocument {
  std::string_view kind;  // "transcript", "note" or "capture"
  std::string path;       // relative to the vault root, "/"-separated, valid UTF-8
  std::string text;       // the text to search
  uint64_t line = 0;      // a transcript's line, counted from 1; 0 for a note or capture
};

// Takes one document; an error ends the collection with it.
using SearchDocumentSink = std::function<Result<void>(SearchDocument&&)>;

// Takes the path (as a document's path would hold it) of a note or capture
// left out for not being valid UTF-8.
using NotUtf8Sink = std::function<void(std::string&&)>;

// Hands every document of the vault to `sink`, on the calling thread: first
// the transcript lines (walking "folders"), then notes and captures (walking
// "folders", "notes", "people"), each in the order the file system lists its
// folders. Transcripts are read and parsed a few files ahead, and notes found
// and classified meanwhile, on threads of their own, all joined on return.
// A note or capture that is not valid UTF-8 gives no document; its path goes
// to `not_utf8` (when set), in the order of the walks. Returns how many
// documents were handed over, or the sink's first error.
Result<uint64_t> collect_search_documents(const std::filesystem::path& vault_root, const SearchDocumentSink& sink,
                                          const NotUtf8Sink& not_utf8 = {});

// Files changed this recently when a fingerprint is taken leave it unsettled:
// a change within a file system's timestamp resolution could go unseen.
inline constexpr std::chrono::seconds kVaultSettleTime{2};

// The SHA-256 (64 hex digits) of what collect_search_documents would read,
// without reading any file: the path below the root, type, size,
// modification and change times (in nanoseconds), device and inode of every
// transcript file and Markdown file the walks look at, and which of the
// names that decide a Markdown file's kind, or that it is passed over
// ("index.md" beside "meeting.md"), lie beside it. The walks' order does not
// matter: the three trees are listed once, in no set order, on up to four
// of vault_scan_threads() threads. Equal digests mean the same documents, as
// long as the files were settled: none when a file's times lie within
// `settle_time` of the moment the fingerprint began (or after it).
std::optional<std::string> vault_fingerprint(const std::filesystem::path& vault_root,
                                             std::chrono::nanoseconds settle_time = kVaultSettleTime);

// `path` relative to `root` when root's components are a prefix of it (else
// the whole path), "/"-separated, invalid UTF-8 replaced by U+FFFD.
std::string vault_relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The document of one transcript line, trimmed of Unicode white space: its
// `text` when the line is valid UTF-8 and one JSON object (and only JSON
// white space after it) whose `text` is a non-empty string; empty otherwise.
std::string transcript_line_text(std::string_view line);

}  // namespace velmora
