// Keys out of order and ranges that do not follow on are caller faults the
// writer refuses to turn into a table.

#include <gtest/gtest.h>

#include <random>

#include "support/sstable_fixture.h"

namespace sarnix::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;

// The insert results are ignored and finish is never called. The death tests expect the process to
// stop inside an insert.
void insert_all_void(const std::vector<Bytes>& keys) {
  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  for (const Bytes& k : keys) (void)writer.insert(k);
}

TEST(SSTableWriterDeathTest, KeysNotStrictlyIncreasingStopTheProcess) {
  struct Case {
    const char* name;
    std::vector<Bytes> keys;
    const char* message;
  };
  // This 4100-byte key makes the lower key arrive after a finished block, where a different check
  // fires than inside a block.
  Bytes big(4100, 'm');
  const std::vector<Case> cases = {
      {"lower at first difference", {bytes_of("ab"), bytes_of("aa")},
       "Keys should be increasing. \\(\\[97, 98\\] > \\[97, 97\\]\\)"},
      {"equal key", {bytes_of("ab"), bytes_of("ab")}, "Keys should be increasing"},
      {"prefix after longer key", {bytes_of("ab"), bytes_of("a")}, "Keys should be increasing"},
      {"empty key twice", {Bytes{}, Bytes{}}, "Keys should be increasing"},
      {"lower key after a finished block", {big, bytes_of("a")}, "assertion failed: &left\\[..\\] < right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(insert_all_void(c.keys), c.message);
  }
}

TEST(SSTableWriterDeathTest, RangesMustFollowOn) {
  auto write = [](ByteRange a, ByteRange b) {
    common::VecSink sink;
    RangeSSTableWriter writer(sink);
    (void)writer.insert(bytes_of("a"), a);
    (void)writer.insert(bytes_of("b"), b);
  };
  // The second range must start where the first ends: {11, 12} after {0, 10} fails. {10, 9} starts
  // in the right place but ends before it starts.
  EXPECT_DEATH(write({0, 10}, {11, 12}), "left == right");
  EXPECT_DEATH(write({0, 10}, {10, 9}), "range.start <= range.end");
}

TEST(SSTableWriter, KeysUpToTheLongestAreTakenAndReadBack) {
  // Blocks as full as a writer makes them: many short keys with ranges of
  // long numbers, each block ended by a key of the longest length, whose
  // bytes do not compress.
  std::mt19937 rng(9);
  std::vector<std::pair<Bytes, ByteRange>> items;
  std::uint64_t at = 0;
  for (std::uint8_t block = 0; block < 3; ++block) {
    for (std::uint16_t i = 0; i < 1999; ++i) {
      // Short keys are the block byte followed by i in big-endian order. Since 1999 >> 8 is 7,
      // every second byte stays below 0xFF.
      items.push_back({Bytes{block, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                       ByteRange{at, at + (std::uint64_t{1} << 50)}});
      at += std::uint64_t{1} << 50;
    }
    Bytes longest(kMaxKeyLen);
    for (auto& b : longest) b = static_cast<std::uint8_t>(rng());
    longest[0] = block;
    // With 0xFF second, the longest key sorts after its block's short keys and before the next
    // block's keys, which start with block + 1.
    longest[1] = 0xFF;
    items.push_back({longest, ByteRange{at, at + 1}});
    at += 1;
  }
  const Bytes table = testing::build_range(items);
  auto dict = testing::open(table, ValueKind::Range);
  ASSERT_TRUE(dict.has_value()) << dict.error().display();
  const auto entries = testing::drain(dict->range());
  ASSERT_EQ(entries.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(entries[i].key, items[i].first) << i;
    ASSERT_EQ(entries[i].value, items[i].second) << i;
  }
}

TEST(SSTableWriter, LongerKeysAreRefusedAndChangeNothing) {
  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  ASSERT_TRUE(writer.insert(bytes_of("a")).has_value());
  auto refused = writer.insert(Bytes(kMaxKeyLen + 1, 'b'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), common::IoErrorKind::InvalidInput);
  // The message reports 65538 and 65537, which is kMaxKeyLen + 1 and kMaxKeyLen here.
  EXPECT_EQ(refused.error().display(), "a key of 65538 bytes is longer than the 65537 bytes a table takes");
  ASSERT_TRUE(writer.insert(bytes_of("c")).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  auto dict = testing::open(sink.bytes(), ValueKind::Void);
  ASSERT_TRUE(dict.has_value());
  // A term count of 2 shows that the refused key was not counted and "c" was still taken.
  EXPECT_EQ(dict->term_count(), 2u);
  EXPECT_EQ(testing::drain(dict->range()).size(), 2u);
}

TEST(SSTableWriter, DestinationErrorsAreReturned) {
  // A sink that refuses everything: the first block write or finish fails.
  class FailingSink final : public common::ByteSink {
   public:
    common::IoResult<std::size_t> write(common::ByteSpan) override {
      return std::unexpected(common::IoError::with_message(common::IoErrorKind::Other, "disk full"));
    }
    common::IoResult<void> flush() override { return {}; }
  };
  FailingSink sink;
  VoidSSTableWriter writer(sink);
  // The insert succeeds because "a" stays buffered. The first write to the sink happens during
  // finish, and the sink's error text comes back unchanged.
  ASSERT_TRUE(writer.insert(bytes_of("a")).has_value());  // still buffered
  auto finished = writer.finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().display(), "disk full");
}

}  // namespace
}  // namespace sarnix::sstable
