#pragma once
// Access to the vault's files: the one tree walk every tool that walks uses
// (also with its reading spread over threads, in the same order),
// the existence test of the vault records, and the opening and whole-file
// reads of vault files, which only ever read regular files.
//
// The walk is depth first, a folder before its contents, in the order the
// directory listing yields the entries (never sorted), without depth limit;
// a symbolic link is followed only at the starting point; entries that
// cannot be read (a folder that cannot be listed, an entry that vanished)
// are skipped silently.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sarnix-common/io_error.h"
#include "sarnix/directory/file_ops.h"

namespace velmora {

// What an entry is, as the walk sees it: below the start, a symbolic link is
// itself (never the thing it points to).
enum class WalkEntryType { Directory, File, Symlink, Other };

struct WalkEntry {
  // The starting path joined with the names below it.
  std::filesystem::path path;
  // 0 for the starting point, 1 for its entries, and so on.
  std::size_t depth = 0;
  WalkEntryType type = WalkEntryType::Other;

  bool is_directory() const { return type == WalkEntryType::Directory; }
};

// What the walk does after a visit.
enum class WalkControl {
  Continue,      // go on, into this entry when it is a folder
  SkipChildren,  // go on, but not into this entry
  Stop,          // end the walk
};

using WalkVisitor = std::function<WalkControl(const WalkEntry&)>;

// Walks `root` (visited first, symbolic link followed) and everything below
// it. A root whose metadata cannot be read yields nothing.
void walk_tree(const std::filesystem::path& root, const WalkVisitor& visit);

// What the work of a parallel walk gives for one entry (null: nothing).
using WalkResult = std::shared_ptr<void>;
using WalkWork = std::function<WalkResult(const WalkEntry&)>;
using WalkTake = std::function<WalkControl(const WalkEntry&, WalkResult)>;

// walk_tree with the reading spread over `threads` threads, the calling one
// among them. `work` runs once for every entry the walk meets, on any of the
// threads and in any order, also for entries `take` will never get (below a
// skipped folder, after a stop), so it must only read. `take` gets, on the
// calling thread and in exactly walk_tree's order, every entry whose work
// gave a result, and steers the walk as walk_tree's visitor does; the walk
// goes on past an entry without one as after Continue. No thread of the
// walk runs after it returns.
void walk_tree_parallel_erased(const std::filesystem::path& root, std::size_t threads, const WalkWork& work,
                               const WalkTake& take);

// walk_tree_parallel_erased with typed results: `work(entry)` returns a
// std::optional of any movable value; `take(entry, value&&)` gets each value.
template <class Work, class Take>
void walk_tree_parallel(const std::filesystem::path& root, std::size_t threads, Work&& work, Take&& take) {
  using Value = typename std::invoke_result_t<Work&, const WalkEntry&>::value_type;
  walk_tree_parallel_erased(
      root, threads,
      WalkWork([&work](const WalkEntry& entry) -> WalkResult {
        auto value = work(entry);
        if (!value) return nullptr;
        return std::make_shared<Value>(std::move(*value));
      }),
      WalkTake([&take](const WalkEntry& entry, WalkResult result) {
        return take(entry, std::move(*static_cast<Value*>(result.get())));
      }));
}

// An entry of a folder listed by scan_folders, typed as walk_tree types it.
struct ScannedEntry {
  std::string_view name;
  WalkEntryType type = WalkEntryType::Other;
  // For a folder: whether the scan lists it too (the visit may clear it).
  bool enter = false;
};

// A folder as scan_folders hands it to its visit.
struct ScannedFolder {
  // Which of the scan's roots it lies in (its index).
  std::size_t root = 0;
  // The open folder, for statuses taken relative to it (fstatat).
  int fd = -1;
  // The names from the root down to the folder joined with "/"; empty for
  // the root itself.
  std::string_view path;
  // Its entries in listing order ("." and ".." left out); each name is
  // followed by a NUL byte, so that name.data() can go to the system.
  std::span<ScannedEntry> entries;
  // Which of the scan's threads runs the visit: below the thread count.
  std::size_t worker = 0;
};

using FolderVisitor = std::function<void(ScannedFolder&)>;

// Lists each of `roots` (a symbolic link followed) and every folder below
// them that the visits leave entered, on `threads` threads, the calling one
// among them, in no set order: `visit` runs once for each folder listed,
// maybe on several threads at once, and clears `enter` on the entries it
// leaves out. What walk_tree skips (folders that cannot be listed, entries
// that vanished) is skipped; a root that is not a folder yields nothing.
// Meant for work whose outcome does not depend on the order: it keeps no
// path objects and no results per entry, which cost a walk of many small
// folders more than its system calls. No thread of the scan runs after it
// returns.
void scan_folders(std::span<const std::filesystem::path> roots, std::size_t threads, const FolderVisitor& visit);

// The threads a walk over the vault's files reads with: the CPUs the process
// may use (affinity mask, control group quota), at least 1 and at most 8.
std::size_t vault_scan_threads();

// Whether the file system gives the path's metadata, following symbolic
// links (any failure counts as absent).
bool path_exists(const std::filesystem::path& path);

// The same question where only a true absence may count as absent: true when
// the metadata can be read, false for ENOENT and ENOTDIR, the OS error for
// any other failure (permission denied, a loop of links, ...).
sarnix::common::IoResult<bool> probe_path(const std::filesystem::path& path);

// Opens a file of the vault for reading, never waiting: a regular file (a
// link is followed) or a folder (whose reads then fail with EISDIR); a FIFO
// or device is refused with not_regular_file_error(), a socket with the OS
// error of open(2). The type is that of the opened descriptor.
sarnix::common::IoResult<sarnix::directory_ops::Fd> open_vault_file(const std::filesystem::path& path);

// The whole file as text; open_vault_file's errors, an OS error,
// out_of_memory_error(), or InvalidData "stream did not contain valid UTF-8".
sarnix::common::IoResult<std::string> read_utf8_file(const std::filesystem::path& path);

// The whole file's bytes in one buffer sized from the file's own size (see
// read_descriptor_bytes), not checked as UTF-8; the errors of
// read_utf8_file but the UTF-8 one.
sarnix::common::IoResult<std::string> read_file_bytes(const std::filesystem::path& path);

// Everything left to read from `fd`: the buffer holds `expected_size` bytes
// and one more, whose read tells whether the file grew, and grows only then;
// an OS error or out_of_memory_error().
sarnix::common::IoResult<std::string> read_descriptor_bytes(int fd, std::size_t expected_size);

// Size of the buffer LineReader reads a file through.
inline constexpr std::size_t kLineBufferSize = 8 * 1024;

// Splits an open file into lines through a fixed buffer, so that a long file
// is never held in memory whole. A line ends at LF (which is dropped, with
// one CR right before it); the rest of the file after the last LF is a last
// line only when it is not empty.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Fills `line` with the next line; false at the end of the file; an OS
  // error, or out_of_memory_error() for a line longer than the memory to be
  // had (this file only).
  sarnix::common::IoResult<bool> next(std::string& line);

 private:
  sarnix::common::IoResult<bool> read_line(std::string& line);

  int fd_;
  char buffer_[kLineBufferSize];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

// InvalidInput "not a regular file": a FIFO or device in place of a file.
sarnix::common::IoError not_regular_file_error();

// OutOfMemory "out of memory": the memory for one file's bytes could not be
// had. That file fails; the process and the other files go on.
sarnix::common::IoError out_of_memory_error();

// The error read_utf8_file gives for a file that is not UTF-8.
sarnix::common::IoError invalid_utf8_error();

}  // namespace velmora
