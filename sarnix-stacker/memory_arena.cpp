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

ArenaPage make_page(uint64_t page_id, uint64_t len) {
  void* mapped = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    // Out of memory ends the process.
    common::assertion_failed("memory allocation of 1048576 bytes failed");
  }
  ArenaPage page;
  page.data.reset(static_cast<uint8_t*>(mapped));
  page.page_id = page_id;
  page.len = len;
  return page;
}

}  // namespace

ArenaResult<ArenaAddress> MemoryArena::add_page(size_t n) {
  const size_t page_id = pages_.size();
  if (page_id >= kMaxPages) {
    return std::unexpected(ArenaFull{});
  }
  pages_.push_back(make_page(page_id, n));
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
