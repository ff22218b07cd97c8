/*
 * Converts document-store blocks to their stored form and back: compress_block writes a u32 length
 * header and then the LZ4 data, stored_block_len reads and bounds that header,
 * decompress_block_prefix decodes either the whole block or its front into caller memory, and
 * decompress_block runs it over the full length into a new BlockOwner. Without compression each
 * step hands the bytes through unchanged.
 */
#include "sarnix/store/block_compression.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "sarnix-common/little_endian.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;
using common::OwnedBytes;

namespace {

std::unexpected<IoError> invalid_data(std::string message) {
  return std::unexpected(IoError::with_message(IoErrorKind::InvalidData, std::move(message)));
}

// A decompressed block's memory, made without being zero-filled: it is
// written whole before it is shared.
class BlockOwner final : public common::ByteOwner {
 public:
  // make_unique_for_overwrite leaves the bytes uninitialized, so every byte must be written before
  // bytes() is read; decompress_block ensures this by failing unless the decoder produced exactly
  // len bytes.
  explicit BlockOwner(size_t len) : data_(std::make_unique_for_overwrite<uint8_t[]>(len)), len_(len) {}
  uint8_t* data() { return data_.get(); }
  std::span<const uint8_t> bytes() const override { return {data_.get(), len_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t len_;
};

// One input byte of an LZ4 block yields at most 255 output bytes (a run of
// 0xFF length bytes); the constant covers a sequence's token and offset.
constexpr uint64_t kLz4MaxRatio = 255;
constexpr uint64_t kLz4RatioSlack = 16;

}  // namespace

common::IoResult<void> compress_block(DocStoreCompression compression, std::span<const uint8_t> block,
                                      std::vector<uint8_t>& out) {
  if (compression == DocStoreCompression::None) {
    out.assign(block.begin(), block.end());
    return {};
  }
  // Example: a 1000-byte block gets 1000 x 110 / 100 + 24 = 1124 bytes. The first 4 are kept for
  // the length header and 1120 are offered to LZ4. The 64-bit product keeps this from wrapping for
  // large blocks.
  uint64_t capacity = static_cast<uint64_t>(block.size()) * 110 / 100 + 24;
  out.resize(capacity);
  int written = 0;
  // LZ4 takes int sizes, so a block above its input limit, or room above INT_MAX, skips the call
  // and leaves written at 0.
  if (block.size() <= LZ4_MAX_INPUT_SIZE && capacity - 4 <= INT_MAX) {
    written = LZ4_compress_default(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data() + 4),
                                   static_cast<int>(block.size()), static_cast<int>(capacity - 4));
  }
  // An empty block passes whatever count was written; any other block that got nothing written
  // fails here.
  if (written <= 0 && !block.empty()) {
    return invalid_data("output is too small for the compressed data, use get_maximum_output_size to reserve enough space");
  }
  common::store_u32_le(out.data(), static_cast<uint32_t>(block.size()));
  out.resize(4 + static_cast<size_t>(written));
  return {};
}

common::IoResult<uint64_t> stored_block_len(DocStoreCompression compression, std::span<const uint8_t> stored) {
  if (compression == DocStoreCompression::None) return stored.size();
  if (stored.size() < 4) return invalid_data("doc store block too short for its length header, data corruption");
  uint64_t stated = common::load_u32_le(stored.data());
  uint64_t compressed = stored.size() - 4;
  // Example: 10 compressed bytes can state at most 10 x 255 + 16 = 2566 bytes. Both sizes must
  // also fit the int lengths that the LZ4 calls take.
  if (stated > compressed * kLz4MaxRatio + kLz4RatioSlack || compressed > INT_MAX || stated > INT_MAX) {
    return invalid_data("doc store block states an impossible length (" + std::to_string(stated) + " bytes from " +
                        std::to_string(compressed) + " compressed), data corruption");
  }
  return stated;
}

common::IoResult<std::span<const uint8_t>> decompress_block_prefix(DocStoreCompression compression,
                                                                   std::span<const uint8_t> stored, uint64_t want,
                                                                   uint8_t* out) {
  auto stated = stored_block_len(compression, stored);
  if (!stated) return std::unexpected(stated.error());
  // Example: a 300000-byte block asked for 65536 bytes decodes 65536; asked for 500000, it decodes
  // all 300000.
  const uint64_t len = std::min(want, *stated);
  if (compression == DocStoreCompression::None) return stored.first(static_cast<size_t>(len));
  const char* source = reinterpret_cast<const char*>(stored.data() + 4);
  const int source_len = static_cast<int>(stored.size() - 4);
  const int target = static_cast<int>(len);
  // The whole block is decoded by the call that also checks that the data
  // ends with it; a part by the one that stops once it has enough.
  char* dest = reinterpret_cast<char*>(out);
  const int produced = len == *stated ? LZ4_decompress_safe(source, dest, source_len, target)
                                      : LZ4_decompress_safe_partial(source, dest, source_len, target, target);
  if (produced < 0) return invalid_data("invalid LZ4 block data, data corruption");
  // A decoder that stops early returns fewer bytes than target, so a short result counts as
  // corruption even when the data that was read decoded cleanly.
  if (produced != target) return invalid_data("doc store block not completely decompressed, data corruption");
  return std::span<const uint8_t>(out, len);
}

common::IoResult<OwnedBytes> decompress_block(DocStoreCompression compression, const OwnedBytes& stored) {
  if (compression == DocStoreCompression::None) return stored;
  auto stated = stored_block_len(compression, stored.as_span());
  if (!stated) return std::unexpected(stated.error());
  // The size comes from the stated length, which stored_block_len has already bounded, so a
  // damaged header cannot request more than 255 times the compressed size plus slack.
  auto block = std::make_shared<BlockOwner>(static_cast<size_t>(*stated));
  auto decompressed = decompress_block_prefix(compression, stored.as_span(), *stated, block->data());
  if (!decompressed) return std::unexpected(decompressed.error());
  return OwnedBytes(std::move(block));
}

}  // namespace sarnix
