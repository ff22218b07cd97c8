/*
 * Builds ByteSink's whole-buffer and vectored writes from a single write call, and adds two sinks.
 * BufferedSink holds small writes in a vector until they no longer fit, and VecSink appends
 * everything to a vector it owns. write_whole drives write_all and write_all_vectored by calling
 * write repeatedly and shrinking the span by each accepted count.
 */
#include "sarnix-common/byte_sink.h"

#include "sarnix-common/byte_view.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix::common {

namespace {

// Writes every byte of `data` through sink.write: Interrupted is retried, a
// write that accepts nothing is WriteZero, other errors end it. A sink that
// claims more bytes than it was given breaks its own contract: that stops the
// process with `overrun_message` rather than let counts and offsets go wrong.
IoResult<void> write_whole(ByteSink& sink, ByteSpan data, const char* overrun_message) {
  while (!data.empty()) {
    IoResult<size_t> written = sink.write(data);
    if (!written) {
      if (written.error().kind() == IoErrorKind::Interrupted) continue;
      return std::unexpected(std::move(written.error()));
    }
    // Without this, a sink that keeps accepting nothing would make the loop spin forever.
    if (*written == 0) return std::unexpected(write_whole_buffer_error());
    if (*written > data.size()) assertion_failed(overrun_message);
    data = data.subspan(*written);
  }
  return {};
}

}  // namespace

IoResult<size_t> ByteSink::write_vectored(std::span<const ByteSpan> slices) {
  for (ByteSpan slice : slices) {
    // When every slice is empty, an empty write is still made, so the sink's own result is
    // returned.
    if (!slice.empty()) return write(slice);
  }
  return write(ByteSpan());
}

IoResult<void> ByteSink::write_all(ByteSpan data) {
  return write_whole(*this, data, "advancing IoSlice beyond its length");
}

IoResult<void> ByteSink::write_all_vectored(std::span<const ByteSpan> slices) {
  for (ByteSpan slice : slices) {
    if (slice.empty()) continue;
    IoResult<void> result = write_whole(*this, slice, "advancing io slices beyond their length");
    if (!result) return result;
  }
  return {};
}

IoResult<void> ByteSink::write_fmt(std::string_view text) {
  return write_all(text_as_bytes(text));
}

BufferedSink::BufferedSink(ByteSink& inner, size_t capacity) : inner_(&inner), capacity_(capacity) {
  buffer_.reserve(capacity);
}

IoResult<void> BufferedSink::flush_buffer() {
  size_t done = 0;
  IoResult<void> result;
  while (done < buffer_.size()) {
    // Each retry resumes at `done`, so bytes that were already accepted are never sent twice.
    auto written = inner_->write(ByteSpan(buffer_).subspan(done));
    if (!written) {
      if (written.error().kind() == IoErrorKind::Interrupted) continue;
      // Breaking instead of returning lets the accepted prefix be erased below before the error
      // goes out.
      result = std::unexpected(written.error());
      break;
    }
    if (*written == 0) {
      result = std::unexpected(write_whole_buffer_error());
      break;
    }
    done += *written;
  }
  // Only the written prefix leaves the buffer; the rest waits for a later flush.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return result;
}

IoResult<size_t> BufferedSink::write(ByteSpan data) {
  // The buffer is written out before the new data, so bytes reach the inner sink in the order they
  // were given.
  if (buffer_.size() + data.size() > capacity_) {
    if (auto flushed = flush_buffer(); !flushed) return std::unexpected(flushed.error());
  }
  // With capacity 8, a 10-byte write goes straight to the inner sink once any buffered bytes are
  // out.
  if (data.size() >= capacity_) return inner_->write(data);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return data.size();
}

IoResult<void> BufferedSink::write_all(ByteSpan data) {
  if (buffer_.size() + data.size() > capacity_) {
    if (auto flushed = flush_buffer(); !flushed) return flushed;
  }
  if (data.size() >= capacity_) return inner_->write_all(data);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return {};
}

IoResult<void> BufferedSink::flush() {
  // The inner sink is flushed only after the whole buffer was written without error.
  if (auto flushed = flush_buffer(); !flushed) return flushed;
  return inner_->flush();
}

IoResult<size_t> VecSink::write(ByteSpan data) {
  // Takes every byte in one call, so the count is always the full size.
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return data.size();
}

}  // namespace sarnix::common
