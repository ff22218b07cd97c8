/*
 * Keeps, per thread, stacks of the phrase and prefix scorer scratch that scorers give back, so the
 * next scorer on that thread takes the one given back last. ScratchPool's static functions forward
 * to a thread_local Pool. The Pool sums the bytes each kept scratch held when given and holds that
 * sum within a cap. Once the thread's Pool is destroyed, a flag makes every function act as if
 * there were no pool: takes return empty scratch, gives release theirs, and queries return 0.
 */
#include "sarnix/query/phrase_scratch.h"

#include <algorithm>
#include <utility>

namespace sarnix {

namespace {

template <class Scratch>
size_t bytes_of(Scratch& scratch) {
  size_t bytes = 0;
  scratch.each_list([&](auto& list) { bytes += common::scratch_bytes(list); });
  return bytes;
}

// Releases the largest list (or inner list, or table) of `scratch`; returns
// its bytes, 0 when none holds any.
template <class Scratch>
size_t release_largest(Scratch& scratch) {
  size_t largest = 0;
  // The first pass finds the largest size. The second releases only the first part of exactly that
  // size, so a tie releases one part per call.
  scratch.each_list([&](auto& list) {
    common::each_releasable(list, [&](auto& part) { largest = std::max(largest, common::scratch_bytes(part)); });
  });
  if (largest == 0) return 0;
  bool released = false;
  scratch.each_list([&](auto& list) {
    common::each_releasable(list, [&](auto& part) {
      if (released || common::scratch_bytes(part) != largest) return;
      common::release_scratch(part);
      released = true;
    });
  });
  return largest;
}

template <class Scratch>
struct Kept {
  Scratch scratch;
  size_t bytes;
};

// Set when the calling thread's pool is destroyed: a scorer that goes
// after it (one held by another object of the thread's end) keeps nothing.
thread_local bool t_pool_gone = false;

class Pool {
 public:
  ~Pool() { t_pool_gone = true; }

  template <class Scratch>
  Scratch take(std::vector<Kept<Scratch>>& stack) {
    if (stack.empty()) return Scratch{};
    // This subtracts the bytes recorded at give time, so kept_bytes_ stays the sum over both
    // stacks.
    kept_bytes_ -= stack.back().bytes;
    Scratch scratch = std::move(stack.back().scratch);
    stack.pop_back();
    return scratch;
  }

  template <class Scratch>
  void give(std::vector<Kept<Scratch>>& stack, Scratch& scratch) noexcept {
    size_t bytes = bytes_of(scratch);
    // With a 64 MB cap, 60 MB kept and a 10 MB scratch whose largest list holds 7 MB, one release
    // leaves 3 MB and 63 MB fits.
    while (kept_bytes_ + bytes > cap_) {
      const size_t released = release_largest(scratch);
      if (released == 0) break;
      bytes -= released;
    }
    Kept<Scratch> kept{std::move(scratch), bytes};
    // The scratch still passes the cap with nothing left to release, so `kept` is destroyed here.
    if (kept_bytes_ + bytes > cap_) return;
    try {
      stack.push_back(std::move(kept));
      // This is added only after push_back succeeds, so a throw leaves the sum unchanged.
      kept_bytes_ += bytes;
    } catch (...) {
      // No room to note it: it is released.
    }
  }

  void clear() {
    phrase_.clear();
    prefix_.clear();
    kept_bytes_ = 0;
  }

  std::vector<Kept<PhraseScorerScratch>> phrase_;
  std::vector<Kept<PhrasePrefixScratch>> prefix_;
  size_t kept_bytes_ = 0;
  size_t cap_ = ScratchPool::kDefaultCap;
};

thread_local Pool t_pool;

// After ~Pool sets the flag, t_pool must not be used: nullptr sends callers to their pool-less
// branches.
Pool* local_pool() { return t_pool_gone ? nullptr : &t_pool; }

}  // namespace

PhraseScorerScratch ScratchPool::take_phrase() {
  Pool* pool = local_pool();
  return pool ? pool->take(pool->phrase_) : PhraseScorerScratch{};
}

PhrasePrefixScratch ScratchPool::take_prefix() {
  Pool* pool = local_pool();
  return pool ? pool->take(pool->prefix_) : PhrasePrefixScratch{};
}

void ScratchPool::give(PhraseScorerScratch&& scratch) noexcept {
  if (Pool* pool = local_pool()) {
    pool->give(pool->phrase_, scratch);
  } else {
    // The scratch is moved into a local that dies at once, so its memory is freed.
    PhraseScorerScratch released = std::move(scratch);
  }
}

void ScratchPool::give(PhrasePrefixScratch&& scratch) noexcept {
  if (Pool* pool = local_pool()) {
    pool->give(pool->prefix_, scratch);
  } else {
    PhrasePrefixScratch released = std::move(scratch);
  }
}

size_t ScratchPool::kept_bytes() {
  const Pool* pool = local_pool();
  return pool ? pool->kept_bytes_ : 0;
}

size_t ScratchPool::kept_count() {
  const Pool* pool = local_pool();
  return pool ? pool->phrase_.size() + pool->prefix_.size() : 0;
}

size_t ScratchPool::cap() {
  const Pool* pool = local_pool();
  return pool ? pool->cap_ : 0;
}

size_t ScratchPool::set_cap(size_t bytes) {
  Pool* pool = local_pool();
  if (!pool) return 0;
  const size_t previous = pool->cap_;
  pool->cap_ = bytes;
  // A lower cap drops everything kept rather than trimming it to fit.
  if (pool->kept_bytes_ > bytes) pool->clear();
  return previous;
}

}  // namespace sarnix
