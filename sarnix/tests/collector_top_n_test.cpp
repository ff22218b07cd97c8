// The top-N buffer and the merge of segment results: cuts and thresholds,
// tie order within and across segments, NaN ranking lowest, offsets and
// limits up to the largest unsigned value.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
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

// The buffer as the collector's contract describes it, cutting by a full
// sort: the reference for the thresholds after every push and the result.
struct ReferenceBuffer {
  uint64_t top_n;
  Entries entries;
  std::optional<float> threshold;
  void push(float score, DocId doc) {
    if (threshold && score_less(score, *threshold)) return;
    if (entries.size() >= 2 * std::max<uint64_t>(1, top_n)) {
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return ranks_before(a.first, a.second, b.first, b.second); });
      threshold = entries[top_n].first;
      entries.resize(top_n);
    }
    entries.emplace_back(score, doc);
  }
};

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Cuts on keys (small limits, scores of positive sign) and by selection
// (larger limits, or a negative, -0 or NaN score in the buffer), mixed in
// one stream: the same thresholds after every push and the same result.
// Few score levels, so that ties go to the document.
TEST(TopNBuffer, CutsMatchAFullSortAtEveryPush) {
  std::mt19937 rng(7);
  const float levels[] = {0.0f, 0.5f, 1.25f, 2.0f, 3.5f, std::numeric_limits<float>::infinity()};
  const float odd[] = {-0.0f, -1.0f, std::nanf("")};
  for (uint64_t top_n : {1, 2, 3, 5, 10, 16, 31, 32, 33, 40}) {
    for (int round = 0; round < 20; ++round) {
      const bool with_odd = round % 4 == 3;
      const bool rising = round % 2 == 0;
      TopNBuffer<DocId> buffer(top_n, 100);
      ReferenceBuffer reference{top_n, {}, std::nullopt};
      std::vector<DocId> docs(2000);
      for (size_t i = 0; i < docs.size(); ++i) docs[i] = static_cast<DocId>(i * 3);
      if (!rising) std::shuffle(docs.begin(), docs.end(), rng);
      for (size_t i = 0; i < docs.size(); ++i) {
        // Rising scores raise the threshold; with odd ones, half the scores
        // are 0, so that the threshold stays there and -0 still comes in
        // between cuts on keys.
        float score = levels[rng() % 6] + static_cast<float>(with_odd ? 0 : i / 200);
        if (with_odd && rng() % 2 == 0) score = 0.0f;
        if (with_odd && rng() % 20 == 0) score = odd[rng() % 3];
        buffer.push(score, docs[i]);
        reference.push(score, docs[i]);
        ASSERT_EQ(buffer.threshold().has_value(), reference.threshold.has_value()) << top_n << " " << i;
        if (reference.threshold) {
          ASSERT_EQ(bits(*buffer.threshold()), bits(*reference.threshold)) << top_n << " " << i;
        }
      }
      const Entries got = std::move(buffer).into_sorted_vec();
      std::sort(reference.entries.begin(), reference.entries.end(),
                [](const auto& a, const auto& b) { return ranks_before(a.first, a.second, b.first, b.second); });
      if (reference.entries.size() > top_n) reference.entries.resize(top_n);
      ASSERT_EQ(got.size(), reference.entries.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(bits(got[i].first), bits(reference.entries[i].first)) << top_n << " " << i;
        EXPECT_EQ(got[i].second, reference.entries[i].second) << top_n << " " << i;
      }
    }
  }
}

// Every length a cut on keys uses, with few distinct values (ties) and many.
TEST(SortingNetwork, SortsEveryLengthUpTo32) {
  std::mt19937 rng(3);
  for (size_t n = 0; n <= 32; ++n) {
    const auto network = sorting_network(n);
    for (const auto& [low, high] : network) ASSERT_LT(low, high);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint32_t> values(n);
      for (auto& v : values) v = round % 2 == 0 ? rng() % 3 : rng();
      std::vector<uint32_t> want = values;
      std::sort(want.begin(), want.end());
      for (const auto& [low, high] : network) {
        if (values[low] > values[high]) std::swap(values[low], values[high]);
      }
      ASSERT_EQ(values, want) << n;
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
