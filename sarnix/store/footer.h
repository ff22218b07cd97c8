#pragma once
// The 28 bytes that end a document store's payload:
//
//   u32 version (1) | u64 skip-index offset | u8 compression id | 15 zero bytes
//
// all little-endian. The skip-index offset is the total size of the blocks.

#include <array>
#include <cstdint>

#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/index/index_meta.h"

namespace sarnix {

struct DocStoreFooter {
  static constexpr uint64_t kSizeInBytes = 28;
  static constexpr uint32_t kVersion = 1;

  uint64_t offset = 0;
  DocStoreCompression compression = DocStoreCompression::None;

  // The 28 bytes of this footer.
  std::array<uint8_t, kSizeInBytes> to_bytes() const;
  // Reads exactly 28 bytes. InvalidData "actual doc store version: {},
  // expected: 1" or "unknown compressor id {}"; the reserved bytes are not
  // looked at.
  static common::IoResult<DocStoreFooter> from_bytes(const common::OwnedBytes& bytes);
};

// The id a compression has in the footer (none 0, lz4 1).
uint8_t compression_id(DocStoreCompression compression);

}  // namespace sarnix
