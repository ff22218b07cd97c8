#include "sarnix-stacker/memory_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sarnix::stacker {
namespace {

TEST(MemoryArena, NewArenaHoldsNoPageUntilTheFirstAllocationWhichStartsPageZero) {
  MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 0u);
  EXPECT_EQ(arena.memory_usage(), 0u);
  auto a = arena.allocate(10);
  auto b = arena.allocate(6);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, 0u);
  EXPECT_EQ(*b, 10u);
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.memory_usage(), kPageSize);
}

TEST(MemoryArena, AllocationFillingThePageStaysAndOneMoreByteStartsANewPage) {
  MemoryArena arena;
  ASSERT_EQ(*arena.allocate(kPageSize - 100), 0u);
  // Exactly fills page 0.
  EXPECT_EQ(*arena.allocate(100), static_cast<ArenaAddress>(kPageSize - 100));
  EXPECT_EQ(arena.num_pages(), 1u);
  // Nothing fits any more: the next allocation opens page 1 at offset 0.
  auto next = arena.allocate(1);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, ArenaAddress{1} << 20);
  EXPECT_EQ(address_page(*next), 1u);
  EXPECT_EQ(address_offset(*next), 0u);
  EXPECT_EQ(arena.memory_usage(), 2 * kPageSize);

  // A page that cannot take the request is left with its free tail.
  MemoryArena other;
  ASSERT_TRUE(other.allocate(kPageSize - 10));
  EXPECT_EQ(*other.allocate(11), ArenaAddress{1} << 20);
  EXPECT_EQ(*other.allocate(5), (ArenaAddress{1} << 20) + 11);
}

// Bytes in use count the pages behind the last one whole (a skipped tail
// stays with its page) and the last one as far as it is handed out, for a
// plain arena and for one whose later pages come from huge-page regions
// reserved two pages ahead.
TEST(MemoryArena, BytesInUseCountTheLastPageOnlyAsFarAsItIsHandedOut) {
  struct Case {
    std::vector<size_t> allocations;
    size_t in_use;
  };
  const Case cases[] = {
      {{}, 0},
      {{10, 6}, 16},
      {{kPageSize - 10, 11}, kPageSize + 11},       // the first page's last 10 bytes are skipped
      {{kPageSize, kPageSize, 1}, 2 * kPageSize + 1},
      {{kPageSize, kPageSize, kPageSize, 100}, 3 * kPageSize + 100},  // inside a huge-page region
  };
  for (const Case& c : cases) {
    MemoryArena plain;
    MemoryArena huge = MemoryArena::with_huge_pages();
    for (MemoryArena* arena : {&plain, &huge}) {
      for (size_t n : c.allocations) ASSERT_TRUE(arena->allocate(n));
      EXPECT_EQ(arena->bytes_in_use(), c.in_use) << c.allocations.size();
      EXPECT_EQ(arena->memory_usage(), arena->num_pages() * kPageSize);
    }
  }
}

TEST(MemoryArena, NewBytesReadAsZeroAndKeepWhatIsWrittenUnaligned) {
  MemoryArena arena;
  ASSERT_TRUE(arena.allocate(3));
  auto addr = arena.allocate(16);
  ASSERT_TRUE(addr);
  EXPECT_EQ(arena.read<uint64_t>(*addr), 0u);
  arena.write<uint64_t>(*addr, 0x0102030405060708ull);
  arena.write<uint32_t>(*addr + 8, 0xA1B2C3D4u);
  EXPECT_EQ(arena.read<uint64_t>(*addr), 0x0102030405060708ull);
  EXPECT_EQ(arena.read<uint32_t>(*addr + 8), 0xA1B2C3D4u);
  // Integers the arena's structures store are little-endian.
  store_u32_le(arena.data_at(*addr + 12), 0x11223344u);
  EXPECT_EQ(arena.slice(*addr + 12, 1)[0], 0x44);
  EXPECT_EQ(load_u32_le(arena.data_at(*addr + 12)), 0x11223344u);
}

TEST(MemoryArena, PageLimitIsAnErrorValueNotAnAbort) {
  MemoryArena arena;
  for (size_t page = 0; page < kMaxPages; ++page) {
    ASSERT_TRUE(arena.add_page(0)) << page;
  }
  EXPECT_EQ(arena.num_pages(), kMaxPages);
  // The last page's room is still usable.
  auto last = arena.allocate(kPageSize);
  ASSERT_TRUE(last);
  EXPECT_EQ(address_page(*last), kMaxPages - 1);

  auto full = arena.allocate(1);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "the indexing memory arena is full (4096 pages of 1 MiB)");
  EXPECT_FALSE(arena.add_page(0));
  EXPECT_EQ(arena.num_pages(), kMaxPages);
}

TEST(MemoryArena, HugePageArenaBehavesAsAPlainOneOverOddAndEvenPages) {
  // Plain pages first, then pages in pairs from one region: a page that
  // ends a region, one that starts the next and a last page whose pair is
  // never used.
  for (const size_t pages : {1u, 2u, 3u, 4u, 5u}) {
    MemoryArena plain;
    MemoryArena huge = MemoryArena::with_huge_pages();
    for (size_t page = 0; page < pages; ++page) {
      for (MemoryArena* arena : {&plain, &huge}) {
        auto addr = arena->allocate(kPageSize);
        ASSERT_TRUE(addr);
        EXPECT_EQ(*addr, static_cast<ArenaAddress>(page << kPageBits));
        // Fresh memory reads as zero at both ends of the page.
        EXPECT_EQ(arena->read<uint64_t>(*addr), 0u);
        EXPECT_EQ(arena->read<uint64_t>(*addr + kPageSize - 8), 0u);
        arena->write<uint64_t>(*addr, 0x1000 + page);
        arena->write<uint64_t>(*addr + kPageSize - 8, 0x2000 + page);
      }
    }
    EXPECT_EQ(huge.num_pages(), plain.num_pages());
    EXPECT_EQ(huge.memory_usage(), plain.memory_usage());
    for (size_t page = 0; page < pages; ++page) {
      const auto addr = static_cast<ArenaAddress>(page << kPageBits);
      EXPECT_EQ(huge.read<uint64_t>(addr), 0x1000 + page) << pages << " " << page;
      EXPECT_EQ(huge.read<uint64_t>(addr + kPageSize - 8), 0x2000 + page) << pages << " " << page;
    }
  }
}

}  // namespace
}  // namespace sarnix::stacker
