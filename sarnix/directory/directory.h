#pragma once
// The storage interface of an index folder, its lock files and the failure of
// removing a file. Paths given to a Directory are relative to its folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sarnix-common/file_slice.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/file_ops.h"
#include "sarnix/directory/watch_event_router.h"
#include "sarnix/directory/write_handle.h"

namespace sarnix {

// A lock file: its path relative to the folder, whether acquiring waits, and
// for a waiting lock how long at most (none: as long as it takes).
struct Lock {
  std::filesystem::path filepath;
  bool is_blocking = false;
  std::optional<std::chrono::nanoseconds> max_wait = std::nullopt;
};

// One index writer per folder; a lock held elsewhere fails at once.
const Lock& index_writer_lock();
// Short metadata updates; acquiring waits until the lock is free.
const Lock& meta_lock();

// The guard of an acquired lock file: holds the locked file open until it is
// dropped. The lock file itself stays in the folder. A guard without a file
// stands for a lock file that could not exist: one missing in a folder that
// cannot be written, where no writer can work either.
class DirectoryLock {
 public:
  DirectoryLock(directory_ops::Fd file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;
  // The relative path of the lock file.
  const std::filesystem::path& path() const { return path_; }

 private:
  directory_ops::Fd file_;
  std::filesystem::path path_;
};

// The failure of deleting a file.
struct DeleteFileError {
  enum class Kind : uint8_t { FileDoesNotExist, IoError };
  Kind kind = Kind::FileDoesNotExist;
  std::filesystem::path path;  // both (filepath for IoError)
  SharedIoError io_error;      // IoError

  static DeleteFileError file_does_not_exist(std::filesystem::path path);
  static DeleteFileError io(SharedIoError io_error, std::filesystem::path filepath);
  // "FileDoesNotExist(\"path\")" or "IoError { io_error: ..., filepath: \"path\" }".
  std::string debug() const;
};

class Directory {
 public:
  virtual ~Directory() = default;

  // A new handle sharing this directory's state.
  virtual std::unique_ptr<Directory> box_clone() const = 0;
  // The debug text naming the directory.
  virtual std::string debug() const = 0;
  // The whole file as a shared readable handle.
  virtual std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const = 0;
  // The whole file as a slice.
  virtual std::expected<common::FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const = 0;
  // Removes the file.
  virtual std::expected<void, DeleteFileError> delete_file(const std::filesystem::path& path) const = 0;
  // Whether the file exists; a status failure other than "not found" is an error.
  virtual std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const = 0;
  // Creates a new file (an existing one is refused) and returns its writer.
  virtual std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) = 0;
  // As open_write, but finishing the file may leave its content to the system's
  // cache: sync_files makes it durable later. By default the file is synced
  // when finished, as open_write's is.
  virtual std::expected<WriteHandle, OpenWriteError> open_write_unsynced(const std::filesystem::path& path) {
    return open_write(path);
  }
  // Forces the content of finished files written with open_write_unsynced to
  // stable storage; the first failure is returned. By default such files are
  // synced already: nothing to do.
  virtual common::IoResult<void> sync_files(std::span<const std::filesystem::path> paths) const {
    (void)paths;
    return {};
  }
  // The whole content of a small file.
  virtual std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const = 0;
  // Replaces the file's content in one step.
  virtual common::IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) = 0;
  // Forces the folder's entries to stable storage.
  virtual common::IoResult<void> sync_directory() const = 0;
  // Takes the lock file named by `lock`; a waiting lock whose max_wait runs
  // out fails with LockBusy.
  virtual std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const = 0;
  // Registers a callback run when "meta.json" changes; never fails.
  virtual WatchHandle watch(WatchCallback callback) = 0;
};

}  // namespace sarnix
