#pragma once
// Watches the index's metadata file: a background thread reads it every
// 500 ms and runs the registered callbacks when its content has changed.
// Content means the lines without their line ends, so a change of line-end
// style or of where the lines break alone is not a change.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "sarnix-common/thread.h"
#include "sarnix/directory/watch_event_router.h"

namespace sarnix {

// CRC-32 (zlib polynomial) of the file's lines fed one after another without
// their "\n" or "\r\n" ends; nullopt when the file cannot be opened or read,
// or a line is not valid UTF-8.
std::optional<uint32_t> meta_file_checksum(const std::filesystem::path& path);

// The watcher's change test: the first readable content counts as a change; a
// failed read changes nothing (the last checksum is kept).
class MetaFileChangeDetector {
 public:
  // Reads the file; true when its checksum differs from the one seen last.
  bool poll(const std::filesystem::path& path);

 private:
  std::optional<uint32_t> last_;
};

class FileWatcher {
 public:
  // Watches `path` (the folder's "meta.json"); no thread runs yet.
  explicit FileWatcher(std::filesystem::path path);
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  // Stops the thread at once and joins it.
  ~FileWatcher();

  // Registers the callback; the first registration starts the thread
  // "thread-sarnix-meta-file-watcher". Never fails: when no thread can be
  // started, "Failed to spawn meta file watcher thread" goes to standard
  // error and the folder goes on unwatched.
  WatchHandle watch(WatchCallback callback);

  // The registered callbacks (shared with the thread).
  const WatchCallbackList& callbacks() const { return *callbacks_; }

  static constexpr int kNotStarted = 0;
  static constexpr int kRunning = 1;
  static constexpr int kStopped = 2;

 private:
  struct State {
    std::atomic<int> value{kNotStarted};
    std::mutex mutex;
    std::condition_variable wake;
  };

  static void run(std::filesystem::path path, std::shared_ptr<WatchCallbackList> callbacks,
                  std::shared_ptr<State> state);

  std::filesystem::path path_;
  std::shared_ptr<WatchCallbackList> callbacks_;
  std::shared_ptr<State> state_;
  std::mutex thread_mutex_;
  common::NamedThread thread_;
};

}  // namespace sarnix
