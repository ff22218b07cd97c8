// The executors' maps: results in argument order on the calling thread and
// on a pool, and how each reports a failing job.

#include "sarnix/index/executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sarnix {
namespace {

TEST(Executor, MapsKeepArgumentOrder) {
  const std::vector<int> args = {1, 2, 3};
  std::function<Result<int>(const int&)> slow_first = [](const int& x) -> Result<int> {
    std::this_thread::sleep_for(std::chrono::milliseconds(30 * (3 - x)));
    return x * 10;
  };
  auto pool = Executor::multi_thread(3, "test-map-");
  ASSERT_TRUE(pool.has_value());
  const std::vector<int> expected = {10, 20, 30};
  auto pooled = pool->map<int, int>(slow_first, args);
  EXPECT_EQ(pooled, expected);
  auto single = Executor::single_thread()->map<int, int>(slow_first, args);
  EXPECT_EQ(single, expected);

  // Pool jobs record their calls from the pool's threads.
  std::mutex called_mutex;
  std::vector<int> called;
  std::function<Result<int>(const int&)> fail_on_two = [&](const int& x) -> Result<int> {
    {
      std::lock_guard guard(called_mutex);
      called.push_back(x);
    }
    if (x == 2) return std::unexpected(EngineError::internal_error("two"));
    return x;
  };
  auto failed = Executor::single_thread()->map<int, int>(fail_on_two, args);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(called, (std::vector<int>{1, 2}));
  called.clear();
  auto pool_failed = pool->map<int, int>(fail_on_two, args);
  EXPECT_FALSE(pool_failed.has_value());
}

}  // namespace
}  // namespace sarnix
