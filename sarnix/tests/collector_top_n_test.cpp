// The top-N buffer and the merge of segment results: cuts and thresholds,
// tie order within and across segments, NaN ranking lowest, offsets and
// limits up to the largest unsigned value.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "sarnix/collector/top_score_collector.h"

namespace sarnix {
namespace {

using Entries = std::vector<std::pair<float, DocId>>;

TEST(TopNBuffer, LimitOneCutsAtTheThirdEntry) {
  TopNBuffer<DocId> buffer(1, 100);
  buffer.push(1.0f, 0);
  buffer.push(3.0f, 1);
  EXPECT_FALSE(buffer.threshold().has_value());
  buffer.push(0.5f, 2);  // cut: keeps doc 1, threshold 1.0; then appended anyway
  EXPECT_EQ(buffer.threshold(), 1.0f);
  EXPECT_EQ(std::move(buffer).into_sorted_vec(), (Entries{{3.0f, 1}}));
}

TEST(TopNBuffer, EqualToTheThresholdIsKeptBelowIsIgnored) {
  TopNBuffer<DocId> buffer(1, 100);
  buffer.push(2.0f, 0);
  buffer.push(5.0f, 1);
  buffer.push(2.0f, 2);  // cut: threshold 2.0 (doc 0 dropped), doc 2 appended
  buffer.push(1.0f, 3);  // below: ignored
  EXPECT_EQ(buffer.threshold(), 2.0f);
  buffer.push(2.0f, 4);  // equal: appended, triggers a cut keeping doc 1
  EXPECT_EQ(std::move(buffer).into_sorted_vec(), (Entries{{5.0f, 1}}));
}

TEST(TopNBuffer, MatchesASortOfEverything) {
  std::mt19937 rng(41);
  for (int round = 0; round < 200; ++round) {
    uint64_t top_n = 1 + rng() % 20;
    size_t n = rng() % 200;
    Entries all;
    TopNBuffer<DocId> buffer(top_n, n);
    for (DocId doc = 0; doc < n; ++doc) {
      float score = static_cast<float>(rng() % 10);
      if (rng() % 25 == 0) score = std::nanf("");
      all.emplace_back(score, doc);
      buffer.push(score, doc);
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return score_less(b.first, a.first); });
    if (all.size() > top_n) all.resize(top_n);
    auto got = std::move(buffer).into_sorted_vec();
    ASSERT_EQ(got.size(), all.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].second, all[i].second) << i;
    }
  }
}

TEST(ScoreOrder, NanRanksLowestAndIsAStrictWeakOrder) {
  float nan = std::nanf("");
  EXPECT_TRUE(score_less(nan, -std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(score_less(-std::numeric_limits<float>::infinity(), nan));
  EXPECT_FALSE(score_less(nan, nan));
  EXPECT_TRUE(ranks_before(nan, DocId{1}, nan, DocId{2}));
  EXPECT_TRUE(ranks_before(0.0f, DocId{9}, nan, DocId{1}));
  EXPECT_TRUE(ranks_before(1.0f, DocId{3}, 1.0f, DocId{4}));
}

ScoredAddresses list(std::initializer_list<std::tuple<float, uint32_t, uint32_t>> entries) {
  ScoredAddresses out;
  for (auto [score, segment, doc] : entries) out.emplace_back(score, DocAddress{segment, doc});
  return out;
}

TEST(MergeResults, TiesGoToTheLowerSegmentThenDocument) {
  TopScoreCollector collector(3, 0);
  auto merged = collector.merge_results({list({{2.0f, 0, 7}, {1.0f, 0, 1}}), list({{2.0f, 1, 2}, {2.0f, 1, 0}})});
  EXPECT_EQ(merged, list({{2.0f, 0, 7}, {2.0f, 1, 0}, {2.0f, 1, 2}}));
}

TEST(MergeResults, OffsetAndFewerMatchesThanTheLimit) {
  TopScoreCollector all(10, 0);
  EXPECT_EQ(all.merge_results({list({{1.0f, 0, 1}}), {}, list({{3.0f, 2, 0}})}),
            list({{3.0f, 2, 0}, {1.0f, 0, 1}}));
  TopScoreCollector skip_one(1, 1);
  EXPECT_EQ(skip_one.merge_results({list({{1.0f, 0, 1}, {0.5f, 0, 2}}), list({{3.0f, 1, 0}})}),
            list({{1.0f, 0, 1}}));
  TopScoreCollector past_end(5, 10);
  EXPECT_TRUE(past_end.merge_results({list({{1.0f, 0, 1}})}).empty());
}

TEST(MergeResults, LargestLimitSaturates) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  TopScoreCollector collector(kMax, 3);
  auto merged = collector.merge_results({list({{1.0f, 0, 1}, {5.0f, 0, 2}}), list({{3.0f, 1, 4}})});
  EXPECT_EQ(merged.size(), 0u);  // the offset 3 skips all three
  TopScoreCollector no_offset(kMax, 0);
  EXPECT_EQ(no_offset.merge_results({list({{1.0f, 0, 1}, {5.0f, 0, 2}})}), list({{5.0f, 0, 2}, {1.0f, 0, 1}}));
  TopNBuffer<DocId> buffer(kMax, 4);  // reserves 4, not 2^65 entries
  for (DocId doc = 0; doc < 1000; ++doc) buffer.push(static_cast<float>(doc % 7), doc);
  EXPECT_EQ(std::move(buffer).into_sorted_vec().size(), 1000u);
}

}  // namespace
}  // namespace sarnix
