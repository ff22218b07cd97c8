#pragma once
// The indexing arena: 1 MiB zero-filled pages that hand out 32-bit addresses.
// Everything a segment under construction records (terms, their small values,
// their postings lists) lives here instead of in many small heap objects; the
// arena only grows and is dropped with the segment.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "sarnix-common/little_endian.h"

namespace sarnix::stacker {

// page << 20 | offset; kNullAddress means "no address".
using ArenaAddress = uint32_t;

inline constexpr ArenaAddress kNullAddress = 0xFFFFFFFFu;
inline constexpr uint32_t kPageBits = 20;
inline constexpr size_t kPageSize = size_t{1} << kPageBits;  // 1,048,576 bytes
inline constexpr uint32_t kPageOffsetMask = (uint32_t{1} << kPageBits) - 1;
// 12 bits of page number: at most 4 GiB in one arena.
inline constexpr size_t kMaxPages = 4096;

// The arena has no page left: the caller learns that the data it tried to
// record does not fit, and may refuse it and go on.
struct ArenaFull {
  // Display text of the error.
  std::string message() const;
};

template <class T>
using ArenaResult = std::expected<T, ArenaFull>;

// Page number of an address.
constexpr uint32_t address_page(ArenaAddress addr) { return addr >> kPageBits; }
// Byte offset of an address inside its page.
constexpr uint32_t address_offset(ArenaAddress addr) { return addr & kPageOffsetMask; }
// The address `bytes` further on in the same page.
constexpr ArenaAddress address_offset_by(ArenaAddress addr, uint32_t bytes) { return addr + bytes; }

struct ArenaPage {
  // Page memory is an anonymous mapping: it reads as zeros, costs nothing
  // until touched and goes back to the system when the arena is dropped.
  struct UnmapDeleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], UnmapDeleter> data;
  uint64_t page_id = 0;
  uint64_t len = 0;
};

class MemoryArena {
 public:
  // A new arena holds no page: page 0 is created by the first allocation,
  // so an arena that is never used costs (and counts) nothing.
  MemoryArena() = default;
  // An arena whose pages after the first two come two at a time from 2 MiB
  // regions the system is asked to back with huge pages: a large arena
  // written all over (a postings arena) takes one page fault per region
  // instead of 512 and few TLB misses, while a small one costs no more
  // memory than a plain arena. The second page of a region is resident from
  // the first touch.
  static MemoryArena with_huge_pages();
  MemoryArena(MemoryArena&&) noexcept = default;
  MemoryArena& operator=(MemoryArena&&) noexcept = default;
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  // Address of n fresh bytes (n at most one page), in the last page when they
  // fit there, else at the start of a new page; ArenaFull past 4096 pages.
  ArenaResult<ArenaAddress> allocate(size_t n);

  // Creates the next page with n bytes handed out and returns its first
  // address; ArenaFull when the arena already holds 4096 pages.
  ArenaResult<ArenaAddress> add_page(size_t n);

  // Page count times 1 MiB: the pages actually held.
  size_t memory_usage() const { return pages_.size() * kPageSize; }
  // Bytes handed out: every page before the last counts whole (the end an
  // allocation skipped stays with its page), the last one as far as it is
  // handed out. The spare half of a huge-page region does not count before
  // it becomes a page.
  size_t bytes_in_use() const { return pages_.empty() ? 0 : (pages_.size() - 1) * kPageSize + pages_.back().len; }
  // Number of pages created so far (0 before the first allocation).
  size_t num_pages() const { return pages_.size(); }

  // Pointer to the byte at addr; the range read or written from it must lie
  // in an allocation made by this arena (allocations never cross pages).
  uint8_t* data_at(ArenaAddress addr) {
    assert(address_page(addr) < pages_.size());
    return pages_[address_page(addr)].data.get() + address_offset(addr);
  }
  const uint8_t* data_at(ArenaAddress addr) const {
    assert(address_page(addr) < pages_.size());
    return pages_[address_page(addr)].data.get() + address_offset(addr);
  }

  // len bytes starting at addr.
  std::span<const uint8_t> slice(ArenaAddress addr, size_t len) const {
    assert(address_offset(addr) + len <= kPageSize);
    return {data_at(addr), len};
  }
  std::span<uint8_t> slice_mut(ArenaAddress addr, size_t len) {
    assert(address_offset(addr) + len <= kPageSize);
    return {data_at(addr), len};
  }

  // Reads a plain value stored unaligned at addr.
  template <class T>
  T read(ArenaAddress addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, slice(addr, sizeof(T)).data(), sizeof(T));
    return value;
  }

  // Writes a plain value unaligned at addr.
  template <class T>
  void write(ArenaAddress addr, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(slice_mut(addr, sizeof(T)).data(), &value, sizeof(T));
  }

 private:
  // The memory of the next page.
  std::unique_ptr<uint8_t[], ArenaPage::UnmapDeleter> map_page();

  std::vector<ArenaPage> pages_;
  bool huge_pages_ = false;
  // The second half of the last huge-page region, until it becomes a page.
  std::unique_ptr<uint8_t[], ArenaPage::UnmapDeleter> spare_half_;
};

// Little-endian unaligned loads and stores of the arena's integers.
using common::load_u16_le;
using common::load_u32_le;
using common::store_u16_le;
using common::store_u32_le;

}  // namespace sarnix::stacker
