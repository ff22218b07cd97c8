#pragma once
// A folder on disk that logs, in order, the calls that create files and make
// them durable, so that tests can check what was synced before what.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"

namespace sarnix::test_support {

// The events of a CallLogDirectory and all its clones, in call order:
// "open_write NAME", "open_write_unsynced NAME", "sync_file NAME" (one for
// each file of sync_files), "atomic_write NAME" and "sync_directory".
class CallLog {
 public:
  void add(std::string event);
  std::vector<std::string> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Forwards every call to the memory-mapped folder and logs the calls above.
class CallLogDirectory final : public Directory {
 public:
  CallLogDirectory(MmapDirectory inner, std::shared_ptr<CallLog> log);

  std::unique_ptr<Directory> box_clone() const override;
  std::string debug() const override;
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  std::expected<common::FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  std::expected<void, DeleteFileError> delete_file(const std::filesystem::path& path) const override;
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) override;
  std::expected<WriteHandle, OpenWriteError> open_write_unsynced(const std::filesystem::path& path) override;
  common::IoResult<void> sync_files(std::span<const std::filesystem::path> paths) const override;
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override;
  common::IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) override;
  common::IoResult<void> sync_directory() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  WatchHandle watch(WatchCallback callback) override;

 private:
  CallLogDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<CallLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  std::unique_ptr<Directory> inner_;
  std::shared_ptr<CallLog> log_;
};

// A managed directory over a CallLogDirectory of the folder `path` (which
// must exist), logging into `log`.
ManagedDirectory logged_managed_folder(const std::filesystem::path& path, std::shared_ptr<CallLog> log);

}  // namespace sarnix::test_support
