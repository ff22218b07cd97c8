/*
 * Wraps another Directory and keeps a set of the file names it manages, saved as ".managed.json"
 * through the wrapped directory. Writes register the name first, by register_managed or an earlier
 * reserve_managed, so the list names a file before it exists. The file's writer is then wrapped in
 * a FooterWriter. Reads go through Footer::extract. All copies share one Shared block behind a
 * shared_mutex, which holds the managed set, the reservations and the unsynced paths.
 * garbage_collect chooses its victims under the locks, deletes without them, and then prunes the
 * set and rewrites the list.
 */
#include "sarnix/directory/managed_directory.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "sarnix-common/byte_view.h"
#include "sarnix-common/json_writer.h"
#include "sarnix-common/unicode.h"

namespace sarnix {

namespace fs = std::filesystem;
using common::IoError;
using common::IoErrorKind;
using common::IoResult;

const fs::path& managed_filepath() {
  // Built once on first use; the name is relative to the wrapped directory.
  static const fs::path path(".managed.json");
  return path;
}

bool is_plain_file_name(const fs::path& path) {
  const std::string& name = path.native();
  // Only "/" is treated as a separator. For example "a/b", "..", "" and a name with a NUL are
  // rejected, while "seg.idx" is accepted.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string MetaInformation::debug() const {
  std::string out = "MetaInformation { managed_paths: {";
  bool first = true;
  for (const auto& path : managed_paths) {
    if (!first) out += ", ";
    first = false;
    out += common::quote_debug(path.native());
  }
  return out + "} }";
}

Result<ManagedDirectory> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto shared = std::make_shared<Shared>();
  // A missing list means a fresh folder with an empty set; any other read error is returned as it
  // is.
  auto bytes = directory->atomic_read(managed_filepath());
  if (!bytes) {
    if (bytes.error().kind != OpenReadError::Kind::FileDoesNotExist) return std::unexpected(EngineError(bytes.error()));
    return ManagedDirectory(std::move(directory), std::move(shared));
  }
  // The bytes are converted lossily to UTF-8 before parsing, so invalid bytes cannot stop the JSON
  // reader from running.
  const std::string text = common::utf8_lossy(common::bytes_as_text(*bytes));
  std::vector<std::string> names;
  auto parsed = common::read_json_document(text, [&](const common::JsonValue& value) {
    return common::read_into(value, names);
  });
  if (!parsed) {
    return std::unexpected(EngineError::data_corruption(
        managed_filepath(), "Managed file cannot be deserialized: " + parsed.error().display() + ". "));
  }
  for (const auto& name : names) {
    // Garbage collection deletes what this list names: anything that could
    // reach outside the folder is refused here.
    if (!is_plain_file_name(name)) {
      return std::unexpected(EngineError::data_corruption(
          managed_filepath(), "Managed file lists an entry that is not a file name inside the index folder: " +
                                  common::quote_debug(name)));
    }
    // Dot names (the list itself, the lock files) are never managed: a list
    // that names one must not make garbage collection delete a held lock.
    if (name.starts_with(".")) continue;
    // Only names that pass both checks above enter the shared set.
    shared->meta.managed_paths.insert(name);
  }
  return ManagedDirectory(std::move(directory), std::move(shared));
}

ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->box_clone()), shared_(other.shared_) {}

ManagedDirectory& ManagedDirectory::operator=(const ManagedDirectory& other) {
  if (this != &other) {
    directory_ = other.directory_->box_clone();
    shared_ = other.shared_;
  }
  return *this;
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const { return std::make_unique<ManagedDirectory>(*this); }

std::string ManagedDirectory::debug() const {
  // A shared lock is enough here, because debug only reads the set.
  std::shared_lock lock(shared_->lock);
  return "ManagedDirectory { directory: " + directory_->debug() + ", meta_informations: " + shared_->meta.debug() +
         " }";
}

std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> ManagedDirectory::get_file_handle(
    const fs::path& path) const {
  auto slice = open_read(path);
  if (!slice) return std::unexpected(std::move(slice.error()));
  // The handle wraps the payload slice from open_read, so readers through it never see the footer.
  return std::make_shared<const common::FileSlice>(std::move(*slice));
}

std::expected<common::FileSlice, OpenReadError> ManagedDirectory::open_read(const fs::path& path) const {
  auto file = directory_->open_read(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return Footer::extract(*file, path);
}

std::expected<void, DeleteFileError> ManagedDirectory::delete_file(const fs::path& path) const {
  return directory_->delete_file(path);
}

std::expected<bool, OpenReadError> ManagedDirectory::exists(const fs::path& path) const {
  return directory_->exists(path);
}

std::expected<WriteHandle, OpenWriteError> ManagedDirectory::open_write(const fs::path& path) {
  return open_managed(path, true);
}

std::expected<WriteHandle, OpenWriteError> ManagedDirectory::open_write_unsynced(const fs::path& path) {
  return open_managed(path, false);
}

std::expected<WriteHandle, OpenWriteError> ManagedDirectory::open_managed(const fs::path& path, bool synced) {
  // Registration comes before creation, so the list already names the file on disk. If creation
  // never happens, a later garbage collection drops the name, since a missing file counts as
  // deleted.
  auto added = register_managed(path);
  if (!added) return std::unexpected(OpenWriteError::io(share(added.error()), path));
  auto handle = synced ? directory_->open_write(path) : directory_->open_write_unsynced(path);
  if (!handle) {
    // `*added` is true only when this call added or reserved the name. A path that was managed
    // before stays managed even if the file already exists.
    if (*added && handle.error().kind == OpenWriteError::Kind::FileAlreadyExists) {
      // The file is not ours: keep it out of the set so that garbage
      // collection never deletes it.
      std::unique_lock lock(shared_->lock);
      shared_->meta.managed_paths.erase(path);
      (void)save_managed_list(shared_->meta);
    }
    return std::unexpected(std::move(handle.error()));
  }
  if (!synced) {
    // The path is recorded as unsynced only after creation has succeeded.
    std::unique_lock lock(shared_->lock);
    shared_->unsynced.insert(path);
  }
  // The writer is taken out of the handle so that FooterWriter sits between the caller and the
  // file.
  std::unique_ptr<FinishableWrite> file_writer = std::move(*handle).into_inner();
  return WriteHandle(std::make_unique<FooterWriter>(std::move(file_writer)));
}

std::expected<std::vector<uint8_t>, OpenReadError> ManagedDirectory::atomic_read(const fs::path& path) const {
  return directory_->atomic_read(path);
}

IoResult<void> ManagedDirectory::atomic_write(const fs::path& path, std::span<const uint8_t> data) {
  // The path is listed before the write, but atomic files carry no footer.
  if (auto added = register_managed(path); !added) return std::unexpected(added.error());
  return directory_->atomic_write(path, data);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

IoResult<void> ManagedDirectory::sync_files(std::span<const fs::path> paths) const {
  // The unsynced set is cleared only on success. After a failure every path stays unsynced and can
  // be retried.
  if (auto synced = directory_->sync_files(paths); !synced) return synced;
  std::unique_lock lock(shared_->lock);
  for (const auto& path : paths) shared_->unsynced.erase(path);
  return {};
}

IoResult<void> ManagedDirectory::sync_unsynced(std::span<const fs::path> paths) const {
  std::vector<fs::path> pending;
  {
    // A shared lock is taken only to collect the paths still awaiting a sync.
    std::shared_lock lock(shared_->lock);
    for (const auto& path : paths) {
      if (shared_->unsynced.contains(path)) pending.push_back(path);
    }
  }
  // The syncs run without the lock: other writers go on registering files.
  if (pending.empty()) return {};
  // sync_files also removes these paths from the unsynced set.
  return sync_files(pending);
}

std::expected<DirectoryLock, LockError> ManagedDirectory::acquire_lock(const Lock& lock) const {
  return directory_->acquire_lock(lock);
}

WatchHandle ManagedDirectory::watch(WatchCallback callback) { return directory_->watch(std::move(callback)); }

namespace {

// Dot names (the list itself, lock files, temporary files) are never managed.
bool is_never_managed(const fs::path& path) { return path.native().starts_with("."); }

IoResult<void> check_manageable(const fs::path& path) {
  if (is_plain_file_name(path)) return {};
  return std::unexpected(IoError::with_message(
      IoErrorKind::InvalidInput,
      "Refusing to manage " + common::quote_debug(path.native()) + ": not a file name inside the index folder"));
}

}  // namespace

IoResult<bool> ManagedDirectory::register_managed(const fs::path& path) {
  // The result is false for dot names and for names that were already managed. It is true when the
  // name is taken from a reservation or inserted now.
  if (is_never_managed(path)) return false;
  if (auto checked = check_manageable(path); !checked) return std::unexpected(checked.error());
  std::unique_lock lock(shared_->lock);
  // A reservation listed the path for this very creation.
  if (shared_->reserved.erase(path) > 0) return true;
  // A name that was already listed needs no save of the list.
  if (!shared_->meta.managed_paths.insert(path).second) return false;
  if (auto saved = save_managed_list(shared_->meta); !saved) return std::unexpected(saved.error());
  // A size of 1 means this insert created the first entry, so the new ".managed.json" entry in the
  // folder is made durable once.
  if (shared_->meta.managed_paths.size() < 2) {
    // The first managed file: make sure the folder entry of the new list is durable.
    if (auto synced = directory_->sync_directory(); !synced) return std::unexpected(synced.error());
  }
  return true;
}

IoResult<void> ManagedDirectory::reserve_managed(std::span<const fs::path> paths) {
  // Every name is validated before the lock is taken and before anything is inserted, so one bad
  // name leaves the set unchanged.
  for (const auto& path : paths) {
    if (is_never_managed(path)) continue;
    if (auto checked = check_manageable(path); !checked) return checked;
  }
  std::unique_lock lock(shared_->lock);
  // This is computed before the inserts so that the folder sync runs only when the list goes from
  // empty to non-empty.
  const bool first = shared_->meta.managed_paths.empty();
  std::vector<fs::path> added;
  for (const auto& path : paths) {
    if (!is_never_managed(path) && shared_->meta.managed_paths.insert(path).second) added.push_back(path);
  }
  if (added.empty()) return {};
  if (auto saved = save_managed_list(shared_->meta); !saved) return saved;
  // Only names added by this call are reserved. Names that were already managed are not reserved,
  // so register_managed later returns false for them.
  shared_->reserved.insert(added.begin(), added.end());
  if (first) {
    // The first managed files: make sure the folder entry of the new list is durable.
    if (auto synced = directory_->sync_directory(); !synced) return synced;
  }
  return {};
}

IoResult<void> ManagedDirectory::save_managed_list(const MetaInformation& meta) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // std::set iterates in sorted order, which keeps the written list reproducible for equal sets.
  for (const auto& path : meta.managed_paths) {
    // A single name that is not valid UTF-8 refuses the whole save, and the previous file stays on
    // disk.
    if (!common::is_valid_utf8(path.native())) {
      return std::unexpected(IoError::with_message(IoErrorKind::InvalidData, "path contains invalid UTF-8 characters"));
    }
    list.push_back(path.native());
  }
  const std::string text = common::to_compact_json(list) + "\n";
  return directory_->atomic_write(managed_filepath(), common::text_as_bytes(text));
}

std::set<fs::path> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(shared_->lock);
  return shared_->meta.managed_paths;
}

Result<GcReport> ManagedDirectory::garbage_collect(const std::function<std::set<fs::path>()>& living_files) {
  std::vector<fs::path> to_delete;
  {
    std::shared_lock read_lock(shared_->lock);
    // The meta lock is taken inside the set's shared lock. living_files therefore sees one
    // consistent state of the segments and of the managed set.
    auto meta_file_lock = directory_->acquire_lock(meta_lock());
    if (!meta_file_lock) return std::unexpected(EngineError::lock_failure(meta_file_lock.error(), std::nullopt));
    const std::set<fs::path> living = living_files();
    for (const auto& path : shared_->meta.managed_paths) {
      // is_plain_file_name is checked again so that a deletion can never leave the folder.
      if (!living.contains(path) && is_plain_file_name(path)) to_delete.push_back(path);
    }
    // The file lock goes before the set's lock (reverse order of taking).
  }

  GcReport report;
  for (const auto& path : to_delete) {
    // Deletions run with no lock held, so writers can keep registering files meanwhile.
    auto deleted = directory_->delete_file(path);
    // A file that is already gone counts as deleted, so its stale name is pruned from the list.
    if (deleted || deleted.error().kind == DeleteFileError::Kind::FileDoesNotExist) {
      report.deleted.push_back(path);
    } else {
      report.failed.push_back(path);
    }
  }

  // When nothing was deleted, the set and the list are left untouched.
  if (!report.deleted.empty()) {
    // The write lock is needed because the set, the reservations and the unsynced paths all change
    // below.
    std::unique_lock write_lock(shared_->lock);
    for (const auto& path : report.deleted) {
      shared_->meta.managed_paths.erase(path);
      shared_->reserved.erase(path);
      shared_->unsynced.erase(path);
    }
    // The folder is synced before the list is saved, so the removals are durable before the list
    // stops naming the files.
    if (auto synced = directory_->sync_directory(); !synced) return std::unexpected(EngineError(synced.error()));
    if (auto saved = save_managed_list(shared_->meta); !saved) return std::unexpected(EngineError(saved.error()));
  }
  return report;
}

}  // namespace sarnix
