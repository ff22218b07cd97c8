#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sarnix/indexer/operation.h"

namespace sarnix {
namespace {

using namespace std::chrono_literals;

AddBatch batch_of(Opstamp opstamp, size_t text_bytes = 0) {
  AddBatch batch;
  Document document;
  if (text_bytes > 0) document.emplace_back(Field{0}, OwnedValue::from_str(std::string(text_bytes, 'x')));
  batch.push(AddOperation{opstamp, std::move(document)});
  return batch;
}

TEST(AddBatchTest, KeepsOrderWhenMovingToTheHeap) {
  AddBatch batch;
  EXPECT_TRUE(batch.empty());
  for (Opstamp stamp = 0; stamp < 7; ++stamp) {
    batch.push(AddOperation{stamp, {}});
    ASSERT_EQ(batch.size(), stamp + 1);
    for (Opstamp i = 0; i <= stamp; ++i) EXPECT_EQ(batch[i].opstamp, i);
  }
}

TEST(OperationChannelTest, QueuedBatchesAreDeliveredAfterTheSenderGoes) {
  auto [sender, receiver] = operation_channel(10, 1 << 20);
  ASSERT_TRUE(sender.send(batch_of(1)));
  ASSERT_TRUE(sender.send(batch_of(2)));
  sender.close();
  OperationReceiver clone = receiver;
  EXPECT_EQ((*clone.recv())[0].opstamp, 1u);
  EXPECT_EQ((*receiver.recv())[0].opstamp, 2u);
  EXPECT_FALSE(receiver.recv());
  EXPECT_FALSE(clone.recv());
}

TEST(OperationChannelTest, SendFailsOnceNoReceiverIsLeft) {
  auto [sender, receiver] = operation_channel(1, 1 << 20);
  ASSERT_TRUE(sender.send(batch_of(1)));
  std::atomic<bool> returned{false};
  std::thread blocked([&, &sender = sender] {
    // The queue is full: this send waits until the receiver goes.
    auto sent = sender.send(batch_of(2));
    EXPECT_FALSE(sent);
    returned = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned);
  receiver.close();
  blocked.join();
  EXPECT_TRUE(returned);
  auto again = sender.send(batch_of(3));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error()[0].opstamp, 3u);
}

// Large documents hold senders back by their bytes, not only by count.
TEST(OperationChannelTest, BytesInFlightBoundTheQueue) {
  constexpr size_t kByteCapacity = 100'000;
  auto [sender, receiver] = operation_channel(10'000, kByteCapacity);
  // A batch larger than the whole bound still passes into an empty queue.
  ASSERT_TRUE(sender.send(batch_of(0, 3 * kByteCapacity)));
  std::atomic<int> sent{0};
  std::thread producer([&, &sender = sender] {
    for (Opstamp stamp = 1; stamp <= 4; ++stamp) {
      ASSERT_TRUE(sender.send(batch_of(stamp, 40'000)));
      ++sent;
    }
    sender.close();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sent.load(), 0);  // waits behind the oversized batch
  EXPECT_EQ((*receiver.recv())[0].opstamp, 0u);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sent.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sent.load(), 2);  // two of 40,000 bytes fit in 100,000, a third does not
  for (Opstamp stamp = 1; stamp <= 4; ++stamp) EXPECT_EQ((*receiver.recv())[0].opstamp, stamp);
  producer.join();
  EXPECT_FALSE(receiver.recv());
}

// A sender held back by a full queue, by count or by bytes, is let in again
// as receivers drain it, down to queues of one batch: every batch arrives,
// in order, and the stream ends.
TEST(OperationChannelTest, AHeldBackSenderGetsInAsTheQueueDrains) {
  for (size_t batches : {1u, 2u, 3u, 10u}) {
    for (size_t bytes : {size_t{1} << 20, size_t{30'000}}) {
      SCOPED_TRACE("batches " + std::to_string(batches) + " bytes " + std::to_string(bytes));
      auto [sender, receiver] = operation_channel(batches, bytes);
      constexpr Opstamp kBatches = 300;
      std::thread producer([&, &sender = sender] {
        for (Opstamp stamp = 0; stamp < kBatches; ++stamp) {
          if (!sender.send(batch_of(stamp, (stamp % 7) * 4'000))) return;
        }
        sender.close();
      });
      std::vector<Opstamp> received;
      while (auto batch = receiver.recv()) received.push_back((*batch)[0].opstamp);
      producer.join();
      std::vector<Opstamp> expected(kBatches);
      for (Opstamp stamp = 0; stamp < kBatches; ++stamp) expected[stamp] = stamp;
      EXPECT_EQ(received, expected);
    }
  }
}

TEST(OperationChannelTest, DocumentSizeCountsNestedValues) {
  Document document;
  document.emplace_back(Field{0}, OwnedValue::from_str(std::string(1000, 'a')));
  OwnedValue::Object object;
  object.emplace("key", OwnedValue::from_bytes(OwnedValue::Bytes(500, 1)));
  document.emplace_back(Field{1}, OwnedValue::from_array({OwnedValue::from_object(std::move(object))}));
  const size_t size = document_heap_size(document);
  EXPECT_GE(size, 1500u);
  EXPECT_LT(size, 3000u);
}

}  // namespace
}  // namespace sarnix
