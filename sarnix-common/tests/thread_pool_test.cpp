/*
 * Checks a named worker pool. Its threads are named from a prefix and an index, and join runs
 * every queued job and then refuses new ones. Destruction joins, a moved-from pool owns no
 * threads, and jobs may queue more jobs. Calling join from a pool thread kills the process.
 */
#include "sarnix-common/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sarnix::common {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, ThreadsAreNamedByPrefixAndNumber) {
  auto pool = ThreadPool::create("merge_thread_", 4);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->num_threads(), 4u);
  EXPECT_EQ(pool->thread_names(),
            (std::vector<std::string>{"merge_thread_0", "merge_thread_1", "merge_thread_2", "merge_thread_3"}));

  std::mutex mutex;
  std::set<std::string> seen;
  // Each job waits until all four have started, so no thread can take a second job. The four names
  // seen must therefore come from four different threads.
  std::atomic<int> waiting{0};
  // Four jobs that wait for each other run on four different threads.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool->execute([&] {
      {
        std::lock_guard lock(mutex);
        seen.insert(current_thread_name());
      }
      waiting++;
      while (waiting.load() < 4) std::this_thread::sleep_for(1ms);
    }));
  }
  pool->join();
  EXPECT_EQ(seen, (std::set<std::string>{"merge_thread_0", "merge_thread_1", "merge_thread_2", "merge_thread_3"}));
  // The test's own thread is not one of the pool's threads.
  EXPECT_FALSE(pool->is_pool_thread());
}

TEST(ThreadPool, JoinRunsEveryQueuedJobThenRefusesNewOnes) {
  std::atomic<int> ran{0};
  // With one thread the jobs run one after another, so join has to drain a long queue.
  auto pool = ThreadPool::create("segment_updater", 1);
  ASSERT_TRUE(pool);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(pool->execute([&] {
      std::this_thread::sleep_for(50us);
      ran++;
    }));
  }
  pool->join();
  EXPECT_EQ(ran.load(), 100);
  // Once joined, the pool returns false from execute and never runs the job, as the unchanged
  // count shows.
  EXPECT_FALSE(pool->execute([&] { ran++; }));
  pool->join();  // a second join does nothing
  EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPool, DestructionJoinsOnTheOwnersThread) {
  std::atomic<int> ran{0};
  {
    auto pool = ThreadPool::create("sarnix-warm-", 2);
    ASSERT_TRUE(pool);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(pool->execute([&] {
        std::this_thread::sleep_for(1ms);
        ran++;
      }));
    }
    // The moved-to pool is destroyed at the end of the block. The count of 10 after the block
    // shows that destruction waited for every queued job.
    ThreadPool moved = std::move(*pool);  // the moved-from pool owns nothing
    EXPECT_EQ(moved.num_threads(), 2u);
    EXPECT_EQ(pool->num_threads(), 0u);
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(ThreadPool, JobsCanQueueMoreJobs) {
  std::atomic<int> ran{0};
  auto pool = ThreadPool::create("p", 2);
  ASSERT_TRUE(pool);
  // Jobs reach the pool through this raw pointer to the pool that create returned.
  ThreadPool* self = &*pool;
  ASSERT_TRUE(pool->execute([&] {
    EXPECT_TRUE(self->is_pool_thread());
    for (int i = 0; i < 5; ++i) self->execute([&] { ran++; });
  }));
  // Wait for the first job so that its follow-ups are queued before join.
  for (int i = 0; i < 10000 && ran.load() < 5; ++i) std::this_thread::sleep_for(1ms);
  pool->join();
  EXPECT_EQ(ran.load(), 5);
}

TEST(ThreadPoolDeathTest, JoiningFromAPoolThreadStops) {
  // The job calls join on its own pool. The five-second sleep keeps the child process alive until
  // that call kills it with the expected message.
  EXPECT_DEATH(
      {
        auto pool = ThreadPool::create("self", 1);
        ThreadPool* self = &*pool;
        pool->execute([self] { self->join(); });
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "cannot be joined from one of its own threads");
}

}  // namespace
}  // namespace sarnix::common
