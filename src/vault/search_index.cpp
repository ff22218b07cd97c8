#include "src/vault/search_index.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "sarnix/collector/top_score_collector.h"
#include "sarnix/directory/garbage_collect_files.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/query/query_parser/query_parser.h"
#include "sarnix/store/reader.h"
#include "src/vault/search_documents.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using sarnix::EngineError;

constexpr size_t kSnippetLength = 200;
// The documents handed to the writer at once. The writer's queue holds a
// fixed number of batches, so this also multiplies the documents that may
// wait there: larger batches raised the build's peak memory on long texts.
constexpr size_t kSearchIndexBatchDocuments = 4;

Error engine_error(const EngineError& error) { return Error(error.display()); }

std::unexpected<Error> engine_failure(const EngineError& error) { return std::unexpected(engine_error(error)); }

std::unexpected<Error> engine_failure(const EngineError& error, std::string context) {
  return std::unexpected(engine_error(error).context(std::move(context)));
}

// Opens the index of a folder whose "meta.json" was missing a moment ago.
// Creation runs under the metadata lock, so that of several processes
// starting on one empty cache exactly one writes the first "meta.json" and
// none replaces a "meta.json" that another one has committed since; the
// others open what the first one made.
sarnix::Result<sarnix::Index> create_or_open(const sarnix::MmapDirectory& directory, const sarnix::SchemaPtr& schema) {
  auto meta_guard = directory.acquire_lock(sarnix::meta_lock());
  if (!meta_guard) return std::unexpected(EngineError(std::move(meta_guard.error())));
  auto managed = sarnix::ManagedDirectory::wrap(directory.box_clone());
  if (!managed) return std::unexpected(std::move(managed.error()));
  auto created = sarnix::Index::create(*managed, schema);
  if (created || created.error().kind() != sarnix::EngineErrorKind::IndexAlreadyExists) return created;
  return sarnix::Index::open(std::move(*managed));
}

// Mark a commit payload as this tool's record of the vault it read. The
// first form, without the root, was written before indexes recorded it.
constexpr std::string_view kRootPayloadPrefix = "velmora-vault-fingerprint/2 root:";
constexpr std::string_view kDigestField = " sha256:";
constexpr std::string_view kRootlessPayloadPrefix = "velmora-vault-fingerprint/1 sha256:";

// The root as the payload spells it: every byte that is not printable ASCII,
// a space or "%" written as "%" and two hex digits, so that the payload is
// ASCII without blanks whatever bytes the path holds, and tells any two
// paths apart.
std::string escaped_root(const fs::path& root) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : root.native()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7F && byte != '%') {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

// The payload of the index's last commit, read now; none without one or
// when the metadata cannot be read.
std::optional<std::string> committed_payload(const SearchIndex& index) {
  auto meta = index.index.load_metas();
  if (!meta) return std::nullopt;
  return meta->payload;
}

// The escaped root a payload records; none for a payload without one.
std::optional<std::string_view> recorded_root(std::string_view payload) {
  if (!payload.starts_with(kRootPayloadPrefix)) return std::nullopt;
  payload.remove_prefix(kRootPayloadPrefix.size());
  return payload.substr(0, payload.find(' '));
}

// Whether the last commit read the vault at `root` (canonical) that gives
// `digest` now. A payload without a root is taken as written for this vault.
bool committed_from(const SearchIndex& index, const fs::path& root, const std::optional<std::string>& digest) {
  if (!digest) return false;
  const std::optional<std::string> payload = committed_payload(index);
  return payload && (*payload == vault_payload(root, digest) ||
                     *payload == std::string(kRootlessPayloadPrefix) + *digest);
}

bool is_busy_lock(const EngineError& error) {
  return error.kind() == sarnix::EngineErrorKind::LockFailure && error.lock_error() != nullptr &&
         error.lock_error()->kind == sarnix::LockError::Kind::LockBusy;
}

// Removes the managed files of the index folder that its last commit does
// not list (a build killed before its commit leaves them), when the writer
// lock is free at once: while a writer works, its files are not garbage.
// The folder is looked at afresh under the lock, so files that other
// processes committed since this index was opened are judged by their
// commit. Best effort: whatever fails leaves the files for a later search.
void remove_uncommitted_files(const SearchIndex& index) {
  auto directory = sarnix::MmapDirectory::open(index.folder);
  if (!directory) return;
  auto writer_lock = directory->acquire_lock(sarnix::index_writer_lock());
  if (!writer_lock) return;
  auto managed = sarnix::ManagedDirectory::wrap(directory->box_clone());
  if (!managed) return;
  sarnix::SegmentMetaInventory inventory;
  // Held while collecting: the inventory keeps only records someone holds.
  auto meta = sarnix::load_metas(*managed, inventory);
  if (!meta) return;
  (void)sarnix::garbage_collect_files(*managed, inventory);
}

// The text of the index's last commit, read now; none when the metadata
// cannot be read. Every commit gives another text: its segments or, for an
// empty index, its opstamp or payload differ from those before it, unless a
// commit of an empty index follows another over the same vault.
std::optional<std::string> committed_metadata(const SearchIndex& index) {
  auto meta = index.index.load_metas();
  if (!meta) return std::nullopt;
  return sarnix::index_meta_to_text(*meta);
}

// Waits until the writer that holds the lock lets go of it, then lets go
// at once.
Result<void> wait_for_writer(const SearchIndex& index, std::chrono::nanoseconds max_wait) {
  const sarnix::Lock lock{sarnix::index_writer_lock().filepath, true, max_wait};
  auto held = index.index.directory().acquire_lock(lock);
  if (!held) {
    return engine_failure(EngineError::lock_failure(std::move(held.error()), std::nullopt),
                          "waiting for another index writer");
  }
  return {};
}

// Which file, and which transcript line, each document of one build came
// from, kept in runs so that it costs next to nothing per document: the
// documents' stamps in runs of consecutive stamps (a batch's stamps are
// consecutive, and follow the last batch's unless the writer stamped
// something else in between), the documents in runs of one file, and a
// transcript's documents in runs of consecutive lines.
class DocumentOrigins {
 public:
  // The next document handed to the writer.
  void add(const SearchDocument& document) {
    const bool new_file = files_.empty() || files_.back().path != document.path;
    if (new_file) files_.push_back(FileRun{count_, document.path});
    if (document.line != 0) {
      const bool continues = !new_file && !lines_.empty() &&
                             lines_.back().first_line + (count_ - lines_.back().first_document) == document.line;
      if (!continues) lines_.push_back(LineRun{count_, document.line});
    }
    ++count_;
  }

  // The last `count` documents added took the stamps from `first` on.
  void add_stamps(sarnix::Opstamp first, uint64_t count) {
    if (count == 0) return;
    const uint64_t first_document = count_ - count;
    if (stamps_.empty() || stamps_.back().first_stamp + (first_document - stamps_.back().first_document) != first) {
      stamps_.push_back(StampRun{first, first_document});
    }
  }

  // The document that took `opstamp`; none when no document of this build
  // took it.
  std::optional<LeftOutDocument> find(sarnix::Opstamp opstamp) const {
    auto run = std::upper_bound(stamps_.begin(), stamps_.end(), opstamp,
                                [](sarnix::Opstamp stamp, const StampRun& r) { return stamp < r.first_stamp; });
    if (run == stamps_.begin()) return std::nullopt;
    --run;
    const uint64_t document = run->first_document + (opstamp - run->first_stamp);
    const uint64_t run_end = std::next(run) == stamps_.end() ? count_ : std::next(run)->first_document;
    if (document >= run_end) return std::nullopt;
    const FileRun& file = *std::prev(std::upper_bound(
        files_.begin(), files_.end(), document, [](uint64_t d, const FileRun& r) { return d < r.first_document; }));
    LeftOutDocument found{file.path, 0};
    auto line = std::upper_bound(lines_.begin(), lines_.end(), document,
                                 [](uint64_t d, const LineRun& r) { return d < r.first_document; });
    if (line != lines_.begin() && std::prev(line)->first_document >= file.first_document) {
      --line;
      found.line = line->first_line + (document - line->first_document);
    }
    return found;
  }

 private:
  struct StampRun {
    sarnix::Opstamp first_stamp;
    uint64_t first_document;
  };
  struct FileRun {
    uint64_t first_document;
    std::string path;
  };
  struct LineRun {
    uint64_t first_document;
    uint64_t first_line;
  };
  uint64_t count_ = 0;  // documents added
  std::vector<StampRun> stamps_;
  std::vector<FileRun> files_;
  std::vector<LineRun> lines_;
};

// Empties the index, adds the vault's documents and commits with `payload`.
Result<SearchBuild> rebuild(const SearchIndex& index, sarnix::IndexWriter& writer, const fs::path& vault_root,
                            std::string payload) {
  writer.delete_all_documents();
  DocumentOrigins origins;
  // Notes and captures left out for not being valid UTF-8, told after the
  // documents the engine refused.
  std::vector<LeftOutDocument> not_utf8;
  auto leave_out = [&](std::string&& path) {
    not_utf8.push_back(LeftOutDocument{std::move(path), 0, LeftOutReason::NotUtf8});
  };
  // Documents go to the writer in batches: a worker woken for every single
  // document spent more on waking than on indexing a transcript line.
  std::vector<sarnix::Document> batch;
  auto send_batch = [&]() -> Result<void> {
    const size_t count = batch.size();
    auto sent = writer.add_documents(std::move(batch));
    batch.clear();
    if (!sent) return engine_failure(sent.error());
    origins.add_stamps(*sent, count);
    return {};
  };
  auto added = collect_search_documents(vault_root, [&](SearchDocument&& document) -> Result<void> {
    origins.add(document);
    sarnix::Document values;
    values.reserve(3);
    values.emplace_back(index.kind, sarnix::OwnedValue::from_str(document.kind));
    values.emplace_back(index.path, sarnix::OwnedValue::from_string(std::move(document.path)));
    values.emplace_back(index.text, sarnix::OwnedValue::from_string(std::move(document.text)));
    batch.push_back(std::move(values));
    if (batch.size() < kSearchIndexBatchDocuments) return {};
    return send_batch();
  }, leave_out);
  if (!added) return std::unexpected(std::move(added.error()));
  if (auto sent = send_batch(); !sent) return std::unexpected(std::move(sent.error()));
  auto committed = writer.commit_with_payload(std::move(payload));
  if (!committed) return engine_failure(committed.error());
  SearchBuild build{*added, {}};
  for (const sarnix::Opstamp opstamp : writer.refused_documents()) {
    if (auto document = origins.find(opstamp)) build.left_out.push_back(std::move(*document));
  }
  std::move(not_utf8.begin(), not_utf8.end(), std::back_inserter(build.left_out));
  return build;
}

}  // namespace

sarnix::SchemaPtr search_schema() {
  sarnix::TextOptions raw;
  raw.indexing = sarnix::TextFieldIndexing{sarnix::RecordOption::Basic, true, "raw"};
  raw.stored = true;
  sarnix::TextOptions text;
  text.indexing = sarnix::TextFieldIndexing{sarnix::RecordOption::Position, true, "default"};
  text.stored = true;
  sarnix::SchemaBuilder builder;
  builder.add_field("kind", sarnix::FieldType::text(raw));
  builder.add_field("path", sarnix::FieldType::text(raw));
  builder.add_field("text", sarnix::FieldType::text(text));
  return builder.build();
}

Result<SearchIndex> open_search_index(const fs::path& cache_root) {
  const fs::path folder = cache_root / kSearchIndexFolder;
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return std::unexpected(Error(code.message()).context("creating fts index dir " + folder.string()));

  const sarnix::SchemaPtr schema = search_schema();
  // The builder numbers the fields in order; looking them up by name keeps
  // the numbers tied to the names.
  auto kind = schema->get_field("kind");
  auto path = schema->get_field("path");
  auto text = schema->get_field("text");
  if (!kind || !path || !text) return fail("the search schema lacks one of its own fields");

  auto directory = sarnix::MmapDirectory::open(folder);
  if (!directory) return engine_failure(EngineError(std::move(directory.error())), "opening mmap dir " + folder.string());

  auto exists = directory->exists(sarnix::meta_filepath());
  if (!exists) return engine_failure(EngineError(std::move(exists.error())));
  sarnix::Result<sarnix::Index> index = [&]() -> sarnix::Result<sarnix::Index> {
    if (!*exists) return create_or_open(*directory, schema);
    auto managed = sarnix::ManagedDirectory::wrap(directory->box_clone());
    if (!managed) return std::unexpected(std::move(managed.error()));
    return sarnix::Index::open(std::move(*managed));
  }();
  if (!index) return engine_failure(index.error());

  // An index written with other fields would be searched and rebuilt under
  // field numbers that mean something else in it; it is left alone.
  if (!(*index->schema() == *schema)) {
    return fail("the search index in " + folder.string() +
                " was written with another schema; remove that folder to have it rebuilt");
  }

  auto reader = sarnix::IndexReader::create(*index, kSearchStoreCacheBlocks);
  if (!reader) return engine_failure(reader.error(), "building index reader");
  return SearchIndex{std::move(*index), std::move(*reader), *kind, *path, *text, folder};
}

bool is_blank_query(std::string_view query) {
  return query.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

Result<std::vector<SearchHit>> run_search(const SearchIndex& index, std::string_view query, uint64_t limit) {
  if (auto reloaded = index.reader.reload(); !reloaded) return engine_failure(reloaded.error());
  // One generation of segments for the whole search.
  const sarnix::SearcherPtr searcher = index.reader.searcher();

  sarnix::QueryParser parser(index.index.schema(), {index.text}, index.index.tokenizers());
  parser.set_default_occur(sarnix::QueryParser::Occur::Should);
  // The grammar skips the leading blanks itself; errors quote the text whole.
  auto parsed = parser.parse_query(query);
  if (!parsed) return std::unexpected(Error(parsed.error().display()).context("parsing query " + std::string(query)));

  if (limit == 0) return fail("Limit must be strictly greater than 0.");

  auto weight = (*parsed)->weight(sarnix::ScoringMode::enabled(*searcher, *searcher));
  if (!weight) return engine_failure(weight.error(), "executing search");
  const sarnix::TopScoreCollector collector(limit, 0);
  std::vector<sarnix::ScoredAddresses> per_segment;
  per_segment.reserve(searcher->segment_readers().size());
  for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
    auto best = collector.collect_segment(**weight, ord, searcher->segment_reader(ord));
    if (!best) return engine_failure(best.error(), "executing search");
    per_segment.push_back(std::move(*best));
  }
  const sarnix::ScoredAddresses ranked = collector.merge_results(per_segment);

  std::vector<SearchHit> hits;
  hits.reserve(ranked.size());
  // A hit reads of its stored document only what it shows, however long the
  // document's text is.
  sarnix::LeadingTexts shown({{index.kind}, {index.path}, {index.text, kSnippetLength}});
  for (const auto& [score, address] : ranked) {
    auto read = searcher->store_reader(address.segment_ord).read_leading_texts(address.doc_id, shown);
    if (!read) return engine_failure(read.error());
    SearchHit hit;
    hit.kind = shown.text(0).value_or("");
    hit.path = shown.text(1).value_or("");
    hit.snippet = shown.text(2).value_or("");
    hit.score = score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

fs::path canonical_vault_root(const fs::path& vault_root) {
  std::error_code code;
  fs::path root = fs::weakly_canonical(vault_root, code);
  if (!code) return root;
  // A path whose existing part cannot be resolved (a folder on the way that
  // cannot be searched, for one) is taken as it reads.
  root = fs::absolute(vault_root, code);
  return code ? vault_root.lexically_normal() : root.lexically_normal();
}

std::string vault_payload(const fs::path& root, const std::optional<std::string>& digest) {
  std::string payload = std::string(kRootPayloadPrefix) + escaped_root(root);
  if (digest) payload += std::string(kDigestField) + *digest;
  return payload;
}

bool holds_build_for(const SearchIndex& index, const fs::path& vault_root) {
  auto meta = index.index.load_metas();
  if (!meta || (!meta->payload && meta->segments.empty() && meta->opstamp == 0)) return false;
  return !built_from_another_vault(index, vault_root);
}

bool built_from_another_vault(const SearchIndex& index, const fs::path& vault_root) {
  const std::optional<std::string> payload = committed_payload(index);
  if (!payload) return false;
  const std::optional<std::string_view> root = recorded_root(*payload);
  return root && *root != escaped_root(canonical_vault_root(vault_root));
}

Result<SearchBuild> build_search_index(const SearchIndex& index, const fs::path& vault_root,
                                       std::chrono::nanoseconds settle_time) {
  // Taken before anything is read: a file that changes while the build
  // reads it gives another fingerprint next time, and is read again then.
  const std::optional<std::string> digest = vault_fingerprint(vault_root, settle_time);
  // The writer lives in this block only: leaving it stops and joins the
  // writer's threads and frees the writer lock before anyone searches again.
  auto writer = sarnix::IndexWriter::create(index.index, sarnix::kIndexWriterMemoryBudget);
  if (!writer) return engine_failure(writer.error(), "creating index writer");
  return rebuild(index, *writer, vault_root, vault_payload(canonical_vault_root(vault_root), digest));
}

Result<SearchRefreshed> refresh_search_index(const SearchIndex& index, const fs::path& vault_root,
                                             const SearchRefreshOptions& options) {
  const fs::path root = canonical_vault_root(vault_root);
  const std::optional<std::string> digest = vault_fingerprint(vault_root, options.settle_time);
  if (committed_from(index, root, digest)) {
    remove_uncommitted_files(index);
    return SearchRefreshed{SearchRefresh::Unchanged, {}};
  }
  const auto deadline = std::chrono::steady_clock::now() + options.writer_wait;
  // What was committed before another writer was found at work: a commit
  // that writer leaves is told from it.
  std::optional<std::string> before = committed_metadata(index);
  for (;;) {
    auto writer = sarnix::IndexWriter::create(index.index, sarnix::kIndexWriterMemoryBudget);
    if (writer) {
      // Another search may have built from this very vault since the look
      // above; dropping the writer removes what an interrupted build left.
      if (committed_from(index, root, digest)) return SearchRefreshed{SearchRefresh::Unchanged, {}};
      auto built = rebuild(index, *writer, vault_root, vault_payload(root, digest));
      if (!built) return std::unexpected(std::move(built.error()));
      return SearchRefreshed{SearchRefresh::Rebuilt, std::move(built->left_out)};
    }
    if (!is_busy_lock(writer.error())) return engine_failure(writer.error(), "creating index writer");
    const std::chrono::nanoseconds left = deadline - std::chrono::steady_clock::now();
    if (auto waited = wait_for_writer(index, std::max(left, std::chrono::nanoseconds(0))); !waited) {
      return std::unexpected(waited.error());
    }
    // A writer that left a commit of this vault has done this search's
    // work. One that left none died or failed, and one that built another
    // vault left nothing this search may answer from: this search takes the
    // lock and builds itself, unless yet another writer was first.
    std::optional<std::string> after = committed_metadata(index);
    if (after != before && !built_from_another_vault(index, vault_root)) {
      return SearchRefreshed{SearchRefresh::WaitedForWriter, {}};
    }
    before = std::move(after);
  }
}

}  // namespace velmora
