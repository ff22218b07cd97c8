#pragma once
// Checkpoints and the skip-index block that packs up to 8 of them:
//
//   VInt n (1..8) | VInt doc_start of the first | VInt byte_start of the first |
//   n x (VInt doc count, VInt byte count)
//
// Each checkpoint starts where the previous one ended, so the pairs rebuild
// every range.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sarnix-common/io_error.h"

namespace sarnix {

// The document range and byte range of one stored block (or of one
// skip-index block, one layer up).
struct Checkpoint {
  uint32_t doc_start = 0;
  uint32_t doc_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // Whether this checkpoint starts exactly where `previous` ended.
  bool follows(const Checkpoint& previous) const {
    return previous.doc_end == doc_start && previous.byte_end == byte_start;
  }
  // "(doc=[a..b), bytes=[c..d))".
  std::string debug() const;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// Most checkpoints one skip-index block holds.
inline constexpr size_t kCheckpointsPerBlock = 8;

// Appends one block of `checkpoints` (1 to 8, each following the previous).
void write_checkpoint_block(std::span<const Checkpoint> checkpoints, std::vector<uint8_t>& out);

// Reads one block from the front of `cursor` into `checkpoints` (replacing
// its content) and advances the cursor. InvalidData "Corrupted data. Invalid
// VInt 32" when a count or size runs past the end, "Reach end of buffer while
// reading VInt" for the first byte offset, and a corruption message for a
// block of 0 or more than 8 checkpoints or ranges beyond 32/64 bits.
common::IoResult<void> read_checkpoint_block(std::span<const uint8_t>& cursor, std::vector<Checkpoint>& checkpoints);

}  // namespace sarnix
