#include "src/vault/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "sarnix-common/unicode.h"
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

// The entries of a folder in listing order; false when it cannot be listed.
// A listing that fails part way keeps what it read.
bool list_folder(const std::filesystem::path& folder, std::vector<Child>& out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(Child{std::string(name), entry->d_type});
  }
  closedir(dir);
  return true;
}

// The type of an entry below the start, without following a link.
bool child_type(const std::filesystem::path& path, unsigned char d_type, WalkEntryType& type) {
  switch (d_type) {
    case DT_DIR:
      type = WalkEntryType::Directory;
      return true;
    case DT_REG:
      type = WalkEntryType::File;
      return true;
    case DT_LNK:
      type = WalkEntryType::Symlink;
      return true;
    case DT_UNKNOWN:
      break;
    default:
      type = WalkEntryType::Other;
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
  // Reads of what remains then behave as without the flag.
  const int flags = fcntl(fd->get(), F_GETFL);
  if (flags < 0 || fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(sarnix::common::IoError::from_os(errno));
  }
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

sarnix::common::IoResult<std::string> read_file_bytes(const std::filesystem::path& path) {
  struct stat st {};
  auto fd = open_regular(path, st);
  if (!fd) return std::unexpected(fd.error());
  // The size is only a first capacity: the file may change while it is read,
  // and a lying size must not drive a huge allocation before anything is read.
  constexpr std::size_t kMaxFirstCapacity = std::size_t{64} << 20;
  std::size_t capacity = 8192;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    capacity = std::min(static_cast<std::size_t>(st.st_size) + 1, kMaxFirstCapacity);
  }
  std::string bytes;
  std::size_t used = 0;
  int error = 0;
  bool at_end = false;
  // Read straight into the text's own buffer (no zero fill, no second copy),
  // doubling it whenever the file turns out longer than its size said.
  for (std::size_t size = capacity;; size *= 2) {
    try {
      bytes.resize_and_overwrite(size, [&](char* data, std::size_t room) {
        while (used < room) {
          const ssize_t got = ::read(fd->get(), data + used, room - used);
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
      });
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory_error());
    }
    if (error != 0) return std::unexpected(sarnix::common::IoError::from_os(error));
    if (at_end) return bytes;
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
