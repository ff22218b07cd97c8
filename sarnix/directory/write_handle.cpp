/*
 * Backs WriteHandle with DurableFileWriter: bytes pass through an 8 KiB buffer to raw writes on
 * the descriptor, and terminate drains the buffer before the inner finishing step, a full sync or
 * nothing.
 */
#include "sarnix/directory/write_handle.h"

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

using common::ByteSpan;
using common::IoResult;

IoResult<size_t> DurableFileWriter::write(ByteSpan data) {
  return directory_ops::write_some(fd_.get(), data);
}

IoResult<void> DurableFileWriter::terminate() {
  if (on_terminate_ == OnTerminate::Flush) return {};
  return directory_ops::full_sync(fd_.get());
}

WriteHandle::WriteHandle(std::unique_ptr<FinishableWrite> inner)
    : inner_(std::move(inner)), buffer_(*inner_, kCapacity) {}

WriteHandle::~WriteHandle() {
  // inner_ is null after into_inner or a move, and then nothing is drained.
  if (inner_) (void)buffer_.flush_buffer();
}

IoResult<size_t> WriteHandle::write(ByteSpan data) { return buffer_.write(data); }

IoResult<void> WriteHandle::write_all(ByteSpan data) { return buffer_.write_all(data); }

IoResult<void> WriteHandle::flush() { return buffer_.flush(); }

IoResult<void> WriteHandle::terminate() {
  if (auto flushed = buffer_.flush_buffer(); !flushed) return flushed;
  return inner_->terminate();
}

std::unique_ptr<FinishableWrite> WriteHandle::into_inner() && {
  if (buffer_.buffered() != 0) common::assertion_failed("buffer should be empty");
  return std::move(inner_);
}

}  // namespace sarnix
