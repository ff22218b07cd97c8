#pragma once
// The system calls behind the index folder, each returning the I/O error of
// the call. Paths holding a NUL byte are refused before they reach the OS.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/little_endian.h"

namespace sarnix::directory_ops {

using common::IoError;
using common::IoResult;

// The path as a C string, or InvalidInput "file name contained an unexpected NUL byte".
IoResult<std::string> c_path(const std::filesystem::path& path);

// A file descriptor closed when the value goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership and returns the descriptor.
  int release();
  // Closes the descriptor now (errors of close are ignored).
  void reset();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added, repeated on EINTR.
IoResult<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);
// One write(2) of at most 0x7FFFFFFF bytes; the count written.
IoResult<size_t> write_some(int fd, std::span<const uint8_t> bytes);
// write(2) until every byte is out; EINTR repeated, a 0-byte write is
// WriteZero "failed to write whole buffer".
IoResult<void> write_all(int fd, std::span<const uint8_t> bytes);
// The whole rest of the file; EINTR repeated. `size_hint` is a first capacity.
IoResult<std::vector<uint8_t>> read_to_end(int fd, size_t size_hint);
// Full sync of a file or folder descriptor to stable storage; EINTR repeated.
IoResult<void> full_sync(int fd);
// Asks the system to start writing the file's cached pages out, without
// waiting for them (errors are ignored: a later full_sync reports them).
void start_writeback(int fd);
// Full sync of a folder, opened O_RDONLY | O_DIRECTORY.
IoResult<void> sync_folder(const std::filesystem::path& folder);
// The file's length from fstat.
IoResult<uint64_t> file_length(int fd);

// A lock file opened for flock: for writing and created when missing; where
// the folder or the file cannot be written (EACCES, EROFS, EPERM), the
// existing file opened for reading, and none when it does not exist there. A
// symbolic link is never followed (ELOOP).
IoResult<std::optional<Fd>> open_lock_file(const std::filesystem::path& path);

// An exclusive flock(2) of `fd`, waiting at most `max_wait`: true once held,
// false when the wait ran out. The wait is cut short by a timer signal
// (SIGALRM, whose handler this installs once: it does nothing) aimed at the
// calling thread; other interruptions are waited through.
IoResult<bool> lock_exclusive_within(int fd, std::chrono::nanoseconds max_wait);

// The u32 stored little-endian in the 4 bytes at `bytes`; its 4 little-endian bytes.
using common::load_u32_le;
using common::u32_le_bytes;

}  // namespace sarnix::directory_ops
