#include "src/vault/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sarnix-common/thread_pool.h"
#include "sarnix-common/unicode.h"
#include "sarnix-common/usable_cpus.h"
#include "sarnix/directory/file_ops.h"

namespace velmora {

namespace {

// No file name holds a NUL byte; handing such a path to the system would
// silently cut it there and name a different file.
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

WalkEntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return WalkEntryType::Directory;
  if (S_ISREG(mode)) return WalkEntryType::File;
  if (S_ISLNK(mode)) return WalkEntryType::Symlink;
  return WalkEntryType::Other;
}

struct Child {
  std::string name;
  unsigned char d_type = DT_UNKNOWN;
};

// Calls `each(name, d_type)` for the entries of the open folder `fd` in
// listing order, "." and ".." left out. A listing that fails part way keeps
// what it read. The system's listing is read straight into a buffer on the
// stack, as readdir would read it into one on the heap (a fresh allocation
// for every folder, which the walks of large vaults paid for in page
// faults).
template <class Each>
void for_each_listed(int fd, Each&& each) {
  alignas(struct dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      if (entry->d_reclen == 0) break;
      at += entry->d_reclen;
      // The entry of a deleted file, which readdir skips too.
      if (entry->d_ino == 0) continue;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      each(name, entry->d_type);
    }
  }
}

constexpr int kFolderOpenFlags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;

// The entries of a folder in listing order; false when it cannot be listed.
bool list_folder(const std::filesystem::path& folder, std::vector<Child>& out) {
  const int fd = ::open(folder.c_str(), kFolderOpenFlags);
  if (fd < 0) return false;
  for_each_listed(fd, [&](std::string_view name, unsigned char d_type) {
    out.push_back(Child{std::string(name), d_type});
  });
  ::close(fd);
  return true;
}

// The type of an entry as its listing gives it; none where the listing
// does not tell (DT_UNKNOWN).
std::optional<WalkEntryType> listed_type(unsigned char d_type) {
  switch (d_type) {
    case DT_DIR:
      return WalkEntryType::Directory;
    case DT_REG:
      return WalkEntryType::File;
    case DT_LNK:
      return WalkEntryType::Symlink;
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return WalkEntryType::Other;
  }
}

// The type of an entry below the start, without following a link.
bool child_type(const std::filesystem::path& path, unsigned char d_type, WalkEntryType& type) {
  if (const auto listed = listed_type(d_type)) {
    type = *listed;
    return true;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  type = type_of_mode(st.st_mode);
  return true;
}

}  // namespace

void walk_tree(const std::filesystem::path& root, const WalkVisitor& visit) {
  struct stat st {};
  if (holds_nul(root) || stat(root.c_str(), &st) != 0) return;
  const WalkEntry start{root, 0, type_of_mode(st.st_mode)};
  const WalkControl first = visit(start);
  if (first != WalkControl::Continue || !start.is_directory()) return;

  // One frame per open folder, holding its listing; the listing is read whole
  // and the folder closed at once, so a deep tree never holds many
  // descriptors, and the loop (not recursion) keeps the stack flat.
  struct Frame {
    std::filesystem::path folder;
    std::vector<Child> children;
    std::size_t next = 0;
    std::size_t depth = 0;
  };
  std::vector<Frame> stack;
  {
    Frame frame{root, {}, 0, 0};
    if (!list_folder(root, frame.children)) return;
    stack.push_back(std::move(frame));
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    const Child& child = top.children[top.next++];
    WalkEntry entry;
    entry.path = top.folder / child.name;
    entry.depth = top.depth + 1;
    if (!child_type(entry.path, child.d_type, entry.type)) continue;
    const WalkControl control = visit(entry);
    if (control == WalkControl::Stop) return;
    if (control == WalkControl::SkipChildren || !entry.is_directory()) continue;
    Frame frame{entry.path, {}, 0, entry.depth};
    if (!list_folder(frame.folder, frame.children)) continue;
    stack.push_back(std::move(frame));
  }
}

namespace {

// A folder of a parallel walk, or an entry in one whose work gave a result.
// The result and, for a folder, what it holds are final once `ready` is set.
struct ScanNode {
  WalkEntry entry;
  WalkResult result;
  // The folder's folders and its other entries with a result, in listing order.
  std::vector<std::unique_ptr<ScanNode>> children;
  std::atomic<bool> ready{false};
};

// The tasks of a parallel walk, one per folder: the folder's work, its
// listing, and the work of the entries in it that are not folders, which
// mostly need next to none (a task each would cost more in handing over
// than in work). Its folders become tasks in turn.
class ScanTasks {
 public:
  explicit ScanTasks(const WalkWork& work) : work_(work) {}

  void add(ScanNode& node) {
    std::lock_guard lock(mutex_);
    queue_.push_back(&node);
    ++outstanding_;
  }

  // A helper thread's loop: runs tasks until none is left or the walk stops.
  void serve() {
    for (;;) {
      ScanNode* node = nullptr;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [&] { return stopped_ || !queue_.empty() || outstanding_ == 0; });
        if (stopped_ || queue_.empty()) return;
        node = pop_locked();
      }
      run(*node);
    }
  }

  // Returns once `node` is ready, running queued tasks meanwhile. A node is
  // looked at only after its folder is ready, by which time its task was
  // queued: it is queued, running or done.
  void wait_for(ScanNode& node) {
    while (!node.ready.load(std::memory_order_acquire)) {
      ScanNode* task = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) task = pop_locked();
      }
      if (task != nullptr) {
        run(*task);
      } else {
        node.ready.wait(false, std::memory_order_acquire);
      }
    }
  }

  // No task starts after this; the helpers' loops end.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    more_.notify_all();
  }

 private:
  ScanNode* pop_locked() {
    ScanNode* node = queue_.front();
    queue_.pop_front();
    return node;
  }

  void run(ScanNode& node) {
    node.result = work_(node.entry);
    std::size_t folders = 0;
    if (node.entry.is_directory()) folders = list(node);
    bool finished = false;
    {
      std::lock_guard lock(mutex_);
      // A folder's folders go to the front, first one first: the tasks then
      // run close to the walk's own order, so the calling thread, which takes
      // the results in that order, seldom waits while others work far ahead.
      for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
        if ((*it)->entry.is_directory()) queue_.push_front(it->get());
      }
      outstanding_ += folders;
      --outstanding_;
      finished = outstanding_ == 0;
    }
    node.ready.store(true, std::memory_order_release);
    node.ready.notify_all();
    if (finished || folders > 1) {
      more_.notify_all();
    } else if (folders == 1) {
      more_.notify_one();
    }
  }

  // Fills the folder's children, typed as walk_tree types them; returns how
  // many are folders. A folder that cannot be listed holds nothing.
  std::size_t list(ScanNode& folder) {
    std::vector<Child> listing;
    if (!list_folder(folder.entry.path, listing)) return 0;
    std::size_t folders = 0;
    for (const Child& child : listing) {
      WalkEntry entry{folder.entry.path / child.name, folder.entry.depth + 1, WalkEntryType::Other};
      if (!child_type(entry.path, child.d_type, entry.type)) continue;
      WalkResult result;
      if (!entry.is_directory()) {
        result = work_(entry);
        if (result == nullptr) continue;
      }
      auto next = std::make_unique<ScanNode>();
      next->entry = std::move(entry);
      next->result = std::move(result);
      if (next->entry.is_directory()) {
        ++folders;
      } else {
        // Published with the folder's own flag: the calling thread looks at
        // an entry only after its folder is ready.
        next->ready.store(true, std::memory_order_relaxed);
      }
      folder.children.push_back(std::move(next));
    }
    return folders;
  }

  const WalkWork& work_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<ScanNode*> queue_;
  std::size_t outstanding_ = 0;  // tasks queued or running
  bool stopped_ = false;
};

}  // namespace

void walk_tree_parallel_erased(const std::filesystem::path& root, std::size_t threads, const WalkWork& work,
                               const WalkTake& take) {
  struct stat st {};
  if (holds_nul(root) || stat(root.c_str(), &st) != 0) return;
  ScanNode start;
  start.entry = WalkEntry{root, 0, type_of_mode(st.st_mode)};
  ScanTasks tasks(work);
  tasks.add(start);
  // Folders whose entries were skipped: tasks below them may still be queued
  // or running, so they live until the helpers are joined.
  std::vector<std::unique_ptr<ScanNode>> skipped;
  std::optional<sarnix::common::ThreadPool> helpers;
  if (threads > 1) {
    // Without helper threads the calling thread does all the work alone.
    if (auto pool = sarnix::common::ThreadPool::create("vault-scan-", threads - 1)) {
      helpers.emplace(std::move(*pool));
      for (std::size_t i = 0; i + 1 < threads; ++i) helpers->execute([&tasks] { tasks.serve(); });
    }
  }
  // Declared last, so it runs first on the way out: the helpers stop taking
  // tasks, then the pool joins them, before any node goes away.
  struct StopOnExit {
    ScanTasks& tasks;
    ~StopOnExit() { tasks.stop(); }
  } stop_on_exit{tasks};

  // An entry without a result goes on as if taken with Continue.
  auto visit = [&](ScanNode& node) {
    tasks.wait_for(node);
    if (node.result == nullptr) return WalkControl::Continue;
    return take(node.entry, std::move(node.result));
  };
  // The same order as walk_tree's: a folder, then each of its entries with
  // everything below it, in listing order. An entry is freed once taken and
  // done with (a file at once, a folder after its last entry), so memory
  // holds about what the helpers are ahead, not the whole tree.
  struct Frame {
    ScanNode* folder;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  if (visit(start) == WalkControl::Continue && start.entry.is_directory()) stack.push_back(Frame{&start});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.folder->children.size()) {
      stack.pop_back();
      if (!stack.empty()) stack.back().folder->children[stack.back().next - 1].reset();
      continue;
    }
    std::unique_ptr<ScanNode>& child = top.folder->children[top.next++];
    const WalkControl control = visit(*child);
    if (control == WalkControl::Stop) return;
    if (!child->entry.is_directory()) {
      child.reset();
    } else if (control == WalkControl::Continue) {
      stack.push_back(Frame{child.get()});
    } else {
      skipped.push_back(std::move(child));
    }
  }
}

namespace {

// What one thread of a folder scan reuses from folder to folder, so that a
// listing costs no allocation once the largest folder has been seen.
struct ScanScratch {
  std::string names;  // the listing's names, each followed by a NUL byte
  std::vector<std::pair<std::size_t, unsigned char>> listed;  // where each name starts, its d_type
  std::vector<ScannedEntry> entries;
  std::vector<std::string> folders;  // paths of the folders to list next
};

// The folders of a scan still to list, shared by its threads. A folder's
// folders are listed before older ones (a stack): the paths queued stay
// about as many as a level of the tree holds.
class FolderQueue {
 public:
  FolderQueue(std::span<const int> root_fds, std::size_t threads, const FolderVisitor& visit)
      : root_fds_(root_fds), threads_(threads), visit_(visit) {
    for (std::size_t root = 0; root < root_fds.size(); ++root) {
      if (root_fds[root] >= 0) pending_.push_back(Pending{root, std::string()});
    }
    outstanding_ = pending_.size();
  }

  // One thread's loop: lists folders until none is left to list.
  void serve(std::size_t worker) {
    ScanScratch scratch;
    for (;;) {
      Pending next;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [&] { return !pending_.empty() || outstanding_ == 0; });
        if (pending_.empty()) return;
        next = std::move(pending_.back());
        pending_.pop_back();
      }
      list(next, worker, scratch);
      const std::size_t found = scratch.folders.size();
      bool finished = false;
      {
        std::lock_guard lock(mutex_);
        for (std::string& folder : scratch.folders) pending_.push_back(Pending{next.root, std::move(folder)});
        outstanding_ += found;
        --outstanding_;
        finished = outstanding_ == 0;
      }
      scratch.folders.clear();
      if (finished) {
        more_.notify_all();
      } else {
        // This thread takes one of them itself.
        for (std::size_t i = 1; i < std::min(found, threads_); ++i) more_.notify_one();
      }
    }
  }

 private:
  struct Pending {
    std::size_t root = 0;
    std::string path;  // below the root; empty for the root itself
  };

  // Lists one folder, visits it and leaves the paths of the folders to list
  // next in scratch.folders.
  void list(const Pending& folder, std::size_t worker, ScanScratch& scratch) {
    const int root_fd = root_fds_[folder.root];
    const int fd = folder.path.empty() ? root_fd : ::openat(root_fd, folder.path.c_str(), kFolderOpenFlags);
    if (fd < 0) return;
    scratch.names.clear();
    scratch.listed.clear();
    scratch.entries.clear();
    for_each_listed(fd, [&](std::string_view name, unsigned char d_type) {
      scratch.listed.emplace_back(scratch.names.size(), d_type);
      scratch.names.append(name);
      scratch.names.push_back('\0');
    });
    // The names stay where they are from here on.
    for (const auto& [start, d_type] : scratch.listed) {
      const char* name = scratch.names.c_str() + start;
      ScannedEntry entry{name, WalkEntryType::Other, false};
      if (!child_type_at(fd, name, d_type, entry.type)) continue;
      entry.enter = entry.type == WalkEntryType::Directory;
      scratch.entries.push_back(entry);
    }
    ScannedFolder visited{folder.root, fd, folder.path, scratch.entries, worker};
    visit_(visited);
    for (const ScannedEntry& entry : scratch.entries) {
      if (!entry.enter || entry.type != WalkEntryType::Directory) continue;
      std::string path;
      path.reserve(folder.path.size() + 1 + entry.name.size());
      if (!folder.path.empty()) {
        path += folder.path;
        path += '/';
      }
      path += entry.name;
      scratch.folders.push_back(std::move(path));
    }
    if (fd != root_fd) ::close(fd);
  }

  // child_type for an entry of the open folder `fd`.
  static bool child_type_at(int fd, const char* name, unsigned char d_type, WalkEntryType& type) {
    if (const auto listed = listed_type(d_type)) {
      type = *listed;
      return true;
    }
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    type = type_of_mode(st.st_mode);
    return true;
  }

  const std::span<const int> root_fds_;
  const std::size_t threads_;
  const FolderVisitor& visit_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<Pending> pending_;
  std::size_t outstanding_ = 0;  // folders queued or being listed
};

}  // namespace

void scan_folders(std::span<const std::filesystem::path> roots, std::size_t threads, const FolderVisitor& visit) {
  // The roots stay open for the whole scan: the folders below them are
  // opened relative to them, which spares the system resolving the whole
  // path again for each one.
  std::vector<int> root_fds;
  root_fds.reserve(roots.size());
  for (const std::filesystem::path& root : roots) {
    root_fds.push_back(holds_nul(root) ? -1 : ::open(root.c_str(), kFolderOpenFlags));
  }
  struct CloseOnExit {
    std::vector<int>& fds;
    ~CloseOnExit() {
      for (const int fd : fds) {
        if (fd >= 0) ::close(fd);
      }
    }
  } close_on_exit{root_fds};
  threads = std::max<std::size_t>(threads, 1);
  FolderQueue queue(root_fds, threads, visit);
  {
    // Without helper threads the calling thread lists every folder alone.
    std::optional<sarnix::common::ThreadPool> helpers;
    if (threads > 1) {
      if (auto pool = sarnix::common::ThreadPool::create("vault-scan-", threads - 1)) {
        helpers.emplace(std::move(*pool));
        for (std::size_t i = 1; i < threads; ++i) helpers->execute([&queue, i] { queue.serve(i); });
      }
    }
    queue.serve(0);
  }
}

std::size_t vault_scan_threads() { return std::clamp<std::size_t>(sarnix::common::usable_cpu_count(), 1, 8); }

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return !holds_nul(path) && stat(path.c_str(), &st) == 0;
}

sarnix::common::IoResult<bool> probe_path(const std::filesystem::path& path) {
  if (auto checked = sarnix::directory_ops::c_path(path); !checked) return std::unexpected(checked.error());
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(sarnix::common::IoError::from_os(errno));
}

namespace {

// open_vault_file, also giving the opened file's status.
sarnix::common::IoResult<sarnix::directory_ops::Fd> open_regular(const std::filesystem::path& path, struct stat& st) {
  namespace ops = sarnix::directory_ops;
  // Without O_NONBLOCK, opening a FIFO for reading waits for a writer, and a
  // device may wait for its line; O_NOCTTY keeps a terminal from becoming
  // the process's own.
  auto fd = ops::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fd;
  // The type of what was opened, not of the path: the name may point
  // elsewhere by now.
  if (fstat(fd->get(), &st) != 0) return std::unexpected(sarnix::common::IoError::from_os(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(not_regular_file_error());
  // The flag stays: it changes nothing for the reads of a regular file, and
  // a folder's reads fail either way.
  return fd;
}

}  // namespace

sarnix::common::IoError not_regular_file_error() {
  return sarnix::common::IoError::with_message(sarnix::common::IoErrorKind::InvalidInput, "not a regular file");
}

sarnix::common::IoError out_of_memory_error() {
  return sarnix::common::IoError::with_message(sarnix::common::IoErrorKind::OutOfMemory, "out of memory");
}

sarnix::common::IoResult<sarnix::directory_ops::Fd> open_vault_file(const std::filesystem::path& path) {
  struct stat st {};
  return open_regular(path, st);
}

sarnix::common::IoResult<std::string> read_descriptor_bytes(int fd, std::size_t expected_size) {
  std::string bytes;
  std::size_t used = 0;
  int error = 0;
  bool at_end = false;
  // Reads into data[used, room) until it is full, the file ends or a read fails.
  auto fill = [&](char* data, std::size_t room) {
    while (used < room) {
      const ssize_t got = ::read(fd, data + used, room - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (got == 0) {
        at_end = true;
        break;
      }
      used += static_cast<std::size_t>(got);
    }
    return used;
  };
  // The expected bytes and one more: a file that kept its size ends at that
  // last read, and the buffer is all it costs.
  std::size_t capacity = expected_size < bytes.max_size() ? expected_size + 1 : bytes.max_size();
  for (;;) {
    try {
      // Read straight into the text's own buffer (no zero fill). A larger
      // buffer is a fresh one of just the size asked for, not the doubled
      // capacity a growing string would take.
      std::string next;
      next.resize_and_overwrite(capacity, [&](char* data, std::size_t room) {
        if (used > 0) std::memcpy(data, bytes.data(), used);
        return fill(data, room);
      });
      bytes = std::move(next);
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory_error());
    } catch (const std::length_error&) {
      return std::unexpected(out_of_memory_error());
    }
    if (error != 0) return std::unexpected(sarnix::common::IoError::from_os(error));
    if (at_end) return bytes;
    // The buffer filled up: the file grew while it was read, or its size
    // said nothing (a file of the kernel's). Room for what it holds now, and
    // at least an eighth more, so that a file that keeps growing is copied
    // a bounded number of times over.
    struct stat st {};
    const std::size_t now =
        fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : std::size_t{0};
    const std::size_t step = std::max<std::size_t>(used / 8, 8192);
    capacity = std::max(now < bytes.max_size() ? now + 1 : bytes.max_size(),
                        used < bytes.max_size() - step ? used + step : bytes.max_size());
  }
}

sarnix::common::IoResult<std::string> read_file_bytes(const std::filesystem::path& path) {
  struct stat st {};
  auto fd = open_regular(path, st);
  if (!fd) return std::unexpected(fd.error());
  const std::size_t size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return read_descriptor_bytes(fd->get(), size);
}

sarnix::common::IoResult<bool> LineReader::next(std::string& line) {
  try {
    return read_line(line);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error());
  }
}

sarnix::common::IoResult<bool> LineReader::read_line(std::string& line) {
  line.clear();
  bool partial = false;
  for (;;) {
    if (pos_ == len_) {
      if (eof_) return partial;
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(sarnix::common::IoError::from_os(errno));
      }
      if (got == 0) {
        eof_ = true;
        return partial;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(got);
    }
    const char* start = buffer_ + pos_;
    const std::size_t available = len_ - pos_;
    const void* newline = std::memchr(start, '\n', available);
    if (newline == nullptr) {
      line.append(start, available);
      pos_ = len_;
      partial = true;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
    line.append(start, length);
    pos_ += length + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}

sarnix::common::IoError invalid_utf8_error() {
  return sarnix::common::IoError::with_message(sarnix::common::IoErrorKind::InvalidData,
                                               "stream did not contain valid UTF-8");
}

sarnix::common::IoResult<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return text;
  if (!sarnix::common::is_valid_utf8(*text)) return std::unexpected(invalid_utf8_error());
  return text;
}

}  // namespace velmora
