#include "sarnix-stacker/arena_hashmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sarnix-stacker/expandable_list.h"
#include "sarnix-stacker/murmurhash2.h"

namespace sarnix::stacker {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Counts one more occurrence of key.
ArenaResult<uint32_t> bump(SharedArenaHashMap& map, MemoryArena& arena, std::string_view key) {
  return map.update_or_create<uint32_t>(arena, key, [](std::optional<uint32_t> v) { return v.value_or(0) + 1; });
}

std::map<std::string, uint32_t> contents(const SharedArenaHashMap& map, const MemoryArena& arena) {
  std::map<std::string, uint32_t> out;
  for (ArenaEntry e : map.iter(arena)) {
    std::string key(reinterpret_cast<const char*>(e.key.data()), e.key.size());
    EXPECT_FALSE(out.contains(key)) << "key listed twice";
    out[key] = arena.read<uint32_t>(e.value_addr);
  }
  return out;
}

TEST(MurmurHash2, MatchesReferenceValues) {
  struct Case {
    std::string key;
    uint32_t seed;
    uint32_t hash;
  };
  const Case cases[] = {
      {"hello", 0, 0xE56129CBu},  // the algorithm's commonly published value
      {"", kMurmurSeed, 0xD883A4E0u},
      {"a", kMurmurSeed, 0x1B292F1Du},  // tails of 1, 2 and 3 bytes
      {"ab", kMurmurSeed, 0x91EAEC4Au},
      {"abc", kMurmurSeed, 0x7B292B52u},
      {"abcd", kMurmurSeed, 0x9A4A761Au},
      {"hello world", kMurmurSeed, 0x6C171617u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(murmurhash2(bytes_of(c.key), c.seed), c.hash) << c.key;
  }
  EXPECT_EQ(murmurhash2(bytes_of("sarnix")), 0x9D93EB40u);  // default seed
}

TEST(SharedArenaHashMap, WithCapacityTakesTheLargestPowerOfTwoNotAbove) {
  const std::pair<size_t, size_t> cases[] = {{1000, 512}, {1024, 1024}, {1025, 1024}, {1, 1}, {3, 2}, {0, 1}};
  for (auto [n, cap] : cases) {
    auto map = SharedArenaHashMap::with_capacity(n);
    EXPECT_EQ(map.capacity(), cap) << n;
    EXPECT_EQ(map.memory_usage(), cap * 8) << n;
    EXPECT_TRUE(map.is_empty());
  }
}

TEST(SharedArenaHashMap, GrowsBeforeTheLookupEvenForAnExistingKey) {
  MemoryArena arena;
  // Capacity 1: the empty table is not yet half full (0 * 2 < 1), so the
  // first key takes the only slot; the next call finds it full and grows to
  // 8 (2 would be below 10) before looking up.
  auto tiny = SharedArenaHashMap::with_capacity(1);
  ASSERT_TRUE(bump(tiny, arena, "first"));
  EXPECT_EQ(tiny.capacity(), 1u);
  ASSERT_TRUE(bump(tiny, arena, "second"));
  EXPECT_EQ(tiny.capacity(), 8u);
  EXPECT_EQ(contents(tiny, arena), (std::map<std::string, uint32_t>{{"first", 1}, {"second", 1}}));

  // Capacities below 5 double to less than 10 and so become 8.
  auto four = SharedArenaHashMap::with_capacity(4);
  ASSERT_TRUE(bump(four, arena, "x"));
  EXPECT_EQ(four.capacity(), 4u);
  ASSERT_TRUE(bump(four, arena, "y"));  // 1 * 2 < 4: no growth yet
  EXPECT_EQ(four.capacity(), 4u);
  ASSERT_TRUE(bump(four, arena, "x"));  // 2 * 2 >= 4
  EXPECT_EQ(four.capacity(), 8u);

  auto map = SharedArenaHashMap::with_capacity(8);
  for (const char* key : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(bump(map, arena, key));
  }
  EXPECT_EQ(map.capacity(), 8u);
  // Four entries in eight slots: the next call grows, though "a" exists.
  ASSERT_TRUE(bump(map, arena, "a"));
  EXPECT_EQ(map.capacity(), 16u);
  EXPECT_EQ(map.len(), 4u);
  EXPECT_EQ(contents(map, arena), (std::map<std::string, uint32_t>{{"a", 2}, {"b", 1}, {"c", 1}, {"d", 1}}));
}

TEST(SharedArenaHashMap, UpdaterSeesNothingForNewKeysThenTheStoredValue) {
  MemoryArena arena;
  auto map = SharedArenaHashMap::with_capacity(4);
  std::vector<std::optional<uint64_t>> seen;
  auto record = [&](std::string_view key, uint64_t add) {
    return map.update_or_create<uint64_t>(arena, key, [&](std::optional<uint64_t> v) {
      seen.push_back(v);
      return v.value_or(0) + add;
    });
  };
  EXPECT_EQ(*record("term", 5), 5u);
  EXPECT_EQ(*record("other", 1), 1u);
  EXPECT_EQ(*record("term", 10), 15u);
  EXPECT_EQ(seen, (std::vector<std::optional<uint64_t>>{std::nullopt, std::nullopt, 5u}));

  // The entry is key length (u16 LE), key bytes, then the value, in the arena.
  for (ArenaEntry e : map.iter(arena)) {
    if (std::string_view(reinterpret_cast<const char*>(e.key.data()), e.key.size()) != "term") continue;
    const uint8_t* entry = arena.data_at(e.value_addr - 6);
    EXPECT_EQ(load_u16_le(entry), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 2), 4), "term");
    EXPECT_EQ(arena.read<uint64_t>(e.value_addr), 15u);
  }
}

TEST(SharedArenaHashMap, ManyKeysSurviveGrowthAndEmptyKeyIsAKey) {
  MemoryArena arena;
  auto map = SharedArenaHashMap::with_capacity(1);
  std::map<std::string, uint32_t> expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string key = "term" + std::to_string(i % 7001);
    ASSERT_TRUE(bump(map, arena, key));
    ++expected[key];
  }
  ASSERT_TRUE(bump(map, arena, ""));
  expected[""] = 1;
  EXPECT_EQ(map.len(), expected.size());
  EXPECT_LT(map.len() * 2, map.capacity() + 2);
  EXPECT_EQ(contents(map, arena), expected);
  // Every occupied slot's stored hash is the hash of its key.
  for (const TableSlot& slot : map.slots()) {
    if (!slot.is_occupied()) continue;
    const uint8_t* entry = arena.data_at(slot.addr);
    EXPECT_EQ(slot.hash, murmurhash2({entry + 2, load_u16_le(entry)}));
  }
}

// Linear probing from (hash + 1) & mask: a key alone in a table sits exactly
// there, and every entry can be reached from that slot without crossing an
// empty one, before and after growth.
TEST(SharedArenaHashMap, EntriesSitOnTheProbePathFromHashPlusOne) {
  auto on_probe_path = [](const SharedArenaHashMap& map) {
    const auto slots = map.slots();
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!slots[i].is_occupied()) continue;
      for (size_t b = (size_t{slots[i].hash} + 1) & mask; b != i; b = (b + 1) & mask) {
        if (!slots[b].is_occupied()) return false;
      }
    }
    return true;
  };
  for (const char* key : {"a", "meeting", "", "\xC3\xA9t\xC3\xA9"}) {
    MemoryArena arena;
    auto map = SharedArenaHashMap::with_capacity(64);
    ASSERT_TRUE(bump(map, arena, key));
    const size_t expected_slot = (size_t{murmurhash2(bytes_of(key))} + 1) & 63;
    EXPECT_TRUE(map.slots()[expected_slot].is_occupied()) << key;
    EXPECT_EQ(map.slots()[expected_slot].hash, murmurhash2(bytes_of(key))) << key;
  }
  MemoryArena arena;
  auto map = SharedArenaHashMap::with_capacity(16);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(bump(map, arena, "k" + std::to_string(i)));
    if (i == 7 || i == 100 || i == 2999) {
      EXPECT_TRUE(on_probe_path(map)) << "after " << i + 1 << " keys";
    }
  }
}

TEST(SharedArenaHashMap, KeysAreCutTo65535Bytes) {
  MemoryArena arena;
  auto map = SharedArenaHashMap::with_capacity(8);
  std::string long_a(70000, 'k');
  std::string long_b = long_a;
  long_b[68000] = 'z';  // differs only past the cut
  std::string exact(kMaxKeyLen, 'k');
  ASSERT_TRUE(bump(map, arena, long_a));
  ASSERT_TRUE(bump(map, arena, long_b));
  ASSERT_TRUE(bump(map, arena, exact));
  EXPECT_EQ(map.len(), 1u);
  auto all = contents(map, arena);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.begin()->first, exact);
  EXPECT_EQ(all.begin()->second, 3u);

  // One byte shorter is a different key.
  ASSERT_TRUE(bump(map, arena, std::string(kMaxKeyLen - 1, 'k')));
  EXPECT_EQ(map.len(), 2u);
}

TEST(SharedArenaHashMap, FullArenaLeavesTheMapUnchanged) {
  MemoryArena arena;
  auto map = SharedArenaHashMap::with_capacity(16);
  ASSERT_TRUE(bump(map, arena, "kept"));
  while (arena.num_pages() < kMaxPages) {
    ASSERT_TRUE(arena.add_page(kPageSize));
  }
  bool called = false;
  auto result = map.update_or_create<uint32_t>(arena, std::string_view("new"), [&](std::optional<uint32_t>) {
    called = true;
    return 1u;
  });
  ASSERT_FALSE(result);
  EXPECT_FALSE(called);
  EXPECT_EQ(map.len(), 1u);
  // An existing key needs no arena space and is still updated.
  auto again = bump(map, arena, "kept");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 2u);
}

TEST(SharedArenaHashMap, UpdaterThatRunsOutOfArenaCreatesNoEntry) {
  MemoryArena arena;
  auto map = SharedArenaHashMap::with_capacity(8);
  auto result = map.update_or_create<ExpandableList>(
      arena, std::string_view("doc"), [](std::optional<ExpandableList>) -> ArenaResult<ExpandableList> {
        return std::unexpected(ArenaFull{});
      });
  EXPECT_FALSE(result);
  EXPECT_TRUE(map.is_empty());
}

// A table sized up front counts as far as its entries use it: as the table
// a map grown on demand from 8 slots would hold, at most half full.
TEST(SharedArenaHashMap, TableBytesInUseFollowTheEntriesNotTheCapacity) {
  const std::pair<size_t, size_t> cases[] = {{0, 8}, {1, 8}, {4, 8}, {5, 16}, {100, 256}, {512, 1024}, {513, 2048}};
  for (auto [entries, slots] : cases) {
    MemoryArena arena;
    auto map = SharedArenaHashMap::with_capacity(size_t{1} << 12);
    for (size_t i = 0; i < entries; ++i) {
      ASSERT_TRUE((map.update_or_create<uint32_t>(arena, std::to_string(i), [](std::optional<uint32_t>) { return 1u; })));
    }
    EXPECT_EQ(map.capacity(), size_t{1} << 12);
    EXPECT_EQ(map.table_bytes_in_use(), slots * 8) << entries;
  }
  // Never more than the table itself holds.
  MemoryArena arena;
  auto small = SharedArenaHashMap::with_capacity(4);
  EXPECT_EQ(small.table_bytes_in_use(), 4u * 8);
  ASSERT_TRUE((small.update_or_create<uint32_t>(arena, std::string_view("a"), [](std::optional<uint32_t>) { return 1u; })));
  EXPECT_EQ(small.table_bytes_in_use(), 4u * 8);
}

TEST(StandaloneArenaHashMap, OwnsItsArenaAndCountsItInMemoryUsage) {
  auto map = StandaloneArenaHashMap::with_capacity(1000);
  EXPECT_EQ(map.capacity(), 512u);
  EXPECT_EQ(map.memory_usage(), 512 * 8);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE((map.update_or_create<uint32_t>(std::to_string(i % 100),
                                                [](std::optional<uint32_t> v) { return v.value_or(0) + 1; })));
  }
  EXPECT_EQ(map.len(), 100u);
  EXPECT_EQ(map.memory_usage(), 512 * 8 + kPageSize);
  // In use: a table of 256 slots for 100 entries, and the entries' bytes
  // (length, key of one or two digits, 4-byte value).
  EXPECT_EQ(map.bytes_in_use(), 256 * 8 + 10 * (2 + 1 + 4) + 90 * (2 + 2 + 4));
  size_t entries = 0;
  for (ArenaEntry e : map.iter()) {
    EXPECT_EQ(map.arena().read<uint32_t>(e.value_addr), 3u);
    ++entries;
  }
  EXPECT_EQ(entries, 100u);
}

}  // namespace
}  // namespace sarnix::stacker
