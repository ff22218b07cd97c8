#include "sarnix-stacker/memory_arena.h"

#include <sys/mman.h>

#include <cstdlib>

#include "sarnix-common/owned_bytes.h"

namespace sarnix::stacker {

std::string ArenaFull::message() const {
  return "the indexing memory arena is full (4096 pages of 1 MiB)";
}

void ArenaPage::UnmapDeleter::operator()(uint8_t* p) const {
  if (p != nullptr) {
    munmap(p, kPageSize);
  }
}

namespace {

[[noreturn]] void out_of_memory(size_t bytes) {
  // Out of memory ends the process.
  common::assertion_failed("memory allocation of " + std::to_string(bytes) + " bytes failed");
}

// A 2 MiB region aligned to 2 MiB (what a huge page covers), advised to be
// backed by huge pages; without that advice taken it holds plain pages.
uint8_t* map_huge_page_region() {
  constexpr size_t kRegion = 2 * kPageSize;
  void* mapped = mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) out_of_memory(kRegion);
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kRegion - 1) & ~uintptr_t{kRegion - 1};
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + 2 * kRegion;
  if (end > aligned + kRegion) munmap(reinterpret_cast<void*>(aligned + kRegion), end - aligned - kRegion);
#ifdef MADV_HUGEPAGE
  // Only advice: where it is not taken, or the system has no such advice,
  // the region holds plain pages.
  madvise(reinterpret_cast<void*>(aligned), kRegion, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<uint8_t*>(aligned);
}

}  // namespace

MemoryArena MemoryArena::with_huge_pages() {
  MemoryArena arena;
  arena.huge_pages_ = true;
  return arena;
}

std::unique_ptr<uint8_t[], ArenaPage::UnmapDeleter> MemoryArena::map_page() {
  // Below two pages a huge page would mostly hold untouched memory.
  if (huge_pages_ && pages_.size() >= 2) {
    if (spare_half_) return std::move(spare_half_);
    uint8_t* region = map_huge_page_region();
    // Each half is unmapped on its own, as a page of its own.
    spare_half_.reset(region + kPageSize);
    return std::unique_ptr<uint8_t[], ArenaPage::UnmapDeleter>(region);
  }
  void* mapped = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) out_of_memory(kPageSize);
  return std::unique_ptr<uint8_t[], ArenaPage::UnmapDeleter>(static_cast<uint8_t*>(mapped));
}

ArenaResult<ArenaAddress> MemoryArena::add_page(size_t n) {
  const size_t page_id = pages_.size();
  if (page_id >= kMaxPages) {
    return std::unexpected(ArenaFull{});
  }
  ArenaPage page;
  page.data = map_page();
  page.page_id = page_id;
  page.len = n;
  pages_.push_back(std::move(page));
  return static_cast<ArenaAddress>(page_id << kPageBits);
}

ArenaResult<ArenaAddress> MemoryArena::allocate(size_t n) {
  // Callers allocate entries and list blocks, both far below one page.
  assert(n <= kPageSize);
  if (pages_.empty()) return add_page(n);
  ArenaPage& last = pages_.back();
  if (last.len + n <= kPageSize) {
    const auto addr = static_cast<ArenaAddress>((last.page_id << kPageBits) | last.len);
    last.len += n;
    return addr;
  }
  return add_page(n);
}

}  // namespace sarnix::stacker
