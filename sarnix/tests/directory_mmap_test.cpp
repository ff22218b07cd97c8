/*
 * Tests MmapDirectory against real temporary folders. They cover opening and the canonical root,
 * the shared mapping cache and its hit and miss counters, error kinds and the paths they name,
 * exclusive and atomic writes with the modes they produce, syncing by name, and flock-based locks,
 * including locks held by a forked child process. WriteHandle's buffering is tested on its own
 * through RecordingWrite, a fake inner writer that records the bytes it receives and counts
 * terminate calls. Each directory test builds its own TempDir and MmapDirectory, so tests share
 * only process-wide state such as the umask.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sarnix/directory/mmap_directory.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using test_support::read_file;
using test_support::ReadOnlyFolder;
using test_support::UmaskScope;
using test_support::mode_of;
using test_support::octal_mode;

// Builds the string from the byte count rather than a terminator, so embedded NUL bytes survive
// and no trailing NUL is needed.
std::string as_text(const common::OwnedBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.len());
}

// Returns a view, not a copy: the span is valid only while the storage behind `text` lives, which
// holds for literals and for locals that outlive the call.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros can only be used in functions returning
// void.
MmapDirectory open_dir(const TempDir& dir) {
  auto opened = MmapDirectory::open(dir.path);
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

TEST(MmapDirectoryOpen, RootIsCanonicalAndBadPathsFail) {
  TempDir dir;
  fs::create_directory(dir.path / "sub");
  write_file(dir.path / "file", "x");

  // "sub/.." resolves back to the temporary folder, so root() must hold the resolved path.
  // Comparing with fs::canonical also covers a temporary folder reached through a symbolic link.
  auto opened = MmapDirectory::open(dir.path / "sub" / "..");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->root(), fs::canonical(dir.path));
  EXPECT_EQ(opened->debug(), "MmapDirectory(\"" + fs::canonical(dir.path).string() + "\")");

  auto missing = MmapDirectory::open(dir.path / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenDirectoryError::Kind::DoesNotExist);
  // The error keeps the path exactly as the caller passed it, not a canonical form.
  EXPECT_EQ(missing.error().path, dir.path / "missing");

  auto file = MmapDirectory::open(dir.path / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, OpenDirectoryError::Kind::NotADirectory);
}

TEST(MmapDirectoryCache, TwoOpensShareOneMappingAndCountOneMissOneHit) {
  TempDir dir;
  write_file(dir.path / "a", "hello");
  MmapDirectory directory = open_dir(dir);
  {
    auto first = directory.open_read("a");
    auto second = directory.open_read("a");
    ASSERT_TRUE(first && second);
    auto first_bytes = first->read_bytes();
    auto second_bytes = second->read_bytes();
    ASSERT_TRUE(first_bytes && second_bytes);
    EXPECT_EQ(as_text(*first_bytes), "hello");
    // Equal data pointers show that the second open reused the first mapping, so the first open
    // counts as the miss and the second as the hit.
    EXPECT_EQ(first_bytes->data(), second_bytes->data());  // one mapping
    auto info = directory.mapping_cache_info();
    EXPECT_EQ(info.misses, 1u);
    EXPECT_EQ(info.hits, 1u);
  }
  // Every holder is gone: the next open maps again.
  auto again = directory.open_read("a");
  ASSERT_TRUE(again.has_value());
  auto info = directory.mapping_cache_info();
  EXPECT_EQ(info.misses, 2u);
  EXPECT_EQ(info.hits, 1u);
  EXPECT_EQ(info.cached_paths.size(), 1u);
}

TEST(MmapDirectoryCache, DeadEntriesOfManyShortLivedFilesDoNotAccumulate) {
  // A writer maps and deletes thousands of small segment files over its
  // life: the cache must stay sized by what is still mapped.
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  // The slice is kept for the whole test, so its mapping stays live through all 1000 short-lived
  // opens below.
  auto kept = [&] {
    write_file(dir.path / "kept", "x");
    return directory.open_read("kept");
  }();
  ASSERT_TRUE(kept.has_value());
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f" + std::to_string(i);
    write_file(dir.path / name, "data");
    ASSERT_TRUE(directory.open_read(name).has_value());
    ASSERT_TRUE(directory.delete_file(name).has_value());
  }
  const auto info = directory.mapping_cache_info();
  // "kept" plus 1000 distinct new names gives 1001 misses. Keeping the list at 128 or fewer means
  // dead entries are swept, not kept until it reaches 1001.
  EXPECT_EQ(info.misses, 1001u);
  EXPECT_LE(info.cached_paths.size(), 128u);
  // The live mapping survives the sweeps and is still shared.
  auto again = directory.open_read("kept");
  ASSERT_TRUE(again.has_value());
  // The reopen of "kept" is the only hit, which shows the sweeps left its live entry in place.
  EXPECT_EQ(directory.mapping_cache_info().hits, 1u);
}

TEST(MmapDirectoryCache, EmptyFileIsNeitherMappedNorCached) {
  TempDir dir;
  write_file(dir.path / "empty", "");
  MmapDirectory directory = open_dir(dir);
  auto slice = directory.open_read("empty");
  ASSERT_TRUE(slice.has_value());
  EXPECT_TRUE(slice->is_empty());
  auto info = directory.mapping_cache_info();
  // A zero-length file still counts as a miss, yet no path is added to the cache.
  EXPECT_EQ(info.misses, 1u);
  EXPECT_TRUE(info.cached_paths.empty());
}

TEST(MmapDirectoryErrors, MissingFileNamesTheRightPath) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  const fs::path root = directory.root();

  auto read = directory.open_read("nope");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, OpenReadError::Kind::FileDoesNotExist);
  // open_read reports the path joined to the root, while atomic_read and delete_file below report
  // the name as given.
  EXPECT_EQ(read.error().path, root / "nope");  // full path

  auto atomic = directory.atomic_read("nope");
  ASSERT_FALSE(atomic.has_value());
  EXPECT_EQ(atomic.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(atomic.error().path, fs::path("nope"));  // relative path

  auto deleted = directory.delete_file("nope");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind, DeleteFileError::Kind::FileDoesNotExist);
  EXPECT_EQ(deleted.error().debug(), "FileDoesNotExist(\"nope\")");

  // exists maps not-found to a false value, not to an error.
  auto exists = directory.exists("nope");
  ASSERT_TRUE(exists.has_value());
  EXPECT_FALSE(*exists);
}

TEST(MmapDirectoryErrors, ExistsReportsStatusFailuresOtherThanNotFound) {
  TempDir dir;
  write_file(dir.path / "file", "x");
  MmapDirectory directory = open_dir(dir);
  struct Case {
    std::string path;
    const char* why;
  };
  // Each path makes the status lookup fail for a reason other than not-found. The length argument
  // keeps the NUL inside the string, since constructing from a plain char pointer would stop at
  // it. A regular file used as a folder fails with ENOTDIR, not ENOENT.
  const Case cases[] = {
      {std::string("a\0b", 3), "NUL byte"},
      {"file/child", "a file used as a folder"},
  };
  for (const auto& c : cases) {
    auto exists = directory.exists(c.path);
    ASSERT_FALSE(exists.has_value()) << c.why;
    EXPECT_EQ(exists.error().kind, OpenReadError::Kind::IoError) << c.why;
    EXPECT_EQ(exists.error().path, fs::path(c.path)) << c.why;
  }
  // The same directory still answers true for a file that does exist.
  EXPECT_TRUE(*directory.exists("file"));
}

TEST(MmapDirectoryWrite, OpenWriteCreatesExclusivelyAndTerminateCompletesTheFile) {
  TempDir dir;
  write_file(dir.path / "taken", "keep me");
  MmapDirectory directory = open_dir(dir);

  // Creation is exclusive: an existing name is refused with FileAlreadyExists, and its content is
  // left untouched.
  auto refused = directory.open_write("taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(refused.error().path, fs::path("taken"));
  EXPECT_EQ(read_file(dir.path / "taken"), "keep me");

  auto handle = directory.open_write("new");
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->write_all(bytes_of("abc")).has_value());
  EXPECT_EQ(read_file(dir.path / "new"), "");  // still in the 8 KiB buffer
  ASSERT_TRUE(handle->terminate().has_value());
  EXPECT_EQ(read_file(dir.path / "new"), "abc");

  // The umask can only be read by setting it, so it is set to 0 and restored at once. With mask
  // 022, the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status;
  ASSERT_EQ(::stat((dir.path / "new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(MmapDirectoryWrite, AtomicWriteReplacesWhileOldMappingKeepsOldBytes) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("old content")).has_value());
  // This slice maps the file as first written, and it is read only after the replacement below.
  auto old_slice = directory.open_read("meta.json");
  ASSERT_TRUE(old_slice.has_value());

  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("new")).has_value());
  // The old mapping still yields "old content", so the replacement installs a new file instead of
  // rewriting the mapped one in place.
  auto old_bytes = old_slice->read_bytes();
  ASSERT_TRUE(old_bytes.has_value());
  EXPECT_EQ(as_text(*old_bytes), "old content");
  auto fresh = directory.atomic_read("meta.json");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(std::string(fresh->begin(), fresh->end()), "new");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"meta.json"});  // no ".tmp" file left
}

TEST(MmapDirectoryWrite, FailedAtomicWriteLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir.path / "folder");
  write_file(dir.path / "folder" / "inside", "x");  // rename over a non-empty folder fails
  MmapDirectory directory = open_dir(dir);
  // The target name is a non-empty folder, so the final step fails. The loop then checks that the
  // temporary file was removed, leaving "folder" as the only entry.
  auto written = directory.atomic_write("folder", bytes_of("data"));
  ASSERT_FALSE(written.has_value());
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(MmapDirectoryWrite, AtomicWriteErrorsNameTheTemporaryFileOrTheFolder) {
  TempDir dir;
  write_file(dir.path / "plain", "x");
  MmapDirectory directory = open_dir(dir);
  // The temporary file goes next to the target; under a plain file it cannot
  // be created, and the error names the temporary file it tried.
  auto under_file = directory.atomic_write("plain/meta.json", bytes_of("data"));
  ASSERT_FALSE(under_file.has_value());
  // The error text must contain the root-joined "plain/.tmp" followed by exactly six alphanumeric
  // characters and a closing quote, for example `.tmpab12cd"`.
  const std::string prefix = " at path \"" + (directory.root() / "plain").string() + "/.tmp";
  const std::string text = under_file.error().display();
  const size_t at = text.find(prefix);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string rest = text.substr(at + prefix.size());
  ASSERT_EQ(rest.size(), 7u) << text;  // six name characters, then the closing quote
  for (char c : rest.substr(0, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << text;
  EXPECT_EQ(rest.back(), '"');
  // The failed write leaves the plain file's content as it was.
  EXPECT_EQ(read_file(dir.path / "plain"), "x");
}

TEST(MmapDirectoryWrite, SyncDirectorySucceedsOnTheRoot) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  EXPECT_TRUE(directory.sync_directory().has_value());
}

TEST(MmapDirectoryWrite, UnsyncedFilesAreCompleteWhenFinishedAndSyncedLaterByName) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  std::vector<fs::path> names;
  // More files than one run of syncs takes.
  for (int i = 0; i < 70; ++i) {
    names.push_back("f" + std::to_string(i));
    auto handle = directory.open_write_unsynced(names.back());
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->write_all(bytes_of("abc")).has_value());
    ASSERT_TRUE(handle->terminate().has_value());
    // A file written without sync is already complete on disk once terminate returns.
    EXPECT_EQ(read_file(dir.path / names.back()), "abc");
  }
  // All 70 names are synced in one call. Adding one missing name makes the whole call fail, and
  // the error quotes that name.
  EXPECT_TRUE(directory.sync_files(names).has_value());
  names.push_back("missing");
  auto failed = directory.sync_files(names);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().display().find("\"missing\""), std::string::npos) << failed.error().display();
}

// Every way the directory creates a file gives it 0666 less the umask, so
// that an index one account builds can be read by any account the umask lets
// in. A file written through a temporary file and a rename takes the
// temporary file's mode, even where an older file of another mode stood.
TEST(MmapDirectoryWrite, EveryCreatedFileGetsReadWriteLessTheUmask) {
  // Each case's create function returns whether the file was made, and `name` is the file whose
  // mode is then checked.
  struct Case {
    const char* why;
    const char* name;
    std::function<bool(MmapDirectory&)> create;
  };
  // Chains the results with &&, which stops at the first failure. This relies on each result
  // converting to bool.
  auto written = [](MmapDirectory& directory, const char* name, bool synced) {
    auto handle = synced ? directory.open_write(name) : directory.open_write_unsynced(name);
    return handle && handle->write_all(bytes_of("abc")) && handle->terminate();
  };
  const Case cases[] = {
      {"open_write", "segment.idx", [&](MmapDirectory& d) { return written(d, "segment.idx", true); }},
      {"open_write_unsynced", "segment.pos", [&](MmapDirectory& d) { return written(d, "segment.pos", false); }},
      {"atomic_write of a new file", "meta.json",
       [](MmapDirectory& d) { return d.atomic_write("meta.json", bytes_of("{}")).has_value(); }},
      {"atomic_write over an owner-only file", ".managed.json",
       [](MmapDirectory& d) {
         // The old file is made owner-only (0600) first. The mode expected afterwards is still
         // 0666 less the umask, showing the new file does not inherit the old mode.
         const fs::path old = d.root() / ".managed.json";
         write_file(old, "[]");
         fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write);
         return d.atomic_write(".managed.json", bytes_of("[\"meta.json\"]")).has_value();
       }},
      {"writer lock", ".sarnix-writer.lock",
       [](MmapDirectory& d) { return d.acquire_lock(index_writer_lock()).has_value(); }},
      {"meta lock", ".sarnix-meta.lock", [](MmapDirectory& d) { return d.acquire_lock(meta_lock()).has_value(); }},
  };
  // Mask 022 expects 0644 and mask 007 expects 0660. Each case gets a fresh TempDir, so names and
  // held locks never carry over from one case to the next.
  for (const mode_t mask : {mode_t{022}, mode_t{007}}) {
    UmaskScope scope(mask);
    for (const Case& c : cases) {
      TempDir dir;
      MmapDirectory directory = open_dir(dir);
      ASSERT_TRUE(c.create(directory)) << c.why;
      EXPECT_EQ(mode_of(dir.path / c.name), octal_mode(0666 & ~mask)) << c.why << ", umask " << octal_mode(mask);
    }
  }
}

TEST(MmapDirectoryLock, SecondHolderInProcessIsBusyAndReleaseKeepsTheFile) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  {
    auto held = directory.acquire_lock(index_writer_lock());
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->path(), fs::path(".sarnix-writer.lock"));
    // While the first guard is alive, a second acquire in the same process is refused as LockBusy.
    auto second = directory.acquire_lock(index_writer_lock());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, LockError::Kind::LockBusy);
  }
  // Dropping the guard releases the lock but leaves the lock file, and the lock can then be taken
  // again.
  EXPECT_TRUE(fs::exists(dir.path / ".sarnix-writer.lock"));
  EXPECT_TRUE(directory.acquire_lock(index_writer_lock()).has_value());
}

TEST(MmapDirectoryLock, LockFileThatIsASymbolicLinkIsNeverFollowed) {
  TempDir dir;
  write_file(dir.path / "target", "precious");
  // The lock name is a symbolic link to a regular file. Acquiring fails with IoError, and the
  // target's content is unchanged.
  fs::create_symlink(dir.path / "target", dir.path / ".sarnix-writer.lock");
  MmapDirectory directory = open_dir(dir);
  auto lock = directory.acquire_lock(index_writer_lock());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::Kind::IoError);
  EXPECT_EQ(read_file(dir.path / "target"), "precious");
}

// A child process that holds `lock_name` with flock until told to let go.
// Before letting go it creates the file "released" in the folder.
struct LockingChild {
  pid_t pid = -1;
  int to_child = -1;

  // Uses two pipes. "ready" tells the parent the child holds the lock, so the constructor returns
  // only after the lock is taken. "go" lets the parent tell the child to let go.
  LockingChild(const fs::path& folder, const std::string& lock_name) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    const std::string lock_path = (folder / lock_name).string();
    const std::string marker = (folder / "released").string();
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      // A blocking exclusive flock. On any failure the child exits with code 1, and the parent's
      // read of "ready" then sees end-of-file instead of a byte.
      int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT, 0666);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char byte = 'L';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      // Returns on the 'G' byte, or on end-of-file when the destructor closes the write end, so
      // the child ends either way.
      if (::read(go[0], &byte, 1) < 0) ::_exit(1);
      // The marker is created before exit releases the lock, so a waiter that gets the lock must
      // already see the marker.
      int mark = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0666);
      ::close(mark);
      ::_exit(0);  // closing the descriptor releases the lock
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    to_child = go[1];
  }
  void release() {
    char byte = 'G';
    EXPECT_EQ(::write(to_child, &byte, 1), 1);
  }
  // Closing the write end ends the child's wait if release was never called. waitpid then reaps
  // the child, so the lock is free once the destructor returns.
  ~LockingChild() {
    ::close(to_child);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(MmapDirectoryLock, WriterLockHeldByAnotherProcessIsBusyAtOnce) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  LockingChild child(dir.path, ".sarnix-writer.lock");
  // The writer lock does not wait: it fails at once as LockBusy while the child holds the file.
  auto lock = directory.acquire_lock(index_writer_lock());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::Kind::LockBusy);
  EXPECT_EQ(lock.error().debug(), "LockBusy");
}

TEST(MmapDirectoryLock, MetaLockWaitsForAnotherProcessToRelease) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  LockingChild child(dir.path, ".sarnix-meta.lock");
  // Atomic because the main thread reads this flag while the waiter writes it. released_first is
  // read only after join, so it needs no atomic.
  std::atomic<bool> acquired{false};
  bool released_first = false;
  std::thread waiter([&] {
    auto lock = directory.acquire_lock(meta_lock());
    EXPECT_TRUE(lock.has_value());
    released_first = fs::exists(dir.path / "released");
    acquired = true;
  });
  // Give a lock that wrongly does not wait a chance to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms, the waiter must still be blocked inside acquire_lock.
  EXPECT_FALSE(acquired.load());
  child.release();
  waiter.join();
  // The marker existed when the lock was obtained, so the wait ended only through the child's
  // release.
  EXPECT_TRUE(released_first);
}

TEST(MmapDirectoryLock, BoundedWaitGivesUpAsBusyOrEndsWhenTheHolderLetsGo) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  LockingChild child(dir.path, ".sarnix-writer.lock");
  // A 50 ms bound against a holder that never lets go ends as LockBusy, not as an I/O error.
  const Lock short_wait{index_writer_lock().filepath, true, std::chrono::milliseconds(50)};
  auto gave_up = directory.acquire_lock(short_wait);
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(gave_up.error().kind, LockError::Kind::LockBusy);

  // On another thread than the first wait: the timer aims at the waiting one.
  const Lock long_wait{index_writer_lock().filepath, true, std::chrono::minutes(10)};
  bool released_first = false;
  std::thread waiter([&] {
    auto lock = directory.acquire_lock(long_wait);
    EXPECT_TRUE(lock.has_value());
    released_first = fs::exists(dir.path / "released");
  });
  child.release();
  waiter.join();
  EXPECT_TRUE(released_first);
  // A free lock is taken at once, however short the bound.
  EXPECT_TRUE(directory.acquire_lock(Lock{index_writer_lock().filepath, true, std::chrono::nanoseconds(0)}));
}

TEST(MmapDirectoryLock, FolderThatCannotBeWrittenLocksThroughTheFileThereOrWithoutOne) {
  TempDir dir;
  // The lock file is created before the folder is made read-only, so it can still be opened,
  // though only for reading.
  write_file(dir.path / ".sarnix-meta.lock", "");
  MmapDirectory directory = open_dir(dir);
  ReadOnlyFolder read_only(dir.path);
  if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder read-only here";

  auto held = directory.acquire_lock(meta_lock());
  ASSERT_TRUE(held.has_value()) << held.error().debug();
  // The read-only descriptor holds the lock against every other holder.
  auto second = directory.acquire_lock(Lock{meta_lock().filepath, false});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, LockError::Kind::LockBusy);

  // Missing and impossible to create: a guard without a file.
  auto writer = directory.acquire_lock(index_writer_lock());
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  EXPECT_FALSE(fs::exists(dir.path / ".sarnix-writer.lock"));
}

// A FinishableWrite that records what reaches it.
struct RecordingWrite final : FinishableWrite {
  std::string* written;
  int* terminated;
  // Caps how much each write call accepts, forcing WriteHandle to loop on short writes.
  size_t max_chunk;
  RecordingWrite(std::string* w, int* t, size_t chunk = SIZE_MAX) : written(w), terminated(t), max_chunk(chunk) {}
  common::IoResult<size_t> write(common::ByteSpan data) override {
    // Accepts at most max_chunk bytes. With a chunk of 3, "hello" arrives as "hel" and then "lo".
    size_t n = std::min(data.size(), max_chunk);
    written->append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override {
    ++*terminated;
    return {};
  }
};

TEST(WriteHandle, BuffersSmallWritesAndTerminatesAfterWritingTheBuffer) {
  std::string written;
  int terminated = 0;
  WriteHandle handle(std::make_unique<RecordingWrite>(&written, &terminated, 3));
  // Five bytes fit in the buffer, so nothing reaches the inner writer until terminate.
  ASSERT_TRUE(handle.write_all(bytes_of("hello")).has_value());
  EXPECT_EQ(written, "");
  EXPECT_EQ(handle.buffered(), 5u);
  // terminate writes out the buffer, then calls the inner terminate exactly once.
  ASSERT_TRUE(handle.terminate().has_value());
  EXPECT_EQ(written, "hello");  // written in pieces of 3 by the inner writer
  EXPECT_EQ(terminated, 1);
}

TEST(WriteHandle, LargeWritesGoStraightThroughAndDropWritesOutWithoutTerminating) {
  std::string written;
  int terminated = 0;
  {
    WriteHandle handle(std::make_unique<RecordingWrite>(&written, &terminated));
    ASSERT_TRUE(handle.write_all(bytes_of("ab")).has_value());
    // A write of kCapacity bytes flushes the buffered "ab" first, then passes straight through
    // without buffering.
    const std::string big(WriteHandle::kCapacity, 'x');
    ASSERT_TRUE(handle.write_all(bytes_of(big)).has_value());
    EXPECT_EQ(written, "ab" + big);  // buffer first, then the big write
    // "tail" stays buffered. Destroying the handle at the end of the scope writes it out but never
    // calls terminate, so terminated stays 0.
    ASSERT_TRUE(handle.write_all(bytes_of("tail")).has_value());
  }
  EXPECT_EQ(written.substr(written.size() - 4), "tail");
  EXPECT_EQ(terminated, 0);
}

TEST(WriteHandle, MovedHandleKeepsItsBufferAndWriter) {
  std::string written;
  int terminated = 0;
  std::optional<WriteHandle> first(std::in_place, std::make_unique<RecordingWrite>(&written, &terminated));
  ASSERT_TRUE(first->write_all(bytes_of("ab")).has_value());
  WriteHandle moved = std::move(*first);
  // Destroying the moved-from handle writes nothing, because the buffer moved together with the
  // writer.
  first.reset();  // the emptied handle writes nothing out
  EXPECT_EQ(written, "");
  ASSERT_TRUE(moved.write_all(bytes_of("cd")).has_value());
  ASSERT_TRUE(moved.terminate().has_value());
  // The moved handle carries "ab" from before the move, followed by "cd".
  EXPECT_EQ(written, "abcd");
  EXPECT_EQ(terminated, 1);
  // into_inner, called on the moved handle after terminate, still hands back the inner writer.
  auto inner = std::move(moved).into_inner();
  EXPECT_NE(inner, nullptr);
}

}  // namespace
}  // namespace sarnix
