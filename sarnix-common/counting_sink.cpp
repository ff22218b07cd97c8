/*
 * Forwards each write and flush to the inner sink, adding only accepted byte counts to count_.
 */
#include "sarnix-common/counting_sink.h"

namespace sarnix::common {

IoResult<size_t> CountedSink::write(ByteSpan data) {
  IoResult<size_t> written = inner_->write(data);
  if (written) count_ += *written;
  return written;
}

IoResult<void> CountedSink::flush() { return inner_->flush(); }

}  // namespace sarnix::common
