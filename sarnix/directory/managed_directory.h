#pragma once
// The directory the engine writes and reads through. It keeps the list of
// files it created in ".managed.json", ends every file it writes with a
// footer and checks that footer whenever a file is opened, and deletes on
// request the files that no living segment needs any more.
//
// ".managed.json" is a compact JSON array of the managed file names followed
// by "\n" (sorted, so that the file is reproducible). Only plain file names
// inside the folder are ever managed; any other entry is corruption.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "sarnix/directory/directory.h"
#include "sarnix/directory/footer.h"

namespace sarnix {

// The name of the managed-file list, relative to the folder.
const std::filesystem::path& managed_filepath();

// Whether `path` is a plain file name: not empty, not "." or "..", without
// "/" or a NUL byte. Only such names are managed and ever deleted.
bool is_plain_file_name(const std::filesystem::path& path);

struct MetaInformation {
  std::set<std::filesystem::path> managed_paths;

  // "MetaInformation { managed_paths: {\"a\", \"b\"} }".
  std::string debug() const;
};

// What garbage collection did: files deleted (or already gone), and files
// whose deletion failed (they stay managed for a later attempt).
struct GcReport {
  std::vector<std::filesystem::path> deleted;
  std::vector<std::filesystem::path> failed;
};

class ManagedDirectory final : public Directory {
 public:
  // Wraps `directory`, reading ".managed.json" through it: a missing file is
  // an empty set; a file that does not parse as an array of strings, or that
  // names anything but plain file names, is DataCorruption. Listed names
  // starting with "." are left out of the set (they are never managed).
  static Result<ManagedDirectory> wrap(std::unique_ptr<Directory> directory);

  // A copy shares the managed set and a box clone of the wrapped directory.
  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory& operator=(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;
  ManagedDirectory& operator=(ManagedDirectory&&) noexcept = default;

  std::unique_ptr<Directory> box_clone() const override;
  // "ManagedDirectory { directory: ..., meta_informations: MetaInformation { ... } }".
  std::string debug() const override;
  // open_read's payload slice as a shared handle.
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  // The file's payload after its footer has been verified.
  std::expected<common::FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  // Forwarded; the managed set is not changed.
  std::expected<void, DeleteFileError> delete_file(const std::filesystem::path& path) const override;
  // Forwarded.
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  // Registers the path, creates the file through the wrapped directory and
  // returns a writer that appends the footer on terminate. A file that
  // already existed is left unmanaged unless it was managed before.
  std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) override;
  // As open_write, but finishing the file does not sync it: the path is kept
  // among the unsynced files until sync_files or sync_unsynced syncs it.
  std::expected<WriteHandle, OpenWriteError> open_write_unsynced(const std::filesystem::path& path) override;
  // Forwarded; no footer.
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override;
  // Registers the path, then forwards; no footer.
  common::IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) override;
  // Forwarded.
  common::IoResult<void> sync_directory() const override;
  // Forwarded; on success the paths are no longer among the unsynced files.
  common::IoResult<void> sync_files(std::span<const std::filesystem::path> paths) const override;
  // Forwarded.
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  // Forwarded.
  WatchHandle watch(WatchCallback callback) override;

  // Adds the path to the managed set and saves the list (the first path also
  // syncs the folder). Names starting with "." are never managed. Gives true
  // when the path was added now. A name that is not a plain file name is an
  // InvalidInput error.
  common::IoResult<bool> register_managed(const std::filesystem::path& path);

  // Registers all of `paths` with one save of the list (the first managed
  // paths also sync the folder), for files about to be created: open_write of
  // a path reserved here treats it as added then, so a file that exists
  // already is left unmanaged unless it was managed before. Names starting
  // with "." are skipped; a name that is not a plain file name is an
  // InvalidInput error and nothing is reserved.
  common::IoResult<void> reserve_managed(std::span<const std::filesystem::path> paths);

  // Syncs every file of `paths` written with open_write_unsynced and not
  // synced since, each once; the other paths are skipped. The files must be
  // finished. The first failure is returned (the files stay unsynced).
  common::IoResult<void> sync_unsynced(std::span<const std::filesystem::path> paths) const;

  // Deletes every managed file not in `living_files()` (called while the
  // managed set and ".sarnix-meta.lock" are held); deletions run without
  // locks, then the set and ".managed.json" are updated.
  Result<GcReport> garbage_collect(const std::function<std::set<std::filesystem::path>()>& living_files);

  // A copy of the managed set.
  std::set<std::filesystem::path> managed_paths() const;

 private:
  struct Shared {
    mutable std::shared_mutex lock;
    MetaInformation meta;
    // Managed paths reserved for files not created yet.
    std::set<std::filesystem::path> reserved;
    // Files written with open_write_unsynced and not synced since.
    std::set<std::filesystem::path> unsynced;
  };
  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<Shared> shared)
      : directory_(std::move(directory)), shared_(std::move(shared)) {}
  // Writes ".managed.json"; the caller holds the write lock.
  common::IoResult<void> save_managed_list(const MetaInformation& meta);
  // open_write, with the wrapped directory's synced or unsynced creation.
  std::expected<WriteHandle, OpenWriteError> open_managed(const std::filesystem::path& path, bool synced);

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace sarnix
