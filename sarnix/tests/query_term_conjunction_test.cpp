// The pruned conjunction of term scorers against the pruning loop over the
// intersection of the same scorers: the same callbacks, in the same order,
// with the same scores, whatever the collector does with its threshold.

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>
#include <vector>

#include "sarnix/query/combinators.h"
#include "sarnix/query/pruning_bounds.h"
#include "sarnix/query/term_conjunction.h"
#include "sarnix/query/term_scorer_base.h"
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
using testing::LoweringCollector;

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

// A lead scoring about 1 and 10,000 terms each scoring 0.6 of the unit in
// the last place of 1: in the scores' order each of those rounds up to a
// whole unit, in the bounds' they add up first and lose nothing, so the
// scores run ahead of the bounds by some 4,000 units, more than the
// padding of few terms allows. The padding grows with the number of terms,
// and no document that wins is passed over.
TEST(BlockMaxConjunction, BoundsOfManyTermsArePaddedForAsMany) {
  constexpr size_t kTerms = 10000;
  const float unit = 0x1p-23f;
  std::vector<std::vector<ScoredDoc>> lists(kTerms);
  for (DocId d = 0; d < 20; ++d) {
    lists[0].push_back({d, 1.0f + static_cast<float>(d) * unit});
    for (size_t t = 1; t < kTerms; ++t) lists[t].push_back({d, 0.6f * unit});
  }
  Collector exhaustive(1);
  std::vector<BoxedScorer> boxed;
  for (auto& scorer : term_scorers(lists, 1.0f)) boxed.push_back(std::move(scorer));
  for_each_pruning_scorer(kLowest, *intersect_scorers(std::move(boxed)), std::ref(exhaustive));
  ASSERT_EQ(exhaustive.calls.size(), 20u);
  Collector pruned(1);
  ASSERT_TRUE(block_max_conjunction(term_scorers(lists, 1.0f), kLowest, std::ref(pruned)).has_value());
  EXPECT_EQ(pruned.calls, exhaustive.calls);
}

// Sums of `values` bounds in two orders stay within the padding of each
// other, however many: tiny values added before a large one, or after it
// (where each rounds away).
TEST(BoundPadding, CoversTheOrderOfAnyNumberOfValues) {
  const float tiny = 0x1p-24f;
  for (size_t values : {size_t{2}, size_t{1024}, size_t{1025}, size_t{20000}, size_t{1} << 22}) {
    float large_first = 1.0f;
    float tiny_first = 0.0f;
    for (size_t i = 1; i < values; ++i) {
      large_first += tiny;
      tiny_first += tiny;
    }
    tiny_first += 1.0f;
    const float padding = bound_padding(values);
    EXPECT_GE(padded_bound(large_first, padding), tiny_first) << values;
    EXPECT_GE(padded_bound(tiny_first, padding), large_first) << values;
  }
  EXPECT_EQ(padded_bound(0.0f, bound_padding(size_t{1} << 26)), std::numeric_limits<float>::infinity());
  EXPECT_EQ(lowest_winning_part(1.0f, 0.5f, bound_padding(size_t{1} << 26)), -std::numeric_limits<float>::infinity());
}

// The filter value never drops a part that the exact comparison keeps,
// near the boundary too, and keeps everything under a floor not positive.
TEST(LowestWinningPart, NoPartBelowItBeatsTheFloor) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> value(0.0f, 30.0f);
  for (int i = 0; i < 20000; ++i) {
    const float floor = value(rng);
    const float others = value(rng) * 0.5f;
    const float lowest = lowest_winning_part(floor, others);
    // The smallest part that beats the floor, by a binary search over the
    // bit patterns of non-negative floats (ordered as the values).
    auto beats = [&](uint32_t bits) { return padded_bound(std::bit_cast<float>(bits) + others) > floor; };
    uint32_t low = 0;
    uint32_t high = std::bit_cast<uint32_t>(floor + 1.0f);
    if (beats(low)) continue;
    while (high - low > 1) {
      const uint32_t mid = low + (high - low) / 2;
      (beats(mid) ? high : low) = mid;
    }
    ASSERT_GE(std::bit_cast<float>(high), lowest) << floor << " " << others;
    ASSERT_LT(std::bit_cast<float>(high) - lowest, floor * 0.01f);
  }
  for (float floor : {0.0f, -1.0f, kLowest}) {
    EXPECT_EQ(lowest_winning_part(floor, 3.0f), -std::numeric_limits<float>::infinity());
  }
}

// The entries a block loop keeps for a score floor are those the table of
// scores of one and two occurrences (or a higher frequency) lets through,
// whether the ids are compared with a cut (the table falls with the id) or
// looked up one by one (a negative boost makes it rise; norms shorter than
// the documents; constant norms).
TEST(TermScorer, EntriesThatMayReachAScoreAreThoseOfTheTable) {
  std::mt19937 rng(91);
  const DocId max_doc = 3000;
  std::vector<uint8_t> norm_ids(max_doc);
  for (auto& id : norm_ids) id = static_cast<uint8_t>(rng() % 4 == 0 ? 255 - rng() % 2 : rng() % 256);
  const test_support::WrittenTermScorers written({test_support::random_postings(rng, 1400, max_doc, 5)}, norm_ids);
  const FieldNormReader full = FieldNormReader::from_bytes(common::OwnedBytes::copy_of(std::span<const uint8_t>(norm_ids)));
  const FieldNormReader half = FieldNormReader::from_bytes(
      common::OwnedBytes::copy_of(std::span<const uint8_t>(norm_ids.data(), max_doc / 2)));
  const FieldNormReader constant = FieldNormReader::constant(max_doc, 7);
  struct Case {
    const char* name;
    const FieldNormReader* norms;
    float boost;
  };
  for (const Case& c : {Case{"falling", &full, 1.0f}, Case{"rising", &full, -1.0f},
                        Case{"short norms", &half, 1.0f}, Case{"constant norms", &constant, 2.0f}}) {
    SCOPED_TRACE(c.name);
    auto scorer = written.scorer(0, *c.norms, c.boost);
    const float* few = scorer->few_scores();
    std::vector<float> floors = {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    for (uint32_t index : {0u, 1u, 3u, 7u, 40u, 200u, 255u, 256u, 259u, 300u, 511u}) {
      floors.push_back(few[index]);
      floors.push_back(std::nextafter(few[index], -INFINITY));
      floors.push_back(std::nextafter(few[index], INFINITY));
    }
    std::vector<uint32_t> listed(block_codec::kBlockLen);
    for (DocId doc = scorer->doc(); doc != TERMINATED_DOC;) {
      const BlockSegmentPostings& block = scorer->postings().block_cursor();
      const DocId* docs = block.doc_buffer();
      const uint32_t* freqs = block.freq_buffer();
      const size_t len = block.block_len();
      for (size_t begin : {scorer->postings().block_entry(), len / 2}) {
        for (float lowest : floors) {
          std::vector<uint32_t> expected;
          for (size_t i = begin; i < len; ++i) {
            const float score = few[(freqs[i] >= 2 ? 256 : 0) + c.norms->norm_id(docs[i])];
            if (freqs[i] > 2 || score >= lowest) expected.push_back(static_cast<uint32_t>(i));
          }
          const size_t count = scorer->list_may_reach(begin, len, lowest, listed.data());
          ASSERT_EQ(std::vector<uint32_t>(listed.begin(), listed.begin() + count), expected)
              << "block of " << docs[0] << ", from entry " << begin << ", floor " << lowest;
        }
      }
      doc = docs[len - 1] == TERMINATED_DOC || len < block_codec::kBlockLen ? TERMINATED_DOC
                                                                              : scorer->seek(docs[len - 1] + 1);
    }
  }
}

// The pruned conjunction of the written terms against the pruning loop over
// their intersection, with a recording collector and with one that lowers
// its threshold now and then. Returns how many callbacks the first made.
size_t expect_callbacks_of_intersection(const test_support::WrittenTermScorers& written,
                                        const std::vector<size_t>& terms, uint64_t k,
                                        const std::vector<bool>& deleted) {
  auto exhaustive_run = [&](auto& collector) {
    std::vector<BoxedScorer> boxed;
    for (auto& scorer : written.scorers(terms)) boxed.push_back(std::move(scorer));
    BoxedScorer intersection = intersect_scorers(std::move(boxed));
    for_each_pruning_scorer(kLowest, *intersection, std::ref(collector));
  };
  Collector exhaustive(k, &deleted);
  exhaustive_run(exhaustive);
  Collector pruned(k, &deleted);
  EXPECT_TRUE(block_max_conjunction(written.scorers(terms), kLowest, std::ref(pruned)).has_value());
  EXPECT_EQ(pruned.calls, exhaustive.calls);

  LoweringCollector lowered_exhaustive(k, &deleted);
  exhaustive_run(lowered_exhaustive);
  LoweringCollector lowered_pruned(k, &deleted);
  EXPECT_TRUE(block_max_conjunction(written.scorers(terms), kLowest, std::ref(lowered_pruned)).has_value());
  EXPECT_EQ(lowered_pruned.inner.calls, lowered_exhaustive.inner.calls);
  return exhaustive.calls.size();
}

// Postings written and read back: the loop over decoded blocks, with terms
// of similar sizes (the second walked through a stretch), of different sizes
// (the second sought), and a far rarer lead; frequencies above 1 and 2 (not
// in the score table) and short documents make the top scores.
TEST(BlockMaxConjunction, PostingsTermScorersMakeTheCallbacksOfTheIntersection) {
  std::mt19937 rng(37);
  for (int round = 0; round < 24; ++round) {
    const bool rare_lead = round % 4 == 3;
    const DocId max_doc = 2000 + rng() % 30000;
    const std::vector<uint8_t> norm_ids = test_support::random_norm_ids(rng, max_doc);
    const size_t n = 2 + round % 3;
    std::vector<test_support::PostingsList> lists;
    for (size_t i = 0; i < n; ++i) {
      const size_t size = rare_lead && i == 0 ? 1 + rng() % 100 : max_doc / (2 + rng() % 12);
      lists.push_back(test_support::random_postings(rng, size, max_doc, 3 + rng() % 6));
    }
    const test_support::WrittenTermScorers written(lists, norm_ids);
    std::vector<size_t> terms(n);
    for (size_t i = 0; i < n; ++i) terms[i] = i;
    std::vector<bool> deleted(max_doc);
    for (DocId d = 0; d < max_doc; ++d) deleted[d] = rng() % 9 == 0;
    for (uint64_t k : {1u, 10u, 100u}) {
      SCOPED_TRACE("round " + std::to_string(round) + " k " + std::to_string(k));
      const size_t calls = expect_callbacks_of_intersection(written, terms, k, deleted);
      if (!rare_lead && n == 2) {
        EXPECT_GT(calls, 0u);
      }
    }
  }
}

// Dense terms held once by documents of one length: every score ties, so
// no block bound ever falls to the threshold and nearly every entry of the
// lead may win. The lead's blocks are then intersected whole (across
// several blocks of the second, up to the ends of the lists).
TEST(BlockMaxConjunction, TermsWhoseBoundsNeverPruneMakeTheCallbacksOfTheIntersection) {
  std::mt19937 rng(41);
  for (int round = 0; round < 6; ++round) {
    const DocId max_doc = 20000 + rng() % 40000;
    const std::vector<uint8_t> norm_ids(max_doc, 12);
    const size_t n = 2 + round % 3;
    std::vector<test_support::PostingsList> lists;
    for (size_t i = 0; i < n; ++i) lists.push_back(test_support::random_postings(rng, max_doc / (2 + i), max_doc, 1));
    const test_support::WrittenTermScorers written(lists, norm_ids);
    std::vector<size_t> terms(n);
    for (size_t i = 0; i < n; ++i) terms[i] = i;
    std::vector<bool> deleted(max_doc);
    for (DocId d = 0; d < max_doc; ++d) deleted[d] = rng() % 7 == 0;
    for (uint64_t k : {10u, 1000u}) {
      SCOPED_TRACE("round " + std::to_string(round) + " k " + std::to_string(k));
      EXPECT_GT(expect_callbacks_of_intersection(written, terms, k, deleted), 0u);
    }
  }
}

// Each lead block gone through whole marks its documents under a tag of its
// own, and the tags wrap after 255 blocks: a mark left by a block 255 tags
// back must not pass for one of the current block. The lead's first and
// last blocks are wide (documents far apart) and those between narrow, so
// that the marks of a wide block are still there when its tag comes back.
TEST(BlockMaxConjunction, LeadsOfManyBlocksMakeTheCallbacksOfTheIntersection) {
  std::mt19937 rng(43);
  test_support::PostingsList lead;
  DocId doc = 0;
  for (size_t block = 0; block < 320; ++block) {
    const bool wide = block < 3 || block >= 270;
    for (size_t i = 0; i < block_codec::kBlockLen; ++i) {
      lead.push_back({doc, 1});
      doc += wide ? 1 + rng() % 60 : 1 + rng() % 2;
    }
  }
  const DocId max_doc = doc;
  test_support::PostingsList every;
  for (DocId d = 0; d < max_doc; ++d) every.push_back({d, 1});
  const test_support::WrittenTermScorers written({lead, every}, std::vector<uint8_t>(max_doc, 12));
  const std::vector<bool> deleted(max_doc);
  for (uint64_t k : {10u, 1000000u}) {
    SCOPED_TRACE("k " + std::to_string(k));
    EXPECT_GT(expect_callbacks_of_intersection(written, {0, 1}, k, deleted), 0u);
  }
}

// A lead whose bounds never prune, with a dense block (a document in 1 or
// 2) before every four sparse ones (a document in 70 to 130), and a second
// term in every sixth document: after each dense block the lead's blocks
// are gone through whole, the sparse ones in regions that clear their
// marks entry by entry, where a mark left behind would pass for the lead's
// in a later region.
TEST(BlockMaxConjunction, SparseLeadBlocksGoneThroughWholeMakeTheCallbacksOfTheIntersection) {
  std::mt19937 rng(47);
  test_support::PostingsList lead;
  DocId doc = 0;
  for (size_t block = 0; block < 20; ++block) {
    const bool dense = block % 5 == 0;
    for (size_t i = 0; i < block_codec::kBlockLen; ++i) {
      lead.push_back({doc, 1});
      doc += dense ? 1 + rng() % 2 : 70 + rng() % 61;
    }
  }
  const DocId max_doc = doc;
  test_support::PostingsList sixth;
  for (DocId d = 0; d < max_doc; d += 6) sixth.push_back({d, 1});
  const test_support::WrittenTermScorers written({lead, sixth}, std::vector<uint8_t>(max_doc, 12));
  const std::vector<bool> deleted(max_doc);
  for (uint64_t k : {10u, 1000000u}) {
    SCOPED_TRACE("k " + std::to_string(k));
    EXPECT_GT(expect_callbacks_of_intersection(written, {0, 1}, k, deleted), 0u);
  }
}

// Three terms where the lead's blocks are gone through whole while the
// third's block bounds differ: its blocks hold the term once per document,
// but now and then one holds it more often than ever before, in a document
// the first two share. Each such document beats the threshold, and only
// its own block's bound lets it through: a region that bounded the third
// by an earlier block's bound would pass it over.
TEST(BlockMaxConjunction, ThirdTermsBlockBoundsAreTakenBlockByBlock) {
  const DocId max_doc = 90000;
  test_support::PostingsList lead, second, third;
  for (DocId d = 0; d < max_doc; ++d) {
    if (d % 2 == 0) lead.push_back({d, 1});
    if (d % 3 != 0) second.push_back({d, 1});
    const bool rising = d % 300 == 2 && d > 2;
    if (rising || d % 5 != 0) third.push_back({d, rising ? 2 + d / 300 : 1});
  }
  const test_support::WrittenTermScorers written({lead, second, third}, std::vector<uint8_t>(max_doc, 12));
  const std::vector<bool> deleted(max_doc);
  for (uint64_t k : {1u, 10u}) {
    SCOPED_TRACE("k " + std::to_string(k));
    EXPECT_GT(expect_callbacks_of_intersection(written, {0, 1, 2}, k, deleted), 250u);
  }
}

}  // namespace
}  // namespace sarnix
