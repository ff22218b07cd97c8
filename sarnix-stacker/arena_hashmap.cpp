/*
 * Out-of-line parts of SharedArenaHashMap. with_capacity builds a power-of-two table, and entry_at
 * decodes one arena entry (a u16 LE key length, then the key bytes, then the value) for Iterator.
 * grow re-seats every occupied slot into a doubled table.
 */
#include "sarnix-stacker/arena_hashmap.h"

#include <bit>

namespace sarnix::stacker {

SharedArenaHashMap::SharedArenaHashMap(size_t capacity)
    : table_(capacity), mask_(capacity - 1), len_(0) {}

SharedArenaHashMap SharedArenaHashMap::with_capacity(size_t n) {
  // bit_floor keeps the capacity a power of two, so mask_ = capacity - 1 can pick buckets; for
  // example, 1000 gives 512 and 0 gives 1.
  return SharedArenaHashMap(std::bit_floor(n < 1 ? size_t{1} : n));
}

ArenaEntry SharedArenaHashMap::entry_at(const MemoryArena& arena, size_t pos) const {
  const TableSlot& slot = table_[pos];
  const uint8_t* p = arena.data_at(slot.addr);
  const uint16_t key_len = load_u16_le(p);
  return ArenaEntry{std::span<const uint8_t>(p + 2, key_len),
                    address_offset_by(slot.addr, uint32_t{2} + key_len)};
}

void SharedArenaHashMap::grow() {
  size_t new_capacity = table_.size() * 2;
  if (new_capacity < 10) {
    new_capacity = 8;
  }
  std::vector<TableSlot> new_table(new_capacity);
  const size_t new_mask = new_capacity - 1;
  for (const TableSlot& slot : table_) {
    if (!slot.is_occupied()) continue;
    // The probe starts at (hash + 1) & mask, the same slot lookups start from. Keys are already
    // distinct, so the first free slot is taken without comparing keys.
    size_t bucket = (static_cast<size_t>(slot.hash) + 1) & new_mask;
    while (new_table[bucket].is_occupied()) {
      bucket = (bucket + 1) & new_mask;
    }
    new_table[bucket] = slot;
  }
  table_ = std::move(new_table);
  mask_ = new_mask;
}

}  // namespace sarnix::stacker
