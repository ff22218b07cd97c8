// The pruned conjunction of term scorers against the pruning loop over the
// intersection of the same scorers: the same callbacks, in the same order,
// with the same scores, whatever the collector does with its threshold.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "sarnix/query/combinators.h"
#include "sarnix/query/term_conjunction.h"
#include "support/fake_scorers.h"
#include "support/recording_collector.h"

namespace sarnix {
namespace {

using testing::FakeTermScorer;
using testing::random_docs;
using testing::ScoredDoc;
using Call = testing::Call;
using Collector = testing::RecordingCollector;

constexpr float kLowest = -std::numeric_limits<float>::max();

std::vector<std::unique_ptr<TermScorerBase>> term_scorers(const std::vector<std::vector<ScoredDoc>>& lists,
                                                          float slack) {
  std::vector<std::unique_ptr<TermScorerBase>> out;
  for (const auto& list : lists) out.push_back(std::make_unique<FakeTermScorer>(list, true, slack));
  return out;
}

TEST(BlockMaxConjunction, MakesTheCallbacksOfTheIntersection) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> value(0.01f, 4.0f);
  for (int round = 0; round < 60; ++round) {
    const DocId max_doc = 300 + rng() % 12000;
    const size_t n = 2 + rng() % 4;
    // Dense and sparse lists, so that both the lookup of the second
    // scorer's documents and the seeks to the lead's are taken; scores not
    // exact in f32, so the order of the additions shows.
    std::vector<std::vector<ScoredDoc>> lists;
    for (size_t i = 0; i < n; ++i) {
      const size_t size = rng() % 4 == 0 ? rng() % 80 : max_doc / (1 + rng() % 4);
      auto list = random_docs(rng, size, max_doc);
      for (auto& entry : list) entry.score = value(rng);
      lists.push_back(std::move(list));
    }
    const float slack = rng() % 2 == 0 ? 1.0f : 1.5f;
    std::vector<bool> deleted(max_doc);
    for (DocId d = 0; d < max_doc; ++d) deleted[d] = rng() % 6 == 0;
    for (uint64_t k : {1u, 10u, 100u}) {
      SCOPED_TRACE("round " + std::to_string(round) + " k " + std::to_string(k));
      Collector exhaustive(k, &deleted);
      std::vector<BoxedScorer> boxed;
      for (auto& scorer : term_scorers(lists, slack)) boxed.push_back(std::move(scorer));
      BoxedScorer intersection = intersect_scorers(std::move(boxed));
      for_each_pruning_scorer(kLowest, *intersection, std::ref(exhaustive));

      Collector pruned(k, &deleted);
      ASSERT_TRUE(block_max_conjunction(term_scorers(lists, slack), kLowest, std::ref(pruned)).has_value());
      ASSERT_EQ(pruned.calls, exhaustive.calls);
    }
  }
}

TEST(BlockMaxConjunction, HighThresholdOffersNothingAndNoCommonDocumentEndsAtOnce) {
  std::vector<std::vector<ScoredDoc>> lists = {{{3, 1.0f}, {9, 2.0f}}, {{3, 1.0f}, {9, 1.0f}, {12, 5.0f}}};
  Collector at_three(10);
  ASSERT_TRUE(block_max_conjunction(term_scorers(lists, 1.0f), 3.0f, std::ref(at_three)).has_value());
  EXPECT_TRUE(at_three.calls.empty());  // document 9 scores exactly 3
  Collector below(10);
  ASSERT_TRUE(block_max_conjunction(term_scorers(lists, 1.0f), 2.5f, std::ref(below)).has_value());
  EXPECT_EQ(below.calls, (std::vector<Call>{{9, 3.0f, kLowest}}));
  Collector disjoint(10);
  ASSERT_TRUE(
      block_max_conjunction(term_scorers({{{1, 1.0f}}, {{2, 1.0f}}}, 1.0f), kLowest, std::ref(disjoint)).has_value());
  EXPECT_TRUE(disjoint.calls.empty());
}

}  // namespace
}  // namespace sarnix
