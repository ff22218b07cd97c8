/*
 * Tests the opstamp Stamper, the delete queue's cursors and the mapping from documents to
 * opstamps. Operations enter through DeleteQueueTestAccess, which calls the queue's push, and
 * cursors read them with get, advance and skip_to. drain collects what one cursor sees until get
 * returns null. The queue tests pin down that every cursor sees each pushed operation exactly once
 * and in push order. This holds whether the cursor was made before or after another cursor's read,
 * and while readers run alongside the pusher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sarnix/indexer/delete_queue.h"
#include "sarnix/indexer/stamper.h"

namespace sarnix {

// Reaches the queue's push for the tests, leaving the operation's second member null since none of
// these tests reads it.
struct DeleteQueueTestAccess {
  static void push(DeleteQueue& queue, Opstamp opstamp) { queue.push(DeleteOperation{opstamp, nullptr}); }
};

namespace {

// The opstamps a cursor reads until the chain holds nothing further.
std::vector<Opstamp> drain(DeleteCursor& cursor) {
  std::vector<Opstamp> out;
  // The loop ends when get() returns null. Advancing only after recording means each operation is
  // taken once, and only this cursor moves.
  for (const DeleteOperation* op = cursor.get(); op != nullptr; op = cursor.get()) {
    out.push_back(op->opstamp);
    cursor.advance();
  }
  return out;
}

using Stamps = std::vector<Opstamp>;

// stamp() returns the next stamp and then moves past it, starting from the constructor value.
// revert(3) makes 3 the next stamp handed out.
TEST(StamperTest, StampsIncreaseAndRevert) {
  Stamper stamper(7);
  EXPECT_EQ(stamper.stamp(), 7u);
  EXPECT_EQ(stamper.stamp(), 8u);
  stamper.revert(3);
  EXPECT_EQ(stamper.stamp(), 3u);
}

TEST(DeleteQueueTest, EmptyQueueGivesNothing) {
  auto queue = DeleteQueue::create();
  DeleteCursor cursor = queue->cursor();
  EXPECT_EQ(cursor.get(), nullptr);
  cursor.advance();
  // advance and skip_to on a cursor with nothing to read change nothing and do not fail.
  cursor.skip_to(100);
  EXPECT_EQ(cursor.get(), nullptr);
}

TEST(DeleteQueueTest, CursorsFromAnEmptyQueueShareLaterOperations) {
  auto queue = DeleteQueue::create();
  DeleteCursor a = queue->cursor();
  DeleteCursor b = queue->cursor();
  DeleteQueueTestAccess::push(*queue, 1);
  DeleteQueueTestAccess::push(*queue, 2);
  EXPECT_EQ(drain(a), (Stamps{1, 2}));
  // b reaches the block a cut, not a new one: it sees the same operations once.
  DeleteQueueTestAccess::push(*queue, 3);
  EXPECT_EQ(drain(b), (Stamps{1, 2, 3}));
  // a resumes where it stopped, so it gets only the one operation pushed since. A second drain
  // with nothing new gives an empty list.
  EXPECT_EQ(drain(a), (Stamps{3}));
  EXPECT_EQ(drain(a), Stamps{});
}

TEST(DeleteQueueTest, NewCursorStartsAfterCutBlocksButSeesPending) {
  auto queue = DeleteQueue::create();
  DeleteCursor first = queue->cursor();
  DeleteQueueTestAccess::push(*queue, 1);
  EXPECT_EQ(drain(first), (Stamps{1}));  // cuts {1} into a block
  DeleteQueueTestAccess::push(*queue, 2);  // still pending
  DeleteCursor late = queue->cursor();
  DeleteQueueTestAccess::push(*queue, 3);
  // The late cursor misses 1, which was read before it existed, but gets 2, pushed earlier and
  // still unread, and 3.
  EXPECT_EQ(drain(late), (Stamps{2, 3}));
  EXPECT_EQ(drain(first), (Stamps{2, 3}));
}

TEST(DeleteQueueTest, CopiesMoveIndependentlyAndSkipTo) {
  auto queue = DeleteQueue::create();
  DeleteCursor cursor = queue->cursor();
  for (Opstamp s : {2, 4, 6, 8}) DeleteQueueTestAccess::push(*queue, s);
  // The copy keeps its own position, so moving cursor below does not move it.
  DeleteCursor copy = cursor;
  // Skips the operations with opstamps below 5, that is 2 and 4, and stops at 6.
  cursor.skip_to(5);
  ASSERT_NE(cursor.get(), nullptr);
  EXPECT_EQ(cursor.get()->opstamp, 6u);
  EXPECT_EQ(drain(copy), (Stamps{2, 4, 6, 8}));
  cursor.skip_to(100);
  EXPECT_EQ(cursor.get(), nullptr);
}

// Four readers drain while the main thread pushes 2000 operations. done is set only after the last
// push, so each reader's final drain picks up whatever was still unread. Every reader must end
// with exactly 0 to 1999 in order, with no gap or repeat.
TEST(DeleteQueueTest, ConcurrentReadersSeeEveryOperationOnceInOrder) {
  auto queue = DeleteQueue::create();
  constexpr int kReaders = 4;
  constexpr Opstamp kOps = 2000;
  std::vector<DeleteCursor> cursors;
  for (int i = 0; i < kReaders; ++i) cursors.push_back(queue->cursor());
  std::atomic<bool> done{false};
  std::vector<Stamps> seen(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      while (!done.load()) {
        Stamps got = drain(cursors[i]);
        seen[i].insert(seen[i].end(), got.begin(), got.end());
      }
      Stamps rest = drain(cursors[i]);
      seen[i].insert(seen[i].end(), rest.begin(), rest.end());
    });
  }
  for (Opstamp s = 0; s < kOps; ++s) DeleteQueueTestAccess::push(*queue, s);
  done = true;
  for (std::thread& t : readers) t.join();
  Stamps all(kOps);
  for (Opstamp s = 0; s < kOps; ++s) all[s] = s;
  for (int i = 0; i < kReaders; ++i) EXPECT_EQ(seen[i], all) << i;
}

// is_deleted(doc, stamp) is true only when the document's own opstamp is below the delete stamp:
// doc 0 (3) is below 5, while doc 1 (5) and doc 2 (7) are not.
TEST(DocOpstampMappingTest, OnlyOlderDocumentsAreDeleted) {
  const Opstamp stamps[] = {3, 5, 7};
  DocOpstampMapping map = DocOpstampMapping::with_map(stamps);
  EXPECT_TRUE(map.is_deleted(0, 5));
  EXPECT_FALSE(map.is_deleted(1, 5));  // equal stamp survives
  EXPECT_FALSE(map.is_deleted(2, 5));
  // With no map, every document counts as deleted, even against delete stamp 0.
  EXPECT_TRUE(DocOpstampMapping::none().is_deleted(2, 0));
}

}  // namespace
}  // namespace sarnix
