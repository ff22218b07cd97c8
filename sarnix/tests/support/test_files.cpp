/*
 * Gives tests throwaway folders, whole-file access and conditions some of them need. These include
 * a process-wide umask, the byte offsets a damage test overwrites (chosen from environment
 * variables), and a folder made read-only through permission bits or, for the superuser, the
 * immutable attribute. Each is undone when its object goes away.
 */
#include "support/test_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sarnix::test_support {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view pattern) {
  std::string name = (fs::temp_directory_path() / pattern).string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable copy; on failure it
  // throws rather than leave path empty.
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing.
  fs::remove_all(path, ignored);
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string octal_mode(mode_t mode) {
  char text[8];
  // Keeps the permission, setuid, setgid and sticky bits; for example, 0100644 gives "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string mode_of(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return "missing";
  return octal_mode(status.st_mode);
}

UmaskScope::UmaskScope(mode_t mask) : saved_(::umask(mask)) {}

UmaskScope::~UmaskScope() { ::umask(saved_); }

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  // Text that does not start with digits yields 0.
  return std::strtoull(text, nullptr, 10);
}

DamageSweep DamageSweep::from_env(size_t default_stride) {
  DamageSweep sweep;
  sweep.stride = std::max<size_t>(1, env_number("SARNIX_DAMAGE_STRIDE", default_stride));
  sweep.shards = std::max<size_t>(1, env_number("SARNIX_DAMAGE_SHARDS", 1));
  // Taken modulo the shard count so it always names a shard; for example, shard 5 of 3 becomes 2.
  sweep.shard = env_number("SARNIX_DAMAGE_SHARD", 0) % sweep.shards;
  sweep.trace = env_number("SARNIX_DAMAGE_TRACE", 0) != 0;
  sweep.values = env_number("SARNIX_DAMAGE_VALUES", 1) > 1 ? std::vector<uint8_t>{0xFF, 0x00, 0x01, 0x80, 0x7F}
                                                           : std::vector<uint8_t>{0xFF};
  return sweep;
}

std::vector<size_t> DamageSweep::offsets(size_t len, size_t tail) const {
  std::vector<size_t> out;
  // Steps by stride*shards from the shard: with stride 2 and shards 3, shard 1 tries 1, 7, 13, and
  // so on. The tail loop then adds the last tail bytes of this shard, which may repeat an offset.
  for (size_t at = shard; at < len; at += stride * shards) out.push_back(at);
  for (size_t back = 1; back <= std::min(len, tail); ++back) {
    if ((len - back) % shards == shard) out.push_back(len - back);
  }
  return out;
}

namespace {

// Sets or clears the immutable attribute; false when the system refuses.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.is_regular_file()) entries.push_back(entry.path());
  }
  entries.push_back(folder_);
  // Permission bits do not bind the superuser, so root gets the immutable attribute instead,
  // stopping at the first path refused.
  if (::geteuid() != 0) {
    for (const fs::path& path : entries) {
      fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  } else {
    for (const fs::path& path : entries) {
      if (!set_immutable(path, true)) break;
      marked_.push_back(path);
    }
  }
  // Whatever the means, the folder must now refuse a new file.
  const int probe = ::open((folder_ / ".write-probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // ok_ holds only if creating a fresh file fails; a successful probe is removed.
  ok_ = probe < 0;
  if (probe >= 0) {
    ::close(probe);
    fs::remove(folder_ / ".write-probe");
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  for (const fs::path& path : marked_) set_immutable(path, false);
  std::error_code ignored;
  fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add, ignored);
  for (const auto& entry : fs::directory_iterator(folder_, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
}

}  // namespace sarnix::test_support
