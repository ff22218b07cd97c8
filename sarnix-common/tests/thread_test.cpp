/*
 * Checks that a spawned thread keeps its full name in its own record while the OS sees at most 15
 * bytes. It also checks that the cut never splits a UTF-8 character and that destruction and
 * move-assignment join. Threads not started this way report their OS name.
 */
#include "sarnix-common/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

namespace sarnix::common {
namespace {

struct SeenNames {
  std::string full;
  std::string os;
};

// Spawns a thread that records both names from inside itself, then joins it before returning the
// record.
SeenNames names_seen_inside(const std::string& name) {
  SeenNames seen;
  auto thread = NamedThread::spawn(name, [&seen] {
    seen.full = current_thread_name();
    char buffer[64] = {};
    // pthread_getname_np reads the name the OS holds. A 64-byte buffer is larger than any name the
    // OS keeps.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen.os = buffer;
  });
  EXPECT_TRUE(thread.has_value());
  EXPECT_EQ(thread->name(), name);
  thread->join();
  return seen;
}

TEST(NamedThread, OsNameIsCutTo15BytesWhileTheFullNameIsKept) {
  struct Case {
    std::string name;
    std::string os;
  };
  // The 31-byte name is cut to its first 15 bytes, while the 14- and 15-byte names pass unchanged.
  const Case cases[] = {
      {"watch-callbacks", "watch-callbacks"},  // exactly 15 bytes
      {"thread-sarnix-meta-file-watcher", "thread-sarnix-m"},
      {"merge_thread_3", "merge_thread_3"},
  };
  for (const auto& c : cases) {
    SeenNames seen = names_seen_inside(c.name);
    EXPECT_EQ(seen.full, c.name);
    EXPECT_EQ(seen.os, c.os);
  }
}

TEST(NamedThread, CutNeverSplitsAUtf8Character) {
  // 14 ASCII bytes then a two-byte character: the cut drops the whole character.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
  EXPECT_EQ(os_thread_name("short"), "short");
}

TEST(NamedThread, DestructorJoinsAndMoveAssignJoinsTheOldThread) {
  std::atomic<int> finished{0};
  {
    auto first = NamedThread::spawn("first", [&] { finished++; });
    ASSERT_TRUE(first.has_value());
    auto second = NamedThread::spawn("second", [&] { finished++; });
    ASSERT_TRUE(second.has_value());
    *first = std::move(*second);  // joins "first"
    // Only "first" is certain to have ended, because assigning joined it. "second" may still be
    // running.
    EXPECT_GE(finished.load(), 1);
    EXPECT_EQ(first->name(), "second");
  }
  // Leaving the block destroys both values, and the destructor joins "second", so both bodies have
  // run.
  EXPECT_EQ(finished.load(), 2);
}

TEST(NamedThread, ThreadsStartedElsewhereReportTheirOsName) {
  // The main thread is never renamed by the helper; it reports what the OS has.
  char buffer[64] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  // With no full name recorded on this thread, current_thread_name falls back to the OS name, so
  // the two must match.
  EXPECT_EQ(current_thread_name(), std::string(buffer));
}

}  // namespace
}  // namespace sarnix::common
