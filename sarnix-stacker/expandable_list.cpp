#include "sarnix-stacker/expandable_list.h"

#include <algorithm>
#include <cstring>

namespace sarnix::stacker {

namespace {

constexpr size_t block_capacity(uint16_t block_number) {
  return size_t{1} << std::min(block_number, kMaxBlockExponent);
}

}  // namespace

ArenaResult<void> ExpandableList::write_across_blocks(MemoryArena& arena, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (remaining == 0) {
      // The u16 block counter cannot number another block (about 2 GiB in
      // one list): the list is as full as the arena could ever make it.
      if (num_blocks == UINT16_MAX) {
        return std::unexpected(ArenaFull{});
      }
      const size_t size = block_capacity(static_cast<uint16_t>(num_blocks + 1));
      auto addr = arena.allocate(size + 4);
      if (!addr) {
        return std::unexpected(addr.error());
      }
      ++num_blocks;
      if (head == kNullAddress) {
        head = *addr;
      } else {
        // tail sits just past the full previous block: its link bytes.
        store_u32_le(arena.data_at(tail), *addr);
      }
      tail = *addr;
      remaining = static_cast<uint16_t>(size);
    }
    const size_t n = std::min<size_t>(remaining, bytes.size());
    std::memcpy(arena.data_at(tail), bytes.data(), n);
    tail = address_offset_by(tail, static_cast<uint32_t>(n));
    remaining = static_cast<uint16_t>(remaining - n);
    bytes = bytes.subspan(n);
  }
  return {};
}

void ExpandableListReader::enter_block(ArenaAddress addr) {
  // Every block but the last is full.
  const size_t len = block_capacity(block_) - (block_ == num_blocks_ ? remaining_ : 0);
  pos_ = arena_.data_at(addr);
  end_ = pos_ + len;
}

void ExpandableList::read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  if (head == kNullAddress) {
    return;
  }
  ArenaAddress addr = head;
  for (uint16_t k = 3; k < num_blocks; ++k) {
    const size_t size = block_capacity(k);
    const uint8_t* p = arena.data_at(addr);
    out.insert(out.end(), p, p + size);
    addr = load_u32_le(p + size);
  }
  const size_t last = block_capacity(num_blocks) - remaining;
  const uint8_t* p = arena.data_at(addr);
  out.insert(out.end(), p, p + last);
}

}  // namespace sarnix::stacker
