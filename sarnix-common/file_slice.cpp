/*
 * Implements in-memory file handles and FileSlice, a view that turns offsets relative to itself
 * into absolute offsets of a shared FileHandle. Slicing and splitting go through compose, which
 * builds the absolute range and calls assertion_failed when the range leaves the slice. Reads
 * check their range too, but they return an InvalidInput error instead. Every read ends in the
 * handle's read_bytes or read_bytes_async with start_ added to both bounds, so nested slices share
 * one handle.
 */
#include "sarnix-common/file_slice.h"

#include <cstdio>

namespace sarnix::common {

// The read runs now, and its result is kept behind a shared pointer. Each run of the returned
// function, and of any copy of it, returns a copy of that same result, error included.
DeferredRead FileHandle::read_bytes_async(uint64_t from, uint64_t to) const {
  auto result = std::make_shared<IoResult<OwnedBytes>>(read_bytes(from, to));
  return [result]() { return *result; };
}

// Example: over 10 bytes, (4, 10) gives the last six bytes, while (6, 4) or (0, 11) gives the
// error.
IoResult<OwnedBytes> BytesFileHandle::read_bytes(uint64_t from, uint64_t to) const {
  // The range can come from offsets stored on disk: refuse it rather than stop.
  if (from > to || to > bytes_.len()) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidInput, "range " + std::to_string(from) + ".." + std::to_string(to) +
                                       " out of bounds for " + std::to_string(bytes_.len()) + " bytes"));
  }
  return bytes_.slice(from, to);
}

FileSlice::FileSlice() : FileSlice(std::make_shared<const BytesFileHandle>(OwnedBytes::empty())) {}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : handle_(std::move(handle)) {
  end_ = handle_->len();
}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle, uint64_t start, uint64_t end)
    : handle_(std::move(handle)), start_(start), end_(end) {}

FileSlice FileSlice::from_bytes(OwnedBytes bytes) {
  return FileSlice(std::make_shared<const BytesFileHandle>(std::move(bytes)));
}

// Example: on [10, 30), from 5 and to 15 give [15, 25), while from 25 gives 35, past 30, and
// asserts. The start < start_ and end < start_ tests catch a sum that wrapped around 64 bits.
std::pair<uint64_t, uint64_t> FileSlice::compose(uint64_t from, std::optional<uint64_t> to) const {
  // The three checks run in this order so that the first broken bound is named.
  uint64_t start = start_ + from;
  if (from > end_ || start < start_ || start > end_) {
    assertion_failed("assertion failed: start <= orig_range.end");
  }
  if (!to) return {start, end_};
  uint64_t end = start_ + *to;
  if (end < start_ || end < start) {
    assertion_failed("assertion failed: end >= start");
  }
  if (end > end_) {
    assertion_failed("assertion failed: end <= orig_range.end");
  }
  return {start, end};
}

FileSlice FileSlice::slice(uint64_t from, std::optional<uint64_t> to) const {
  auto [start, end] = compose(from, to);
  return FileSlice(handle_, start, end);
}

// Example: n = 4 on a 10-byte slice gives slice_from(6). The check before the subtraction keeps
// length - n from wrapping.
FileSlice FileSlice::slice_from_end(uint64_t n) const {
  uint64_t length = len();
  if (n > length) assertion_failed("assertion failed: start <= orig_range.end");
  return slice_from(length - n);
}

std::pair<FileSlice, FileSlice> FileSlice::split(uint64_t left) const {
  return {slice_to(left), slice_from(left)};
}

std::pair<FileSlice, FileSlice> FileSlice::split_from_end(uint64_t right) const {
  uint64_t length = len();
  if (right > length) assertion_failed("assertion failed: end <= orig_range.end");
  return split(length - right);
}

IoResult<OwnedBytes> FileSlice::read_bytes() const { return handle_->read_bytes(start_, end_); }

// Both bounds are relative, and the end is checked first, so (12, 5) on a 10-byte slice reports
// the end error.
IoResult<OwnedBytes> FileSlice::read_bytes_slice(uint64_t from, uint64_t to) const {
  // Ranges here are often computed from stored offsets, so an overrun is an
  // error value for the reader to report as corruption, never a stop.
  if (to > len()) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidInput, "end of requested range exceeds the fileslice length (" + std::to_string(to) +
                                       " > " + std::to_string(len()) + ")"));
  }
  if (from > to) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidInput,
        "start of requested range exceeds its end (" + std::to_string(from) + " > " + std::to_string(to) + ")"));
  }
  return handle_->read_bytes(start_ + from, start_ + to);
}

// A bad range is not reported here. The returned function yields the error when run, with the same
// message whether to is too large or from is past to.
DeferredRead FileSlice::read_bytes_async(uint64_t from, uint64_t to) const {
  if (to > len() || from > to) {
    return []() -> IoResult<OwnedBytes> {
      return std::unexpected(
          IoError::with_message(IoErrorKind::InvalidInput, "`to` exceeds the fileslice length"));
    };
  }
  return handle_->read_bytes_async(start_ + from, start_ + to);
}

std::string FileSlice::debug(bool hex) const {
  auto number = [hex](uint64_t v) {
    if (!hex) return std::to_string(v);
    char buffer[32];
    // A 32-byte buffer holds any 64-bit value in this form; e.g. 255 prints as 0xff.
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(buffer);
  };
  return "FileSlice(" + handle_->debug() + ", " + number(start_) + ".." + number(end_) + ")";
}

}  // namespace sarnix::common
