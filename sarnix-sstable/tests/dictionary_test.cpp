// Opening tables and streaming them between key bounds, checked against an
// ordered map.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support/sstable_fixture.h"

namespace sarnix::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::Entry;
using testing::span_of;

// A file over a table that records every read.
class RecordingHandle final : public common::FileHandle {
 public:
  // Takes ownership of the table bytes and serves every read as a slice of them.
  explicit RecordingHandle(Bytes bytes) : bytes_(common::OwnedBytes::from_vector(std::move(bytes))) {}
  std::uint64_t len() const override { return bytes_.len(); }
  std::string debug() const override { return "RecordingHandle"; }
  common::IoResult<common::OwnedBytes> read_bytes(std::uint64_t from, std::uint64_t to) const override {
    // Records the requested [from, to) before slicing, so a test can clear the log and then count
    // the reads a query made and their spans.
    reads.push_back({from, to});
    return bytes_.slice(from, to);
  }
  // Mutable so that the const read_bytes can append to it; tests clear it right before the step
  // they measure.
  mutable std::vector<ByteRange> reads;

 private:
  common::OwnedBytes bytes_;
};

TEST(SSTableDictionary, EmptyTableOpensAndEveryStreamEndsAtOnce) {
  // A table built with no keys.
  auto dict = testing::open(testing::build_void({}), ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(dict->term_count(), 0u);
  EXPECT_TRUE(testing::drain(dict->range()).empty());
  EXPECT_TRUE(testing::drain(dict->range().ge(span_of("a"))).empty());
  EXPECT_TRUE(testing::drain(dict->range().lt(span_of("a"))).empty());
}

TEST(SSTableDictionary, OpenErrors) {
  const Bytes good = testing::build_void({bytes_of("a"), bytes_of("b")});
  // Overwrites the last four bytes, the version word, little-endian.
  auto with_version = [&](std::uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // Overwrites the eight bytes that start 20 from the end, the index offset, little-endian.
  auto with_offset = [&](std::uint64_t v) {
    Bytes b = good;
    for (int i = 0; i < 8; ++i) b[b.size() - 20 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // Overwrites the eight bytes that start 12 from the end, the term count, little-endian.
  auto with_term_count = [&](std::uint64_t v) {
    Bytes b = good;
    for (int i = 0; i < 8; ++i) b[b.size() - 12 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* name;
    Bytes table;
    common::IoErrorKind kind;
    const char* message;
  };
  // Each case breaks one field of a valid two-key table. An all-ones term count is more than its
  // blocks can hold. The version must be 2 or 3. Nineteen zero bytes are one short of the 20-byte
  // footer. An offset equal to the file size points past the footer. An offset 27 bytes from the
  // end leaves only 7 bytes before the footer. Kinds and messages are compared verbatim.
  const std::vector<Case> cases = {
      {"more keys than the blocks hold", with_term_count(~std::uint64_t{0}), common::IoErrorKind::InvalidData,
       "SSTable corruption"},
      {"version 1", with_version(1), common::IoErrorKind::Other,
       "Unsuported sstable version, expected one of [2, 3], found 1"},
      {"version 4", with_version(4), common::IoErrorKind::Other,
       "Unsuported sstable version, expected one of [2, 3], found 4"},
      {"shorter than the footer", Bytes(19, 0), common::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"index offset past the footer", with_offset(good.size()), common::IoErrorKind::InvalidData,
       "SSTable corruption"},
      {"index region shorter than its length word", with_offset(good.size() - 20 - 7),
       common::IoErrorKind::InvalidData, "SSTable corruption"},
  };
  for (const Case& c : cases) {
    // Names the failing case in any assertion output.
    SCOPED_TRACE(c.name);
    auto dict = testing::open(c.table, ValueKind::Void);
    ASSERT_FALSE(dict.has_value());
    EXPECT_EQ(dict.error().kind(), c.kind);
    EXPECT_EQ(dict.error().display(), c.message);
  }
}

TEST(SSTableDictionary, KeyCountUpToWhatTheBlocksHoldOpens) {
  // One block of 6 bytes (length word, flag, the empty key's header) and
  // the end marker: at most one block's worth of keys fits.
  Bytes table = {2, 0, 0, 0, 0, 0x00, 0, 0, 0, 0};
  // The index starts right after the block and the end marker, at offset 10.
  const std::uint64_t index_offset = table.size();
  // Appends three little-endian words: a zero index word, the index offset, and a term count of
  // exactly kMaxKeysPerBlock, the most that one block permits.
  for (std::uint64_t v : {std::uint64_t{0}, index_offset, kMaxKeysPerBlock}) {
    for (int i = 0; i < 8; ++i) table.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Version word 3.
  table.insert(table.end(), {3, 0, 0, 0});
  auto dict = testing::open(table, ValueKind::Void);
  ASSERT_TRUE(dict.has_value()) << dict.error().display();
  EXPECT_EQ(dict->term_count(), kMaxKeysPerBlock);
  // The footer claims kMaxKeysPerBlock keys, yet the stream yields only the single key the block
  // encodes.
  const auto entries = testing::drain(dict->range());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].key.empty());
  // Bumps the low byte of the stored term count so that it exceeds one block's worth; open must
  // then refuse the table.
  table[table.size() - 12] += 1;
  EXPECT_FALSE(testing::open(table, ValueKind::Void).has_value());
}

// The bound a caller sizes memory by: never below the keys a writer stored,
// however well their blocks compress, and no more than the blocks present.
TEST(SSTableDictionary, MaxTermCountBoundsTheKeysOfTheBlocks) {
  std::vector<Bytes> keys;
  // Keys run from "k100000" to "k119999": seven bytes each with long shared prefixes, so the
  // blocks compress well.
  for (int k = 0; k < 20'000; ++k) keys.push_back(bytes_of("k" + std::to_string(100'000 + k)));
  const Bytes alike = testing::build_void(keys);
  const auto dict = testing::open(alike, ValueKind::Void).value();
  const std::uint64_t data_len = dict.data().len();
  ASSERT_GT(dict.term_count(), data_len);  // compressed blocks: fewer bytes than keys
  const std::uint64_t bound = dict.max_term_count().value();
  EXPECT_GE(bound, dict.term_count());
  // The upper check allows kMaxKeysPerBlock for each of 20000 / 1000 + 1 = 21 blocks.
  EXPECT_LE(bound, (dict.term_count() / 1'000 + 1) * kMaxKeysPerBlock);

  // One stored block of abc: its body is the header byte and three bytes.
  const Bytes abc = testing::build_void({bytes_of("abc")});
  // The bound here equals the stored body's four bytes.
  EXPECT_EQ(testing::open(abc, ValueKind::Void)->max_term_count(), 4u);
  // Blocks cut short count only as far as they are whole: here none.
  EXPECT_EQ(max_keys_of_blocks(std::span<const std::uint8_t>(abc).first(8)), 0u);
  // Without the end marker and the last byte, the last block drops out.
  const std::uint64_t cut = max_keys_of_blocks(std::span<const std::uint8_t>(alike).first(data_len - 5));
  // The truncated data loses at most one block's share of the bound.
  EXPECT_LT(cut, bound);
  EXPECT_GE(cut + kMaxKeysPerBlock, bound);
}

TEST(SSTableDictionary, ReadErrorsOfTheFilePassThrough) {
  class FailingHandle final : public common::FileHandle {
   public:
    // Reports 100 bytes, which is enough for a footer, while every read fails with OS error 5.
    std::uint64_t len() const override { return 100; }
    std::string debug() const override { return "FailingHandle"; }
    common::IoResult<common::OwnedBytes> read_bytes(std::uint64_t, std::uint64_t) const override {
      return std::unexpected(common::IoError::from_os(5));
    }
  };
  // Opening must pass the OS code through unchanged rather than report a format error.
  auto dict = SSTableDictionary::open(common::FileSlice(std::make_shared<FailingHandle>()), ValueKind::Void);
  ASSERT_FALSE(dict.has_value());
  EXPECT_EQ(dict.error().os_code(), 5);
}

// Keys of several blocks: names with a 0x00 and a type byte, like column keys.
std::string column_name(std::uint32_t n) {
  static const char* hex = "0123456789abcdef";
  std::string name = "f";
  // The name is "f" plus eight hex digits of n times 2654435761 modulo 2^32, lowest nibble first,
  // so every name is 9 bytes long.
  for (std::uint32_t h = n * 2654435761u, i = 0; i < 8; ++i, h >>= 4) name.push_back(hex[h & 15]);
  return name;
}

// Builds 3000 keys: each of 1000 names followed by 0x00 and type 0, 3 or 4. All names are the same
// length, so sorting keeps each name's three keys adjacent.
std::vector<Bytes> column_keys() {
  std::vector<Bytes> keys;
  for (std::uint32_t n = 0; n < 1000; ++n) {
    const std::string name = column_name(n);
    for (std::uint8_t type : {0, 3, 4}) {
      Bytes k = bytes_of(name);
      k.push_back(0x00);
      k.push_back(type);
      keys.push_back(k);
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(SSTableStreamer, HalfOpenNameRangeYieldsThatNamesKeysWithTableOrdinals) {
  const auto keys = column_keys();
  std::vector<std::pair<Bytes, ByteRange>> items;
  // Key i gets the value [10i, 10i + 10), so each value also marks the key's sorted position.
  for (std::size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i], {i * 10, i * 10 + 10}});
  common::VecSink sink;
  RangeSSTableWriter writer(sink);
  for (const auto& [k, r] : items) ASSERT_TRUE(writer.insert(k, r).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  // At least three blocks, so some queried names lie past the first block.
  ASSERT_GE(writer.block_metas().size(), 3u);
  auto dict = testing::open(sink.bytes(), ValueKind::Range);
  ASSERT_TRUE(dict.has_value());

  for (std::uint32_t n : {0u, 1u, 500u, 999u}) {
    const Bytes name = bytes_of(column_name(n));
    // name 0x00 and name 0x01 bracket exactly the three keys of that name, because each of them
    // continues with 0x00 and then its type byte.
    Bytes lo = name, hi = name;
    lo.push_back(0x00);
    hi.push_back(0x01);
    const auto got = testing::drain(dict->range().ge(lo).lt(hi));
    ASSERT_EQ(got.size(), 3u);
    for (const Entry& e : got) {
      // lower_bound gives the key's position in the sorted list. The ordinal must equal it,
      // counting across the whole table and not within a block.
      const auto at = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), e.key) - keys.begin());
      EXPECT_EQ(e.key, keys[at]);
      EXPECT_EQ(e.ordinal, at);
      EXPECT_EQ(e.value, items[at].second);
    }
  }
}

TEST(SSTableStreamer, BoundEdges) {
  const auto keys = column_keys();
  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  for (const Bytes& k : keys) ASSERT_TRUE(writer.insert(k).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  auto handle = std::make_shared<RecordingHandle>(sink.take());
  auto dict = SSTableDictionary::open(common::FileSlice(handle), ValueKind::Void);
  ASSERT_TRUE(dict.has_value());

  // Above every block key: nothing is read.
  handle->reads.clear();
  // Every key begins with 'f', which is below "zzz". into_stream must therefore settle this from
  // the index alone, without reading any block.
  auto stream = dict->range().ge(span_of("zzz")).into_stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_TRUE(handle->reads.empty());
  EXPECT_TRUE(testing::drain(*stream).empty());

  // Upper key above every block key: to the end of the data.
  const Bytes& k100 = keys[100];
  // An upper bound above the last key runs to the end: 3000 − 100 = 2900 entries, the last with
  // ordinal 2999.
  auto tail = testing::drain(dict->range().ge(k100).le(span_of("zzz")));
  ASSERT_EQ(tail.size(), keys.size() - 100);
  EXPECT_EQ(tail.back().key, keys.back());
  EXPECT_EQ(tail.back().ordinal, keys.size() - 1);

  // One read of whole blocks, from the start block to the end block.
  handle->reads.clear();
  // gt keys[500] and le keys[700] yield keys 501 through 700, 200 entries, fetched with a single
  // read.
  auto one = testing::drain(dict->range().gt(keys[500]).le(keys[700]));
  ASSERT_EQ(handle->reads.size(), 1u);
  ASSERT_EQ(one.size(), 200u);
  EXPECT_EQ(one.front().key, keys[501]);
  EXPECT_EQ(one.front().ordinal, 501u);
  EXPECT_EQ(one.back().key, keys[700]);

  // Switching to ge and lt shifts the window to keys 500 through 699.
  auto lt = testing::drain(dict->range().ge(keys[500]).lt(keys[700]));
  ASSERT_EQ(lt.size(), 200u);
  EXPECT_EQ(lt.front().key, keys[500]);
  EXPECT_EQ(lt.back().key, keys[699]);
}

TEST(SSTableStreamer, InvertedOrEmptyRangesYieldNothing) {
  const auto keys = column_keys();
  auto dict = testing::open(testing::build_void(keys), ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  const Bytes& a = keys[10];
  const Bytes& b = keys[900];
  // b lies above a, so the lower bound exceeds the upper.
  EXPECT_TRUE(testing::drain(dict->range().ge(b).le(a)).empty());
  // With equal bound keys, any excluded side admits nothing. Only ge and le together yield the
  // key, at position 10.
  EXPECT_TRUE(testing::drain(dict->range().gt(a).lt(a)).empty());
  EXPECT_TRUE(testing::drain(dict->range().ge(a).lt(a)).empty());
  EXPECT_TRUE(testing::drain(dict->range().gt(a).le(a)).empty());
  const auto same = testing::drain(dict->range().ge(a).le(a));
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].ordinal, 10u);
}

// ---- against an ordered map ----

Bytes random_key(std::mt19937_64& rng) {
  // The alphabet includes 0x00 and bytes at and above 0x7F. Lengths run from 0 to 13, so the empty
  // key can occur.
  static const Bytes alphabet = {0x00, 'a', 'b', 'c', 'd', 'x', 0x7F, 0xFE, 0xFF};
  Bytes k(rng() % 14, 0);
  for (auto& b : k) b = alphabet[rng() % alphabet.size()];
  // Shared prefixes of varied length make deltas of every size.
  if (rng() % 4 == 0) k.insert(k.begin(), 20, 'q');
  return k;
}

KeyBound random_bound(std::mt19937_64& rng, const std::vector<Bytes>& keys) {
  const auto pick = [&]() -> Bytes {
    // One pick in three is a random key, usually not in the table, which probes bounds that fall
    // between stored keys. The rest are stored keys, which exercise included versus excluded.
    if (rng() % 3 == 0) return random_key(rng);
    Bytes k = keys[rng() % keys.size()];
    return k;
  };
  // Included, excluded or unbounded, each with chance one third.
  switch (rng() % 3) {
    case 0:
      return KeyBound::included(pick());
    case 1:
      return KeyBound::excluded(pick());
    default:
      return KeyBound::unbounded();
  }
}

bool admits_lower(const KeyBound& b, const Bytes& key) {
  if (b.is_unbounded()) return true;
  const Bytes bound(b.key().begin(), b.key().end());
  // Vector comparison is lexicographic over unsigned bytes, and a proper prefix sorts first.
  return b.kind() == KeyBound::Kind::Included ? bound <= key : bound < key;
}

bool admits_upper(const KeyBound& b, const Bytes& key) {
  if (b.is_unbounded()) return true;
  const Bytes bound(b.key().begin(), b.key().end());
  return b.kind() == KeyBound::Kind::Included ? key <= bound : key < bound;
}

SSTableStreamerBuilder with_bounds(const SSTableDictionary& dict, const KeyBound& lo, const KeyBound& hi) {
  // An unbounded side gets no setter call, so that side stays open.
  SSTableStreamerBuilder builder = dict.range();
  if (lo.kind() == KeyBound::Kind::Included) builder.ge(lo.key());
  if (lo.kind() == KeyBound::Kind::Excluded) builder.gt(lo.key());
  if (hi.kind() == KeyBound::Kind::Included) builder.le(hi.key());
  if (hi.kind() == KeyBound::Kind::Excluded) builder.lt(hi.key());
  return builder;
}

TEST(SSTableStreamer, MatchesAnOrderedMapOverManyBlocks) {
  // std::string compares bytes as unsigned values, like the table.
  std::mt19937_64 rng(2024);
  std::map<std::string, ByteRange> model;
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  while (model.size() < 90000) model.emplace(text(random_key(rng)), ByteRange{});
  // Adds the empty key unless it was already drawn, so the model holds 90,000 or 90,001 keys.
  model.emplace(std::string(), ByteRange{});
  std::uint64_t at = 0;
  // Ranges are laid end to end in key order. One length in five is up to 99,999 and the rest are
  // under 50, so value differences vary widely in size.
  for (auto& [key, range] : model) {
    const std::uint64_t len = rng() % 5 == 0 ? rng() % 100000 : rng() % 50;
    range = {at, at + len};
    at += len;
  }

  common::VecSink sink;
  RangeSSTableWriter writer(sink);
  for (const auto& [key, range] : model) ASSERT_TRUE(writer.insert(span_of(key), range).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  ASSERT_GT(writer.block_metas().size(), 130u);
  const Bytes table = sink.take();
  bool any_compressed = false;
  // A block's flag byte follows its four-byte length word; the value 1 marks a compressed block.
  for (const BlockMeta& m : writer.block_metas()) any_compressed |= table[m.block_addr.byte_range.start + 4] == 1;
  EXPECT_TRUE(any_compressed);

  auto dict = testing::open(table, ValueKind::Range);
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(dict->term_count(), model.size());

  std::vector<Entry> expected;
  std::vector<Bytes> keys;
  for (const auto& [key, range] : model) {
    // The ordinal is the key's position in map order, which is also its sorted order.
    expected.push_back(Entry{bytes_of(key), expected.size(), range});
    keys.push_back(bytes_of(key));
  }
  ASSERT_EQ(testing::drain(dict->range()), expected);

  // Each query compares at most its first 2000 keys.
  constexpr std::size_t kLimit = 2000;
  for (int q = 0; q < 300; ++q) {
    const KeyBound lo = random_bound(rng, keys);
    const KeyBound hi = random_bound(rng, keys);
    std::vector<Entry> want;
    std::size_t rank = 0;
    // lower_bound finds the first key at or above the bound key. If an excluded bound equals that
    // key, admits_lower skips it in the loop below.
    if (!lo.is_unbounded()) {
      rank = static_cast<std::size_t>(
          std::lower_bound(keys.begin(), keys.end(), Bytes(lo.key().begin(), lo.key().end())) - keys.begin());
    }
    // The walk stops at the first key above hi, so an inverted pair stops at once and want stays
    // empty.
    for (; rank < keys.size() && want.size() < kLimit; ++rank) {
      if (!admits_lower(lo, keys[rank])) continue;
      if (!admits_upper(hi, keys[rank])) break;
      want.push_back(expected[rank]);
    }
    auto stream = with_bounds(*dict, lo, hi).into_stream();
    ASSERT_TRUE(stream.has_value());
    std::vector<Entry> got;
    // Takes at most kLimit entries, so a long stream is compared only on its first part; advance
    // returns false at the end.
    while (got.size() < kLimit) {
      auto moved = stream->advance();
      ASSERT_TRUE(moved.has_value());
      if (!*moved) break;
      got.push_back(Entry{Bytes(stream->key().begin(), stream->key().end()), stream->ordinal(), stream->value()});
    }
    ASSERT_EQ(got, want) << "query " << q;
  }
}

}  // namespace
}  // namespace sarnix::sstable
