// Byte layout of tables as written: footer, blocks, key headers, value
// sections, block cuts, separators and the compression threshold.

#include <gtest/gtest.h>

#include <random>

#include "sarnix-sstable/block_reader.h"
#include "sarnix-sstable/leb128.h"
#include "support/sstable_fixture.h"

namespace sarnix::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  // Appends the parts in order.
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes le64(std::uint64_t v) {
  Bytes out;
  // Little-endian, as in the footer words.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

TEST(SSTableFormat, EmptyTableIsEndMarkerEmptyIndexAndFooter) {
  const Bytes table = testing::build_void({});
  // The end marker, a zero index word, index offset 4 (just past the marker), term count 0 and
  // version 3: 4 + 8 + 20 = 32 bytes.
  const Bytes expected = cat({{0, 0, 0, 0}, le64(0), le64(4), le64(0), {3, 0, 0, 0}});
  EXPECT_EQ(table, expected);
  EXPECT_EQ(table.size(), 32u);
}

TEST(SSTableFormat, OneKeyVoidTable) {
  const Bytes table = testing::build_void({bytes_of("abc")});
  const Bytes expected =
      cat({{0x05, 0, 0, 0, 0x00, 0x30, 'a', 'b', 'c'}, {0, 0, 0, 0}, le64(0), le64(13), le64(1), {3, 0, 0, 0}});
  EXPECT_EQ(table, expected);
}

TEST(SSTableFormat, RangeValueSectionStoresStartThenDifferences) {
  const Bytes table = testing::build_range({{bytes_of("a"), {10, 20}}, {bytes_of("b"), {20, 25}}});
  // length word, flag, then the value section 03 0A 0A 05 and the keys.
  const Bytes body(table.begin() + 5, table.begin() + 5 + 8);
  // The ranges [10, 20) and [20, 25) give start 10, then 20 − 10 = 10 and 25 − 20 = 5. 'a' and 'b'
  // share nothing, so each key has header 0x10: keep 0, add 1.
  EXPECT_EQ(body, (Bytes{0x03, 0x0A, 0x0A, 0x05, 0x10, 'a', 0x10, 'b'}));
  // Nine is the flag plus the eight body bytes.
  EXPECT_EQ(testing::read_u32(table, 0), 9u);
}

TEST(SSTableFormat, KeyHeadersUseShortFormBelowSixteenElseLongForm) {
  const Bytes sixteen_a(16, 'a');
  struct Case {
    const char* name;
    Bytes first;
    Bytes second;
    Bytes second_encoded;
  };
  // The short header is (add << 4) | keep while both are below 16. Otherwise the header is 0x01
  // followed by keep and add in LEB128, so add 200 becomes 0xC8 0x01.
  const std::vector<Case> cases = {
      {"keep 1 add 1", bytes_of("a"), bytes_of("ab"), {0x11, 'b'}},
      {"keep 0 add 15", bytes_of("a"), Bytes(15, 'b'), cat({{0xF0}, Bytes(15, 'b')})},
      {"keep 16", sixteen_a, cat({sixteen_a, {'b'}}), {0x01, 16, 1, 'b'}},
      {"add 16", bytes_of("a"), cat({{'a'}, Bytes(16, 'b')}), cat({{0x01, 1, 16}, Bytes(16, 'b')})},
      {"add 200", bytes_of("a"), cat({{'a'}, Bytes(200, 'c')}), cat({{0x01, 1, 0xC8, 0x01}, Bytes(200, 'c')})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes table = testing::build_void({c.first, c.second});
    // Body starts at 5; the first key is stored whole (keep 0).
    const std::size_t second_at = 5 + (c.first.size() < 16 ? 1 : 3) + c.first.size();
    const Bytes got(table.begin() + static_cast<std::ptrdiff_t>(second_at),
                    table.begin() + static_cast<std::ptrdiff_t>(second_at + c.second_encoded.size()));
    EXPECT_EQ(got, c.second_encoded);
    auto dict = testing::open(table, ValueKind::Void);
    ASSERT_TRUE(dict.has_value());
    const auto entries = testing::drain(dict->range());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].key, c.second);
  }
}

TEST(SSTableFormat, EmptyFirstKeyIsHeaderZero) {
  const Bytes table = testing::build_void({Bytes{}, bytes_of("a")});
  // The empty key is keep 0, add 0: header 0x00 with no bytes after it. "a" follows as 0x10 'a'.
  EXPECT_EQ(Bytes(table.begin() + 5, table.begin() + 8), (Bytes{0x00, 0x10, 'a'}));
  auto dict = testing::open(table, ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  const auto entries = testing::drain(dict->range());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].key.empty());
}

TEST(SSTableFormat, BlockIsCutAfterTheKeyThatPassesTheThresholdAndNextKeyIsWhole) {
  // 20-byte keys sharing at least 16 bytes: every key after the first costs
  // a long header (3 bytes) and the bytes after the shared prefix.
  std::vector<Bytes> keys;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    Bytes key(16, 'k');
    // Appends i big-endian, so keys sort in order of i.
    for (int s = 3; s >= 0; --s) key.push_back(static_cast<std::uint8_t>(i >> (8 * s)));
    keys.push_back(key);
  }
  std::size_t section = 0;
  std::size_t cut_after = 0;
  // Mirrors the writer's cost for each key. The first key also costs 3 + 20, since an add of 20
  // needs the long form. The loop finds the first key whose running total passes
  // kBlockLenThreshold.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t keep = 0;
    if (i > 0) {
      while (keys[i - 1][keep] == keys[i][keep]) ++keep;
    }
    section += 3 + (20 - keep);
    if (section > kBlockLenThreshold) {
      cut_after = i;
      break;
    }
  }
  ASSERT_GT(cut_after, 0u);

  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  for (const Bytes& k : keys) ASSERT_TRUE(writer.insert(k).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  const Bytes table = sink.take();
  ASSERT_GE(writer.block_metas().size(), 2u);
  const BlockAddr second = writer.block_metas()[1].block_addr;
  // The key that crosses the threshold stays in the first block, so the second block starts at
  // ordinal cut_after + 1.
  EXPECT_EQ(second.first_ordinal, cut_after + 1);

  // The second block's first key is stored whole: long header with keep 0.
  BlockReader reader(common::OwnedBytes::copy_of(
      std::span<const std::uint8_t>(table).subspan(second.byte_range.start,
                                                   second.byte_range.end - second.byte_range.start)));
  // Parses the length word and flag; block() then returns the body.
  auto loaded = reader.read_block();
  ASSERT_TRUE(loaded.has_value() && *loaded);
  const auto body = reader.block();
  ASSERT_GE(body.size(), 3u);
  // Long form 0x01, keep 0, add 20.
  EXPECT_EQ(body[0], 0x01);
  EXPECT_EQ(body[1], 0);
  EXPECT_EQ(body[2], 20);

  auto dict = testing::open(table, ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  const auto entries = testing::drain(dict->range());
  ASSERT_EQ(entries.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(entries[i].key, keys[i]);
}

TEST(SSTableFormat, SeparatorIsShortestCutBelowTheNextKey) {
  struct Case {
    Bytes left;
    Bytes right;
    Bytes expected;
  };
  // In each case the kept result is at least left and below right. "abcxyz" against "abd" cannot
  // bump 'c' to 'd', so 'x' becomes 'y' and the rest is dropped. Leading 0xFF bytes are kept and
  // the 0x05 after them is bumped. Where no byte is bumped, as with abc, a prefix, trailing 0xFF
  // bytes or the empty key, left stays as it is.
  const std::vector<Case> cases = {
      {bytes_of("abcxyz"), bytes_of("abd"), bytes_of("abcy")},
      {bytes_of("abc"), bytes_of("abd"), bytes_of("abc")},
      {bytes_of("ab"), bytes_of("abc"), bytes_of("ab")},
      {{'a', 'b', 'c', 0xFF, 0xFF, 0x05}, bytes_of("abd"), {'a', 'b', 'c', 0xFF, 0xFF, 0x06}},
      {{'a', 'b', 'c', 0xFF, 0xFF}, bytes_of("abd"), {'a', 'b', 'c', 0xFF, 0xFF}},
      {Bytes{}, bytes_of("a"), Bytes{}},
  };
  for (const Case& c : cases) {
    Bytes left = c.left;
    detail::shorten_separator(left, c.right);
    EXPECT_EQ(left, c.expected);
  }
}

TEST(SSTableFormat, WriterStoresTheSeparatorAsTheBlockKey) {
  // One long key fills the first block on its own; the next key starts the
  // second block and cuts the first block's key.
  Bytes first = bytes_of("abc");
  // This 4003-byte key alone passes the block threshold.
  first.insert(first.end(), 4000, 'x');
  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  ASSERT_TRUE(writer.insert(first).has_value());
  ASSERT_TRUE(writer.insert(bytes_of("abd")).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  ASSERT_EQ(writer.block_metas().size(), 2u);
  // The separator between "abc" plus 4000 'x' and "abd" is "abcy".
  EXPECT_EQ(writer.block_metas()[0].key, bytes_of("abcy"));
  // The last block keeps its last key uncut.
  EXPECT_EQ(writer.block_metas()[1].key, bytes_of("abd"));

  const Bytes table = sink.take();
  auto dict = testing::open(table, ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  // A probe equal to the separator lands on the first block.
  auto located = dict->index().locate_with_key(testing::span_of("abcy"));
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(*located, std::optional<std::uint64_t>(0));
  // "abcz" is above the separator but below "abd", so it maps to block 1.
  located = dict->index().locate_with_key(testing::span_of("abcz"));
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(*located, std::optional<std::uint64_t>(1));
}

// One key whose block body has exactly `body_len` bytes: long header
// 0x01, keep 0, a two-byte add.
Bytes single_key_table(std::size_t body_len, bool compressible) {
  // The body is 0x01, keep 0, a two-byte LEB128 add, then the key, so the key is body_len − 4
  // bytes. Two bytes cover lengths 128 to 16383, which includes 2044 and 2045.
  const std::size_t key_len = body_len - 4;
  Bytes key(key_len, 'a');
  if (!compressible) {
    // A fixed seed gives the same incompressible key on every run.
    std::mt19937 rng(7);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  }
  return testing::build_void({key});
}

TEST(SSTableFormat, OnlyBodiesAbove2048BytesAreCompressedAndOnlyWhenSmaller) {
  struct Case {
    const char* name;
    std::size_t body_len;
    bool compressible;
    std::uint8_t flag;
  };
  const std::vector<Case> cases = {
      {"2048 compressible stays stored", 2048, true, 0},
      {"2049 compressible is compressed", 2049, true, 1},
      {"2049 incompressible stays stored", 2049, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes table = single_key_table(c.body_len, c.compressible);
    // Byte 4 is the first block's flag: 0 for stored, 1 for compressed.
    EXPECT_EQ(table[4], c.flag);
    if (c.flag == 0) {
      // A stored block's length word is the flag byte plus the body.
      EXPECT_EQ(testing::read_u32(table, 0), c.body_len + 1);
    } else {
      EXPECT_LT(testing::read_u32(table, 0), c.body_len + 1);
    }
    auto dict = testing::open(table, ValueKind::Void);
    ASSERT_TRUE(dict.has_value());
    const auto entries = testing::drain(dict->range());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key.size(), c.body_len - 4);
  }
}

TEST(SSTableFormat, Leb128RoundTripsAndRefusesOverlongForms) {
  // Each byte carries seven bits, lowest first, with the high bit set when another byte follows.
  // 300 gives 0xAC 0x02. All ones needs nine 0xFF bytes and a final 0x01 for bit 63.
  const std::vector<std::pair<std::uint64_t, Bytes>> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {~std::uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, encoded] : cases) {
    Bytes out;
    write_leb128(value, out);
    EXPECT_EQ(out, encoded);
    std::size_t pos = 0;
    EXPECT_EQ(read_leb128(out, pos), value);
    EXPECT_EQ(pos, encoded.size());
  }
  // Each of these is refused: empty input, a continuation byte with nothing after it, a tenth byte
  // that sets bits past 64, and an eleven-byte encoding of zero.
  const std::vector<Bytes> bad = {
      {},
      {0x80},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
  };
  for (const Bytes& b : bad) {
    std::size_t pos = 0;
    EXPECT_FALSE(read_leb128(b, pos).has_value());
  }
}

}  // namespace
}  // namespace sarnix::sstable
