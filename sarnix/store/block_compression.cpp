#include "sarnix/store/block_compression.h"

#include <lz4.h>

#include <climits>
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
  uint64_t capacity = static_cast<uint64_t>(block.size()) * 110 / 100 + 24;
  out.resize(capacity);
  int written = 0;
  if (block.size() <= LZ4_MAX_INPUT_SIZE && capacity - 4 <= INT_MAX) {
    written = LZ4_compress_default(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data() + 4),
                                   static_cast<int>(block.size()), static_cast<int>(capacity - 4));
  }
  if (written <= 0 && !block.empty()) {
    return invalid_data("output is too small for the compressed data, use get_maximum_output_size to reserve enough space");
  }
  common::store_u32_le(out.data(), static_cast<uint32_t>(block.size()));
  out.resize(4 + static_cast<size_t>(written));
  return {};
}

common::IoResult<OwnedBytes> decompress_block(DocStoreCompression compression, const OwnedBytes& stored) {
  if (compression == DocStoreCompression::None) return OwnedBytes::copy_of(stored.as_span());
  if (stored.len() < 4) return invalid_data("doc store block too short for its length header, data corruption");
  uint64_t stated = common::load_u32_le(stored.data());
  uint64_t compressed = stored.len() - 4;
  if (stated > compressed * kLz4MaxRatio + kLz4RatioSlack || compressed > INT_MAX || stated > INT_MAX) {
    return invalid_data("doc store block states an impossible length (" + std::to_string(stated) + " bytes from " +
                        std::to_string(compressed) + " compressed), data corruption");
  }
  std::vector<uint8_t> block(stated);
  int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data() + 4),
                                     reinterpret_cast<char*>(block.data()), static_cast<int>(compressed),
                                     static_cast<int>(stated));
  if (produced < 0) return invalid_data("invalid LZ4 block data, data corruption");
  if (static_cast<uint64_t>(produced) != stated) {
    return invalid_data("doc store block not completely decompressed, data corruption");
  }
  return OwnedBytes::from_vector(std::move(block));
}

}  // namespace sarnix
