#include "src/vault/search_documents.h"

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <new>
#include <optional>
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

using NoteList = std::vector<std::pair<fs::path, DocumentKind>>;

// The Markdown files of the "folders", "notes" and "people" trees with their
// kinds, in walk order; the walks end early once `stop` is set.
NoteList find_notes(const fs::path& vault_root, const std::atomic<bool>& stop) {
  NoteList documents;
  for (const char* tree : {"folders", "notes", "people"}) {
    const fs::path start = vault_root / tree;
    if (stop.load(std::memory_order_relaxed) || !path_exists(start)) continue;
    walk_tree(start, [&](const WalkEntry& entry) {
      if (stop.load(std::memory_order_relaxed)) return WalkControl::Stop;
      if (entry.depth > 0 && is_hidden_name(entry.path)) return WalkControl::SkipChildren;
      if (entry.type != WalkEntryType::File) return WalkControl::Continue;
      const std::string name = entry.path.filename().native();
      if (extension_of(name) != "md") return WalkControl::Continue;
      if (name == "meeting.md" && holds_entry(entry.path.parent_path(), "index.md")) return WalkControl::Continue;
      documents.emplace_back(entry.path, classify_document(vault_root, entry.path));
      return WalkControl::Continue;
    });
  }
  return documents;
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

// The documents of the file's transcript lines, in file order; none when
// the file cannot be read or is not UTF-8. The file is streamed line by
// line: only its documents are held, never its whole text besides them.
std::vector<SearchDocument> transcript_documents(const fs::path& vault_root, const fs::path& file) {
  auto fd = open_vault_file(file);
  if (!fd) return {};
  // Every line of the file shares its path.
  const std::string relative_path = vault_relative_path(vault_root, file);
  std::vector<SearchDocument> documents;
  LineReader lines(fd->get());
  std::string line;
  for (;;) {
    auto more = lines.next(line);
    if (!more) return {};
    if (!*more) return documents;
    // LF never occurs inside a UTF-8 sequence: the file is UTF-8 exactly
    // when every line is.
    if (!sarnix::common::is_valid_utf8(line)) return {};
    std::string text = transcript_line_text(line);
    if (!text.empty()) documents.push_back(SearchDocument{"transcript", relative_path, std::move(text)});
  }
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
    Pending pending{std::move(file), std::nullopt};
    if (pool_) {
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

  // The documents of the oldest queued file (one must be queued).
  std::vector<SearchDocument> take() {
    Pending pending = std::move(pending_.front());
    pending_.pop_front();
    if (pending.documents) {
      if (auto read = std::move(*pending.documents).wait()) return std::move(*read);
    }
    return transcript_documents(vault_root_, pending.file);
  }

 private:
  struct Pending {
    fs::path file;
    std::optional<sarnix::FutureResult<std::vector<SearchDocument>>> documents;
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

Result<uint64_t> collect_search_documents(const fs::path& vault_root, const SearchDocumentSink& sink) {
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
  const fs::path folders = vault_root / "folders";
  std::error_code ec;
  if (fs::is_directory(folders, ec)) {
    TranscriptReaders readers(vault_root);
    auto add_oldest = [&]() -> Result<void> {
      for (SearchDocument& document : readers.take()) {
        if (auto status = add(std::move(document)); !status) return status;
      }
      return {};
    };
    std::optional<Error> failed;
    walk_tree(folders, [&](const WalkEntry& entry) {
      if (entry.path.filename() != "transcript.jsonl") return WalkControl::Continue;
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
    auto content = read_utf8_file(file);
    if (!content || sarnix::common::trim_white_space(*content).empty()) continue;
    if (auto status = add(SearchDocument{label, vault_relative_path(vault_root, file), std::move(*content)}); !status) {
      return std::unexpected(status.error());
    }
  }
  return added;
}

}  // namespace velmora
