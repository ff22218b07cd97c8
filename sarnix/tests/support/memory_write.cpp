/*
 * Appends to a shared MemoryFile under its mutex, failing as the test armed it.
 */
#include "support/memory_write.h"

#include "sarnix-common/thread.h"

namespace sarnix::test_support {

common::IoResult<size_t> MemoryWrite::write(common::ByteSpan data) {
  std::lock_guard lock(file_->mutex);
  // The limit counts the bytes already accepted plus this write, so a write that would cross it is
  // refused whole: with fail_after 10 and 8 bytes in, 3 bytes fail and 2 succeed.
  if (file_->fail_after && file_->bytes.size() + data.size() > *file_->fail_after) {
    return std::unexpected(common::IoError::with_message(common::IoErrorKind::Other, "disk full"));
  }
  // Set by any write that finds the buffer empty, so a zero-length first write is overwritten by
  // the next one.
  if (file_->bytes.empty()) file_->writer_thread = common::current_thread_name();
  file_->bytes.insert(file_->bytes.end(), data.begin(), data.end());
  return data.size();
}

common::IoResult<void> MemoryWrite::terminate() {
  std::lock_guard lock(file_->mutex);
  // On failure the file stays unterminated.
  if (file_->fail_terminate) {
    return std::unexpected(common::IoError::with_message(common::IoErrorKind::Other, "sync failed"));
  }
  file_->terminated = true;
  return {};
}

WriteHandle memory_write_handle(std::shared_ptr<MemoryFile> file) {
  return WriteHandle(std::make_unique<MemoryWrite>(std::move(file)));
}

}  // namespace sarnix::test_support
