#include "src/vault/search_documents.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sarnix-common/json_pull.h"
#include "sarnix-common/thread.h"
#include "sarnix-common/thread_pool.h"
#include "sarnix-common/unicode.h"
#include "sarnix/directory/future_result.h"
#include "src/vault/document_kind.h"
#include "src/vault/walk.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using sarnix::common::JsonPullKind;
using sarnix::common::JsonPullReader;
using sarnix::common::JsonPullStep;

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

bool is_hidden(std::string_view name) {
  return !name.empty() && name[0] == '.' && sarnix::common::is_valid_utf8(name);
}

bool is_hidden_name(const fs::path& path) { return is_hidden(path.filename().native()); }

// The text after the last "." of the file name; a leading "." does not count.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Whether the folder holds an entry of that name, whatever it is.
bool holds_entry(const fs::path& folder, const char* name) {
  struct stat info {};
  return lstat((folder / name).c_str(), &info) == 0;
}

// What the note pass makes of an entry of its walks.
enum class NoteStep {
  Prune,     // a hidden entry: neither it nor anything below it
  Ignore,    // not a Markdown file
  Markdown,  // a Markdown file, looked at unless passed_over
};

NoteStep judge_note_entry(const WalkEntry& entry) {
  if (entry.depth > 0 && is_hidden_name(entry.path)) return NoteStep::Prune;
  if (entry.type != WalkEntryType::File) return NoteStep::Ignore;
  if (extension_of(entry.path.filename().native()) != "md") return NoteStep::Ignore;
  return NoteStep::Markdown;
}

// Whether the note pass passes over this Markdown file: a "meeting.md"
// beside an "index.md".
bool passed_over(const fs::path& file) {
  return file.filename() == "meeting.md" && holds_entry(file.parent_path(), "index.md");
}

// The trees the note pass walks, in order.
constexpr const char* kNoteTrees[] = {"folders", "notes", "people"};

// Walks the trees named in `trees` as the note pass does, giving `visit`
// every entry it does not prune; ends early once `stop` is set.
void walk_note_trees(const fs::path& vault_root, std::span<const char* const> trees, const std::atomic<bool>& stop,
                     const std::function<void(const WalkEntry&, NoteStep)>& visit) {
  for (const char* tree : trees) {
    const fs::path start = vault_root / tree;
    if (stop.load(std::memory_order_relaxed) || !path_exists(start)) continue;
    walk_tree(start, [&](const WalkEntry& entry) {
      if (stop.load(std::memory_order_relaxed)) return WalkControl::Stop;
      const NoteStep step = judge_note_entry(entry);
      if (step == NoteStep::Prune) return WalkControl::SkipChildren;
      visit(entry, step);
      return WalkControl::Continue;
    });
  }
}

// Calls `visit` with every entry the transcript pass reads.
void walk_transcripts(const fs::path& vault_root, const std::function<WalkControl(const WalkEntry&)>& visit) {
  const fs::path folders = vault_root / "folders";
  std::error_code ec;
  if (!fs::is_directory(folders, ec)) return;
  walk_tree(folders, [&](const WalkEntry& entry) {
    if (entry.path.filename() != "transcript.jsonl") return WalkControl::Continue;
    return visit(entry);
  });
}

using NoteList = std::vector<std::pair<fs::path, DocumentKind>>;

// The Markdown files of the "folders", "notes" and "people" trees with their
// kinds, in walk order; the walks end early once `stop` is set.
NoteList find_notes(const fs::path& vault_root, const std::atomic<bool>& stop) {
  NoteList documents;
  walk_note_trees(vault_root, kNoteTrees, stop, [&](const WalkEntry& entry, NoteStep step) {
    if (step == NoteStep::Markdown && !passed_over(entry.path)) {
      documents.emplace_back(entry.path, classify_document(vault_root, entry.path));
    }
  });
  return documents;
}

// The names whose presence beside a Markdown file decides its kind (see
// classify_document) or whether it is passed over (judge_note_entry).
constexpr const char* kKindDecidingNames[] = {"meeting.yml", "meeting.md", "transcript.jsonl", "index.md"};

int64_t nanoseconds_of(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A file's status as a fingerprint records it: type, size, modification and
// change times in nanoseconds, device and inode, or the error of stat(2).
struct FileStatus {
  FileStatus() = default;
  FileStatus(const FileStatus&) = delete;
  FileStatus& operator=(const FileStatus&) = delete;

  std::string_view text;  // in `buffer`
  int64_t newest = std::numeric_limits<int64_t>::min();  // the later of the two times
  char buffer[6 * 21];
};

// The status of the entry `name` of the open folder `folder_fd`, following a
// link: the build opens the file that way, so the status is the target's.
void file_status_at(int folder_fd, const char* name, FileStatus& status) {
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, 0) != 0) {
    const int error = errno;
    char* end = std::copy_n("error ", 6, status.buffer);
    end = std::to_chars(end, status.buffer + sizeof status.buffer, error).ptr;
    status.text = std::string_view(status.buffer, static_cast<size_t>(end - status.buffer));
    return;
  }
  const int64_t modified = nanoseconds_of(info.st_mtim);
  const int64_t changed = nanoseconds_of(info.st_ctim);
  status.newest = std::max(modified, changed);
  char* end = status.buffer;
  for (const int64_t field : {static_cast<int64_t>(info.st_mode & S_IFMT), static_cast<int64_t>(info.st_size),
                              modified, changed, static_cast<int64_t>(info.st_dev),
                              static_cast<int64_t>(info.st_ino)}) {
    end = std::to_chars(end, status.buffer + sizeof status.buffer, field).ptr;
    *end++ = ' ';
  }
  status.text = std::string_view(status.buffer, static_cast<size_t>(end - status.buffer));
}

// The records one thread of a fingerprint's scan made. A record is a tag,
// the path below the vault root and what is recorded of it, separated by
// NUL bytes. They are written into blocks that never move: a buffer that
// grows by copying itself cost the scan's threads more in page faults than
// their system calls took.
class FingerprintShard {
 public:
  explicit FingerprintShard(int64_t settled_before_ns) : settled_before_ns_(settled_before_ns) {}

  // A file the build reads, `name` in the folder `folder` (below the root).
  void add_file(char tag, std::string_view folder, std::string_view name, const FileStatus& status) {
    if (status.newest >= settled_before_ns_) settled_ = false;
    add(tag, folder, name, status.text);
  }

  // The folder of Markdown files the build looks at, with bit i set for
  // each of kKindDecidingNames[i] it holds.
  void add_folder(std::string_view folder, unsigned listed) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, listed).ptr;
    add('d', folder, {}, std::string_view(digits, static_cast<size_t>(end - digits)));
  }

  bool settled() const { return settled_; }
  const std::vector<std::string_view>& records() const { return records_; }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;

  void add(char tag, std::string_view folder, std::string_view name, std::string_view tail) {
    const size_t size = 2 + folder.size() + (name.empty() ? 0 : 1 + name.size()) + 1 + tail.size();
    if (kBlockBytes - used_ < size || blocks_.empty()) {
      // Not zero-filled: only what is written is ever touched.
      blocks_.push_back(std::unique_ptr<char[]>(new char[std::max(size, kBlockBytes)]));
      used_ = 0;
    }
    char* const start = blocks_.back().get() + used_;
    char* at = start;
    *at++ = tag;
    *at++ = '\0';
    at = std::copy(folder.begin(), folder.end(), at);
    if (!name.empty()) {
      *at++ = '/';
      at = std::copy(name.begin(), name.end(), at);
    }
    *at++ = '\0';
    std::copy(tail.begin(), tail.end(), at);
    records_.emplace_back(start, size);
    used_ = size > kBlockBytes ? kBlockBytes : used_ + size;
  }

  const int64_t settled_before_ns_;
  bool settled_ = true;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;  // bytes written into the last block
  std::vector<std::string_view> records_;
};

// The rules by which the build reads the files, as a fingerprint record
// (its tag is no file's or folder's): changed with them. Rules 2: a
// transcript line that is not UTF-8 is left out alone.
constexpr std::string_view kBuildRules{"r\0rules\0" "2", 9};
static_assert(kBuildRules.back() == '2');

// SHA-256 over the records in byte order, each preceded by its length. The
// bytes go to the hash in large pieces: a call per record cost more than
// the hashing.
std::optional<std::string> digest_of_records(std::vector<std::string_view>& records) {
  std::sort(records.begin(), records.end());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return std::nullopt;
  bool ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  constexpr size_t kPieceBytes = 64 * 1024;
  std::string piece;
  piece.reserve(kPieceBytes);
  for (const std::string_view record : records) {
    char length[24];
    char* end = std::to_chars(length, length + sizeof length - 1, record.size()).ptr;
    *end++ = ':';
    if (piece.size() + static_cast<size_t>(end - length) + record.size() > kPieceBytes) {
      ok = ok && EVP_DigestUpdate(context, piece.data(), piece.size()) == 1;
      piece.clear();
    }
    piece.append(length, end);
    piece.append(record);
  }
  ok = ok && EVP_DigestUpdate(context, piece.data(), piece.size()) == 1;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(context, bytes, &size) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0x0f];
  }
  return hex;
}

// The most threads a fingerprint lists the vault with. Its work is mostly
// system calls, and each thread costs a start; on a busy machine more
// threads made it slower, not faster.
constexpr size_t kFingerprintThreadsMax = 4;

// Whether a path below a walk's start ("/"-separated names) passes through
// an entry the note pass prunes.
bool below_hidden(std::string_view path) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (is_hidden(path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Records what the build reads of one folder of the trees kNoteTrees names
// (the first, "folders", also read for transcripts).
void fingerprint_folder(ScannedFolder& folder, std::string& prefix, FingerprintShard& shard) {
  const bool transcripts = folder.root == 0;
  // The path below the vault root, as the documents name it.
  prefix.assign(kNoteTrees[folder.root]);
  if (!folder.path.empty()) {
    prefix += '/';
    prefix += folder.path;
  }
  // A hidden folder holds no note the build reads; below "folders" it still
  // holds transcripts.
  const bool notes = !below_hidden(folder.path);
  unsigned listed = 0;
  bool markdown = false;
  FileStatus status;
  for (ScannedEntry& entry : folder.entries) {
    if (transcripts && entry.name == "transcript.jsonl") {
      file_status_at(folder.fd, entry.name.data(), status);
      shard.add_file('t', prefix, entry.name, status);
    }
    if (!notes) continue;
    if (is_hidden(entry.name)) {
      if (!transcripts) entry.enter = false;
      continue;
    }
    for (size_t i = 0; i < std::size(kKindDecidingNames); ++i) {
      if (entry.name != kKindDecidingNames[i]) continue;
      // As the build's existence tests see it: through a link for the names
      // it tests with path_exists, the entry itself for "index.md".
      struct stat info {};
      if (i == 3 || entry.type != WalkEntryType::Symlink || ::fstatat(folder.fd, entry.name.data(), &info, 0) == 0) {
        listed |= 1u << i;
      }
    }
    if (entry.type == WalkEntryType::File && extension_of(entry.name) == "md") {
      // Passed over or not, as the folder's record of "index.md" tells.
      file_status_at(folder.fd, entry.name.data(), status);
      shard.add_file('n', prefix, entry.name, status);
      markdown = true;
    }
  }
  if (markdown) shard.add_folder(prefix, listed);
}

// Finds the notes and captures on a thread of its own, so that the walks and
// the classification (which reads every Markdown file's head) run while the
// transcript lines are handed over; the list is the same as found inline.
class NoteFinder {
 public:
  explicit NoteFinder(fs::path vault_root) : vault_root_(std::move(vault_root)) {
    auto thread = sarnix::common::NamedThread::spawn("vault-notes", [this] {
      // No exception may leave the thread: without memory for the list, the
      // walks run again on the caller's thread.
      try {
        notes_ = find_notes(vault_root_, stop_);
        found_ = true;
      } catch (const std::bad_alloc&) {
        notes_ = {};
      }
    });
    // Without a thread of its own the walks run when the list is asked for.
    if (thread) thread_ = std::move(*thread);
  }
  NoteFinder(const NoteFinder&) = delete;
  NoteFinder& operator=(const NoteFinder&) = delete;
  ~NoteFinder() {
    stop_ = true;
    thread_.join();
  }

  // The whole list (called once).
  NoteList take() {
    thread_.join();
    if (!found_) notes_ = find_notes(vault_root_, stop_);
    return std::move(notes_);
  }

 private:
  const fs::path vault_root_;
  std::atomic<bool> stop_{false};
  NoteList notes_;
  bool found_ = false;  // written by the thread, read after it was joined
  sarnix::common::NamedThread thread_;
};

// Threads that read transcript files ahead of the one handing their lines
// over, and how many files they may be ahead.
constexpr size_t kTranscriptReaderThreads = 2;
constexpr size_t kTranscriptFilesAhead = 8;

// A transcript of this size or more is not read ahead: its documents, each
// with its own copy of the path, would take more memory than the file. It is
// read through once first, to find that it reads to its end, then read again
// line by line, each line's document handed over as it is read.
constexpr uint64_t kStreamedTranscriptBytes = uint64_t{4} << 20;

// Calls `each` with the text of every non-empty transcript line of the file
// and its line number (from 1), in file order, while `each` returns true.
// A line that is not UTF-8 is one that does not read, and gives no text.
// False when the file cannot be read; lines before the failure were handed on.
template <class Each>
bool for_each_transcript_text(const fs::path& file, Each&& each) {
  auto fd = open_vault_file(file);
  if (!fd) return false;
  LineReader lines(fd->get());
  std::string line;
  for (uint64_t number = 1;; ++number) {
    auto more = lines.next(line);
    if (!more) return false;
    if (!*more) return true;
    std::string text = transcript_line_text(line);
    if (!text.empty() && !each(std::move(text), number)) return true;
  }
}

// The documents of the file's transcript lines, in file order; none when
// the file cannot be read. The file is streamed line by line: only its
// documents are held, never its whole text besides them.
std::vector<SearchDocument> transcript_documents(const fs::path& vault_root, const fs::path& file) {
  // Every line of the file shares its path.
  const std::string relative_path = vault_relative_path(vault_root, file);
  std::vector<SearchDocument> documents;
  const bool whole = for_each_transcript_text(file, [&](std::string&& text, uint64_t line) {
    documents.push_back(SearchDocument{"transcript", relative_path, std::move(text), line});
    return true;
  });
  if (!whole) return {};
  return documents;
}

// Hands the documents of a large transcript to `add` as they are read, after
// a first reading has found the whole file readable. A file that changes in
// between gives the documents of the second reading, up to its first failure
// to read.
Result<void> stream_transcript(const fs::path& vault_root, const fs::path& file, const SearchDocumentSink& add) {
  if (!for_each_transcript_text(file, [](std::string&&, uint64_t) { return true; })) return {};
  const std::string relative_path = vault_relative_path(vault_root, file);
  Result<void> status;
  for_each_transcript_text(file, [&](std::string&& text, uint64_t line) {
    status = add(SearchDocument{"transcript", relative_path, std::move(text), line});
    return status.has_value();
  });
  return status;
}

// Reads and parses transcript files into documents on threads of its own,
// ahead of the caller, who takes each file's documents in the order the files
// were queued: everything a document needs, its copy of the path included,
// is made there. Without its threads (none could be started) a file is read
// when taken.
class TranscriptReaders {
 public:
  explicit TranscriptReaders(const fs::path& vault_root) : vault_root_(vault_root) {
    auto pool = sarnix::common::ThreadPool::create("vault-read-", kTranscriptReaderThreads);
    if (pool) pool_.emplace(std::move(*pool));
  }

  void queue(fs::path file) {
    Pending pending{std::move(file), std::nullopt, false};
    struct stat info {};
    pending.streamed = ::stat(pending.file.c_str(), &info) == 0 &&
                       static_cast<uint64_t>(info.st_size) >= kStreamedTranscriptBytes;
    if (pool_ && !pending.streamed) {
      auto [sender, documents] = sarnix::FutureResult<std::vector<SearchDocument>>::create("transcript reader gone");
      auto shared_sender = std::make_shared<sarnix::OneshotSender<std::vector<SearchDocument>>>(std::move(sender));
      auto job = [shared_sender, root = vault_root_, file = pending.file] {
        // No exception may leave a pool thread: a file too large to hold is
        // that file's failure, and it is skipped like an unreadable one.
        try {
          shared_sender->send(transcript_documents(root, file));
        } catch (const std::bad_alloc&) {
          shared_sender->send(std::vector<SearchDocument>{});
        }
      };
      if (pool_->execute(std::move(job))) pending.documents.emplace(std::move(documents));
    }
    pending_.push_back(std::move(pending));
  }

  size_t num_queued() const { return pending_.size(); }

  // Hands the documents of the oldest queued file (one must be queued) to
  // `add`, up to its first failure, which is returned.
  Result<void> take(const SearchDocumentSink& add) {
    Pending pending = std::move(pending_.front());
    pending_.pop_front();
    if (pending.streamed) return stream_transcript(vault_root_, pending.file, add);
    std::vector<SearchDocument> documents;
    bool read = false;
    if (pending.documents) {
      if (auto done = std::move(*pending.documents).wait()) {
        documents = std::move(*done);
        read = true;
      }
    }
    if (!read) documents = transcript_documents(vault_root_, pending.file);
    for (SearchDocument& document : documents) {
      if (auto status = add(std::move(document)); !status) return status;
    }
    return {};
  }

 private:
  struct Pending {
    fs::path file;
    std::optional<sarnix::FutureResult<std::vector<SearchDocument>>> documents;
    bool streamed;  // large: read when taken, see kStreamedTranscriptBytes
  };
  const fs::path vault_root_;
  std::deque<Pending> pending_;
  // Declared last, so joined first: the jobs still queued finish before the
  // results they fill go.
  std::optional<sarnix::common::ThreadPool> pool_;
};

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
  // A recording cut mid-write can end inside a character: such a line, like
  // any other that is not UTF-8, does not read.
  if (!sarnix::common::is_valid_utf8(line)) return {};
  const std::string_view trimmed = sarnix::common::trim_white_space(line);
  if (trimmed.empty()) return {};
  // One pass without a tree: the pull reader accepts exactly what the strict
  // reader accepts, and a line it declines is a line that does not read.
  JsonPullReader reader(trimmed);
  if (!reader.begin_object()) return {};
  // A repeated key reads as its last occurrence, as everywhere else; a text
  // that is not a string reads as none.
  std::string_view text;
  std::string_view key;
  for (JsonPullStep step = reader.next_member(key); step != JsonPullStep::End; step = reader.next_member(key)) {
    if (step == JsonPullStep::Declined) return {};
    if (key != "text") {
      if (!reader.skip_value()) return {};
    } else if (reader.peek() == JsonPullKind::String) {
      if (!reader.read_string(text)) return {};
    } else {
      text = {};
      if (!reader.skip_value()) return {};
    }
  }
  if (!reader.finish()) return {};
  return std::string(text);
}

Result<uint64_t> collect_search_documents(const fs::path& vault_root, const SearchDocumentSink& sink,
                                          const NotUtf8Sink& not_utf8) {
  uint64_t added = 0;
  auto add = [&](SearchDocument&& document) -> Result<void> {
    auto status = sink(std::move(document));
    if (status) ++added;
    return status;
  };

  // Notes and captures are found while the transcripts are read; they are
  // handed over after every transcript line, in the order of the walks.
  NoteFinder notes(vault_root);

  // Transcript lines, file by file in the order the walk meets the files,
  // which are read and parsed a few files ahead on other threads. Hidden
  // meeting folders are walked too: a transcript is data of its meeting
  // wherever the folder lies.
  {
    TranscriptReaders readers(vault_root);
    auto add_oldest = [&]() -> Result<void> { return readers.take(add); };
    std::optional<Error> failed;
    walk_transcripts(vault_root, [&](const WalkEntry& entry) {
      readers.queue(entry.path);
      if (readers.num_queued() <= kTranscriptFilesAhead) return WalkControl::Continue;
      if (auto status = add_oldest(); !status) {
        failed = std::move(status.error());
        return WalkControl::Stop;
      }
      return WalkControl::Continue;
    });
    while (!failed && readers.num_queued() > 0) {
      if (auto status = add_oldest(); !status) failed = std::move(status.error());
    }
    if (failed) return std::unexpected(std::move(*failed));
  }

  for (const auto& [file, kind] : notes.take()) {
    std::string_view label;
    if (kind == DocumentKind::Note) {
      label = "note";
    } else if (kind == DocumentKind::Capture) {
      label = "capture";
    } else {
      continue;
    }
    // Read as bytes and checked here, so that a file that is not UTF-8,
    // which the user is told of, is told apart from one that does not read.
    auto content = read_file_bytes(file);
    if (!content) continue;
    if (!sarnix::common::is_valid_utf8(*content)) {
      if (not_utf8) not_utf8(vault_relative_path(vault_root, file));
      continue;
    }
    if (sarnix::common::trim_white_space(*content).empty()) continue;
    if (auto status = add(SearchDocument{label, vault_relative_path(vault_root, file), std::move(*content)}); !status) {
      return std::unexpected(status.error());
    }
  }
  return added;
}

std::optional<std::string> vault_fingerprint(const fs::path& vault_root, std::chrono::nanoseconds settle_time) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settled_before = nanoseconds_of(now) - settle_time.count();
  std::vector<fs::path> roots;
  for (const char* tree : kNoteTrees) roots.push_back(vault_root / tree);
  const size_t threads = std::min(vault_scan_threads(), kFingerprintThreadsMax);
  std::vector<FingerprintShard> shards;
  shards.reserve(threads);
  for (size_t i = 0; i < threads; ++i) shards.emplace_back(settled_before);
  std::vector<std::string> prefixes(threads);
  scan_folders(roots, threads, [&](ScannedFolder& folder) {
    fingerprint_folder(folder, prefixes[folder.worker], shards[folder.worker]);
  });
  size_t count = 0;
  for (const FingerprintShard& shard : shards) {
    if (!shard.settled()) return std::nullopt;
    count += shard.records().size();
  }
  std::vector<std::string_view> records;
  records.reserve(count + 1);
  for (const FingerprintShard& shard : shards) {
    records.insert(records.end(), shard.records().begin(), shard.records().end());
  }
  // What the build makes of the same files: an index built under other
  // rules is rebuilt by the next search that finds nothing.
  records.push_back(kBuildRules);
  return digest_of_records(records);
}

}  // namespace velmora
