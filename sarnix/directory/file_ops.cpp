#include "sarnix/directory/file_ops.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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

void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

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

IoResult<std::optional<Fd>> open_lock_file(const std::filesystem::path& path) {
  auto writable = open_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
  if (writable) return std::optional<Fd>(std::move(*writable));
  const std::optional<int> code = writable.error().os_code();
  if (code != EACCES && code != EROFS && code != EPERM) return std::unexpected(writable.error());
  // flock does not need write access: a read-only descriptor locks the same
  // file against every other holder.
  auto readable = open_file(path, O_RDONLY | O_NOFOLLOW);
  if (readable) return std::optional<Fd>(std::move(*readable));
  if (readable.error().os_code() == ENOENT) return std::optional<Fd>();
  return std::unexpected(readable.error());
}

namespace {

// Only there to make a blocked flock return EINTR.
void interrupt_lock_wait(int) {}

// Installs the handler once, without SA_RESTART, so that the timer's signal
// interrupts the wait instead of restarting it.
bool install_lock_wait_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = interrupt_lock_wait;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return ::sigaction(SIGALRM, &action, nullptr) == 0;
  }();
  return installed;
}

timespec to_timespec(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

}  // namespace

IoResult<bool> lock_exclusive_within(int fd, std::chrono::nanoseconds max_wait) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(IoError::from_os(errno));
  if (max_wait <= std::chrono::nanoseconds::zero()) return false;
  if (!install_lock_wait_handler()) return std::unexpected(IoError::from_os(errno));

  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  // glibc names the thread id field only in its private union.
  event._sigev_un._tid = ::gettid();
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return std::unexpected(IoError::from_os(errno));
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t previous_mask;
  ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, &previous_mask);

  // The timer fires at the deadline and then every few milliseconds until
  // the wait ends: a signal that lands just before flock blocks is followed
  // by another one.
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  itimerspec when{};
  when.it_value = to_timespec(max_wait);
  when.it_interval = to_timespec(std::chrono::milliseconds(10));
  IoResult<bool> outcome = false;
  if (::timer_settime(timer, 0, &when, nullptr) != 0) {
    outcome = std::unexpected(IoError::from_os(errno));
  } else {
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) {
        outcome = true;
        break;
      }
      if (errno != EINTR) {
        outcome = std::unexpected(IoError::from_os(errno));
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  ::timer_delete(timer);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  return outcome;
}

}  // namespace sarnix::directory_ops
