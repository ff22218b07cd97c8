// The cursor conventions of the simple scorers and doc sets, the iteration
// loops of the weights, explanations and boost texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sarnix/query/all_query.h"
#include "sarnix/query/bitset_doc_set.h"
#include "sarnix/query/combinators.h"
#include "sarnix/query/const_scorer.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/query/exclusion.h"
#include "sarnix/query/required_optional_scorer.h"
#include "sarnix/query/weight.h"
#include "support/fake_scorers.h"

namespace sarnix {
namespace {

using testing::drain;
using testing::ScoredDoc;
using testing::VecScorer;

std::vector<DocId> docs_of(DocSet& docset) {
  std::vector<DocId> out;
  for (DocId doc = docset.doc(); doc != TERMINATED_DOC; doc = docset.advance()) out.push_back(doc);
  return out;
}

// Once a cursor reports TERMINATED_DOC, every call keeps it there: seeking to 5 does not revive
// it, a batch fill yields no documents, and doc() is still terminated after both.
void expect_exhausted(DocSet& docset) {
  EXPECT_EQ(docset.doc(), TERMINATED_DOC);
  EXPECT_EQ(docset.advance(), TERMINATED_DOC);
  EXPECT_EQ(docset.seek(5), TERMINATED_DOC);
  DocBatch batch;
  EXPECT_EQ(docset.fill_buffer(batch), 0u);
  EXPECT_EQ(docset.doc(), TERMINATED_DOC);
}

TEST(AllScorer, WalksEveryDocumentWithItsScore) {
  // A maximum document of 5 yields documents 0 to 4, each with the constant score 2.5, and
  // size_hint is that count.
  AllScorer scorer(5, 2.5f);
  EXPECT_EQ(scorer.size_hint(), 5u);
  EXPECT_EQ(drain(scorer), (std::vector<ScoredDoc>{{0, 2.5f}, {1, 2.5f}, {2, 2.5f}, {3, 2.5f}, {4, 2.5f}}));
  expect_exhausted(scorer);
}

TEST(AllScorer, EmptySegmentStartsExhausted) {
  AllScorer scorer(0, 1.0f);
  expect_exhausted(scorer);
  // A second scorer is built because expect_exhausted has already driven the first one through its
  // calls.
  AllScorer counted(0, 1.0f);
  EXPECT_EQ(counted.count_including_deleted(), 0u);
}

TEST(AllScorer, FillBufferMatchesTheDefaultAtEveryLength) {
  // Lengths of 63, 64, 65, 128 and 129 straddle the 64-document batches seen in DocLoops, and
  // starts of 1 and 10 make the first batch begin mid-range.
  for (uint32_t max_doc : {1u, 63u, 64u, 65u, 128u, 129u, 200u}) {
    for (DocId start : {0u, 1u, 10u}) {
      // Starts at or past the last document are skipped, so a maximum of 1 tries only start 0.
      if (start >= max_doc) continue;
      AllScorer bulk(max_doc, 1.0f);
      VecScorer reference([&] {
        std::vector<ScoredDoc> docs;
        for (DocId d = 0; d < max_doc; ++d) docs.push_back({d, 1.0f});
        return docs;
      }());
      bulk.seek(start);
      reference.seek(start);
      // Both cursors are compared batch by batch, including doc() after each fill, and the loop
      // stops only after both return an empty batch.
      for (;;) {
        DocBatch a{}, b{};
        size_t na = bulk.fill_buffer(a);
        size_t nb = reference.fill_buffer(b);
        ASSERT_EQ(na, nb) << max_doc << " " << start;
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin()));
        ASSERT_EQ(bulk.doc(), reference.doc());
        if (na == 0) break;
      }
    }
  }
}

TEST(AllScorer, CountsFromTheCurrentDocument) {
  AllScorer scorer(10, 1.0f);
  scorer.seek(3);
  // Seeking to 3 of 10 leaves documents 3 to 9, which makes 7; counting consumes the cursor, so it
  // ends at TERMINATED_DOC.
  EXPECT_EQ(scorer.count_including_deleted(), 7u);
  EXPECT_EQ(scorer.doc(), TERMINATED_DOC);
  common::BitSet bits = common::BitSet::with_max_value(10);
  for (uint32_t d : {1u, 4u, 5u, 9u}) bits.insert(d);
  auto alive = common::LiveDocBits::from_bitset(bits);
  AllScorer live(10, 1.0f);
  live.seek(2);
  // The live documents are 1, 4, 5 and 9; from document 2 only 4, 5 and 9 remain, which makes 3.
  EXPECT_EQ(live.count(alive), 3u);
}

TEST(EmptyScorer, IsExhaustedAndScoresZero) {
  EmptyScorer scorer;
  expect_exhausted(scorer);
  EXPECT_EQ(scorer.size_hint(), 0u);
  EXPECT_EQ(scorer.count_including_deleted(), 0u);
  EXPECT_EQ(scorer.score(), 0.0f);
}

TEST(DocLoops, BatchesEndWithAShortPossiblyEmptyBatch) {
  struct Case {
    uint32_t matches;
    std::vector<size_t> batches;
  };
  // A final batch that is exactly full is followed by an empty one, so 64 gives {64, 0} while 65
  // gives {64, 1}; no matches give a single empty batch.
  for (const Case& c : {Case{0, {0}}, Case{1, {1}}, Case{64, {64, 0}}, Case{65, {64, 1}}, Case{128, {64, 64, 0}}}) {
    AllScorer scorer(c.matches, 1.0f);
    std::vector<size_t> sizes;
    std::vector<DocId> seen;
    for_each_docset_batch(scorer, [&](std::span<const DocId> batch) {
      sizes.push_back(batch.size());
      seen.insert(seen.end(), batch.begin(), batch.end());
    });
    EXPECT_EQ(sizes, c.batches) << c.matches;
    ASSERT_EQ(seen.size(), c.matches);
    for (uint32_t i = 0; i < c.matches; ++i) EXPECT_EQ(seen[i], i);
  }
}

TEST(DocLoops, PruningOffersOnlyScoresAboveTheThreshold) {
  VecScorer scorer({{1, 1.0f}, {2, 3.0f}, {3, 2.0f}, {4, 3.0f}, {5, 5.0f}});
  std::vector<DocId> offered;
  float last = for_each_pruning_scorer(1.0f, scorer, [&](DocId doc, float score) {
    offered.push_back(doc);
    return score;  // the threshold becomes the score just seen
  });
  // 1 equals the initial threshold, 3 is below 3.0, 4 equals it.
  EXPECT_EQ(offered, (std::vector<DocId>{2, 5}));
  // The loop returns the threshold from the last callback, 5.0 after document 5, and offers only
  // scores strictly above the current threshold.
  EXPECT_EQ(last, 5.0f);
}

TEST(DocLoops, ForEachGivesEveryDocumentAndScore) {
  VecScorer scorer({{3, 0.5f}, {9, 1.5f}});
  std::vector<ScoredDoc> seen;
  for_each_scorer(scorer, [&](DocId doc, float score) { seen.push_back({doc, score}); });
  EXPECT_EQ(seen, (std::vector<ScoredDoc>{{3, 0.5f}, {9, 1.5f}}));
}

TEST(DocSetDefaults, SeekStaysOnACurrentDocumentAtOrPastTheTarget) {
  VecScorer scorer({{2, 1.0f}, {7, 1.0f}, {9, 1.0f}});
  EXPECT_EQ(scorer.seek(0), 2u);
  EXPECT_EQ(scorer.seek(2), 2u);
  EXPECT_EQ(scorer.seek(3), 7u);
  // Seek never moves backward: a target below the current document 7 leaves the cursor on 7.
  EXPECT_EQ(scorer.seek(1), 7u);
  // Document 9 is the last, so target 10 exhausts the cursor.
  EXPECT_EQ(scorer.seek(10), TERMINATED_DOC);
  expect_exhausted(scorer);
}

// Every entry of docs must lie below max_value, the capacity of the set.
common::BitSet bitset_of(uint32_t max_value, const std::vector<uint32_t>& docs) {
  common::BitSet bits = common::BitSet::with_max_value(max_value);
  for (uint32_t d : docs) bits.insert(d);
  return bits;
}

TEST(BitSetDocSet, WalksTheSetBits) {
  // Documents 63 and 64 fall on either side of a 64-bit word boundary, and 299 is the last value
  // the capacity allows.
  BitSetDocSet docset(bitset_of(300, {0, 1, 63, 64, 130, 299}));
  EXPECT_EQ(docset.size_hint(), 6u);
  EXPECT_EQ(docs_of(docset), (std::vector<DocId>{0, 1, 63, 64, 130, 299}));
  expect_exhausted(docset);
}

TEST(BitSetDocSet, WithoutSetBitsStartsExhausted) {
  // A capacity of 0 leaves no words at all, while a capacity of 200 has words that are all zero;
  // both must start exhausted.
  BitSetDocSet empty_words(common::BitSet::with_max_value(0));
  expect_exhausted(empty_words);
  BitSetDocSet no_bits(common::BitSet::with_max_value(200));
  expect_exhausted(no_bits);
}

TEST(BitSetDocSet, SeekMatchesALinearWalk) {
  // The fixed seed keeps the random sets and steps reproducible, with about one value in nine set.
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    uint32_t max_value = 1 + rng() % 700;
    std::vector<uint32_t> docs;
    for (uint32_t d = 0; d < max_value; ++d) {
      if (rng() % 9 == 0) docs.push_back(d);
    }
    BitSetDocSet docset(bitset_of(max_value, docs));
    size_t pos = 0;
    for (int step = 0; step < 40; ++step) {
      // pos indexes the expected current document in docs; docs.size() stands for exhausted.
      DocId expected_current = pos < docs.size() ? docs[pos] : TERMINATED_DOC;
      ASSERT_EQ(docset.doc(), expected_current);
      if (rng() % 3 == 0) {
        if (pos < docs.size()) ++pos;
        ASSERT_EQ(docset.advance(), pos < docs.size() ? docs[pos] : TERMINATED_DOC);
      } else {
        // Targets up to 39 past max_value also exercise seeks beyond the set's capacity, which
        // must exhaust the cursor.
        DocId target = rng() % (max_value + 40);
        if (target >= max_value) {
          pos = docs.size();
        } else {
          while (pos < docs.size() && docs[pos] < target) ++pos;
        }
        ASSERT_EQ(docset.seek(target), pos < docs.size() ? docs[pos] : TERMINATED_DOC) << target;
      }
    }
  }
}

TEST(ConstScorer, ForwardsTheDocSetAndScoresItsConstant) {
  // size_hint passes through from the wrapped bit set (3 documents), while every score is the
  // constant 0.25.
  ConstScorer scorer(std::make_unique<BitSetDocSet>(bitset_of(100, {5, 50, 70})), 0.25f);
  EXPECT_EQ(scorer.size_hint(), 3u);
  EXPECT_EQ(drain(scorer), (std::vector<ScoredDoc>{{5, 0.25f}, {50, 0.25f}, {70, 0.25f}}));
}

TEST(ScoreExplanation, ListsAppearOnFirstUseAndCopiesAreDeep) {
  // Details and context are empty optionals until the first add.
  ScoreExplanation node("root", 2.0f);
  EXPECT_FALSE(node.details().has_value());
  EXPECT_FALSE(node.context().has_value());
  node.add_detail(ScoreExplanation("child", 1.0f));
  node.add_context("Term=x");
  // The copy is taken after one detail; the detail added to node later must not appear in it, so
  // the list is not shared.
  ScoreExplanation copy = node;
  node.add_detail(ScoreExplanation("later", 0.5f));
  ASSERT_EQ(copy.details()->size(), 1u);
  EXPECT_EQ(copy.details()->front().description(), "child");
  EXPECT_EQ(*copy.context(), std::vector<std::string>{"Term=x"});
  EXPECT_EQ(node.details()->size(), 2u);
}

TEST(F32Display, ShortestDecimalWithoutExponent) {
  // Each value prints as the shortest digits that read back to the same float, padded with zeros
  // instead of an exponent: 1e20f gives 21 digits and 1.25e-5f gives 0.0000125.
  EXPECT_EQ(f32_display(2.0f), "2");
  EXPECT_EQ(f32_display(1.5f), "1.5");
  EXPECT_EQ(f32_display(0.1f), "0.1");
  EXPECT_EQ(f32_display(1e20f), "100000000000000000000");
  EXPECT_EQ(f32_display(-0.5f), "-0.5");
  EXPECT_EQ(f32_display(0.0f), "0");
  EXPECT_EQ(f32_display(1.25e-5f), "0.0000125");
  EXPECT_EQ(f32_display(123.456f), "123.456");
}


// No document lies past TERMINATED_DOC, so every target beyond the last
// document, up to the largest 32-bit value, ends a cursor at TERMINATED_DOC,
// whether it stood on a document, was fresh or was already exhausted. The
// documents near the last document number keep the union's seek within its
// current window.
TEST(DocSets, SeekPastTheLastDocumentEndsAtTerminated) {
  // Builds a VecScorer over the given documents, each scored 1.
  auto vec = [](std::vector<DocId> docs) {
    std::vector<ScoredDoc> scored;
    for (DocId d : docs) scored.push_back({d, 1.0f});
    return std::make_unique<VecScorer>(std::move(scored));
  };
  // The union documents high, high + 2 and high + 4 lie just below TERMINATED_DOC.
  const DocId high = TERMINATED_DOC - 10;
  struct Case {
    std::string name;
    std::function<std::unique_ptr<DocSet>()> make;
  };
  // Each case is a factory, because every target needs two new cursors.
  const std::vector<Case> cases = {
      {"all documents", [] { return std::make_unique<AllScorer>(5, 1.0f); }},
      {"default seek", [&] { return vec({2, 7}); }},
      {"bit set", [] { return std::make_unique<BitSetDocSet>(bitset_of(100, {5, 50})); }},
      {"constant score",
       [] { return std::make_unique<ConstScorer>(std::make_unique<BitSetDocSet>(bitset_of(100, {5, 50})), 1.0f); }},
      {"exclusion",
       [&] { return std::make_unique<ExclusionScorer>(vec({2, 7, 9}), std::make_unique<BitSetDocSet>(bitset_of(10, {7}))); }},
      {"required and optional",
       [&] { return std::make_unique<RequiredOptionalScorer<SumCombiner>>(vec({2, 7}), vec({7, 8})); }},
      {"intersection",
       [&] {
         std::vector<BoxedScorer> parts;
         parts.push_back(vec({2, 7, 9}));
         parts.push_back(vec({7, 9}));
         return intersect_scorers(std::move(parts));
       }},
      {"union",
       [&] {
         std::vector<BoxedScorer> parts;
         parts.push_back(vec({2, 7}));
         parts.push_back(vec({3, 5000}));
         return make_union(std::move(parts), CombinerKind::Sum);
       }},
      {"union near the last document number",
       [&] {
         std::vector<BoxedScorer> parts;
         parts.push_back(vec({high, high + 4}));
         parts.push_back(vec({high + 2}));
         return make_union(std::move(parts), CombinerKind::Sum);
       }},
  };
  // Targets above TERMINATED_DOC, up to the largest DocId, must end a cursor just as
  // TERMINATED_DOC itself does.
  constexpr DocId kMax = std::numeric_limits<DocId>::max();
  for (const Case& c : cases) {
    for (DocId target : {TERMINATED_DOC, TERMINATED_DOC + 1, DocId{3'000'000'000}, kMax - 1, kMax}) {
      SCOPED_TRACE(c.name + " to " + std::to_string(target));
      // The fresh cursor seeks from its first document, then an advance and a second seek after
      // exhaustion must both stay at TERMINATED_DOC.
      auto fresh = c.make();
      EXPECT_EQ(fresh->seek(target), TERMINATED_DOC);
      EXPECT_EQ(fresh->doc(), TERMINATED_DOC);
      EXPECT_EQ(fresh->advance(), TERMINATED_DOC);
      EXPECT_EQ(fresh->seek(target), TERMINATED_DOC);

      // Advancing once first makes the seek start from a later document, for example 7 for the
      // default-seek case or 9 for the intersection.
      auto walked = c.make();
      walked->advance();
      EXPECT_EQ(walked->seek(target), TERMINATED_DOC);
      EXPECT_EQ(walked->doc(), TERMINATED_DOC);
    }
  }
}

}  // namespace
}  // namespace sarnix
