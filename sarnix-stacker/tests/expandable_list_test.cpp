#include "sarnix-stacker/expandable_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sarnix::stacker {
namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

// The list's bytes by read_to_end, checked to be what a reader walks in place.
std::vector<uint8_t> read_all(const ExpandableList& list, const MemoryArena& arena) {
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  std::vector<uint8_t> walked;
  for (ExpandableListReader reader(list, arena); !reader.at_end();) walked.push_back(reader.next_byte());
  EXPECT_EQ(walked, out);
  return out;
}

TEST(ExpandableList, NewListIsEmpty) {
  MemoryArena arena;
  ExpandableList list;
  EXPECT_EQ(list.head, kNullAddress);
  EXPECT_EQ(list.num_blocks, 2u);
  EXPECT_TRUE(read_all(list, arena).empty());
  ASSERT_TRUE(list.write(arena, {}));
  EXPECT_TRUE(list.is_empty());
}

TEST(ExpandableList, NinthByteOpensA16ByteBlockLinkedFromTheFirst) {
  MemoryArena arena;
  ExpandableList list;
  auto first = pattern(8, 1);
  ASSERT_TRUE(list.write(arena, first));
  EXPECT_EQ(list.num_blocks, 3u);
  EXPECT_EQ(list.remaining, 0u);
  EXPECT_EQ(read_all(list, arena), first);

  const uint8_t ninth = 0xEE;
  ASSERT_TRUE(list.write(arena, {&ninth, 1}));
  EXPECT_EQ(list.num_blocks, 4u);
  EXPECT_EQ(list.remaining, 15u);
  // The 4 bytes after the first block's data hold the second block's address.
  const ArenaAddress second = load_u32_le(arena.data_at(list.head + 8));
  EXPECT_EQ(arena.data_at(second)[0], ninth);
  auto expected = first;
  expected.push_back(ninth);
  EXPECT_EQ(read_all(list, arena), expected);
}

TEST(ExpandableList, InterleavedListsCrossingManyBlocksReadBackInOrder) {
  MemoryArena arena;
  ExpandableList a, b;
  std::vector<uint8_t> want_a, want_b;
  // Uneven chunk sizes split values across block boundaries.
  for (size_t round = 0; round < 2000; ++round) {
    auto chunk_a = pattern(1 + (round * 37) % 1500, static_cast<uint8_t>(round));
    auto chunk_b = pattern(1 + (round * 11) % 90, static_cast<uint8_t>(round + 99));
    ASSERT_TRUE(a.write(arena, chunk_a));
    ASSERT_TRUE(b.write(arena, chunk_b));
    want_a.insert(want_a.end(), chunk_a.begin(), chunk_a.end());
    want_b.insert(want_b.end(), chunk_b.begin(), chunk_b.end());
  }
  EXPECT_GT(arena.num_pages(), 1u);
  EXPECT_EQ(read_all(a, arena), want_a);
  EXPECT_EQ(read_all(b, arena), want_b);
}

TEST(ExpandableList, BlocksDoubleUpTo32KiB) {
  // Block k holds 2^min(k, 15) bytes: walk the links and measure each gap.
  MemoryArena arena;
  ExpandableList list;
  const size_t total = 8 + 16 + 32 + 64 + 128 + 256 + 512 + 1024 + 2048 + 4096 + 8192 + 16384 + 32768 * 3;
  ASSERT_TRUE(list.write(arena, pattern(total, 3)));
  EXPECT_EQ(list.num_blocks, 17u);  // blocks 3 .. 17
  EXPECT_EQ(list.remaining, 0u);
  ArenaAddress addr = list.head;
  for (uint16_t k = 3; k < list.num_blocks; ++k) {
    const size_t size = size_t{1} << std::min<uint16_t>(k, 15);
    const ArenaAddress next = load_u32_le(arena.data_at(addr + size));
    // Data of block k followed by its link: the next block starts right
    // after the link unless a new page had to be opened.
    EXPECT_TRUE(next == addr + size + 4 || address_offset(next) == 0) << k;
    addr = next;
  }
  EXPECT_EQ(read_all(list, arena), pattern(total, 3));

  // One byte more opens block 18, which holds 32,768 bytes as well.
  const uint8_t extra = 0x5A;
  ASSERT_TRUE(list.write(arena, {&extra, 1}));
  EXPECT_EQ(list.num_blocks, 18u);
  EXPECT_EQ(list.remaining, 32767u);
  auto expected = pattern(total, 3);
  expected.push_back(extra);
  EXPECT_EQ(read_all(list, arena), expected);
}

TEST(ExpandableList, FullArenaKeepsTheWrittenPrefixReadable) {
  MemoryArena arena;
  ExpandableList list;
  ASSERT_TRUE(list.write(arena, pattern(5, 9)));
  while (arena.num_pages() < kMaxPages) {
    ASSERT_TRUE(arena.add_page(kPageSize));
  }
  auto result = list.write(arena, pattern(20, 50));
  ASSERT_FALSE(result);
  auto expected = pattern(5, 9);
  auto more = pattern(20, 50);
  expected.insert(expected.end(), more.begin(), more.begin() + 3);  // what fit in the first block
  EXPECT_EQ(read_all(list, arena), expected);
}

}  // namespace
}  // namespace sarnix::stacker
