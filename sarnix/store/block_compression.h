#pragma once
// Compression and decompression of document-store blocks. The stored form
// of a block, by compression:
//   none: the block itself;
//   lz4:  u32 LE length of the block, then the block as one raw LZ4 block
//         (no frame, no checksum).

#include <cstdint>
#include <span>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/index/index_meta.h"

namespace sarnix {

// Replaces `out` with the stored form of `block` (its memory is reused).
// LZ4 fails with InvalidData "output is too small for the compressed data,
// use get_maximum_output_size to reserve enough space" when the block does
// not fit the output sized at length x 110 / 100 + 24.
common::IoResult<void> compress_block(DocStoreCompression compression, std::span<const uint8_t> block,
                                      std::vector<uint8_t>& out);

// The length of the block a stored form holds. LZ4 errors, all InvalidData:
// fewer than 4 bytes; a stated length the LZ4 format cannot reach from the
// given bytes (more than 255 x compressed + 16).
common::IoResult<uint64_t> stored_block_len(DocStoreCompression compression, std::span<const uint8_t> stored);

// The first min(`want`, block length) bytes of the block: for none a view
// into `stored`, for lz4 decompressed into `out` (room for that many bytes
// is the caller's) and only as far as that. Errors of stored_block_len, and
// InvalidData: bad LZ4 data among what is decompressed; "doc store block not
// completely decompressed, data corruption" when the data yields fewer bytes.
// Asked for the whole block, the LZ4 data must end where the block does.
common::IoResult<std::span<const uint8_t>> decompress_block_prefix(DocStoreCompression compression,
                                                                   std::span<const uint8_t> stored, uint64_t want,
                                                                   uint8_t* out);

// The whole block from its stored form: for none `stored` itself, for lz4 a
// new buffer, decompressed into without being zero-filled first. Errors as
// decompress_block_prefix asked for the whole block.
common::IoResult<common::OwnedBytes> decompress_block(DocStoreCompression compression,
                                                      const common::OwnedBytes& stored);

}  // namespace sarnix
