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

// The bytes of a list in order, read in place from its blocks: what
// read_to_end gives, without a copy of the whole list.
class ExpandableListReader {
 public:
  ExpandableListReader(const ExpandableList& list, const MemoryArena& arena)
      : arena_(arena), block_(list.num_blocks), num_blocks_(list.num_blocks), remaining_(list.remaining) {
    if (list.head == kNullAddress) return;
    block_ = 3;
    enter_block(list.head);
  }

  // Whether every byte was read.
  bool at_end() const { return pos_ == end_ && block_ >= num_blocks_; }
  // The next byte; only when !at_end().
  uint8_t next_byte() {
    if (pos_ == end_) [[unlikely]] {
      // Past a full block: its link follows its data.
      ++block_;
      enter_block(load_u32_le(end_));
    }
    return *pos_++;
  }

 private:
  void enter_block(ArenaAddress addr);

  const MemoryArena& arena_;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint16_t block_;
  uint16_t num_blocks_;
  uint16_t remaining_;
};

}  // namespace sarnix::stacker
