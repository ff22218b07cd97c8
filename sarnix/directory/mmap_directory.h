#pragma once
// The index folder on the file system. Reads are memory maps of whole files,
// shared by every reader of the same file through a cache of weak references;
// writes go through a durable file writer or an atomic replace; lock files
// coordinate writers and metadata updates across processes and threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "sarnix/directory/directory.h"
#include "sarnix/directory/file_watcher.h"

namespace sarnix {

// The name of the index's metadata file, relative to the folder.
const std::filesystem::path& meta_filepath();

// The mapping cache's counters: requests that found a live mapping, requests
// that did not; and the paths that have an entry (live or dead).
struct MappingCacheInfo {
  uint64_t hits = 0;
  uint64_t misses = 0;
  std::vector<std::filesystem::path> cached_paths;
};

class MmapDirectory final : public Directory {
 public:
  // Opens the folder at `path` with its canonical form as root, an empty
  // mapping cache, a watcher of "meta.json" not started yet and no access
  // advice. DoesNotExist when the path's status cannot be read, IoError when
  // it cannot be made canonical, NotADirectory when it is no folder.
  static std::expected<MmapDirectory, OpenDirectoryError> open(const std::filesystem::path& path);
  // As open, with an madvise(2) advice applied to every new mapping.
  static std::expected<MmapDirectory, OpenDirectoryError> open_with_access_advice(
      const std::filesystem::path& path, int madvise_advice);

  // The canonical folder.
  const std::filesystem::path& root() const;
  // The mapping cache's counters and entries.
  MappingCacheInfo mapping_cache_info() const;

  std::unique_ptr<Directory> box_clone() const override;
  // "MmapDirectory(\"/canonical/root\")".
  std::string debug() const override;
  // The file memory-mapped whole (shared with every other holder); an empty
  // file is neither mapped nor cached. Errors carry the full path.
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  // get_file_handle as a slice over the whole file.
  std::expected<common::FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  // unlink(2); errors carry the relative path.
  std::expected<void, DeleteFileError> delete_file(const std::filesystem::path& path) const override;
  // stat(2): not found is false, any other failure an error (relative path).
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  // Exclusive creation with mode 0666 less the umask and an 8 KiB buffered
  // durable writer; errors carry the relative path.
  std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) override;
  // As open_write, but finishing the file does not sync it.
  std::expected<WriteHandle, OpenWriteError> open_write_unsynced(const std::filesystem::path& path) override;
  // Full sync of each file, opened for reading; the writeback of a run of
  // files is started for all of them before the first sync waits, so that
  // their writes go out together. Errors carry the relative path.
  common::IoResult<void> sync_files(std::span<const std::filesystem::path> paths) const override;
  // The whole file; errors carry the relative path.
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override;
  // Writes a ".tmp" + 6 letters and digits file next to the target, syncs it
  // and renames it over the target; the temporary file never stays behind.
  // The target ends with mode 0666 less the umask, as every file created here.
  common::IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) override;
  // Full sync of the root folder.
  common::IoResult<void> sync_directory() const override;
  // flock(2) on the lock file, waiting or not (and how long) as the lock says.
  // Lock files are opened with O_NOFOLLOW so a planted symbolic link is never
  // followed. In a folder that cannot be written the existing lock file is
  // locked through a read-only descriptor, and a missing one gives a guard
  // without a file (see open_lock_file).
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  // Registers the callback with the watcher of "meta.json".
  WatchHandle watch(WatchCallback callback) override;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  static std::expected<MmapDirectory, OpenDirectoryError> open_impl(const std::filesystem::path& path,
                                                                    std::optional<int> advice);

  std::shared_ptr<Inner> inner_;
};

}  // namespace sarnix
