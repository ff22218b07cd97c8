#include "sarnix/directory/write_handle.h"

#include <cerrno>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

using common::ByteSpan;
using common::IoError;
using common::IoErrorKind;
using common::IoResult;

IoResult<size_t> DurableFileWriter::write(ByteSpan data) {
  return directory_ops::write_some(fd_.get(), data);
}

IoResult<void> DurableFileWriter::terminate() { return directory_ops::full_sync(fd_.get()); }

WriteHandle::WriteHandle(std::unique_ptr<FinishableWrite> inner) : inner_(std::move(inner)) {
  buffer_.reserve(kCapacity);
}

WriteHandle::~WriteHandle() {
  if (inner_) (void)flush_buffer();
}

IoResult<void> WriteHandle::flush_buffer() {
  size_t done = 0;
  IoResult<void> result;
  while (done < buffer_.size()) {
    auto written = inner_->write(ByteSpan(buffer_).subspan(done));
    if (!written) {
      if (written.error().kind() == IoErrorKind::Interrupted) continue;
      result = std::unexpected(written.error());
      break;
    }
    if (*written == 0) {
      result = std::unexpected(common::write_whole_buffer_error());
      break;
    }
    done += *written;
  }
  // Bytes the inner writer accepted are gone from the buffer even on failure.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return result;
}

IoResult<size_t> WriteHandle::write(ByteSpan data) {
  if (buffer_.size() + data.size() > kCapacity) {
    if (auto flushed = flush_buffer(); !flushed) return std::unexpected(flushed.error());
  }
  if (data.size() >= kCapacity) return inner_->write(data);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return data.size();
}

IoResult<void> WriteHandle::write_all(ByteSpan data) {
  if (buffer_.size() + data.size() > kCapacity) {
    if (auto flushed = flush_buffer(); !flushed) return flushed;
  }
  if (data.size() >= kCapacity) return inner_->write_all(data);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return {};
}

IoResult<void> WriteHandle::flush() {
  if (auto flushed = flush_buffer(); !flushed) return flushed;
  return inner_->flush();
}

IoResult<void> WriteHandle::terminate() {
  if (auto flushed = flush_buffer(); !flushed) return flushed;
  return inner_->terminate();
}

std::unique_ptr<FinishableWrite> WriteHandle::into_inner() && {
  if (!buffer_.empty()) common::assertion_failed("buffer should be empty");
  return std::move(inner_);
}

}  // namespace sarnix
