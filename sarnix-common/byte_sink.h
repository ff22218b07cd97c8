#pragma once
// The engine's one byte-sink interface: every file-format writer writes
// through it, so counting, buffering and file writers stack freely.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sarnix-common/io_error.h"

namespace sarnix::common {

using ByteSpan = std::span<const uint8_t>;

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // One write; returns how many leading bytes were accepted (may be fewer).
  virtual IoResult<size_t> write(ByteSpan data) = 0;
  // Writes the first non-empty slice only (nothing for none); returns the count.
  virtual IoResult<size_t> write_vectored(std::span<const ByteSpan> slices);
  // Whether write_vectored writes more than one slice at a time.
  virtual bool is_write_vectored() const { return false; }
  // Pushes buffered bytes down to the final destination.
  virtual IoResult<void> flush() = 0;
  // Writes every byte: retries Interrupted, fails with WriteZero "failed to
  // write whole buffer" when a write accepts nothing; a write that claims more
  // than it was given is an assertion (a broken sink, not bad input).
  virtual IoResult<void> write_all(ByteSpan data);
  // Every slice in order, empty ones skipped, written as write_all does.
  virtual IoResult<void> write_all_vectored(std::span<const ByteSpan> slices);
  // write_all of an already formatted text.
  IoResult<void> write_fmt(std::string_view text);
};

// Gathers small writes in a buffer of fixed capacity before passing them to
// a borrowed sink; writes at least as large as the buffer go straight
// through. Dropping it drops what is still buffered: its owner flushes.
class BufferedSink final : public ByteSink {
 public:
  // Borrows `inner`, which must outlive every later call.
  BufferedSink(ByteSink& inner, size_t capacity);
  // Buffers small writes; a write that does not fit first writes out the buffer.
  IoResult<size_t> write(ByteSpan data) override;
  // As write, for a whole buffer.
  IoResult<void> write_all(ByteSpan data) override;
  // Writes out the buffer, then flushes the sink beneath.
  IoResult<void> flush() override;
  // Writes out the buffer only: Interrupted is retried, a write that takes
  // nothing is WriteZero; the bytes taken leave the buffer even on failure.
  IoResult<void> flush_buffer();
  // Bytes waiting in the buffer.
  size_t buffered() const { return buffer_.size(); }

 private:
  ByteSink* inner_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
};

// A sink that appends to a byte vector it owns; never fails.
class VecSink final : public ByteSink {
 public:
  IoResult<size_t> write(ByteSpan data) override;
  IoResult<void> flush() override { return {}; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Moves the bytes out, leaving the sink empty.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sarnix::common
