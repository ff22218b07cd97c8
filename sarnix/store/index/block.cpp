/*
 * Writes and reads one skip-index block. The writer stores the first checkpoint's starts and then
 * each checkpoint's document and byte counts. The reader rebuilds the ranges by adding the counts
 * to running starts, checking the block's count and guarding against overflow as it goes.
 */
#include "sarnix/store/index/block.h"

#include <limits>

#include "sarnix-common/vint.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;
using common::VInt;

std::string Checkpoint::debug() const {
  return "(doc=[" + std::to_string(doc_start) + ".." + std::to_string(doc_end) + "), bytes=[" +
         std::to_string(byte_start) + ".." + std::to_string(byte_end) + "))";
}

void write_checkpoint_block(std::span<const Checkpoint> checkpoints, std::vector<uint8_t>& out) {
  VInt::serialize_into_vec(checkpoints.size(), out);
  // front() needs at least one checkpoint. Later starts are not written, so checkpoints that do
  // not follow each other would be read back with different ranges.
  VInt::serialize_into_vec(checkpoints.front().doc_start, out);
  VInt::serialize_into_vec(checkpoints.front().byte_start, out);
  for (const Checkpoint& checkpoint : checkpoints) {
    // Example: [10,15) at bytes [100,400) followed by [15,20) at [400,650) writes 2, 10, 100, 5,
    // 300, 5, 250.
    VInt::serialize_into_vec(checkpoint.doc_end - checkpoint.doc_start, out);
    VInt::serialize_into_vec(checkpoint.byte_end - checkpoint.byte_start, out);
  }
}

common::IoResult<void> read_checkpoint_block(std::span<const uint8_t>& cursor, std::vector<Checkpoint>& checkpoints) {
  auto corrupt = [](const char* what) {
    return std::unexpected(
        IoError::with_message(IoErrorKind::InvalidData, std::string("doc store skip index is corrupted: ") + what));
  };
  // If a later step fails, the vector keeps the checkpoints pushed before the error.
  checkpoints.clear();
  auto count = VInt::deserialize_u32(cursor);
  if (!count) return std::unexpected(count.error());
  if (*count == 0 || *count > kCheckpointsPerBlock) return corrupt("a block must hold 1 to 8 checkpoints");
  auto doc = VInt::deserialize_u32(cursor);
  if (!doc) return std::unexpected(doc.error());
  auto byte = VInt::deserialize(cursor);
  if (!byte) return std::unexpected(byte.error());
  uint64_t doc_start = *doc;
  uint64_t byte_start = *byte;
  for (uint32_t i = 0; i < *count; ++i) {
    auto num_docs = VInt::deserialize_u32(cursor);
    if (!num_docs) return std::unexpected(num_docs.error());
    auto num_bytes = VInt::deserialize_u32(cursor);
    if (!num_bytes) return std::unexpected(num_bytes.error());
    uint64_t doc_end = doc_start + *num_docs;
    if (doc_end > std::numeric_limits<uint32_t>::max()) return corrupt("document numbers beyond 32 bits");
    // Checked before adding so the sum cannot wrap; each byte count is read as 32 bits and the
    // start as 64.
    if (byte_start > std::numeric_limits<uint64_t>::max() - *num_bytes) return corrupt("byte offsets beyond 64 bits");
    uint64_t byte_end = byte_start + *num_bytes;
    checkpoints.push_back(Checkpoint{static_cast<uint32_t>(doc_start), static_cast<uint32_t>(doc_end), byte_start,
                                     byte_end});
    doc_start = doc_end;
    byte_start = byte_end;
  }
  return {};
}

}  // namespace sarnix
