/*
 * Checks OwnedBytes, a byte view that shares ownership of its buffer, and FileSlice, a range over
 * a FileHandle that reads nothing until a read_* call. Slicing and splitting only compose offsets
 * relative to the current slice. Reads turn those offsets into absolute ranges on the handle. Two
 * test handles are used: one counts its reads to prove that slicing is lazy, and one always fails
 * to show that handle errors pass through unchanged. Out-of-range slicing is an assertion, while
 * an out-of-range read is a returned error.
 */
#include "sarnix-common/file_slice.h"

#include <gtest/gtest.h>

#include <numeric>

namespace sarnix::common {
namespace {

// Each byte equals its index, wrapping past 255 as uint8_t, so read results show which offsets
// were read.
OwnedBytes bytes_0_to(size_t n) {
  std::vector<uint8_t> data(n);
  std::iota(data.begin(), data.end(), 0);
  return OwnedBytes::from_vector(std::move(data));
}

std::vector<uint8_t> to_vec(const OwnedBytes& bytes) {
  return std::vector<uint8_t>(bytes.as_span().begin(), bytes.as_span().end());
}

// A handle that counts its reads, so tests can see slicing never reads.
class CountingHandle final : public FileHandle {
 public:
  explicit CountingHandle(OwnedBytes bytes) : inner_(std::move(bytes)) {}
  uint64_t len() const override { return inner_.len(); }
  std::string debug() const override { return "CountingHandle"; }
  IoResult<OwnedBytes> read_bytes(uint64_t from, uint64_t to) const override {
    // The counter is mutable because read_bytes is const.
    ++reads;
    return inner_.read_bytes(from, to);
  }
  mutable int reads = 0;

 private:
  BytesFileHandle inner_;
};

// A handle whose reads always fail.
class FailingHandle final : public FileHandle {
 public:
  uint64_t len() const override { return 100; }
  std::string debug() const override { return "FailingHandle"; }
  // Every read returns the EIO errno, whatever the range.
  IoResult<OwnedBytes> read_bytes(uint64_t, uint64_t) const override { return std::unexpected(IoError::from_os(EIO)); }
};

TEST(OwnedBytesTest, SlicesShareTheOwner) {
  OwnedBytes bytes = bytes_0_to(10);
  OwnedBytes middle = bytes.slice(2, 5);
  EXPECT_EQ(to_vec(middle), (std::vector<uint8_t>{2, 3, 4}));
  // Pointer equality proves that the slice views the same buffer instead of a copy.
  EXPECT_EQ(middle.data(), bytes.data() + 2);  // no copy
  EXPECT_TRUE(bytes.slice(10, 10).is_empty());
  EXPECT_EQ(bytes.slice_from(8).len(), 2u);

  // The owner outlives the original view.
  OwnedBytes survivor = bytes_0_to(4).slice(1, 3);
  // The temporary from bytes_0_to is gone, yet the slice still reads its bytes, because the slice
  // keeps the owner alive.
  EXPECT_EQ(to_vec(survivor), (std::vector<uint8_t>{1, 2}));
}

TEST(OwnedBytesTest, DebugText) {
  EXPECT_EQ(bytes_0_to(3).debug(), "OwnedBytes([0, 1, 2], len=3)");
  EXPECT_EQ(OwnedBytes().debug(), "OwnedBytes([], len=0)");
  // The debug text lists at most the first ten bytes but always gives the full length.
  EXPECT_EQ(bytes_0_to(12).debug(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=12)");
}

TEST(OwnedBytesDeathTest, SliceOutsideIsAnAssertion) {
  OwnedBytes bytes = bytes_0_to(4);
  EXPECT_DEATH(bytes.slice(0, 5), "range end index 5 out of range for slice of length 4");
  EXPECT_DEATH(bytes.slice(3, 2), "slice index starts at 3 but ends at 2");
}

TEST(FileSliceTest, SplitAtBothEnds) {
  FileSlice slice = FileSlice::from_bytes(bytes_0_to(10));
  // split(k) returns the first k bytes and the rest, so k = 0 and k = len give one empty side
  // each.
  auto [left0, right0] = slice.split(0);
  EXPECT_EQ(left0.len(), 0u);
  EXPECT_TRUE(left0.is_empty());
  EXPECT_EQ(to_vec(right0.read_bytes().value()), to_vec(bytes_0_to(10)));
  auto [left10, right10] = slice.split(10);
  EXPECT_EQ(left10.len(), 10u);
  EXPECT_TRUE(right10.is_empty());
  EXPECT_EQ(right10.start(), 10u);
}

TEST(FileSliceTest, NestedSlicingComposesRanges) {
  auto handle = std::make_shared<CountingHandle>(bytes_0_to(100));
  FileSlice whole(handle);
  // The offsets are relative at each step: slice(10,60) gives 10..60, slice_from(5) gives 15..60,
  // slice_to(20) gives 15..35 and slice_from_end(8) gives 27..35.
  FileSlice inner = whole.slice(10, 60).slice_from(5).slice_to(20).slice_from_end(8);
  EXPECT_EQ(inner.start(), 27u);
  EXPECT_EQ(inner.end(), 35u);
  EXPECT_EQ(handle->reads, 0);  // slicing never reads
  EXPECT_EQ(to_vec(inner.read_bytes().value()), (std::vector<uint8_t>{27, 28, 29, 30, 31, 32, 33, 34}));
  // The read offsets are relative to the slice too: 2..4 inside 27..35 is absolute 29..31.
  EXPECT_EQ(to_vec(inner.read_bytes_slice(2, 4).value()), (std::vector<uint8_t>{29, 30}));
  EXPECT_EQ(to_vec(inner.read_bytes(1, 2).value()), (std::vector<uint8_t>{28}));
  // read_bytes_async returns a callable, and the read happens when it is invoked.
  EXPECT_EQ(to_vec(inner.read_bytes_async(0, 3)().value()), (std::vector<uint8_t>{27, 28, 29}));
  // Splitting 27..35 three bytes from the end gives head 27..32 (length 5) and tail 32..35.
  auto [head, tail] = inner.split_from_end(3);
  EXPECT_EQ(head.len(), 5u);
  EXPECT_EQ(tail.start(), 32u);
}

TEST(FileSliceTest, LengthIsZeroWhenEndIsBeforeStart) {
  // With start 7 and end 3, the length is clamped to 0 instead of wrapping to a huge unsigned
  // value.
  FileSlice odd(std::make_shared<BytesFileHandle>(bytes_0_to(10)), 7, 3);
  EXPECT_EQ(odd.len(), 0u);
  EXPECT_TRUE(odd.is_empty());
}

TEST(FileSliceTest, ReadsPastTheEndAreErrors) {
  FileSlice slice = FileSlice::from_bytes(bytes_0_to(10));
  // Reading past the slice is a returned error, not an assertion. The message gives the requested
  // end and the length.
  auto past = slice.read_bytes_slice(0, 11);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "end of requested range exceeds the fileslice length (11 > 10)");
  // After slice_from(4) the length is 6, so a `to` of 7 exceeds it.
  auto async = slice.slice_from(4).read_bytes_async(0, 7)();
  ASSERT_FALSE(async);
  EXPECT_EQ(async.error().display(), "`to` exceeds the fileslice length");
  // A start after the end is refused as well.
  EXPECT_FALSE(slice.read_bytes_slice(6, 5));
}

TEST(FileSliceTest, HandleErrorsPassThrough) {
  FileSlice slice(std::make_shared<FailingHandle>());
  // The slice reaches absolute 10..20 on the handle, and the handle's error comes back with its OS
  // code unchanged.
  auto read = slice.slice(10, 20).read_bytes();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().os_code(), EIO);
}

TEST(FileSliceTest, DebugText) {
  FileSlice slice = FileSlice::from_bytes(bytes_0_to(2)).slice(1, 2);
  EXPECT_EQ(slice.debug(), "FileSlice(OwnedBytes([0, 1], len=2), 1..2)");
  FileSlice big(std::make_shared<CountingHandle>(bytes_0_to(300)), 16, 255);
  // debug(true) writes the range in hex, 16..255 as 0x10..0xff. The text of the handle's own debug
  // stands for the data.
  EXPECT_EQ(big.debug(true), "FileSlice(CountingHandle, 0x10..0xff)");
}

TEST(FileSliceDeathTest, SlicingAssertionsInOrder) {
  FileSlice slice = FileSlice::from_bytes(bytes_0_to(10));
  // Each case checks which assertion fires first for that kind of bad range.
  EXPECT_DEATH(slice.split(11), "assertion failed: end <= orig_range.end");
  EXPECT_DEATH(slice.slice_from(11), "assertion failed: start <= orig_range.end");
  EXPECT_DEATH(slice.slice(5, 3), "assertion failed: end >= start");
  EXPECT_DEATH(slice.slice(11, 20), "assertion failed: start <= orig_range.end");
  // slice_from(2) starts at absolute 2. The expected message matches an absolute end of 2 +
  // UINT64_MAX wrapping to 1, below the start.
  EXPECT_DEATH(slice.slice_from(2).slice(0, UINT64_MAX), "assertion failed: end >= start");
  EXPECT_DEATH(slice.slice_from_end(11), "assertion failed: start <= orig_range.end");
}

}  // namespace
}  // namespace sarnix::common
