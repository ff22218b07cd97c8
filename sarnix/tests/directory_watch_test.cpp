#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "sarnix-common/thread.h"
#include "sarnix/directory/file_watcher.h"
#include "sarnix/directory/mmap_directory.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Generous bound for conditions that other threads bring about; never a speed check.
constexpr auto kPatience = std::chrono::seconds(20);

std::optional<uint32_t> checksum_of(std::string_view content) {
  TempDir dir;
  write_file(dir.path / "meta.json", content);
  return meta_file_checksum(dir.path / "meta.json");
}

TEST(MetaFileChecksum, OnlyTheLineContentsCount) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"{\n  \"a\": 1\n}\n", "{\r\n  \"a\": 1\r\n}\r\n", true},  // line-end style only
      {"ab\ncd", "abcd", true},                                  // only where the lines break
      {"ab\n", "ab", true},                                      // final line end
      {"ab\n\ncd", "ab\ncd", true},                              // empty line adds nothing
      {"ab\r", "ab", false},                                     // a lone "\r" is content
      {"{\"opstamp\": 1}", "{\"opstamp\": 2}", false},           // any character
  };
  for (const auto& c : cases) {
    auto a = checksum_of(c.a);
    auto b = checksum_of(c.b);
    ASSERT_TRUE(a && b) << c.a;
    EXPECT_EQ(*a == *b, c.same) << c.a << " vs " << c.b;
  }
}

TEST(MetaFileChecksum, UnreadableOrInvalidTextHasNoChecksum) {
  TempDir dir;
  EXPECT_FALSE(meta_file_checksum(dir.path / "missing").has_value());
  EXPECT_FALSE(meta_file_checksum(dir.path).has_value());  // a folder cannot be read
  EXPECT_FALSE(checksum_of("ok\n\xff\xfe\n").has_value());
  EXPECT_EQ(checksum_of(""), std::optional<uint32_t>(0));
}

TEST(MetaFileChangeDetector, FirstReadCountsAndFailuresKeepTheLastChecksum) {
  TempDir dir;
  const fs::path meta = dir.path / "meta.json";
  MetaFileChangeDetector detector;
  EXPECT_FALSE(detector.poll(meta));  // nothing to read yet
  write_file(meta, "{}");
  EXPECT_TRUE(detector.poll(meta));   // first readable content
  EXPECT_FALSE(detector.poll(meta));  // unchanged
  write_file(meta, "{}");
  EXPECT_FALSE(detector.poll(meta));  // rewritten with the same text
  fs::remove(meta);
  EXPECT_FALSE(detector.poll(meta));  // deleted: nothing runs
  write_file(meta, "{}");
  EXPECT_FALSE(detector.poll(meta));  // back with the same text
  write_file(meta, "{\"x\":1}");
  EXPECT_TRUE(detector.poll(meta));
}

TEST(WatchCallbackList, BroadcastRunsLiveCallbacksOnTheirOwnThreadAndDropsDeadOnes) {
  WatchCallbackList list;
  std::string seen_name;
  int alive_calls = 0, dropped_calls = 0;
  WatchHandle alive = list.subscribe(WatchCallback([&] {
    seen_name = common::current_thread_name();
    ++alive_calls;
  }));
  { WatchHandle dropped = list.subscribe(WatchCallback([&] { ++dropped_calls; })); }
  EXPECT_EQ(list.len(), 2u);

  FutureResult<void> result = list.broadcast();
  EXPECT_FALSE(result.is_ready());
  EXPECT_TRUE(std::move(result).wait().has_value());
  EXPECT_EQ(alive_calls, 1);
  EXPECT_EQ(dropped_calls, 0);
  EXPECT_EQ(seen_name, "watch-callbacks");
  EXPECT_EQ(list.len(), 1u);
}

TEST(WatchCallbackList, NoLiveCallbackMeansNoThreadAndSuccess) {
  WatchCallbackList list;
  { WatchHandle dropped = list.subscribe(WatchCallback([] {})); }
  FutureResult<void> result = list.broadcast();
  EXPECT_TRUE(result.is_ready());
  EXPECT_TRUE(std::move(result).wait().has_value());
  EXPECT_EQ(list.len(), 0u);
}

TEST(WatchCallbackList, ACallbackThatFailsIsReportedAsSystemError) {
  WatchCallbackList list;
  WatchHandle failing = list.subscribe(WatchCallback([] { throw std::runtime_error("boom"); }));
  auto result = list.broadcast().wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), EngineErrorKind::SystemError);
  EXPECT_EQ(result.error().display(), "System error.'One of the callback panicked.'");
}

// Counts callback runs and lets the test wait for a count.
struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void bump() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  bool wait_for_at_least(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return count >= n; });
  }
  int value() {
    std::lock_guard lock(mutex);
    return count;
  }
};

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FileWatcher, CallsBackOnceAtStartThenAfterEachChangeAndNeverAfterTheHandleIsDropped) {
  TempDir dir;
  auto directory = MmapDirectory::open(dir.path);
  ASSERT_TRUE(directory.has_value());
  auto kept = std::make_shared<Counter>();
  auto dropped = std::make_shared<Counter>();
  WatchHandle kept_handle = directory->watch(WatchCallback([kept] { kept->bump(); }));
  std::optional<WatchHandle> dropped_handle = directory->watch(WatchCallback([dropped] { dropped->bump(); }));
  // Written once both are registered, so that one broadcast reaches both.
  ASSERT_TRUE(directory->atomic_write("meta.json", bytes_of("{\"opstamp\":0}")).has_value());

  // The first readable file counts as a change.
  ASSERT_TRUE(kept->wait_for_at_least(1));
  ASSERT_TRUE(dropped->wait_for_at_least(1));

  dropped_handle.reset();
  ASSERT_TRUE(directory->atomic_write("meta.json", bytes_of("{\"opstamp\":1}")).has_value());
  ASSERT_TRUE(kept->wait_for_at_least(2));
  // Broadcasts never overlap, so once a later one has run the earlier is done.
  ASSERT_TRUE(directory->atomic_write("meta.json", bytes_of("{\"opstamp\":2}")).has_value());
  ASSERT_TRUE(kept->wait_for_at_least(3));
  EXPECT_EQ(dropped->value(), 1);
}

TEST(FileWatcher, ReleasingTheDirectoryStopsAndJoinsTheWatcher) {
  TempDir dir;
  auto counter = std::make_shared<Counter>();
  std::optional<WatchHandle> handle;
  {
    auto directory = MmapDirectory::open(dir.path);
    ASSERT_TRUE(directory.has_value());
    ASSERT_TRUE(directory->atomic_write("meta.json", bytes_of("{}")).has_value());
    handle = directory->watch(WatchCallback([counter] { counter->bump(); }));
    ASSERT_TRUE(counter->wait_for_at_least(1));
  }
  // The watcher thread has been joined: a change now reaches nobody, even
  // though the callback is still registered through its handle.
  write_file(dir.path / "meta.json", "{\"changed\":true}");
  EXPECT_EQ(counter->value(), 1);
}

TEST(FileWatcher, LastReleaseOfTheDirectoryAfterABroadcastDoesNotDeadlock) {
  TempDir dir;
  auto counter = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  // Signals when the callback (and with it the directory) is released.
  struct Sentinel {
    explicit Sentinel(std::shared_ptr<Counter> counter) : released(std::move(counter)) {}
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;
    ~Sentinel() { released->bump(); }
    std::shared_ptr<Counter> released;
  };
  {
    auto directory = MmapDirectory::open(dir.path);
    ASSERT_TRUE(directory.has_value());
    // The callback owns the only handle of the directory, as a reader's reload
    // callback does, and drops its own registration while it runs: the
    // broadcast is then the last holder, so the directory and its watcher are
    // released on the watcher's side after the broadcast. "meta.json" does
    // not exist yet, so nothing runs before the handle is stored.
    auto shared_dir = std::make_shared<MmapDirectory>(std::move(*directory));
    auto handle = std::make_shared<std::optional<WatchHandle>>();
    auto sentinel = std::make_shared<Sentinel>(released);
    MmapDirectory* watched = shared_dir.get();
    *handle = watched->watch(WatchCallback([shared_dir, handle, counter, sentinel] {
      counter->bump();
      handle->reset();
    }));
  }
  write_file(dir.path / "meta.json", "{}");
  ASSERT_TRUE(counter->wait_for_at_least(1));
  // A deadlock would hang here; AddressSanitizer checks that nothing is used
  // after it was released.
  ASSERT_TRUE(released->wait_for_at_least(1));
  EXPECT_EQ(counter->value(), 1);
}

}  // namespace
}  // namespace sarnix
