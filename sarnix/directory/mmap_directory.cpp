/*
 * Implements the memory-mapped index folder. Reads map whole files read-only and share each
 * mapping through a path-keyed cache of weak references under one mutex, so a file stays mapped
 * only while some handle holds it. Writes create files exclusively and hand them to a buffered
 * durable writer, and atomic_write syncs a uniquely named temporary file and renames it over the
 * target. Locks are flock(2) on lock files. All copies of a directory share one Inner, so they see
 * one cache, one set of counters and one watcher.
 */
#include "sarnix/directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

namespace fs = std::filesystem;
using common::IoError;
using common::IoErrorKind;
using common::IoResult;
using directory_ops::Fd;

namespace {

// A read-only shared map of a whole file, unmapped when the last holder goes.
class MmapOwner final : public common::ByteOwner {
 public:
  // Takes over a mapping of exactly `length` bytes at `address`; the pair must come from one
  // successful mmap, since the destructor unmaps that same range.
  MmapOwner(void* address, size_t length) : address_(address), length_(length) {}
  ~MmapOwner() override { ::munmap(address_, length_); }
  std::span<const uint8_t> bytes() const override {
    return {static_cast<const uint8_t*>(address_), length_};
  }

 private:
  void* address_;
  size_t length_;
};

// Lets fs::path key the unordered_map through fs::hash_value; two spellings of one file are still
// distinct keys.
struct PathHash {
  size_t operator()(const fs::path& path) const { return fs::hash_value(path); }
};

// An OS error with " at path \"...\"" appended, keeping the error's kind.
IoError at_path(const IoError& error, const fs::path& path) {
  return IoError::with_message(error.kind(), error.display() + " at path " + common::quote_debug(path.native()));
}

// Fast per-thread generator for temporary names (splitmix64), seeded once per
// thread from the clock and the thread's identity.
struct NameRng {
  uint64_t state;
  NameRng() {
    state = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) << 1);
  }
  // Each call advances the state by a fixed step and scrambles it, so successive names from one
  // thread differ under an unchanged seed.
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Reseeds from the system's cryptographic random source.
  void reseed() {
    uint64_t seed = 0;
    // A short read or a failure leaves the state as it was; the XOR keeps whatever the clock seed
    // contributed.
    if (::getrandom(&seed, sizeof seed, 0) == sizeof seed) state ^= seed;
  }
};

// Each thread owns its state, so next() needs no lock; clashes across threads or processes are
// caught by the exclusive create in atomic_write, which then retries.
thread_local NameRng name_rng;

std::string temporary_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Ten characters in all, e.g. ".tmpAb3xQz".
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) {
    // Rejection sampling keeps the draw uniform over the 62 characters.
    uint64_t draw;
    do {
      // The shift keeps the top 6 bits; 62 and 63 are redrawn, so draw 61 gives '9', the last
      // character.
      draw = name_rng.next() >> 58;  // 0..63
    } while (draw >= 62);
    name += kAlphabet[draw];
  }
  return name;
}

// Caps the creation attempts in atomic_write; each clash with an existing name costs one attempt.
constexpr uint32_t kTemporaryNameAttempts = 65536;

// The mapping cache is not swept below this size.
constexpr size_t kMinCacheSweepSize = 64;

}  // namespace

struct MmapDirectory::Inner {
  Inner(fs::path root_path, std::optional<int> advice)
      : root(std::move(root_path)), watcher(root / meta_filepath()), access_advice(advice) {}

  fs::path root;
  mutable std::shared_mutex cache_lock;
  // Keys are root / path as given. Values are weak, so the cache never keeps a mapping alive:
  // after the last FileHandle goes, munmap runs and the entry is dead until it is swept or looked
  // up.
  mutable std::unordered_map<fs::path, std::weak_ptr<const MmapOwner>, PathHash> cache;
  // The counters change only under the exclusive lock in get_file_handle, so plain mutable
  // integers suffice.
  mutable uint64_t hits = 0;
  mutable uint64_t misses = 0;
  // Dead entries are swept out when the cache reaches this size, which then
  // doubles the live count: a writer that maps and deletes many short-lived
  // files keeps a cache sized by what is mapped, at amortised constant cost.
  mutable size_t sweep_at = kMinCacheSweepSize;
  FileWatcher watcher;
  std::optional<int> access_advice;
};

// Built once on first call and returned by reference, so the path outlives every caller.
const fs::path& meta_filepath() {
  static const fs::path path("meta.json");
  return path;
}

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open(const fs::path& path) {
  return open_impl(path, std::nullopt);
}

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open_with_access_advice(const fs::path& path,
                                                                                        int madvise_advice) {
  return open_impl(path, madvise_advice);
}

// Checks run in order: stat on the given path (any failure, including an unconvertible name,
// reports does_not_exist), then canonical (which resolves links), then is_directory on the
// canonical form, whose own error also reports not_a_directory.
std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open_impl(const fs::path& path,
                                                                          std::optional<int> advice) {
  auto name = directory_ops::c_path(path);
  struct stat status;
  if (!name || ::stat(name->c_str(), &status) != 0) {
    return std::unexpected(OpenDirectoryError::does_not_exist(path));
  }
  std::error_code code;
  fs::path canonical = fs::canonical(path, code);
  if (code) {
    return std::unexpected(OpenDirectoryError::io(share(IoError::from_os(code.value())), path));
  }
  if (!fs::is_directory(canonical, code)) {
    return std::unexpected(OpenDirectoryError::not_a_directory(path));
  }
  return MmapDirectory(std::make_shared<Inner>(std::move(canonical), advice));
}

const fs::path& MmapDirectory::root() const { return inner_->root; }

// Takes only the shared lock, so it waits for any get_file_handle; cached_paths lists dead entries
// too, in no set order.
MappingCacheInfo MmapDirectory::mapping_cache_info() const {
  std::shared_lock lock(inner_->cache_lock);
  MappingCacheInfo info;
  info.hits = inner_->hits;
  info.misses = inner_->misses;
  for (const auto& [path, mapping] : inner_->cache) info.cached_paths.push_back(path);
  return info;
}

// The clone shares Inner, so its cache, counters and watcher are this one's.
std::unique_ptr<Directory> MmapDirectory::box_clone() const { return std::make_unique<MmapDirectory>(*this); }

std::string MmapDirectory::debug() const { return "MmapDirectory(" + common::quote_debug(inner_->root.native()) + ")"; }

std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> MmapDirectory::get_file_handle(
    const fs::path& path) const {
  // `full` is both the cache key and the path in errors; it is not normalised, so "a/../b" and "b"
  // get separate entries and separate mappings.
  const fs::path full = inner_->root / path;
  // Every caller takes the write side: opening and mapping happen under it, so
  // two readers of one file never map it twice.
  std::unique_lock lock(inner_->cache_lock);
  auto& cache = inner_->cache;
  if (auto entry = cache.find(full); entry != cache.end()) {
    // lock() succeeds only while some handle still holds the mapping; a dead entry is erased and
    // the file opened again, so a file replaced on disk is seen anew once the old handles are
    // gone.
    if (auto mapping = entry->second.lock()) {
      ++inner_->hits;
      return std::make_shared<common::BytesFileHandle>(common::OwnedBytes(std::move(mapping)));
    }
    cache.erase(entry);
  }
  // Counts every request without a live hit, including one that then fails to open.
  ++inner_->misses;

  // A symbolic link planted in the index folder is never followed.
  auto fd = directory_ops::open_file(full, O_RDONLY | O_NOFOLLOW);
  if (!fd) {
    if (fd.error().kind() == IoErrorKind::NotFound) return std::unexpected(OpenReadError::file_does_not_exist(full));
    return std::unexpected(OpenReadError::io(share(fd.error()), full));
  }
  auto length = directory_ops::file_length(fd->get());
  if (!length) return std::unexpected(OpenReadError::io(share(length.error()), full));
  // mmap rejects a zero length, so an empty file gets an empty handle; it is never cached and
  // counts as a miss each time.
  if (*length == 0) return std::make_shared<common::BytesFileHandle>(common::OwnedBytes());

  // Maps the length read just above; bytes appended later lie outside the mapping.
  void* address = ::mmap(nullptr, static_cast<size_t>(*length), PROT_READ, MAP_SHARED, fd->get(), 0);
  if (address == MAP_FAILED) return std::unexpected(OpenReadError::io(share(IoError::from_os(errno)), full));
  fd->reset();  // the mapping stays valid without the descriptor
  if (inner_->access_advice) {
    // Advice is only a hint; its failure changes nothing.
    (void)::madvise(address, static_cast<size_t>(*length), *inner_->access_advice);
  }
  // From here the owner unmaps on its last release; the cache keeps only a weak copy.
  auto mapping = std::make_shared<const MmapOwner>(address, static_cast<size_t>(*length));
  if (cache.size() >= inner_->sweep_at) {
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
    // Example: at 64 entries with 40 dead, the sweep leaves 24 and sweep_at stays max(64, 48) =
    // 64; with 50 live it becomes 100.
    inner_->sweep_at = std::max(kMinCacheSweepSize, 2 * cache.size());
  }
  // The entry is new: a dead one for this path was erased above, and a live one would have
  // returned.
  cache[full] = mapping;
  return std::make_shared<common::BytesFileHandle>(common::OwnedBytes(std::move(mapping)));
}

std::expected<common::FileSlice, OpenReadError> MmapDirectory::open_read(const fs::path& path) const {
  auto handle = get_file_handle(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return common::FileSlice(std::move(*handle));
}

// Unlinking leaves existing mappings readable; their cache entry turns dead only when their
// handles go.
std::expected<void, DeleteFileError> MmapDirectory::delete_file(const fs::path& path) const {
  auto name = directory_ops::c_path(inner_->root / path);
  if (!name) return std::unexpected(DeleteFileError::io(share(name.error()), path));
  if (::unlink(name->c_str()) != 0) {
    int code = errno;
    if (code == ENOENT) return std::unexpected(DeleteFileError::file_does_not_exist(path));
    return std::unexpected(DeleteFileError::io(share(IoError::from_os(code)), path));
  }
  return {};
}

// stat follows symbolic links, so a dangling link reads as false.
std::expected<bool, OpenReadError> MmapDirectory::exists(const fs::path& path) const {
  auto name = directory_ops::c_path(inner_->root / path);
  if (!name) return std::unexpected(OpenReadError::io(share(name.error()), path));
  struct stat status;
  if (::stat(name->c_str(), &status) == 0) return true;
  int code = errno;
  if (code == ENOENT) return false;
  return std::unexpected(OpenReadError::io(share(IoError::from_os(code)), path));
}

namespace {

// O_EXCL makes an existing file an already-exists error instead of truncating it; on_terminate
// picks whether the writer's terminate ends in a full sync.
std::expected<WriteHandle, OpenWriteError> create_file(const fs::path& root, const fs::path& path,
                                                       DurableFileWriter::OnTerminate on_terminate) {
  auto fd = directory_ops::open_file(root / path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) {
    if (fd.error().kind() == IoErrorKind::AlreadyExists) return std::unexpected(OpenWriteError::file_already_exists(path));
    return std::unexpected(OpenWriteError::io(share(fd.error()), path));
  }
  return WriteHandle(std::make_unique<DurableFileWriter>(std::move(*fd), on_terminate));
}

}  // namespace

std::expected<WriteHandle, OpenWriteError> MmapDirectory::open_write(const fs::path& path) {
  return create_file(inner_->root, path, DurableFileWriter::OnTerminate::Sync);
}

std::expected<WriteHandle, OpenWriteError> MmapDirectory::open_write_unsynced(const fs::path& path) {
  return create_file(inner_->root, path, DurableFileWriter::OnTerminate::Flush);
}

IoResult<void> MmapDirectory::sync_files(std::span<const fs::path> paths) const {
  // Runs of files, so that a commit of many segments holds few descriptors.
  constexpr size_t kRun = 64;
  for (size_t start = 0; start < paths.size(); start += kRun) {
    // Example: 150 paths make runs of 64, 64 and 22; each run's descriptors close when `files`
    // leaves scope.
    const std::span<const fs::path> run = paths.subspan(start, std::min(kRun, paths.size() - start));
    std::vector<Fd> files;
    files.reserve(run.size());
    for (const fs::path& path : run) {
      auto fd = directory_ops::open_file(inner_->root / path, O_RDONLY | O_NOFOLLOW);
      // A failure returns at once: earlier runs are synced, later paths are not touched.
      if (!fd) return std::unexpected(at_path(fd.error(), path));
      // Only a hint: the full sync below reports any failure.
      directory_ops::start_writeback(fd->get());
      files.push_back(std::move(*fd));
    }
    for (size_t i = 0; i < run.size(); ++i) {
      // Syncs in opening order; the first failure returns, closing the run's descriptors.
      if (auto synced = directory_ops::full_sync(files[i].get()); !synced) {
        return std::unexpected(at_path(synced.error(), run[i]));
      }
    }
  }
  return {};
}

// No mapping or cache is used; the length only sizes the read, 0 when it cannot be read.
std::expected<std::vector<uint8_t>, OpenReadError> MmapDirectory::atomic_read(const fs::path& path) const {
  auto fd = directory_ops::open_file(inner_->root / path, O_RDONLY | O_NOFOLLOW, 0666);
  if (!fd) {
    if (fd.error().kind() == IoErrorKind::NotFound) return std::unexpected(OpenReadError::file_does_not_exist(path));
    return std::unexpected(OpenReadError::io(share(fd.error()), path));
  }
  auto length = directory_ops::file_length(fd->get());
  auto bytes = directory_ops::read_to_end(fd->get(), length ? static_cast<size_t>(*length) : 0);
  if (!bytes) return std::unexpected(OpenReadError::io(share(bytes.error()), path));
  return std::move(*bytes);
}

// Order matters: write, full sync, close, then rename. A rename before the sync could leave the
// target naming a file whose bytes never reached the disk. The folder entry itself is made durable
// only by sync_directory.
IoResult<void> MmapDirectory::atomic_write(const fs::path& path, std::span<const uint8_t> data) {
  const fs::path full = inner_->root / path;
  const fs::path folder = full.parent_path();
  if (folder.empty()) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidInput,
        "Path " + common::quote_debug(full.native()) + " does not have parent directory."));
  }

  fs::path temporary;
  Fd file;
  // Each attempt draws a fresh name; only EEXIST or EADDRINUSE retry, and any other error ends the
  // write with the temporary path in it.
  for (uint32_t attempt = 0;; ++attempt) {
    if (attempt == kTemporaryNameAttempts) {
      return std::unexpected(IoError::with_message(
          IoErrorKind::AlreadyExists,
          "too many temporary files exist at path " + common::quote_debug(folder.native())));
    }
    // After three clashes the thread's stream is mixed with system randomness once; later attempts
    // continue from that state.
    if (attempt == 3) name_rng.reseed();
    temporary = folder / temporary_name();
    // The target keeps this file's mode, so it is created as every other
    // file of the folder, 0666 less the umask (which the kernel applies):
    // any account that may read the index then reads this file too.
    auto created = directory_ops::open_file(temporary, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (created) {
      file = std::move(*created);
      break;
    }
    int code = created.error().os_code().value_or(0);
    if (code == EEXIST || code == EADDRINUSE) continue;
    return std::unexpected(at_path(created.error(), temporary));
  }

  // Closes and unlinks the temporary file, ignoring unlink's result, and passes the error on.
  auto discard = [&](IoError error) -> IoResult<void> {
    file.reset();
    if (auto name = directory_ops::c_path(temporary)) ::unlink(name->c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = directory_ops::write_all(file.get(), data); !written) {
    return discard(at_path(written.error(), temporary));
  }
  if (auto synced = directory_ops::full_sync(file.get()); !synced) return discard(synced.error());
  file.reset();
  auto from = directory_ops::c_path(temporary);
  auto to = directory_ops::c_path(full);
  if (!to) return discard(to.error());
  // rename replaces the target in one step within a file system, which is why the temporary file
  // is made in the target's own folder.
  if (::rename(from->c_str(), to->c_str()) != 0) return discard(IoError::from_os(errno));
  return {};
}

// New names, including a rename from atomic_write, survive a crash only after this.
IoResult<void> MmapDirectory::sync_directory() const { return directory_ops::sync_folder(inner_->root); }

// Three modes: blocking with a time limit, blocking without one, and a single non-blocking try.
// The descriptor moves into DirectoryLock, and the flock lasts as long as that descriptor stays
// open.
std::expected<DirectoryLock, LockError> MmapDirectory::acquire_lock(const Lock& lock) const {
  auto file = directory_ops::open_lock_file(inner_->root / lock.filepath);
  if (!file) return std::unexpected(LockError::io(share(file.error())));
  // No lock file and none can be made: nobody can write in this folder, so
  // there is nothing to exclude.
  if (!file->has_value()) return DirectoryLock(Fd(), lock.filepath);
  const int fd = (*file)->get();
  if (lock.is_blocking && lock.max_wait) {
    auto held = directory_ops::lock_exclusive_within(fd, *lock.max_wait);
    if (!held) return std::unexpected(LockError::io(share(held.error())));
    // A timed wait that ran out is reported as busy, not as an IO error.
    if (!*held) return std::unexpected(LockError::lock_busy());
  } else if (lock.is_blocking) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(LockError::io(share(IoError::from_os(errno))));
    }
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Whatever made the attempt fail, the caller words it as a busy lock.
    return std::unexpected(LockError::lock_busy());
  }
  return DirectoryLock(std::move(**file), lock.filepath);
}

// Every copy of this directory registers with the one watcher in Inner.
WatchHandle MmapDirectory::watch(WatchCallback callback) { return inner_->watcher.watch(std::move(callback)); }

}  // namespace sarnix
