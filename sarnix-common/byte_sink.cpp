#include "sarnix-common/byte_sink.h"

namespace sarnix::common {

namespace {
IoError write_zero() { return IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer"); }
}  // namespace

IoResult<size_t> ByteSink::write_vectored(std::span<const ByteSpan> slices) {
  for (ByteSpan slice : slices) {
    if (!slice.empty()) return write(slice);
  }
  return write(ByteSpan());
}

IoResult<void> ByteSink::write_all(ByteSpan data) {
  while (!data.empty()) {
    IoResult<size_t> written = write(data);
    if (!written) {
      if (written.error().kind() == IoErrorKind::Interrupted) continue;
      return std::unexpected(std::move(written.error()));
    }
    if (*written == 0) return std::unexpected(write_zero());
    // A sink that claims more than it was given breaks its own contract;
    // never step past the buffer because of it.
    data = data.subspan(std::min(*written, data.size()));
  }
  return {};
}

IoResult<void> ByteSink::write_all_vectored(std::span<const ByteSpan> slices) {
  for (ByteSpan slice : slices) {
    if (slice.empty()) continue;
    IoResult<void> result = write_all(slice);
    if (!result) return result;
  }
  return {};
}

IoResult<void> ByteSink::write_fmt(std::string_view text) {
  return write_all(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

IoResult<size_t> VecSink::write(ByteSpan data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return data.size();
}

}  // namespace sarnix::common
