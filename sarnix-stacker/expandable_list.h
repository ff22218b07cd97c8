#pragma once
// A growing byte list kept in a MemoryArena. Its 12-byte header is a plain
// value (stored inside an arena hash map entry); the bytes live in blocks of
// 8, 16, 32, ... up to 32,768 bytes, each followed by the 4-byte address of
// the next block, so rare terms cost little and frequent ones few links.
//
//   block k (k = 3, 4, ...):  [ 2^min(k,15) data bytes ][ next: u32 LE ]
//
// The last block holds 2^min(num_blocks,15) - remaining bytes; the link
// after it is written when the next block is created.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "sarnix-stacker/memory_arena.h"

namespace sarnix::stacker {

inline constexpr uint16_t kMaxBlockExponent = 15;

struct ExpandableList {
  ArenaAddress head = kNullAddress;
  ArenaAddress tail = kNullAddress;
  uint16_t remaining = 0;
  uint16_t num_blocks = 2;

  // Appends bytes in arena, adding blocks as needed. On ArenaFull the list
  // stays readable and holds the bytes written before the arena ran out.
  ArenaResult<void> write(MemoryArena& arena, std::span<const uint8_t> bytes) {
    // Most appends (a few VInts) fit the current block.
    if (bytes.size() <= remaining && !bytes.empty()) {
      std::memcpy(arena.data_at(tail), bytes.data(), bytes.size());
      tail = address_offset_by(tail, static_cast<uint32_t>(bytes.size()));
      remaining = static_cast<uint16_t>(remaining - bytes.size());
      return {};
    }
    return write_across_blocks(arena, bytes);
  }

  // Appends the whole content, in order, to out.
  void read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const;

  // Whether no byte was ever written.
  bool is_empty() const { return head == kNullAddress; }

 private:
  // write when the bytes need a new block.
  ArenaResult<void> write_across_blocks(MemoryArena& arena, std::span<const uint8_t> bytes);
};
static_assert(sizeof(ExpandableList) == 12);

}  // namespace sarnix::stacker
