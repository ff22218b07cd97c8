#include "sarnix/directory/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sarnix::directory_ops {

IoResult<std::string> c_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(IoError::with_message(common::IoErrorKind::InvalidInput,
                                                 "file name contained an unexpected NUL byte"));
  }
  return text;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) {
    // close(2) must not be retried on EINTR on Linux: the descriptor is gone either way.
    ::close(fd_);
    fd_ = -1;
  }
}

IoResult<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  auto name = c_path(path);
  if (!name) return std::unexpected(name.error());
  for (;;) {
    int fd = ::open(name->c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return std::unexpected(IoError::from_os(errno));
  }
}

IoResult<size_t> write_some(int fd, std::span<const uint8_t> bytes) {
  size_t count = std::min<size_t>(bytes.size(), 0x7FFFFFFF);
  ssize_t written = ::write(fd, bytes.data(), count);
  if (written < 0) return std::unexpected(IoError::from_os(errno));
  return static_cast<size_t>(written);
}

IoResult<void> write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = write_some(fd, bytes);
    if (!written) {
      if (written.error().os_code() == EINTR) continue;
      return std::unexpected(written.error());
    }
    if (*written == 0) return std::unexpected(common::write_whole_buffer_error());
    bytes = bytes.subspan(*written);
  }
  return {};
}

IoResult<std::vector<uint8_t>> read_to_end(int fd, size_t size_hint) {
  std::vector<uint8_t> out;
  // The hint comes from the file's status; cap it so a lying size cannot
  // drive a huge allocation before a single byte was read.
  out.reserve(std::min<size_t>(size_hint, size_t{64} << 20));
  uint8_t buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (got == 0) return out;
    out.insert(out.end(), buffer, buffer + got);
  }
}

IoResult<void> full_sync(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return std::unexpected(IoError::from_os(errno));
  }
}

IoResult<void> sync_folder(const std::filesystem::path& folder) {
  auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return full_sync(fd->get());
}

IoResult<uint64_t> file_length(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return std::unexpected(IoError::from_os(errno));
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace sarnix::directory_ops
