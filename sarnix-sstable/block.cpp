/*
 * Builds the shared corruption error and writes the low n bytes of a number, little-endian,
 * through an 8-byte buffer.
 */
#include "sarnix-sstable/block.h"

#include "sarnix-common/little_endian.h"

namespace sarnix::sstable {

common::IoError corruption_error() {
  return common::IoError::with_message(common::IoErrorKind::InvalidData, "SSTable corruption");
}

common::IoResult<void> write_le(common::ByteSink& sink, std::uint64_t value, unsigned n) {
  std::uint8_t bytes[8];
  common::store_uint_le(bytes, value, n);
  return sink.write_all(std::span<const std::uint8_t>(bytes, n));
}

}  // namespace sarnix::sstable
