/*
 * Encodes and decodes the fixed 28-byte footer of version, skip-index offset and compression id;
 * reading rejects any other version or id.
 */
#include "sarnix/store/footer.h"

#include <string>

#include "sarnix-common/little_endian.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;

uint8_t compression_id(DocStoreCompression compression) {
  return compression == DocStoreCompression::Lz4 ? 1 : 0;
}

std::array<uint8_t, DocStoreFooter::kSizeInBytes> DocStoreFooter::to_bytes() const {
  // Value-initialized, so the 15 reserved bytes after the id are written as zero.
  std::array<uint8_t, kSizeInBytes> bytes{};
  common::store_u32_le(bytes.data(), kVersion);
  common::store_u64_le(bytes.data() + 4, offset);
  bytes[12] = compression_id(compression);
  return bytes;
}

common::IoResult<DocStoreFooter> DocStoreFooter::from_bytes(const common::OwnedBytes& bytes) {
  // Anything other than exactly 28 bytes, whether shorter or longer, is reported as an unexpected
  // end.
  if (bytes.len() != kSizeInBytes) {
    return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  }
  uint32_t version = common::load_u32_le(bytes.data());
  if (version != kVersion) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidData,
        "actual doc store version: " + std::to_string(version) + ", expected: " + std::to_string(kVersion)));
  }
  DocStoreFooter footer;
  footer.offset = common::load_u64_le(bytes.data() + 4);
  uint8_t id = bytes[12];
  // Only ids 0 and 1 exist, matching compression_id; the offset read above is discarded on this
  // error.
  if (id > 1) {
    return std::unexpected(
        IoError::with_message(IoErrorKind::InvalidData, "unknown compressor id " + std::to_string(id)));
  }
  footer.compression = id == 1 ? DocStoreCompression::Lz4 : DocStoreCompression::None;
  return footer;
}

}  // namespace sarnix
