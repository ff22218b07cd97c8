#pragma once
// Open-addressing hash map whose keys and values live in a MemoryArena: the
// table holds only 8-byte slots (entry address, hash), so a term costs one
// slot plus one arena entry and no heap allocation of its own.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sarnix-common/byte_view.h"
#include "sarnix-stacker/memory_arena.h"
#include "sarnix-stacker/murmurhash2.h"

namespace sarnix::stacker {

// Keys are stored behind a u16 length: longer keys are cut to this many bytes
// before they are hashed, compared and stored.
inline constexpr size_t kMaxKeyLen = 65535;

struct TableSlot {
  ArenaAddress addr = kNullAddress;
  uint32_t hash = 0;
  // Whether the slot holds an entry (its address is not kNullAddress).
  bool is_occupied() const { return addr != kNullAddress; }
};
static_assert(sizeof(TableSlot) == 8);

// One occupied entry as iteration yields it.
struct ArenaEntry {
  std::span<const uint8_t> key;
  ArenaAddress value_addr;
};

namespace detail {
template <class R, class V>
struct IsArenaResultOf : std::false_type {};
template <class V>
struct IsArenaResultOf<ArenaResult<V>, V> : std::true_type {};
}  // namespace detail

class SharedArenaHashMap {
 public:
  // An empty map whose capacity is the largest power of two not above n
  // (n below 1 counts as 1).
  static SharedArenaHashMap with_capacity(size_t n);

  // Number of slots (a power of two).
  size_t capacity() const { return table_.size(); }
  // Number of occupied slots.
  size_t len() const { return len_; }
  // Whether no entry exists.
  bool is_empty() const { return len_ == 0; }
  // The table's bytes: capacity times 8.
  size_t memory_usage() const { return table_.size() * sizeof(TableSlot); }
  // The table's bytes as far as the entries use them: those of the table a
  // map grown from 8 slots would hold for len() entries (at most half full),
  // never more than the table's own bytes.
  size_t table_bytes_in_use() const {
    return std::min(std::bit_ceil(std::max<size_t>(8, 2 * len_)), table_.size()) * sizeof(TableSlot);
  }

  // Finds the (cut) key's entry in arena and stores updater's result: the
  // updater gets nothing for a new key or the current value, and returns the
  // new value (a V, or ArenaResult<V> when it may itself run out of arena).
  // Returns the stored value; on ArenaFull the map holds the same entries and
  // values as before (its table may have grown).
  template <class V, class F>
  ArenaResult<V> update_or_create(MemoryArena& arena, std::span<const uint8_t> key, F&& updater) {
    return update_or_create_hashed<V>(arena, key, hash_key(key), std::forward<F>(updater));
  }

  // The hash the map gives `key` (cut to kMaxKeyLen bytes).
  static uint32_t hash_key(std::span<const uint8_t> key) {
    return murmurhash2(key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key);
  }

  // Cache hints for a key of this hash that update_or_create_hashed will
  // soon look up: its first probed slot, and the entry of the first slot of
  // that hash among the next few the probe visits. Nothing observable
  // changes.
  void prefetch_slot(uint32_t hash) const { __builtin_prefetch(&table_[(static_cast<size_t>(hash) + 1) & mask_]); }
  // `value_end` is the key's length plus the value's size: the entry's last
  // line is fetched as well as its first.
  void prefetch_entry(const MemoryArena& arena, uint32_t hash, size_t value_end) const {
    if (const TableSlot* slot = likely_slot(hash)) {
      const uint8_t* entry = arena.data_at(slot->addr);
      __builtin_prefetch(entry);
      __builtin_prefetch(entry + 1 + value_end);
    }
  }

  // The value address of the first entry of hash `hash` among the first
  // slots the key's probe visits (most likely, but not surely, the key's own
  // entry): for cache hints about what the value points to.
  std::optional<ArenaAddress> likely_value_addr(const MemoryArena& arena, uint32_t hash) const {
    const TableSlot* slot = likely_slot(hash);
    if (!slot) return std::nullopt;
    return address_offset_by(slot->addr, uint32_t{2} + load_u16_le(arena.data_at(slot->addr)));
  }

  // update_or_create with `hash` equal to hash_key(key), computed earlier.
  template <class V, class F>
  ArenaResult<V> update_or_create_hashed(MemoryArena& arena, std::span<const uint8_t> key, uint32_t hash,
                                         F&& updater) {
    static_assert(std::is_trivially_copyable_v<V>);
    if (len_ * 2 >= table_.size()) {
      grow();
    }
    if (key.size() > kMaxKeyLen) {
      key = key.first(kMaxKeyLen);
    }
    size_t bucket = (static_cast<size_t>(hash) + 1) & mask_;
    for (;; bucket = (bucket + 1) & mask_) {
      TableSlot& slot = table_[bucket];
      if (!slot.is_occupied()) {
        // Allocate before calling the updater so that a full arena leaves
        // both the map and whatever the updater would have recorded alone.
        const size_t entry_len = 2 + key.size() + sizeof(V);
        auto addr = arena.allocate(entry_len);
        if (!addr) {
          return std::unexpected(addr.error());
        }
        auto value = call_updater<V>(updater, std::nullopt);
        if (!value) {
          return std::unexpected(value.error());
        }
        uint8_t* p = arena.data_at(*addr);
        store_u16_le(p, static_cast<uint16_t>(key.size()));
        if (!key.empty()) {
          std::memcpy(p + 2, key.data(), key.size());
        }
        std::memcpy(p + 2 + key.size(), &*value, sizeof(V));
        slot.addr = *addr;
        slot.hash = hash;
        ++len_;
        return *value;
      }
      if (slot.hash == hash && stored_key_equals(arena, slot.addr, key)) {
        const ArenaAddress value_addr = address_offset_by(slot.addr, static_cast<uint32_t>(2 + key.size()));
        auto value = call_updater<V>(updater, std::optional<V>(arena.read<V>(value_addr)));
        if (!value) {
          return std::unexpected(value.error());
        }
        arena.write<V>(value_addr, *value);
        return *value;
      }
    }
  }

  template <class V, class F>
  ArenaResult<V> update_or_create(MemoryArena& arena, std::string_view key, F&& updater) {
    return update_or_create<V>(arena, as_bytes(key), std::forward<F>(updater));
  }

  // Occupied slots in table (hash) order.
  class Iterator {
   public:
    Iterator(const SharedArenaHashMap* map, const MemoryArena* arena, size_t pos)
        : map_(map), arena_(arena), pos_(pos) {
      skip_empty();
    }
    ArenaEntry operator*() const { return map_->entry_at(*arena_, pos_); }
    Iterator& operator++() {
      ++pos_;
      skip_empty();
      return *this;
    }
    bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

   private:
    void skip_empty() {
      while (pos_ < map_->table_.size() && !map_->table_[pos_].is_occupied()) ++pos_;
    }
    const SharedArenaHashMap* map_;
    const MemoryArena* arena_;
    size_t pos_;
  };

  struct Range {
    Iterator b, e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };

  // The occupied entries, reading their keys from arena.
  Range iter(const MemoryArena& arena) const {
    return Range{Iterator(this, &arena, 0), Iterator(this, &arena, table_.size())};
  }

  // The table slots, for inspection.
  std::span<const TableSlot> slots() const { return table_; }

 private:
  explicit SharedArenaHashMap(size_t capacity);

  static std::span<const uint8_t> as_bytes(std::string_view s) {
    return common::text_as_bytes(s);
  }

  template <class V, class F>
  static ArenaResult<V> call_updater(F& updater, std::optional<V> current) {
    using R = std::invoke_result_t<F&, std::optional<V>>;
    if constexpr (detail::IsArenaResultOf<R, V>::value) {
      return updater(std::move(current));
    } else {
      static_assert(std::is_same_v<R, V>, "the updater returns V or ArenaResult<V>");
      return updater(std::move(current));
    }
  }

  // The first occupied slot of `hash` among the first few a probe for it
  // visits, stopping at an empty one; nullptr when there is none.
  const TableSlot* likely_slot(uint32_t hash) const {
    size_t bucket = static_cast<size_t>(hash) + 1;
    for (int probe = 0; probe < 4; ++probe, ++bucket) {
      const TableSlot& slot = table_[bucket & mask_];
      if (!slot.is_occupied()) return nullptr;
      if (slot.hash == hash) return &slot;
    }
    return nullptr;
  }
  // Whether the entry at addr holds exactly key (its u16 length, then bytes).
  static bool stored_key_equals(const MemoryArena& arena, ArenaAddress addr, std::span<const uint8_t> key) {
    const uint8_t* p = arena.data_at(addr);
    uint16_t stored_len;
    std::memcpy(&stored_len, p, 2);
    if constexpr (std::endian::native == std::endian::big) stored_len = std::byteswap(stored_len);
    return stored_len == key.size() && (key.empty() || std::memcmp(p + 2, key.data(), key.size()) == 0);
  }
  ArenaEntry entry_at(const MemoryArena& arena, size_t pos) const;
  // Doubles the table (8 when that is below 10) and re-seats every slot by
  // its stored hash; entries stay where they are in the arena.
  void grow();

  std::vector<TableSlot> table_;
  size_t mask_ = 0;
  size_t len_ = 0;
};

// A SharedArenaHashMap together with the arena that holds its entries.
class StandaloneArenaHashMap {
 public:
  // An empty map of capacity bit_floor(max(n, 1)) over a fresh arena.
  static StandaloneArenaHashMap with_capacity(size_t n) { return StandaloneArenaHashMap(n); }

  // Number of slots, number of entries and whether there is none.
  size_t capacity() const { return map_.capacity(); }
  size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  // Table bytes plus the arena's pages.
  size_t memory_usage() const { return map_.memory_usage() + arena_.memory_usage(); }
  // Table and arena as far as the entries use them.
  size_t bytes_in_use() const { return map_.table_bytes_in_use() + arena_.bytes_in_use(); }

  // As SharedArenaHashMap::update_or_create, in the map's own arena.
  template <class V, class F>
  ArenaResult<V> update_or_create(std::span<const uint8_t> key, F&& updater) {
    return map_.update_or_create<V>(arena_, key, std::forward<F>(updater));
  }
  template <class V, class F>
  ArenaResult<V> update_or_create(std::string_view key, F&& updater) {
    return map_.update_or_create<V>(arena_, key, std::forward<F>(updater));
  }
  // As SharedArenaHashMap's hashed lookup and cache hints, in the own arena.
  template <class V, class F>
  ArenaResult<V> update_or_create_hashed(std::span<const uint8_t> key, uint32_t hash, F&& updater) {
    return map_.update_or_create_hashed<V>(arena_, key, hash, std::forward<F>(updater));
  }
  void prefetch_slot(uint32_t hash) const { map_.prefetch_slot(hash); }
  std::optional<ArenaAddress> likely_value_addr(uint32_t hash) const { return map_.likely_value_addr(arena_, hash); }
  void prefetch_entry(uint32_t hash, size_t value_end) const { map_.prefetch_entry(arena_, hash, value_end); }

  // The occupied entries in table order.
  SharedArenaHashMap::Range iter() const { return map_.iter(arena_); }

  // The arena that holds the entries (to read values at their addresses).
  const MemoryArena& arena() const { return arena_; }
  MemoryArena& arena() { return arena_; }

 private:
  explicit StandaloneArenaHashMap(size_t n) : map_(SharedArenaHashMap::with_capacity(n)) {}

  SharedArenaHashMap map_;
  MemoryArena arena_;
};

}  // namespace sarnix::stacker
