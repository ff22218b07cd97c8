#pragma once
// How a union scores a document matched by several sub-scorers.

#include <cstdint>

namespace sarnix {

// Sums the scores of the sub-scorers on the document and counts them.
class SumCombiner {
 public:
  template <class S>
  void update(S& scorer) {
    add(scorer.score());
  }
  // update with the score already taken from the sub-scorer.
  void add(float score) {
    score_ += score;
    ++num_fields_;
  }
  void clear() {
    score_ = 0.0f;
    num_fields_ = 0;
  }
  float score() const { return score_; }

 private:
  uint64_t num_fields_ = 0;
  float score_ = 0.0f;
};

// Every document scores 1.0; holds nothing.
class ConstCombiner {
 public:
  template <class S>
  void update(S&) {}
  void add(float) {}
  void clear() {}
  float score() const { return 1.0f; }
};

// The two combiner kinds a boolean weight can be built with.
enum class CombinerKind : uint8_t { Sum, Constant };

}  // namespace sarnix
