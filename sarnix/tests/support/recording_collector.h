#pragma once
// A top-k collector for the pruned loops' tests: records every callback
// with the threshold it was made under, and drops documents marked deleted
// (returning its threshold unchanged), as the segment collector does.

#include <cstdint>
#include <limits>
#include <vector>

#include "sarnix/collector/top_n_buffer.h"
#include "sarnix/query/doc_set.h"

namespace sarnix::testing {

struct Call {
  DocId doc;
  float score;
  float threshold_before;
  friend bool operator==(const Call&, const Call&) = default;
};

struct RecordingCollector {
  // `deleted` (indexed by document, outliving the collector) may be null.
  explicit RecordingCollector(uint64_t k, const std::vector<bool>* deleted = nullptr)
      : buffer(k, 1000), deleted(deleted) {}
  float operator()(DocId doc, float score) {
    calls.push_back({doc, score, last});
    if (deleted != nullptr && (*deleted)[doc]) return last;
    buffer.push(score, doc);
    last = buffer.threshold().value_or(-std::numeric_limits<float>::max());
    return last;
  }
  TopNBuffer<DocId> buffer;
  const std::vector<bool>* deleted;
  std::vector<Call> calls;
  float last = -std::numeric_limits<float>::max();
};

// A recording collector that now and then answers with a threshold below
// its own (as after a truncation), so that the loops' recovery runs.
struct LoweringCollector {
  explicit LoweringCollector(uint64_t k, const std::vector<bool>* deleted) : inner(k, deleted) {}
  float operator()(DocId doc, float score) {
    const float threshold = inner(doc, score);
    return ++count % 5 == 0 ? threshold * 0.75f : threshold;
  }
  RecordingCollector inner;
  uint64_t count = 0;
};

}  // namespace sarnix::testing
