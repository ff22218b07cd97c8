#pragma once
// The shared counter that stamps every add, commit and merge consideration,
// ordering them in time. A delete removes only documents with a smaller stamp.

#include <atomic>
#include <cstdint>

namespace sarnix {

using Opstamp = uint64_t;

// Shared (by reference count) between the index writer and its segment updater.
class Stamper {
 public:
  // A counter whose next stamp is `first`.
  explicit Stamper(Opstamp first) : next_(first) {}

  // The next stamp; every call gives a larger one until revert.
  Opstamp stamp() { return next_.fetch_add(1, std::memory_order_seq_cst); }
  // The first of `count` consecutive stamps, taken at once: no other call
  // gets one of them (nothing is taken for 0, which gives the next stamp).
  Opstamp stamps(uint64_t count) { return next_.fetch_add(count, std::memory_order_seq_cst); }
  // Makes `opstamp` the next stamp handed out.
  void revert(Opstamp opstamp) { next_.store(opstamp, std::memory_order_seq_cst); }

 private:
  std::atomic<Opstamp> next_;
};

}  // namespace sarnix
