#pragma once
// Readable files of known length and cheap views over them. Slicing and
// splitting only move offsets; reading goes through the shared handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix::common {

// A read that has not run yet; running it yields the bytes or the I/O error.
using DeferredRead = std::function<IoResult<OwnedBytes>()>;

// The interface of a readable file of known length. Handles are shared
// (std::shared_ptr<const FileHandle>) and must be safe to read from any thread.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Length of the file in bytes.
  virtual uint64_t len() const = 0;
  // Whether the file holds no byte.
  bool is_empty() const { return len() == 0; }
  // A debug text naming the handle.
  virtual std::string debug() const = 0;
  // The bytes [from, to) of the file, or the I/O error of the read.
  virtual IoResult<OwnedBytes> read_bytes(uint64_t from, uint64_t to) const = 0;
  // A deferred read of [from, to); by default it captures an immediate read.
  virtual DeferredRead read_bytes_async(uint64_t from, uint64_t to) const;
};

// A file whose bytes are already in memory (a vector, or a memory map through
// its ByteOwner). Reads are slices and never fail within the length.
class BytesFileHandle final : public FileHandle {
 public:
  explicit BytesFileHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  uint64_t len() const override { return bytes_.len(); }
  // The OwnedBytes debug text.
  std::string debug() const override { return bytes_.debug(); }
  // slice(from, to) of the bytes; a range outside them is an InvalidInput
  // error. The deferred form (inherited) computes the slice at once.
  IoResult<OwnedBytes> read_bytes(uint64_t from, uint64_t to) const override;
  // The bytes behind the handle.
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  OwnedBytes bytes_;
};

// A byte range [start, end) of a shared file handle.
class FileSlice final : public FileHandle {
 public:
  // The empty slice over an empty file.
  FileSlice();
  // The whole handle: [0, handle->len()).
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  // [start, end) of the handle; start <= end <= handle->len() is the caller's invariant.
  FileSlice(std::shared_ptr<const FileHandle> handle, uint64_t start, uint64_t end);
  // The whole of an in-memory byte view.
  static FileSlice from_bytes(OwnedBytes bytes);

  // end - start, or 0 when end is below start.
  uint64_t len() const override { return end_ > start_ ? end_ - start_ : 0; }
  // Whether start is at or after end.
  bool is_empty() const { return start_ >= end_; }
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }
  const std::shared_ptr<const FileHandle>& handle() const { return handle_; }

  // The relative range [from, to) (to absent: up to the end); asserts, in
  // order, "assertion failed: start <= orig_range.end", "assertion failed:
  // end >= start", "assertion failed: end <= orig_range.end".
  FileSlice slice(uint64_t from, std::optional<uint64_t> to) const;
  // The first n bytes (asserts as slice).
  FileSlice slice_to(uint64_t n) const { return slice(0, n); }
  // Everything from relative offset `from` on (asserts as slice).
  FileSlice slice_from(uint64_t from) const { return slice(from, std::nullopt); }
  // The last n bytes; n > len() asserts as slice.
  FileSlice slice_from_end(uint64_t n) const;
  // ([start, start+left), [start+left, end)); left > len() asserts as slice.
  std::pair<FileSlice, FileSlice> split(uint64_t left) const;
  // ([start, end-right), [end-right, end)); right > len() asserts as slice.
  std::pair<FileSlice, FileSlice> split_from_end(uint64_t right) const;

  // All bytes of the slice, through the handle.
  IoResult<OwnedBytes> read_bytes() const;
  // The relative range [from, to). A range beyond the slice is an
  // InvalidInput error "end of requested range exceeds the fileslice length
  // (to > len)"; handle errors pass through unchanged.
  IoResult<OwnedBytes> read_bytes_slice(uint64_t from, uint64_t to) const;

  // FileHandle view: read_bytes(from, to) equals read_bytes_slice(from, to).
  IoResult<OwnedBytes> read_bytes(uint64_t from, uint64_t to) const override {
    return read_bytes_slice(from, to);
  }
  // A deferred read of the relative range; a range beyond the slice yields
  // the InvalidInput error "`to` exceeds the fileslice length" when run.
  DeferredRead read_bytes_async(uint64_t from, uint64_t to) const override;
  // "FileSlice(<handle debug>, start..end)", offsets in hexadecimal when asked.
  std::string debug() const override { return debug(false); }
  std::string debug(bool hex) const;

 private:
  std::pair<uint64_t, uint64_t> compose(uint64_t from, std::optional<uint64_t> to) const;

  std::shared_ptr<const FileHandle> handle_;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

}  // namespace sarnix::common
