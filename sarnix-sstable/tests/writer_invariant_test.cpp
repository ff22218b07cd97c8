// Keys out of order and ranges that do not follow on are caller faults the
// writer refuses to turn into a table.

#include <gtest/gtest.h>

#include "support/sstable_fixture.h"

namespace sarnix::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;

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
  EXPECT_DEATH(write({0, 10}, {11, 12}), "left == right");
  EXPECT_DEATH(write({0, 10}, {10, 9}), "range.start <= range.end");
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
  ASSERT_TRUE(writer.insert(bytes_of("a")).has_value());  // still buffered
  auto finished = writer.finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().display(), "disk full");
}

}  // namespace
}  // namespace sarnix::sstable
