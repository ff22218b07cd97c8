/*
 * Tests the bounded channel. Sender and Receiver handles are copied into threads, and close or
 * move ends a handle. The channel ends for receivers once every sender has closed, and for senders
 * once every receiver has. The tests check order, blocking while full, waking of blocked threads,
 * return of refused values, release of queued values, and single delivery under many producers and
 * consumers.
 */
#include "sarnix-common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace sarnix::common {
namespace {

using namespace std::chrono_literals;

// Waits (briefly, politely) until `done` holds; false after 10 s.
template <class F>
bool eventually(F done) {
  // Polls every millisecond instead of blocking, so a condition that never holds fails the test
  // instead of hanging it.
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(Channel, ValuesComeOutInOrderAndEndAfterTheLastSender) {
  auto [tx, rx] = bounded_channel<int>(4);
  Sender<int> second = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(second.send(2));
  tx.close();
  ASSERT_TRUE(second.send(3));  // one sender left: the channel is still open
  second.close();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  // With the queue drained and no sender left, recv returns none, and keeps doing so.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendWaitsWhileFull) {
  auto [tx, rx] = bounded_channel<int>(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
  std::atomic<bool> sent{false};
  // The producer sends from its own copy of tx; the fourth value must stay blocked through the 20
  // ms check until recv frees a slot.
  std::thread producer([&, tx = tx]() mutable {
    EXPECT_TRUE(tx.send(3));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.recv(), 0);
  EXPECT_TRUE(eventually([&] { return sent.load(); }));
  producer.join();
  tx.close();
  // Values 1 and 2 were queued before the blocked 3, so the order holds across the wait.
  for (int expected = 1; expected <= 3; ++expected) EXPECT_EQ(rx.recv(), expected);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, BlockedReceiversWakeWhenTheLastSenderGoes) {
  auto [tx, rx] = bounded_channel<int>(2);
  std::atomic<int> ended{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i) {
    // Each consumer blocks on an empty channel with its own receiver copy; closing the only sender
    // must wake all three with none.
    consumers.emplace_back([&, rx = rx]() mutable {
      EXPECT_EQ(rx.recv(), std::nullopt);
      ended++;
    });
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ended.load(), 0);
  tx.close();
  for (auto& consumer : consumers) consumer.join();
  EXPECT_EQ(ended.load(), 3);
}

TEST(Channel, BlockedSendersGetTheirValueBackWhenTheLastReceiverGoes) {
  auto [tx, rx] = bounded_channel<std::unique_ptr<int>>(1);
  // Filling the single slot first makes every producer's send block.
  ASSERT_TRUE(tx.send(std::make_unique<int>(0)));
  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int i = 1; i <= 3; ++i) {
    producers.emplace_back([&, i, tx = tx]() mutable {
      auto result = tx.send(std::make_unique<int>(i));
      ASSERT_FALSE(result);
      EXPECT_EQ(*result.error(), i);  // the very value comes back
      refused++;
    });
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(refused.load(), 0);
  Receiver<std::unique_ptr<int>> other = rx;
  rx.close();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(refused.load(), 0);  // one receiver is left
  // Closing the last receiver wakes all three producers, and a later send fails at once.
  other.close();
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(refused.load(), 3);
  EXPECT_FALSE(tx.send(std::make_unique<int>(9)));
}

TEST(Channel, QueuedValuesAreReleasedWithTheLastReceiver) {
  auto [tx, rx] = bounded_channel<std::shared_ptr<int>>(4);
  auto value = std::make_shared<int>(7);
  ASSERT_TRUE(tx.send(value));
  // The queue holds the second reference. Closing the only receiver drops the queued value, so the
  // count falls to 1 without any recv.
  EXPECT_EQ(value.use_count(), 2);
  rx.close();
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, ClosedAndMovedFromHandlesDoNothing) {
  auto [tx, rx] = bounded_channel<int>(1);
  Sender<int> moved = std::move(tx);
  // A moved-from sender is closed, so send fails and close does nothing; a moved-from receiver's
  // recv gives none.
  EXPECT_FALSE(tx.is_open());
  EXPECT_FALSE(tx.send(1));
  tx.close();
  EXPECT_TRUE(moved.send(1));
  Receiver<int> taken = std::move(rx);
  EXPECT_EQ(rx.recv(), std::nullopt);
  moved.close();
  EXPECT_EQ(taken.recv(), 1);
  EXPECT_EQ(taken.recv(), std::nullopt);
}

TEST(Channel, ManyProducersAndConsumersDeliverEveryValueOnce) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kPerProducer = 2000;
  // Capacity 10 against 8,000 values keeps producers blocking and consumers waking throughout.
  auto [tx, rx] = bounded_channel<int>(10);
  std::vector<std::vector<int>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&received, c, rx = rx]() mutable {
      while (auto value = rx.recv()) received[c].push_back(*value);
    });
  }
  // Once the threads hold their copies, the main handles are closed, so the channel ends when the
  // last producer's copy is done.
  rx.close();
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
    });
  }
  tx.close();
  for (auto& thread : threads) thread.join();
  std::vector<int> all;
  for (const auto& part : received) {
    // One producer's values reach one consumer in the order they were sent.
    for (int p = 0; p < kProducers; ++p) {
      int last = -1;
      for (int v : part) {
        // Values are p * kPerProducer + i, so dividing by kPerProducer gives the producer.
        if (v / kPerProducer != p) continue;
        EXPECT_GT(v, last);
        last = v;
      }
    }
    all.insert(all.end(), part.begin(), part.end());
  }
  // Sorted, the consumers' values together must be exactly 0 to 7999, each once.
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kProducers * kPerProducer);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

TEST(ChannelDeathTest, CapacityZeroIsABrokenCaller) {
  // A zero capacity stops the process with an assertion naming the broken condition.
  EXPECT_DEATH(bounded_channel<int>(0), "capacity > 0");
}

}  // namespace
}  // namespace sarnix::common
