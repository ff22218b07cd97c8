#pragma once
// Writers that must be finished. A file written through the index folder is
// complete only after `terminate`, which pushes every byte out and forces it
// to stable storage (and, for managed files, appends the footer first).

#include <cstdint>
#include <memory>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix/directory/file_ops.h"

namespace sarnix {

// A byte sink with a finishing step. write, write_vectored, is_write_vectored,
// flush, write_all, write_all_vectored and write_fmt come from ByteSink.
class FinishableWrite : public common::ByteSink {
 public:
  // Completes the file: flushes what is pending and makes it durable.
  virtual common::IoResult<void> terminate() = 0;
};

// The writer of a file created by the memory-mapped directory: plain system
// calls on the descriptor it owns (closed when dropped).
class DurableFileWriter final : public FinishableWrite {
 public:
  // What terminate does: a full sync, or nothing beyond what write did (the
  // owner of the file syncs it later, before anything durable names it).
  enum class OnTerminate : uint8_t { Sync, Flush };

  explicit DurableFileWriter(directory_ops::Fd fd, OnTerminate on_terminate = OnTerminate::Sync)
      : fd_(std::move(fd)), on_terminate_(on_terminate) {}
  // One write(2) of at most 0x7FFFFFFF bytes.
  common::IoResult<size_t> write(common::ByteSpan data) override;
  // Nothing is buffered at this level.
  common::IoResult<void> flush() override { return {}; }
  // A full sync of the file (fsync, repeated on EINTR) unless made with Flush.
  common::IoResult<void> terminate() override;

 private:
  directory_ops::Fd fd_;
  OnTerminate on_terminate_;
};

// An 8192-byte buffered writer over a boxed FinishableWrite. Terminating it
// writes out the buffer, then terminates the inner writer. Dropping it
// unterminated writes out the buffer (errors ignored) but never finishes the
// inner writer, so the file gets no full sync (and no footer).
class WriteHandle final : public FinishableWrite {
 public:
  static constexpr size_t kCapacity = 8192;

  // `inner` must not be null.
  explicit WriteHandle(std::unique_ptr<FinishableWrite> inner);
  WriteHandle(WriteHandle&&) noexcept = default;
  WriteHandle& operator=(WriteHandle&&) noexcept = default;
  ~WriteHandle() override;

  // Buffers small writes; writes at least as large as the buffer go straight through.
  common::IoResult<size_t> write(common::ByteSpan data) override;
  // As write, for a whole buffer.
  common::IoResult<void> write_all(common::ByteSpan data) override;
  // Writes out the buffer, then flushes the inner writer.
  common::IoResult<void> flush() override;
  // Writes out the buffer, then terminates the inner writer.
  common::IoResult<void> terminate() override;

  // Bytes waiting in the buffer.
  size_t buffered() const { return buffer_.buffered(); }
  // The inner writer; the buffer must be empty (assertion "buffer should be empty").
  std::unique_ptr<FinishableWrite> into_inner() &&;

 private:
  // The buffer borrows the inner writer, which lives on the heap and so
  // stays put when the handle moves.
  std::unique_ptr<FinishableWrite> inner_;
  common::BufferedSink buffer_;
};

}  // namespace sarnix
