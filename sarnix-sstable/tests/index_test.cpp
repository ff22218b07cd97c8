// The block index: address groups, the transducer of block keys, the empty
// index, and the read-only version 2 index.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "sarnix-fst/fst.h"
#include "sarnix-sstable/leb128.h"
#include "sarnix-sstable/sstable_index.h"
#include "support/sstable_fixture.h"

namespace sarnix::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;

// Pushes the addresses into a BlockAddrStoreWriter in the given order and returns the serialized
// bytes. A failed serialize is recorded as a test failure, but the bytes taken from the sink are
// still returned.
Bytes serialize(const std::vector<BlockAddr>& addrs) {
  BlockAddrStoreWriter writer;
  for (const BlockAddr& a : addrs) writer.push(a);
  common::VecSink sink;
  EXPECT_TRUE(writer.serialize(sink).has_value());
  return sink.take();
}

// Copies the bytes into an owned buffer, so the opened store does not depend on the caller's
// vector staying alive.
BlockAddrStore open_store(const Bytes& bytes) {
  auto store = BlockAddrStore::open(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(bytes)));
  EXPECT_TRUE(store.has_value());
  return *store;
}

// Back-to-back blocks of the given lengths and key counts.
std::vector<BlockAddr> back_to_back(const std::vector<std::uint64_t>& lengths,
                                    const std::vector<std::uint64_t>& key_counts) {
  std::vector<BlockAddr> out;
  std::uint64_t start = 0;
  std::uint64_t ordinal = 0;
  // key_counts must be at least as long as lengths. For example, lengths {100, 200} and counts {1,
  // 2} give [0, 100) with ordinal 0 and [100, 300) with ordinal 1.
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    out.push_back(BlockAddr{ByteRange{start, start + lengths[i]}, ordinal});
    start += lengths[i];
    ordinal += key_counts[i];
  }
  return out;
}

// One group record as meta_at reads it. The widths 8 + 8 + 8 + 4 + 4 + 1 + 1 + 2 add up to the 36
// bytes a group takes.
struct Meta {
  std::uint64_t residual_offset, start_first, ordinal_first;
  std::uint32_t start_slope, ordinal_slope;
  std::uint8_t ordinal_bits, start_bits;
  std::uint16_t count_minus_one;
};

Meta meta_at(const Bytes& store, std::size_t group) {
  // The store opens with an 8-byte word, which the tests read as 36 for one group and 72 for two,
  // followed by 36 bytes per group. Group 1 therefore starts at byte 44. count_minus_one is
  // assembled little-endian from bytes 34 and 35 of the record.
  const std::size_t at = 8 + 36 * group;
  return Meta{testing::read_u64(store, at),
              testing::read_u64(store, at + 8),
              testing::read_u64(store, at + 16),
              testing::read_u32(store, at + 24),
              testing::read_u32(store, at + 28),
              store[at + 32],
              store[at + 33],
              static_cast<std::uint16_t>(store[at + 34] | store[at + 35] << 8)};
}

TEST(BlockAddrStore, RoundTripsRandomBlocksOverSeveralGroups) {
  std::mt19937_64 rng(11);
  // The counts 127, 128 and 129 sit around the 128-block group size, and 300 and 513 span several
  // groups.
  for (std::size_t count : {1u, 2u, 127u, 128u, 129u, 300u, 513u}) {
    SCOPED_TRACE(count);
    std::vector<std::uint64_t> lengths, keys;
    for (std::size_t i = 0; i < count; ++i) {
      // About a third of the blocks get any length from 1 to 100000; the rest stay near 4000, so
      // the residuals vary in width. Key counts come from 1 to 50 or from 1 to 5000.
      lengths.push_back(rng() % 3 == 0 ? 1 + rng() % 100000 : 3900 + rng() % 300);
      keys.push_back(1 + rng() % (rng() % 2 ? 5000 : 50));
    }
    auto addrs = back_to_back(lengths, keys);
    // Tables embedded in larger files start past 0.
    for (auto& a : addrs) {
      a.byte_range.start += 1234567;
      a.byte_range.end += 1234567;
      a.first_ordinal += 42;
    }
    const BlockAddrStore store = open_store(serialize(addrs));
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(store.get(i), addrs[i]) << i;
    // Any index at or past the block count gives nullopt, including indexes far past the end and
    // the largest u64.
    EXPECT_EQ(store.get(count), std::nullopt);
    EXPECT_EQ(store.get(count + 128), std::nullopt);
    EXPECT_EQ(store.get(~std::uint64_t{0}), std::nullopt);
  }
}

TEST(BlockAddrStore, EqualBlocksGiveExactSlopesAndWidthOne) {
  // 128 blocks of 100 bytes with 10 keys each fill exactly one group, so the meta length word is
  // 36.
  const auto addrs = back_to_back(std::vector<std::uint64_t>(128, 100), std::vector<std::uint64_t>(128, 10));
  const Bytes bytes = serialize(addrs);
  EXPECT_EQ(testing::read_u64(bytes, 0), 36u);
  const Meta m = meta_at(bytes, 0);
  EXPECT_EQ(m.start_slope, 100u);
  // Every residual is zero here, yet the width reads 1 and not 0. Open refuses a width of 0 (see
  // the corruption cases below).
  EXPECT_EQ(m.start_bits, 1);
  EXPECT_EQ(m.ordinal_slope, 10u);
  EXPECT_EQ(m.ordinal_bits, 1);
  EXPECT_EQ(m.count_minus_one, 127);
}

TEST(BlockAddrStore, StartSlopeComesFromTheExtremeQuotients) {
  // A length of 2^32 or more checks that only the low 32 bits reach the slope.
  const std::uint64_t big = std::uint64_t{1} << 32;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> lengths;
    std::uint32_t slope;
  };
  const std::vector<Case> cases = {
      // Quotients 10, 10, 10: the last point wins both ties, (64 + 3) / 6.
      {"equal quotients", {10, 11, 11}, 11},
      // Quotients 2^32 + 10, 2^31 + 55 and 1431655835 compare as 10,
      // 2^31 + 55 and 1431655835: the points 1 and 2 give (2^33 + 120 + 1) / 3.
      {"quotients compared as u32", {big + 10, 100, 100}, 2863311571u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One key per block keeps the ordinals trivial. The round trip at the end of each case shows
    // that the residuals still restore every exact start.
    const auto addrs = back_to_back(c.lengths, std::vector<std::uint64_t>(c.lengths.size(), 1));
    const Bytes bytes = serialize(addrs);
    EXPECT_EQ(meta_at(bytes, 0).start_slope, c.slope);
    const BlockAddrStore store = open_store(bytes);
    for (std::size_t i = 0; i < addrs.size(); ++i) EXPECT_EQ(store.get(i), addrs[i]) << i;
  }
}

TEST(BlockAddrStore, BlockAfterAFullGroupStartsAGroupOfOne) {
  std::vector<std::uint64_t> lengths(129, 4000);
  lengths[128] = (std::uint64_t{1} << 32) + 4321;  // only its low 32 bits make the slope
  // 128 blocks of 4000 bytes fill group 0, and block 128 is left alone in group 1. That is why the
  // meta length word reads 72, or two groups.
  const auto addrs = back_to_back(lengths, std::vector<std::uint64_t>(129, 7));
  const Bytes bytes = serialize(addrs);
  EXPECT_EQ(testing::read_u64(bytes, 0), 72u);
  const Meta m = meta_at(bytes, 1);
  EXPECT_EQ(m.start_first, addrs[128].byte_range.start);
  EXPECT_EQ(m.ordinal_first, addrs[128].first_ordinal);
  // A group of one block has no next ordinal to measure, so its ordinal slope is 0 while the width
  // still reads 1.
  EXPECT_EQ(m.ordinal_slope, 0u);
  EXPECT_EQ(m.ordinal_bits, 1);
  EXPECT_EQ(m.start_slope, 4321u);
  EXPECT_EQ(m.count_minus_one, 0);
  // Its residuals are the end residual alone.
  const std::size_t residual_len = bytes.size() - 8 - 72;
  EXPECT_EQ(residual_len - m.residual_offset, (m.start_bits + 7u) / 8u);
  const BlockAddrStore store = open_store(bytes);
  EXPECT_EQ(store.get(128), addrs[128]);
  EXPECT_EQ(store.get(129), std::nullopt);
}

TEST(BlockAddrStore, OpenRefusesMetasNoWriterMakes) {
  // A valid three-block store. Each case below overwrites one byte of it.
  const Bytes good = serialize(back_to_back({100, 200, 300}, {1, 2, 3}));
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  const std::vector<Case> cases = {
      {"ordinal width 0", 8 + 32, 0},
      {"start width 0", 8 + 33, 0},
      {"start width 57", 8 + 33, 57},
      {"ordinal width 65", 8 + 32, 65},
      {"residual offset past the residuals", 8 + 7, 0x80},
      {"meta length past the bytes", 7, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.at] = c.value;
    auto store = BlockAddrStore::open(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(bad)));
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(), "SSTable corruption");
  }
  // Seven bytes are too few to hold the 8-byte meta length word.
  EXPECT_FALSE(BlockAddrStore::open(common::OwnedBytes::copy_of(testing::span_of("1234567"))).has_value());
}

// Seven-digit numbers from 1000000 upward, followed by pad 'p' bytes. Every key therefore has 7 +
// pad bytes and sorts in generation order. For example, n = 2 and pad = 1 give "1000000p" and
// "1000001p".
std::vector<Bytes> numbered_keys(std::size_t n, std::size_t pad) {
  std::vector<Bytes> keys;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = std::to_string(1000000 + i);
    s.append(pad, 'p');
    keys.push_back(bytes_of(s));
  }
  return keys;
}

TEST(SSTableIndex, TwoBlockTableHasATwoKeyTransducerAndOneGroup) {
  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  // 200 keys costing 27 key bytes each overflow one block but not two.
  for (const Bytes& k : numbered_keys(200, 23)) ASSERT_TRUE(writer.insert(k).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  ASSERT_EQ(writer.block_metas().size(), 2u);
  const Bytes table = sink.take();
  // The table ends in 20 footer bytes: the index offset at size - 20, the term count at size - 12,
  // and a 4-byte version word. The index region runs from the index offset up to the footer.
  const std::uint64_t index_offset = testing::read_u64(table, table.size() - 20);
  const std::uint64_t region_end = table.size() - 20;
  // The last 8 bytes of the index region give the transducer's length. The transducer starts the
  // region, and the block address store follows it.
  const std::uint64_t fst_len = testing::read_u64(table, region_end - 8);
  auto fst = fst::Fst::open(common::OwnedBytes::copy_of(
      std::span<const std::uint8_t>(table).subspan(index_offset, fst_len)));
  ASSERT_TRUE(fst.has_value());
  EXPECT_EQ(fst->key_count(), 2u);
  EXPECT_EQ(testing::read_u64(table, index_offset + fst_len), 36u);
  // count_minus_one of 1 means both blocks sit in the single group.
  EXPECT_EQ(meta_at(Bytes(table.begin() + index_offset + fst_len, table.end()), 0).count_minus_one, 1);

  auto dict = testing::open(table, ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(dict->index().get_block(0), writer.block_metas()[0].block_addr);
  EXPECT_EQ(dict->index().get_block(1), writer.block_metas()[1].block_addr);
  EXPECT_EQ(dict->index().get_block(2), std::nullopt);
  // "9" sorts after every key starting with "1", so no block can hold it. The lookup succeeds and
  // returns nullopt.
  auto past = dict->index().locate_with_key(testing::span_of("9"));
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(*past, std::nullopt);
}

TEST(SSTableIndex, EmptyIndexAnswersBlockZeroForEveryKeyAndOrdinal) {
  // Two one-byte keys fit in one block, which is the case where the writer leaves the index empty.
  const Bytes table = testing::build_void({bytes_of("a"), bytes_of("b")});
  auto dict = testing::open(table, ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  const std::uint64_t index_offset = testing::read_u64(table, table.size() - 20);
  // The single block covers every byte before the index and starts at ordinal 0. Any key, and any
  // ordinal up to 7, gets this block back.
  const BlockAddr only{ByteRange{0, index_offset}, 0};
  for (const char* probe : {"", "a", "zzz"}) {
    auto located = dict->index().get_block_with_key(testing::span_of(probe));
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(*located, only);
  }
  EXPECT_EQ(dict->index().get_block(0), only);
  EXPECT_EQ(dict->index().get_block(7), only);
}

// ---- version 2 ----

struct V2Entry {
  Bytes key;
  // length is the block's byte count. ordinal_delta is this block's first ordinal minus that of
  // the entry before it, or minus 0 for the first entry of an index block.
  std::uint64_t length;
  std::uint64_t ordinal_delta;
};

// A block stored as is: length word, flag 0, the body.
Bytes stored_block(const Bytes& body) {
  Bytes block;
  // The length word counts the flag byte plus the body, in 4 little-endian bytes; a 5-byte body
  // gives 6.
  const auto len = static_cast<std::uint32_t>(body.size() + 1);
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  block.push_back(0);
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

// One old-format index block (stored, not compressed). Keys are stored
// whole, or, given the key before the block, each keeps the prefix it
// shares with the key before it, as a writer stores them.
Bytes v2_index_block(std::uint64_t base, const std::vector<V2Entry>& entries,
                     std::optional<Bytes> delta_from = std::nullopt) {
  // Body layout: the entry count, the base start offset, a length and ordinal delta for each
  // entry, then each key as a 0x01 byte, the kept prefix length, the suffix length and the suffix
  // bytes.
  Bytes body;
  write_leb128(entries.size(), body);
  write_leb128(base, body);
  for (const V2Entry& e : entries) {
    write_leb128(e.length, body);
    write_leb128(e.ordinal_delta, body);
  }
  for (const V2Entry& e : entries) {
    std::size_t keep = 0;
    // Given delta_from, each key is compared with the key just before it. After "abc", the key
    // "abd" keeps 2 and stores "d". An engaged but empty delta_from keeps 0, the same as whole
    // keys.
    if (delta_from) {
      const auto diff = std::mismatch(delta_from->begin(), delta_from->end(), e.key.begin(), e.key.end());
      keep = static_cast<std::size_t>(diff.first - delta_from->begin());
      delta_from = e.key;
    }
    body.push_back(0x01);
    write_leb128(keep, body);
    write_leb128(e.key.size() - keep, body);
    body.insert(body.end(), e.key.begin() + static_cast<std::ptrdiff_t>(keep), e.key.end());
  }
  return stored_block(body);
}

// Rewrites a version 3 table with the given version 2 index region.
Bytes with_v2_index(const Bytes& v3_table, const Bytes& region) {
  // The data blocks before the index are kept, and the index region is swapped for the given one.
  // The footer is rewritten with the same offset and term count, and the version word becomes 2.
  const std::uint64_t index_offset = testing::read_u64(v3_table, v3_table.size() - 20);
  const std::uint64_t term_count = testing::read_u64(v3_table, v3_table.size() - 12);
  Bytes out(v3_table.begin(), v3_table.begin() + static_cast<std::ptrdiff_t>(index_offset));
  out.insert(out.end(), region.begin(), region.end());
  for (std::uint64_t v : {index_offset, term_count}) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), {2, 0, 0, 0});
  return out;
}

TEST(SSTableIndexV2, OldTableStreamsLikeTheNewOne) {
  common::VecSink sink;
  RangeSSTableWriter writer(sink);
  std::vector<std::pair<Bytes, ByteRange>> items;
  std::uint64_t at = 0;
  for (const Bytes& k : numbered_keys(1500, 15)) {
    // Each key has 22 bytes, and 22 % 7 is 1, so the values are the back-to-back ranges [0, 1),
    // [1, 2) and so on.
    items.push_back({k, {at, at + k.size() % 7}});
    at += k.size() % 7;
    ASSERT_TRUE(writer.insert(items.back().first, items.back().second).has_value());
  }
  ASSERT_TRUE(writer.finish().has_value());
  const Bytes v3 = sink.take();
  const auto& metas = writer.block_metas();
  ASSERT_GE(metas.size(), 4u);

  std::vector<V2Entry> entries;
  std::uint64_t previous_ordinal = 0;
  for (const BlockMeta& m : metas) {
    // All blocks go into one old index block with base 0. Each delta is the step between
    // consecutive first ordinals, so summing them restores every first ordinal.
    entries.push_back({m.key, m.block_addr.byte_range.end - m.block_addr.byte_range.start,
                       m.block_addr.first_ordinal - previous_ordinal});
    previous_ordinal = m.block_addr.first_ordinal;
  }
  const Bytes v2 = with_v2_index(v3, v2_index_block(0, entries));

  auto old_dict = testing::open(v2, ValueKind::Range);
  ASSERT_TRUE(old_dict.has_value()) << old_dict.error().display();
  auto new_dict = testing::open(v3, ValueKind::Range);
  ASSERT_TRUE(new_dict.has_value());
  EXPECT_EQ(testing::drain(old_dict->range()), testing::drain(new_dict->range()));
  // The pair {1499, 1499} bounds a range holding only the last key.
  for (const auto& [lo, hi] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 10}, {400, 1100}, {1499, 1499}}) {
    EXPECT_EQ(testing::drain(old_dict->range().ge(items[lo].first).le(items[hi].first)),
              testing::drain(new_dict->range().ge(items[lo].first).le(items[hi].first)));
  }
  for (std::size_t i = 0; i < metas.size(); ++i) EXPECT_EQ(old_dict->index().get_block(i), metas[i].block_addr);
}

TEST(SSTableIndexV2, LocateMatchesALowerBoundOverDeltaEncodedKeys) {
  std::mt19937 rng(21);
  for (int round = 0; round < 20; ++round) {
    // Sorted distinct keys over a small alphabet, so prefixes are shared.
    std::set<Bytes> set;
    const std::size_t n = 1 + rng() % 300;
    while (set.size() < n) {
      // Keys of 1 to 12 bytes drawn from 'a' to 'c'. The set removes duplicates and sorts them.
      Bytes k(1 + rng() % 12);
      for (auto& b : k) b = static_cast<std::uint8_t>('a' + rng() % 3);
      set.insert(k);
    }
    const std::vector<Bytes> keys(set.begin(), set.end());
    // Cut into index blocks; the first key of a block keeps nothing, except
    // in odd rounds, where blocks go on from the key before.
    Bytes region;
    for (std::size_t at = 0; at < keys.size();) {
      const std::size_t count = std::min<std::size_t>(keys.size() - at, 1 + rng() % 80);
      std::vector<V2Entry> entries;
      // Each entry is one byte long, and each block starts with delta 0, so a key's block start
      // equals its position in the list.
      for (std::size_t i = at; i < at + count; ++i) entries.push_back({keys[i], 1, i == at ? 0u : 1u});
      // In odd rounds, the first key of each later block is delta-encoded against the last key of
      // the block before it. Otherwise an empty key is passed, which keeps nothing.
      const Bytes before = round % 2 == 1 && at > 0 ? keys[at - 1] : Bytes{};
      const Bytes block = v2_index_block(at, entries, before);
      region.insert(region.end(), block.begin(), block.end());
      at += count;
    }
    auto index = SSTableIndexV2::load(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(region)));
    ASSERT_TRUE(index.has_value()) << index.error().display();
    ASSERT_EQ(index->num_blocks(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index->key(i), keys[i]);
    for (int probe_round = 0; probe_round < 200; ++probe_round) {
      Bytes probe(rng() % 14);
      // Probe bytes run from '`' to 'd', one below and one above the key alphabet, and a probe may
      // be empty. The expected answer is the first key not less than the probe, or nullopt past
      // the last key.
      for (auto& b : probe) b = static_cast<std::uint8_t>('a' - 1 + rng() % 5);
      const auto it = std::lower_bound(keys.begin(), keys.end(), probe);
      const std::optional<std::uint64_t> expected =
          it == keys.end() ? std::nullopt : std::optional<std::uint64_t>(it - keys.begin());
      ASSERT_EQ(index->locate(probe), expected) << round << " " << std::string(probe.begin(), probe.end());
    }
  }
}

TEST(SSTableIndexV2, OrdinalSumsRestartInEveryIndexBlock) {
  // Worked through: "a" is [0, 10) with ordinal 0, "b" is [10, 30) with ordinal 0 + 5, "c"
  // restarts at base 30 with ordinal 3, and "d" is [35, 45) with ordinal 3 + 4.
  Bytes region = v2_index_block(0, {{bytes_of("a"), 10, 0}, {bytes_of("b"), 20, 5}});
  const Bytes second = v2_index_block(30, {{bytes_of("c"), 5, 3}, {bytes_of("d"), 10, 4}});
  region.insert(region.end(), second.begin(), second.end());
  auto index = SSTableIndexV2::load(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(region)));
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->num_blocks(), 4u);
  EXPECT_EQ(index->block_addr(0), (BlockAddr{ByteRange{0, 10}, 0}));
  EXPECT_EQ(index->block_addr(1), (BlockAddr{ByteRange{10, 30}, 5}));
  // The second index block counts from 0 again, and from its own base.
  EXPECT_EQ(index->block_addr(2), (BlockAddr{ByteRange{30, 35}, 3}));
  EXPECT_EQ(index->block_addr(3), (BlockAddr{ByteRange{35, 45}, 7}));
  EXPECT_EQ(index->key(3), bytes_of("d"));
}

TEST(SSTableIndexV2, IndexBlockWithoutEntriesIsSkipped) {
  // Such a block holds its count, and its base start unless it ends first.
  const Bytes with_base = v2_index_block(7, {});
  // The length word 2 covers the flag byte and a single count byte of 0, so the body ends before
  // any base.
  const Bytes count_only = {2, 0, 0, 0, 0, 0x00};
  for (const Bytes& empty : {with_base, count_only}) {
    Bytes region = empty;
    const Bytes next = v2_index_block(0, {{bytes_of("a"), 10, 0}, {bytes_of("b"), 20, 5}});
    region.insert(region.end(), next.begin(), next.end());
    auto index = SSTableIndexV2::load(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(region)));
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->num_blocks(), 2u);
    // An empty block before it does not shift the next block's addresses: block 1 is still [10,
    // 30) with ordinal 5.
    EXPECT_EQ(index->block_addr(1), (BlockAddr{ByteRange{10, 30}, 5}));
  }
}

TEST(SSTableIndexV2, MoreKeysThanEntriesIsCorruption) {
  Bytes block = v2_index_block(0, {{bytes_of("a"), 10, 0}});
  // Append a second key to the body and fix the length word.
  block.insert(block.end(), {0x10, 'b'});
  // The length word again counts the flag plus the body. Only its low byte is set, since the block
  // is short.
  block[0] = static_cast<std::uint8_t>(block.size() - 4);
  auto index = SSTableIndexV2::load(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(block)));
  EXPECT_FALSE(index.has_value());
}

}  // namespace
}  // namespace sarnix::sstable
