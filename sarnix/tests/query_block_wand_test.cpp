// Block-max WAND against the exhaustive union: the same callbacks, in the
// same order, with the same scores, so the same top-k, on random term
// scorers with block maxima; and its tie rule for the scorer it advances.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sarnix/query/block_wand.h"
#include "sarnix/query/max_score_union.h"
#include "support/fake_scorers.h"
#include "support/recording_collector.h"
#include "support/written_term_scorers.h"

namespace sarnix {
namespace {

using testing::FakeTermScorer;
using testing::random_docs;
using testing::ScoredDoc;
using Call = testing::Call;
using Collector = testing::RecordingCollector;

// Term scorers over the lists; `scored` (one counter per list) counts scoring.
TermDisjunction make_disjunction(const std::vector<std::vector<ScoredDoc>>& lists, const std::vector<float>& slack,
                                 std::vector<size_t>* scored = nullptr,
                                 testing::ShallowSeekCursor cursor = testing::ShallowSeekCursor::Stays) {
  TermDisjunction disjunction;
  if (scored != nullptr) scored->assign(lists.size(), 0);
  for (size_t i = 0; i < lists.size(); ++i) {
    size_t* counter = scored != nullptr ? &(*scored)[i] : nullptr;
    disjunction.scorers.push_back(std::make_unique<FakeTermScorer>(lists[i], true, slack[i], counter, cursor));
  }
  return disjunction;
}

using PrunedLoop = Result<void> (*)(TermDisjunction, float, const PruningCallback&);

// The pivot loop (what block_wand runs for these scorers) and the window
// loop must both make the exhaustive union's callbacks, whether a shallow
// seek leaves the cursor in place or puts it on the first document of the
// block it reached, as the postings cursor does.
class PrunedDisjunction
    : public ::testing::TestWithParam<std::tuple<PrunedLoop, testing::ShallowSeekCursor>> {};

INSTANTIATE_TEST_SUITE_P(Loops, PrunedDisjunction,
                         ::testing::Combine(::testing::Values(&block_wand, &max_score_union),
                                            ::testing::Values(testing::ShallowSeekCursor::Stays,
                                                              testing::ShallowSeekCursor::Jumps)),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param) == &block_wand ? "Pivot" : "Windows";
                           return name + (std::get<1>(info.param) == testing::ShallowSeekCursor::Jumps
                                              ? "CursorJumps"
                                              : "CursorStays");
                         });

TEST_P(PrunedDisjunction, MakesTheCallbacksOfTheExhaustiveUnion) {
  std::mt19937 rng(21);
  for (int round = 0; round < 80; ++round) {
    DocId max_doc = 500 + rng() % 30000;
    size_t n = 1 + rng() % 4;
    std::vector<std::vector<ScoredDoc>> lists;
    std::vector<float> slack;
    for (size_t i = 0; i < n; ++i) {
      // Skewed sizes and score ranges, like rare and common terms.
      size_t size = rng() % 3 == 0 ? rng() % 60 : rng() % 4000;
      lists.push_back(random_docs(rng, size, max_doc, 1 + static_cast<int>(rng() % 900)));
      slack.push_back(rng() % 3 == 0 ? 1.0f + static_cast<float>(rng() % 100) / 50.0f : 1.0f);
    }
    for (uint64_t k : {1u, 5u, 10u, 100u}) {
      Collector exhaustive(k);
      std::vector<std::unique_ptr<TermScorerBase>> subs;
      for (size_t i = 0; i < n; ++i) subs.push_back(std::make_unique<FakeTermScorer>(lists[i], true, slack[i]));
      BufferedUnionScorer<TermScorerBase, SumCombiner> union_scorer(std::move(subs));
      for_each_pruning_scorer(-std::numeric_limits<float>::max(), union_scorer, std::ref(exhaustive));

      Collector pruned(k);
      const auto [loop, cursor] = GetParam();
      loop(make_disjunction(lists, slack, nullptr, cursor), -std::numeric_limits<float>::max(), std::ref(pruned));

      ASSERT_EQ(pruned.calls, exhaustive.calls) << "round " << round << " k " << k;
      auto top_pruned = std::move(pruned.buffer).into_sorted_vec();
      auto top_exhaustive = std::move(exhaustive.buffer).into_sorted_vec();
      ASSERT_EQ(top_pruned, top_exhaustive);
    }
  }
}

// Shallow seeks that carry two cursors past the pivot document (their next
// blocks start after it) while the entry with the largest bound is one of
// them: the pivot loop must restore its order, not skip to a target the
// cursor already passed and start over for ever.
TEST_P(PrunedDisjunction, CursorsCarriedPastThePivotByShallowSeeksKeepTheLoopGoing) {
  // Blocks of 128: A and B end their first block just below C's first
  // document, and their second blocks start after it; C's and D's first
  // blocks are low, so the block bounds cannot beat the threshold there.
  auto run_of = [](DocId first, DocId step, float last_score) {
    std::vector<ScoredDoc> docs;
    for (DocId i = 0; i < 128; ++i) docs.push_back({first + i * step, i == 127 ? last_score : 0.125f});
    return docs;
  };
  auto concat = [](std::vector<ScoredDoc> a, const std::vector<ScoredDoc>& b, ScoredDoc last) {
    a.insert(a.end(), b.begin(), b.end());
    a.push_back(last);
    return a;
  };
  const std::vector<std::vector<ScoredDoc>> lists = {
      concat(run_of(0, 2, 0.125f), run_of(300, 1, 1.25f), {600, 1.25f}),
      concat(run_of(1, 2, 0.125f), run_of(301, 1, 1.0f), {600, 1.0f}),
      concat(run_of(256, 1, 0.125f), run_of(384, 1, 1.0f), {600, 1.0f}),
      concat(run_of(300, 1, 0.125f), run_of(428, 1, 1.0f), {600, 1.0f}),
  };
  const float threshold = 2.5f;
  std::vector<Call> expected;
  {
    std::vector<std::unique_ptr<TermScorerBase>> subs;
    for (const auto& list : lists) subs.push_back(std::make_unique<FakeTermScorer>(list));
    BufferedUnionScorer<TermScorerBase, SumCombiner> union_scorer(std::move(subs));
    for (DocId doc = union_scorer.doc(); doc != TERMINATED_DOC; doc = union_scorer.advance()) {
      const float score = union_scorer.score();
      if (score > threshold) expected.push_back({doc, score, threshold});
    }
  }
  ASSERT_FALSE(expected.empty());
  std::vector<Call> got;
  const auto [loop, cursor] = GetParam();
  auto outcome = loop(make_disjunction(lists, {1.0f, 1.0f, 1.0f, 1.0f}, nullptr, cursor), threshold,
                      [&](DocId doc, float score) {
                        got.push_back({doc, score, threshold});
                        return threshold;
                      });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(got, expected);
}

// Documents dropped by the collector (deleted) keep its threshold; scores
// are not exact in f32, so each must be the sum in list order.
TEST(MaxScoreUnion, SumsInListOrderAndSkipsWhatTheCollectorRefuses) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> value(0.01f, 3.0f);
  for (int round = 0; round < 40; ++round) {
    const DocId max_doc = 200 + rng() % 20000;
    const size_t n = 2 + rng() % 5;
    std::vector<std::vector<ScoredDoc>> lists;
    for (size_t i = 0; i < n; ++i) {
      auto list = random_docs(rng, rng() % 3 == 0 ? rng() % 50 : rng() % 3000, max_doc);
      for (auto& entry : list) entry.score = value(rng);
      lists.push_back(std::move(list));
    }
    std::vector<bool> deleted(max_doc);
    for (DocId d = 0; d < max_doc; ++d) deleted[d] = rng() % 5 == 0;
    // The naive union: every document with its list-order sum.
    std::vector<float> sums(max_doc, 0.0f);
    std::vector<bool> hit(max_doc, false);
    for (const auto& list : lists) {
      for (const auto& [doc, score] : list) {
        sums[doc] += score;
        hit[doc] = true;
      }
    }
    for (uint64_t k : {1u, 10u}) {
      std::vector<Call> want;
      {
        TopNBuffer<DocId> buffer(k, 1000);
        float threshold = -std::numeric_limits<float>::max();
        for (DocId d = 0; d < max_doc; ++d) {
          if (!hit[d] || !(sums[d] > threshold)) continue;
          want.push_back({d, sums[d], threshold});
          if (deleted[d]) continue;
          buffer.push(sums[d], d);
          threshold = buffer.threshold().value_or(-std::numeric_limits<float>::max());
        }
      }
      Collector got(k, &deleted);
      std::vector<float> slack(n, 1.0f);
      max_score_union(make_disjunction(lists, slack), -std::numeric_limits<float>::max(), std::ref(got));
      ASSERT_EQ(got.calls, want) << "round " << round << " k " << k;
    }
  }
}

// Postings written and read back, so that the window loop's paths for
// real term scorers run: a lead walked alone with the other term probed
// (one rare and one common term), a second term walked through the window
// when every winner needs it (two common terms), several enumerated terms;
// short documents and frequencies above 2 (outside the score table) make
// the top scores. The same callbacks as the naive union (every document in
// order, its scores summed in list order), with a collector that drops
// deleted documents and one that lowers its threshold now and then (the
// loop then records what is left of the window).
TEST(MaxScoreUnion, PostingsTermScorersMakeTheCallbacksOfTheNaiveUnion) {
  std::mt19937 rng(47);
  for (int round = 0; round < 32; ++round) {
    // The last rounds: two terms of one document in 40 to 60, whose winners
    // soon need both, in windows as wide as a block of either.
    const bool two_medium = round >= 24;
    const DocId max_doc = two_medium ? 60000 + rng() % 20000 : 4000 + rng() % 60000;
    const std::vector<uint8_t> norm_ids = test_support::random_norm_ids(rng, max_doc);
    const size_t n = two_medium ? 2 : 2 + round % 3;
    std::vector<test_support::PostingsList> lists;
    for (size_t i = 0; i < n; ++i) {
      // Rare, medium and common terms, as words of a corpus.
      const uint32_t kind = two_medium ? 3 : rng() % 3;
      const size_t size = kind == 0   ? 1 + rng() % 200
                          : kind == 1 ? max_doc / (20 + rng() % 60)
                          : kind == 2 ? max_doc / (2 + rng() % 4)
                                      : max_doc / (40 + rng() % 21);
      lists.push_back(test_support::random_postings(rng, size, max_doc, 3 + rng() % 6));
    }
    const test_support::WrittenTermScorers written(lists, norm_ids);
    std::vector<size_t> terms(n);
    for (size_t i = 0; i < n; ++i) terms[i] = i;
    std::vector<float> sums(max_doc, 0.0f);
    std::vector<bool> hit(max_doc, false);
    for (auto& scorer : written.scorers(terms)) {
      for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) {
        sums[d] += scorer->score();
        hit[d] = true;
      }
    }
    std::vector<bool> deleted(max_doc);
    for (DocId d = 0; d < max_doc; ++d) deleted[d] = rng() % 9 == 0;
    auto naive = [&](auto& collector) {
      float threshold = -std::numeric_limits<float>::max();
      for (DocId d = 0; d < max_doc; ++d) {
        if (hit[d] && sums[d] > threshold) threshold = collector(d, sums[d]);
      }
    };
    auto pruned = [&](auto& collector) {
      ASSERT_TRUE(max_score_union(TermDisjunction{written.scorers(terms)}, -std::numeric_limits<float>::max(),
                                  std::ref(collector))
                      .has_value());
    };
    for (uint64_t k : {1u, 10u, 100u}) {
      SCOPED_TRACE("round " + std::to_string(round) + " k " + std::to_string(k));
      Collector want(k, &deleted);
      naive(want);
      Collector got(k, &deleted);
      pruned(got);
      EXPECT_EQ(got.calls, want.calls);
      EXPECT_FALSE(want.calls.empty());

      testing::LoweringCollector lowered_want(k, &deleted);
      naive(lowered_want);
      testing::LoweringCollector lowered_got(k, &deleted);
      pruned(lowered_got);
      EXPECT_EQ(lowered_got.inner.calls, lowered_want.inner.calls);
    }
  }
}

TEST(BlockWand, SkipsWorkWhenTheThresholdIsHigh) {
  std::mt19937 rng(22);
  std::vector<ScoredDoc> common = random_docs(rng, 20000, 40000, 64);  // scores up to 1
  std::vector<ScoredDoc> rare = {{100, 10.0f}, {30000, 9.0f}};
  std::vector<size_t> scored;
  Collector top(1);
  block_wand(make_disjunction({common, rare}, {1.0f, 1.0f}, &scored), -std::numeric_limits<float>::max(),
             std::ref(top));
  auto best = std::move(top.buffer).into_sorted_vec();
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0].second, 100u);
  // Once the rare term sets the bar, the common term's blocks are passed over.
  EXPECT_LT(scored[0], 2000u);
}

TEST(BlockWand, ThresholdEqualToTheScoreIsNotOffered) {
  Collector top(10);
  block_wand(make_disjunction({{{1, 1.0f}, {2, 2.0f}}, {{2, 1.0f}}}, {1.0f, 1.0f}), 3.0f, std::ref(top));
  EXPECT_TRUE(top.calls.empty());
  Collector lower(10);
  block_wand(make_disjunction({{{1, 1.0f}, {2, 2.0f}}, {{2, 1.0f}}}, {1.0f, 1.0f}), 2.5f, std::ref(lower));
  EXPECT_EQ(lower.calls, (std::vector<Call>{{2, 3.0f, -std::numeric_limits<float>::max()}}));
}

// Reports its seeks, so that the tie rule shows which scorer was advanced.
class SeekLog final : public TermScorerBase {
 public:
  SeekLog(std::vector<ScoredDoc> docs, float bound, std::vector<int>* log, int id)
      : inner_(std::move(docs)), bound_(bound), log_(log), id_(id) {}
  DocId advance() override { return inner_.advance(); }
  DocId seek(DocId target) override {
    log_->push_back(id_);
    return inner_.seek(target);
  }
  DocId doc() const override { return inner_.doc(); }
  uint32_t size_hint() const override { return inner_.size_hint(); }
  float score() override { return inner_.score(); }
  bool reads_term_freqs() const override { return true; }
  float score_upper_bound() const override { return bound_; }
  DocId last_doc_in_block() const override { return inner_.last_doc_in_block(); }
  void shallow_seek(DocId target) override { inner_.shallow_seek(target); }
  // Blocks look hopeless, so the rule for advancing is what runs.
  float block_max_score() override { return 0.0f; }

 private:
  FakeTermScorer inner_;
  float bound_;
  std::vector<int>* log_;
  int id_;
};

TEST(BlockWand, EqualBoundsAdvanceTheEntryNearestTheEnd) {
  std::vector<int> log;
  TermDisjunction disjunction;
  disjunction.scorers.push_back(std::make_unique<SeekLog>(std::vector<ScoredDoc>{{5, 1.0f}}, 2.0f, &log, 0));
  disjunction.scorers.push_back(std::make_unique<SeekLog>(std::vector<ScoredDoc>{{5, 1.0f}}, 2.0f, &log, 1));
  Collector top(1);
  block_wand(std::move(disjunction), 1.0f, std::ref(top));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), 1);
  EXPECT_TRUE(top.calls.empty());
}

}  // namespace
}  // namespace sarnix
