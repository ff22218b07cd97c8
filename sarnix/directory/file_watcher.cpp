#include "sarnix/directory/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "sarnix-common/byte_view.h"
#include "sarnix-common/unicode.h"
#include "sarnix/directory/file_ops.h"

namespace sarnix {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(500);

}  // namespace

std::optional<uint32_t> meta_file_checksum(const std::filesystem::path& path) {
  auto fd = directory_ops::open_file(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<uint8_t> line;
  auto finish_line = [&](bool had_newline) {
    // A line ends at "\n"; a "\r" right before it belongs to the line end.
    if (had_newline && !line.empty() && line.back() == '\r') line.pop_back();
    if (!common::is_valid_utf8(common::bytes_as_text(line))) {
      return false;
    }
    if (!line.empty()) crc = crc32_z(crc, line.data(), line.size());
    line.clear();
    return true;
  };
  uint8_t buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        if (!finish_line(true)) return std::nullopt;
      } else {
        line.push_back(buffer[i]);
      }
    }
  }
  if (!line.empty() && !finish_line(false)) return std::nullopt;
  return static_cast<uint32_t>(crc);
}

bool MetaFileChangeDetector::poll(const std::filesystem::path& path) {
  auto checksum = meta_file_checksum(path);
  if (!checksum || checksum == last_) return false;
  last_ = checksum;
  return true;
}

FileWatcher::FileWatcher(std::filesystem::path path)
    : path_(std::move(path)),
      callbacks_(std::make_shared<WatchCallbackList>()),
      state_(std::make_shared<State>()) {}

FileWatcher::~FileWatcher() {
  {
    std::lock_guard lock(state_->mutex);
    state_->value.store(kStopped);
  }
  state_->wake.notify_all();
  std::lock_guard lock(thread_mutex_);
  if (thread_.is_current()) {
    // The last holder of the folder let go on the watcher thread itself (a
    // callback released after a broadcast). The thread sees the stop right
    // after and touches only its own shared pieces, so it may end unjoined.
    thread_.detach();
  } else {
    thread_.join();
  }
}

WatchHandle FileWatcher::watch(WatchCallback callback) {
  WatchHandle handle = callbacks_->subscribe(std::move(callback));
  int expected = kNotStarted;
  if (state_->value.compare_exchange_strong(expected, kRunning)) {
    std::lock_guard lock(thread_mutex_);
    auto thread = common::NamedThread::spawn(
        "thread-sarnix-meta-file-watcher",
        [path = path_, callbacks = callbacks_, state = state_] { run(path, callbacks, state); });
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      std::fputs("Failed to spawn meta file watcher thread\n", stderr);
    }
  }
  return handle;
}

void FileWatcher::run(std::filesystem::path path, std::shared_ptr<WatchCallbackList> callbacks,
                      std::shared_ptr<State> state) {
  MetaFileChangeDetector detector;
  while (state->value.load() == kRunning) {
    if (detector.poll(path)) {
      // Errors of the callbacks are not reported; polling goes on.
      (void)callbacks->broadcast().wait();
    }
    std::unique_lock lock(state->mutex);
    state->wake.wait_for(lock, kPollInterval, [&] { return state->value.load() != kRunning; });
  }
}

}  // namespace sarnix
