#pragma once
// The full-text index of the search command: the folder "fts.idx" in the
// cache, opened (or created) with its three stored text fields, searched with
// the query language, and rebuilt from the vault's transcript lines, notes
// and captures.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix/index/index.h"
#include "sarnix/reader/index_reader.h"
#include "sarnix/schema/schema.h"
#include "src/error.h"
#include "src/vault/search_documents.h"

namespace velmora {

// The name of the index folder under the cache root.
inline constexpr const char* kSearchIndexFolder = "fts.idx";
// The document-store blocks the reader keeps decompressed.
inline constexpr size_t kSearchStoreCacheBlocks = 100;

// The open index of one search call. The reader holds the registration of
// its reload callback on "meta.json"; releasing the index releases both.
struct SearchIndex {
  sarnix::Index index;
  sarnix::IndexReader reader;
  sarnix::Field kind = 0;
  sarnix::Field path = 0;
  sarnix::Field text = 0;
  // The index folder itself.
  std::filesystem::path folder;
};

// One hit: the stored kind and path, the first 200 characters of the stored
// text (each empty when the stored value is not a plain string), the score.
struct SearchHit {
  std::string kind;
  std::string path;
  std::string snippet;
  float score = 0;
};

// The schema of the index: "kind" and "path" (raw, basic), "text" (default
// analyzer, positions), all stored, numbered 0, 1, 2.
sarnix::SchemaPtr search_schema();

// Opens cache_root/"fts.idx", creating the folder and an empty index when
// there is none. Errors: "creating fts index dir {}" and "opening mmap dir
// {}" (folder) over their causes; the engine's error for the metadata; an
// index written with another schema, naming the folder; "building index
// reader" over its cause.
Result<SearchIndex> open_search_index(const std::filesystem::path& cache_root);

// Reloads the reader and returns the best `limit` documents for `query`
// (leading blanks skipped, "text" the default field, terms alternatives).
// Errors: the reload's engine error; "parsing query {query}" over the first
// parse error; "Limit must be strictly greater than 0." for a limit of 0
// (after parsing); "executing search" over a weight or segment failure; the
// engine's error when a stored document does not read.
Result<std::vector<SearchHit>> run_search(const SearchIndex& index, std::string_view query, uint64_t limit);

// Why a build left a document of the vault out.
enum class LeftOutReason {
  TooLarge,  // the engine refused it as too large to index
  NotUtf8,   // a note or capture that is not valid UTF-8
};

// A document of the vault that a build left out.
struct LeftOutDocument {
  std::string path;   // as the document's "path" field would hold it
  uint64_t line = 0;  // a transcript's line, counted from 1; 0 for a note or capture
  LeftOutReason reason = LeftOutReason::TooLarge;
};

// What a build did: the documents handed to the writer, and what it left
// out: the documents the engine refused (in the order they were handed
// over), then the notes and captures that are not valid UTF-8 (in the order
// of the walks).
struct SearchBuild {
  uint64_t documents = 0;
  std::vector<LeftOutDocument> left_out;
};

// Replaces the index's content with one document per transcript line, note
// and capture of the vault, commits (with vault_payload: the canonical root,
// and the vault's fingerprint, taken before anything is read, when the vault
// was settled), and stops the writer before returning what it did. A
// document the engine refuses as too large, and a note or capture that is
// not valid UTF-8, is left out and the build goes on. "creating index
// writer" over the engine's error when the writer cannot start (its lock
// held elsewhere, for one); every later failure is the engine's error (the
// first a worker met) and leaves the last commit.
Result<SearchBuild> build_search_index(const SearchIndex& index, const std::filesystem::path& vault_root,
                                       std::chrono::nanoseconds settle_time = kVaultSettleTime);

// How a search brings its index up to date; the defaults are the tool's.
struct SearchRefreshOptions {
  // How long to wait for another process's writer to finish.
  std::chrono::nanoseconds writer_wait = std::chrono::minutes(10);
  // See vault_fingerprint.
  std::chrono::nanoseconds settle_time = kVaultSettleTime;
};

// What refresh_search_index did.
enum class SearchRefresh {
  Rebuilt,          // the index was rebuilt from the vault
  Unchanged,        // the last build read what the vault holds now
  WaitedForWriter,  // another writer was at work; it left a commit of this vault
};

// What refresh_search_index did, and the documents a rebuild left out.
struct SearchRefreshed {
  SearchRefresh action;
  std::vector<LeftOutDocument> left_out;  // empty unless rebuilt
};

// Brings the index up to date with the vault. When the last commit records
// the vault's fingerprint (see vault_fingerprint) and its root, or no root,
// nothing is rebuilt, and where the writer lock is free the index folder's
// managed files that the commit does not list (those of an interrupted
// build) are removed. Otherwise the index is rebuilt as build_search_index
// does. When another writer holds the lock, waits until it lets go: where
// it left a new commit that records no other vault root, nothing is
// rebuilt; where it left none (it died or failed) or another vault's, the
// lock is taken and the index rebuilt, waiting again while yet another
// writer is first, all within options.writer_wait. Errors: those of
// build_search_index, and "waiting for another index writer" over the
// lock's error when a wait fails or the time runs out.
Result<SearchRefreshed> refresh_search_index(const SearchIndex& index, const std::filesystem::path& vault_root,
                                             const SearchRefreshOptions& options = {});

// The vault root as an index records it: its canonical absolute path, with
// links, "." and ".." resolved as far as the path exists (the rest made
// absolute and normal), so that every spelling of one folder gives one root.
std::filesystem::path canonical_vault_root(const std::filesystem::path& vault_root);

// The commit payload that records the canonical vault root `root` and, when
// the vault was settled, its fingerprint `digest`.
std::string vault_payload(const std::filesystem::path& root, const std::optional<std::string>& digest);

// Whether the index's last commit records a vault root other than
// vault_root's; an index without a recorded root is taken as built from it.
bool built_from_another_vault(const SearchIndex& index, const std::filesystem::path& vault_root);

// Whether the index holds a build that may answer for the vault: its last
// commit was made by a writer (it has a payload, a segment or an opstamp
// above 0, where the empty index that open_search_index creates has none of
// them) and records no other vault root. False when the metadata cannot be
// read.
bool holds_build_for(const SearchIndex& index, const std::filesystem::path& vault_root);

// Whether the query holds nothing once spaces, tabs, line feeds and carriage
// returns are skipped (such a query matches nothing).
bool is_blank_query(std::string_view query);

}  // namespace velmora
