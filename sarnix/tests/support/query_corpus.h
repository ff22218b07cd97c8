#pragma once
// Random Zipf text corpora and the two ways of taking a top-k over every
// segment of a searcher: the collector (through the weights' pruning
// iterations) and an exhaustive walk ranked the collector's way. The
// searcher is read through the query layer's accessors only, so stand-in
// and real searchers both work.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sarnix/collector/top_score_collector.h"
#include "sarnix/query/reader_access.h"

namespace sarnix::test_support {

// Documents as token lists over the words "w0", "w1", ... drawn with
// probability proportional to 1 / (rank + 1).
class ZipfCorpus {
 public:
  ZipfCorpus(uint32_t seed, size_t vocabulary) : rng_(seed) {
    double sum = 0;
    for (size_t i = 1; i <= vocabulary; ++i) {
      sum += 1.0 / static_cast<double>(i);
      cumulative_.push_back(sum);
    }
  }
  // `count` documents of min_len to max_len tokens.
  std::vector<std::vector<std::string>> docs(size_t count, uint32_t min_len, uint32_t max_len) {
    std::vector<std::vector<std::string>> out;
    std::uniform_int_distribution<uint32_t> length(min_len, max_len);
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    for (size_t i = 0; i < count; ++i) {
      std::vector<std::string> doc;
      for (uint32_t n = length(rng_); n > 0; --n) {
        auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng_));
        doc.push_back("w" + std::to_string(it - cumulative_.begin()));
      }
      out.push_back(std::move(doc));
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  std::vector<double> cumulative_;
};

// Every live match of every segment, ranked as the collector ranks (score
// descending, then segment, then document), cut to k.
inline ScoredAddresses exhaustive_top(const Weight& weight, const Searcher& searcher, size_t k) {
  ScoredAddresses all;
  for (uint32_t ord = 0; ord < searcher_num_segments(searcher); ++ord) {
    const SegmentReader& segment = searcher_segment_reader(searcher, ord);
    const common::LiveDocBits* alive = reader_alive_bitset(segment);
    EXPECT_TRUE(weight.for_each(segment, [&](DocId d, float s) {
      if (alive == nullptr || alive->is_alive(d)) all.emplace_back(s, DocAddress{ord, d});
    }));
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  if (all.size() > k) all.resize(k);
  return all;
}

// The collector's top k: per segment, then merged.
inline ScoredAddresses collected_top(const Weight& weight, const Searcher& searcher, size_t k) {
  TopScoreCollector collector(k, 0);
  std::vector<ScoredAddresses> per_segment;
  for (uint32_t ord = 0; ord < searcher_num_segments(searcher); ++ord) {
    auto got = collector.collect_segment(weight, ord, searcher_segment_reader(searcher, ord));
    EXPECT_TRUE(got.has_value());
    if (got) per_segment.push_back(std::move(*got));
  }
  return collector.merge_results(per_segment);
}

inline bool nearly_equal(float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)); }

// Pruned and exhaustive top k agree. With `exact`, to the bit. Otherwise
// (block-max WAND adds the terms' scores in the order of their current
// documents, the exhaustive union in its slot order, so sums of several
// terms may differ in the last bit) rank by rank the scores agree to
// rounding, each document carries its own score, and none ranks clearly
// below the exhaustive k-th.
inline void expect_same_top_k(const Weight& weight, const Searcher& searcher, size_t k, bool exact) {
  const ScoredAddresses got = collected_top(weight, searcher, k);
  const ScoredAddresses want = exhaustive_top(weight, searcher, k);
  if (exact) {
    EXPECT_EQ(got, want) << "k " << k;
    return;
  }
  std::map<DocAddress, float> all;
  for (auto& [score, address] : exhaustive_top(weight, searcher, SIZE_MAX)) all[address] = score;
  ASSERT_EQ(got.size(), want.size()) << "k " << k;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(nearly_equal(got[i].first, want[i].first)) << "k " << k << " rank " << i;
    auto it = all.find(got[i].second);
    ASSERT_NE(it, all.end());
    EXPECT_TRUE(nearly_equal(got[i].first, it->second)) << "k " << k << " rank " << i;
    EXPECT_TRUE(it->second >= want.back().first || nearly_equal(it->second, want.back().first))
        << "k " << k << " rank " << i;
  }
}

}  // namespace sarnix::test_support
