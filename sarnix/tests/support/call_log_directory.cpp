/*
 * Wraps a memory-mapped folder, forwards every Directory call to it, and records in a shared
 * CallLog the calls that create files or make them durable. Each event is added before the inner
 * call runs, so failed calls are logged too and the log keeps call order. Clones share one log
 * through the shared pointer, and the log's mutex lets threads add events while a test reads a
 * copy.
 */
#include "support/call_log_directory.h"

#include <gtest/gtest.h>

namespace sarnix::test_support {

namespace fs = std::filesystem;

void CallLog::add(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> CallLog::events() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so later adds do not change what the caller holds.
  return events_;
}

// The folder is moved onto the heap so that inner_ can hold any Directory, which clones need.
CallLogDirectory::CallLogDirectory(MmapDirectory inner, std::shared_ptr<CallLog> log)
    : inner_(std::make_unique<MmapDirectory>(std::move(inner))), log_(std::move(log)) {}

std::unique_ptr<Directory> CallLogDirectory::box_clone() const {
  // The inner clone is only a Directory, so the private constructor is used, through new because
  // make_unique cannot reach it; the clone logs into the same log.
  return std::unique_ptr<Directory>(new CallLogDirectory(inner_->box_clone(), log_));
}

std::string CallLogDirectory::debug() const { return "CallLogDirectory(" + inner_->debug() + ")"; }

// Reads, deletes, existence checks, locks and watches pass through without adding any event.
std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> CallLogDirectory::get_file_handle(
    const fs::path& path) const {
  return inner_->get_file_handle(path);
}

std::expected<common::FileSlice, OpenReadError> CallLogDirectory::open_read(const fs::path& path) const {
  return inner_->open_read(path);
}

std::expected<void, DeleteFileError> CallLogDirectory::delete_file(const fs::path& path) const {
  return inner_->delete_file(path);
}

std::expected<bool, OpenReadError> CallLogDirectory::exists(const fs::path& path) const {
  return inner_->exists(path);
}

std::expected<WriteHandle, OpenWriteError> CallLogDirectory::open_write(const fs::path& path) {
  log_->add("open_write " + path.string());
  return inner_->open_write(path);
}

std::expected<WriteHandle, OpenWriteError> CallLogDirectory::open_write_unsynced(const fs::path& path) {
  log_->add("open_write_unsynced " + path.string());
  return inner_->open_write_unsynced(path);
}

common::IoResult<void> CallLogDirectory::sync_files(std::span<const fs::path> paths) const {
  // One event per path in span order, all added before the inner sync; an empty span logs nothing
  // but is still forwarded.
  for (const fs::path& path : paths) log_->add("sync_file " + path.string());
  return inner_->sync_files(paths);
}

std::expected<std::vector<uint8_t>, OpenReadError> CallLogDirectory::atomic_read(const fs::path& path) const {
  return inner_->atomic_read(path);
}

common::IoResult<void> CallLogDirectory::atomic_write(const fs::path& path, std::span<const uint8_t> data) {
  log_->add("atomic_write " + path.string());
  return inner_->atomic_write(path, data);
}

common::IoResult<void> CallLogDirectory::sync_directory() const {
  log_->add("sync_directory");
  return inner_->sync_directory();
}

std::expected<DirectoryLock, LockError> CallLogDirectory::acquire_lock(const Lock& lock) const {
  return inner_->acquire_lock(lock);
}

WatchHandle CallLogDirectory::watch(WatchCallback callback) { return inner_->watch(std::move(callback)); }

ManagedDirectory logged_managed_folder(const fs::path& path, std::shared_ptr<CallLog> log) {
  auto mmap = MmapDirectory::open(path);
  // A failed open or wrap is reported as a test failure that names the path.
  EXPECT_TRUE(mmap) << path;
  auto wrapped = ManagedDirectory::wrap(std::make_unique<CallLogDirectory>(std::move(*mmap), std::move(log)));
  EXPECT_TRUE(wrapped) << path;
  return std::move(*wrapped);
}

}  // namespace sarnix::test_support
