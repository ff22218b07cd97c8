// Unions, intersections, exclusions and required-optional scorers against
// set algebra over random document lists, the window edge cases of the
// buffered union, and the clause combination rules of boolean queries.

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sarnix/query/boolean_query.h"
#include "sarnix/query/combinators.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/query/exclusion.h"
#include "sarnix/query/required_optional_scorer.h"
#include "support/fake_scorers.h"
#include "support/written_term_scorers.h"

namespace sarnix {
namespace {

using testing::drain;
using testing::FakeTermScorer;
using testing::random_docs;
using testing::ScoredDoc;
using testing::VecScorer;

using Model = std::map<DocId, float>;

// Maps each document to its score; the map keeps documents in ascending order.
Model model_of(const std::vector<ScoredDoc>& docs) {
  Model model;
  for (const auto& d : docs) model[d.doc] = d.score;
  return model;
}

// Turns a model back into a list sorted by document, the order every scorer must produce.
std::vector<ScoredDoc> list_of(const Model& model) {
  std::vector<ScoredDoc> out;
  for (const auto& [doc, score] : model) out.push_back({doc, score});
  return out;
}

// Expected union: every document in any part, its score the sum over the parts that contain it,
// added in part order.
Model model_union(const std::vector<Model>& parts) {
  Model out;
  for (const auto& part : parts) {
    for (const auto& [doc, score] : part) out[doc] += score;
  }
  return out;
}

// Expected intersection: the documents of the first part that are found in every part, with scores
// summed in part order. parts must not be empty, since front() is read.
Model model_intersection(const std::vector<Model>& parts) {
  Model out;
  for (const auto& [doc, score] : parts.front()) {
    float sum = 0.0f;
    bool everywhere = true;
    for (const auto& part : parts) {
      auto it = part.find(doc);
      if (it == part.end()) {
        everywhere = false;
        break;
      }
      sum += it->second;
    }
    if (everywhere) out[doc] = sum;
  }
  return out;
}

BoxedScorer vec(const std::vector<ScoredDoc>& docs) { return std::make_unique<VecScorer>(docs); }

// With as_terms the lists are wrapped as FakeTermScorer, so the combinators can take their
// term-scorer paths; otherwise they are plain VecScorer.
std::vector<BoxedScorer> boxes(const std::vector<std::vector<ScoredDoc>>& lists, bool as_terms = false) {
  std::vector<BoxedScorer> out;
  for (const auto& list : lists) {
    if (as_terms) {
      out.push_back(std::make_unique<FakeTermScorer>(list));
    } else {
      out.push_back(vec(list));
    }
  }
  return out;
}

// Walks the scorer with a random mix of advance and seek and checks every
// step against the model (seek stays on a current document >= target).
void check_walk(Scorer& scorer, const Model& model, std::mt19937& rng, DocId max_doc) {
  std::vector<ScoredDoc> expected = list_of(model);
  size_t pos = 0;
  for (;;) {
    // The document the scorer must be on now, or TERMINATED_DOC once the model is used up.
    DocId want = pos < expected.size() ? expected[pos].doc : TERMINATED_DOC;
    ASSERT_EQ(scorer.doc(), want);
    if (want == TERMINATED_DOC) break;
    // Scores are compared exactly, so a combinator must add sub-scores in the same order the model
    // does.
    ASSERT_EQ(scorer.score(), expected[pos].score) << "doc " << want;
    if (rng() % 4 == 0) {
      // Targets reach up to 199 ahead, or up to a quarter of max_doc. A target equal to the
      // current document must leave the scorer in place.
      DocId target = want + rng() % (rng() % 2 == 0 ? 200 : max_doc / 4 + 1);
      while (pos < expected.size() && expected[pos].doc < target) ++pos;
      ASSERT_EQ(scorer.seek(target), pos < expected.size() ? expected[pos].doc : TERMINATED_DOC);
    } else {
      ++pos;
      ASSERT_EQ(scorer.advance(), pos < expected.size() ? expected[pos].doc : TERMINATED_DOC);
    }
  }
  // Once exhausted, a scorer stays on TERMINATED_DOC for advance and for any seek.
  EXPECT_EQ(scorer.advance(), TERMINATED_DOC);
  EXPECT_EQ(scorer.seek(3), TERMINATED_DOC);
}

TEST(BufferedUnion, EqualsSetUnionWithSummedScores) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    // Each round draws max_doc up to 20000 and one to four lists of random documents.
    DocId max_doc = 1 + rng() % 20000;
    size_t n = 1 + rng() % 4;
    std::vector<std::vector<ScoredDoc>> lists;
    std::vector<Model> models;
    for (size_t i = 0; i < n; ++i) {
      lists.push_back(random_docs(rng, rng() % 600, max_doc));
      models.push_back(model_of(lists.back()));
    }
    // Odd rounds use term scorers and even rounds plain ones, so both union paths are checked
    // against the same model.
    bool as_terms = round % 2 == 1;
    std::vector<std::unique_ptr<Scorer>> subs = boxes(lists, as_terms);
    BufferedUnionScorer<Scorer, SumCombiner> scorer(std::move(subs));
    check_walk(scorer, model_union(models), rng, max_doc);

    BufferedUnionScorer<Scorer, SumCombiner> counted(boxes(lists));
    // Up to three documents are skipped first, so counting starts partway through.
    for (int skip = 0; skip < 3 && counted.doc() != TERMINATED_DOC; ++skip) counted.advance();
    size_t remaining = 0;
    // count_including_deleted counts from the current document inclusive, that is, the union
    // documents at or after it.
    for (const auto& [doc, score] : model_union(models)) remaining += doc >= counted.doc() ? 1 : 0;
    EXPECT_EQ(counted.count_including_deleted(), remaining);
    // Counting consumes the union: it ends on TERMINATED_DOC.
    EXPECT_EQ(counted.doc(), TERMINATED_DOC);
  }
}

// Postings term scorers held by their own type walk their decoded blocks
// when a window is filled: the same documents, scores (to the bit) and
// counts as the union holding the same scorers through their base.
TEST(BufferedUnion, PostingsTermScorersWalkLikeTheirBase) {
  std::mt19937 rng(15);
  for (int round = 0; round < 12; ++round) {
    const DocId max_doc = 200 + rng() % 40000;
    std::vector<uint8_t> norm_ids(max_doc);
    // Each document's field-norm id, from 1 to 40, is given to the written term scorers.
    for (auto& id : norm_ids) id = static_cast<uint8_t>(1 + rng() % 40);
    const size_t n = 2 + rng() % 3;
    std::vector<test_support::PostingsList> lists;
    for (size_t i = 0; i < n; ++i) {
      // One list in three holds up to 40 documents and the others up to half of max_doc, so sparse
      // lists meet dense ones.
      const size_t size = 1 + (rng() % 3 == 0 ? rng() % 40 : rng() % (max_doc / 2));
      lists.push_back(test_support::random_postings(rng, size, max_doc));
    }
    const test_support::WrittenTermScorers written(lists, norm_ids);
    std::vector<size_t> terms(n);
    for (size_t i = 0; i < n; ++i) terms[i] = i;
    for (CombinerKind kind : {CombinerKind::Sum, CombinerKind::Constant}) {
      SCOPED_TRACE("round " + std::to_string(round) + (kind == CombinerKind::Sum ? " sum" : " constant"));
      BoxedScorer plain = make_union(written.scorers(terms), kind);
      // plain is a union over the base Scorer; typed is built from a TermDisjunction and must walk
      // the same way.
      BoxedScorer typed = disjunction_to_union(TermDisjunction{written.scorers(terms)}, kind);
      if (kind == CombinerKind::Sum) {
        // The union built from the disjunction keeps the concrete TermScorer type, checked for
        // each combiner.
        ASSERT_NE((downcast<BufferedUnionScorer<TermScorer, SumCombiner>>(*typed)), nullptr);
      } else {
        ASSERT_NE((downcast<BufferedUnionScorer<TermScorer, ConstCombiner>>(*typed)), nullptr);
      }
      // The same random walk of advances and seeks over both.
      const uint32_t seed = static_cast<uint32_t>(rng());
      // One shared step sequence: each iteration applies the same action to both scorers and
      // compares the document, the bit-exact score and each return value.
      std::mt19937 steps(seed);
      while (plain->doc() != TERMINATED_DOC) {
        ASSERT_EQ(typed->doc(), plain->doc());
        ASSERT_EQ(std::bit_cast<uint32_t>(typed->score()), std::bit_cast<uint32_t>(plain->score()))
            << "doc " << plain->doc();
        if (steps() % 5 == 0) {
          const DocId target = plain->doc() + steps() % (steps() % 2 == 0 ? 300 : 6000);
          ASSERT_EQ(typed->seek(target), plain->seek(target));
        } else if (steps() % 50 == 0) {
          ASSERT_EQ(typed->count_including_deleted(), plain->count_including_deleted());
        } else {
          ASSERT_EQ(typed->advance(), plain->advance());
        }
      }
      EXPECT_EQ(typed->doc(), TERMINATED_DOC);
    }
  }
}

TEST(BufferedUnion, TwoRefillsForDocumentsFarApart) {
  BufferedUnionScorer<Scorer, SumCombiner> scorer(boxes({{{0, 1.0f}}, {{5000, 2.0f}}}));
  // Documents 0 and 5000 lie far apart, so reaching 5000 takes a second fill of the buffer.
  EXPECT_EQ(scorer.doc(), 0u);
  EXPECT_EQ(scorer.score(), 1.0f);
  EXPECT_EQ(scorer.advance(), 5000u);
  EXPECT_EQ(scorer.score(), 2.0f);
  EXPECT_EQ(scorer.advance(), TERMINATED_DOC);
}

TEST(BufferedUnion, SeekInsideTheWindowDropsTheScoresOfSkippedDocuments) {
  // Documents 10..110 are matched by both; a seek to 110 must not leave the
  // slots of 11..109 behind for the next window that reuses them.
  std::vector<ScoredDoc> a, b;
  for (DocId d = 10; d <= 110; ++d) a.push_back({d, 1.0f});
  for (DocId d = 10; d <= 110; ++d) b.push_back({d, 2.0f});
  b.push_back({4096 + 50, 4.0f});
  b.push_back({4096 + 55, 4.0f});  // reuses the slot that document 15 had
  BufferedUnionScorer<Scorer, SumCombiner> scorer(boxes({a, b}));
  EXPECT_EQ(scorer.doc(), 10u);
  EXPECT_EQ(scorer.seek(110), 110u);
  // 1 from the first list plus 2 from the second.
  EXPECT_EQ(scorer.score(), 3.0f);
  EXPECT_EQ(scorer.advance(), 4096u + 50);
  EXPECT_EQ(scorer.score(), 4.0f);
  EXPECT_EQ(scorer.advance(), 4096u + 55);
  // Only the second list holds this document, so its score must be its own 4.0 with nothing left
  // over from the earlier window.
  EXPECT_EQ(scorer.score(), 4.0f);
}

TEST(BufferedUnion, SizeHintIsTheLargestAndExhaustedScorersAreDropped) {
  // The hint is taken over the sub-scorers still open: the first one
  // reaches past the first window, the second is used up by it.
  BufferedUnionScorer<Scorer, ConstCombiner> scorer(
      boxes({{{1, 5.0f}, {9000, 5.0f}}, {{1, 5.0f}, {2, 5.0f}, {3, 5.0f}}, {}}));
  EXPECT_EQ(scorer.size_hint(), 2u);
  // ConstCombiner scores each matching document 1.0, whatever the sub-scores.
  EXPECT_EQ(drain(scorer), (std::vector<ScoredDoc>{{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {9000, 1.0f}}));
  // A union of empty scorers starts exhausted, with a hint and a count of 0.
  BufferedUnionScorer<Scorer, SumCombiner> none(boxes({{}, {}}));
  EXPECT_EQ(none.doc(), TERMINATED_DOC);
  EXPECT_EQ(none.size_hint(), 0u);
  EXPECT_EQ(none.count_including_deleted(), 0u);
}

TEST(Intersection, EqualsSetIntersectionWithSummedScores) {
  std::mt19937 rng(12);
  for (int round = 0; round < 60; ++round) {
    DocId max_doc = 1 + rng() % 3000;
    // Two to four lists per round.
    size_t n = 2 + rng() % 3;
    std::vector<std::vector<ScoredDoc>> lists;
    std::vector<Model> models;
    for (size_t i = 0; i < n; ++i) {
      lists.push_back(random_docs(rng, rng() % 1500, max_doc));
      models.push_back(model_of(lists.back()));
    }
    Model expected = model_intersection(models);
    BoxedScorer scorer = intersect_scorers(boxes(lists, round % 2 == 1));
    if (expected.empty()) {
      // With no common document, intersect_scorers returns the EmptyScorer instead of an
      // intersection.
      EXPECT_NE(downcast<EmptyScorer>(*scorer), nullptr);
      continue;
    }
    uint32_t smallest = UINT32_MAX;
    for (const auto& list : lists) smallest = std::min<uint32_t>(smallest, static_cast<uint32_t>(list.size()));
    // The hint is the size of the shortest list.
    EXPECT_EQ(scorer->size_hint(), smallest);
    check_walk(*scorer, expected, rng, max_doc);
  }
}

TEST(Intersection, RecognisesTermScorers) {
  auto terms = intersect_scorers(boxes({{{1, 1.0f}, {3, 1.0f}}, {{1, 2.0f}, {3, 2.0f}}}, true));
  // With only term scorers, the intersection keeps their TermScorerBase type on both sides.
  EXPECT_NE((downcast<IntersectionScorer<TermScorerBase, TermScorerBase>>(*terms)), nullptr);
  auto mixed = intersect_scorers([] {
    std::vector<BoxedScorer> v;
    v.push_back(std::make_unique<FakeTermScorer>(std::vector<ScoredDoc>{{1, 1.0f}}));
    v.push_back(vec({{1, 1.0f}, {2, 1.0f}}));
    return v;
  }());
  // One plain scorer makes it fall back to Scorer on both sides; document 1 scores 1 + 1.
  EXPECT_NE((downcast<IntersectionScorer<Scorer, Scorer>>(*mixed)), nullptr);
  EXPECT_EQ(drain(*mixed), (std::vector<ScoredDoc>{{1, 2.0f}}));
}

TEST(Intersection, NoCommonDocumentGivesTheEmptyScorerAndOneScorerItself) {
  auto none = intersect_scorers(boxes({{{1, 1.0f}}, {{2, 1.0f}}}));
  EXPECT_NE(downcast<EmptyScorer>(*none), nullptr);
  EXPECT_NE(downcast<EmptyScorer>(*intersect_scorers({})), nullptr);
  std::vector<BoxedScorer> one = boxes({{{4, 1.0f}}});
  Scorer* raw = one.front().get();
  // A single scorer is handed back as the same object.
  EXPECT_EQ(intersect_scorers(std::move(one)).get(), raw);
}

TEST(Exclusion, EqualsSetDifference) {
  std::mt19937 rng(13);
  for (int round = 0; round < 60; ++round) {
    DocId max_doc = 1 + rng() % 9000;
    auto positive = random_docs(rng, rng() % 1200, max_doc);
    auto negative = random_docs(rng, rng() % 1200, max_doc);
    Model expected = model_of(positive);
    // Excluded documents are removed; the others keep the positive score, and the negative list's
    // scores are not used.
    for (const auto& d : negative) expected.erase(d.doc);
    ExclusionScorer scorer(vec(positive), std::make_unique<VecScorer>(negative));
    check_walk(scorer, expected, rng, max_doc);
  }
}

TEST(Exclusion, StartsOnTheFirstDocumentNotExcluded) {
  ExclusionScorer scorer(vec({{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {9, 1.0f}}),
                         std::make_unique<VecScorer>(std::vector<ScoredDoc>{{1, 0}, {2, 0}, {3, 0}}));
  // Construction already skips documents 1 to 3, which the negative list excludes.
  EXPECT_EQ(scorer.doc(), 9u);
}

// Counts how often it was scored.
class CountingScorer final : public VecScorer {
 public:
  CountingScorer(std::vector<ScoredDoc> docs, int* calls) : VecScorer(std::move(docs)), calls_(calls) {}
  float score() override {
    // Counts through a caller-owned int, which must outlive the scorer.
    ++*calls_;
    return VecScorer::score();
  }

 private:
  int* calls_;
};

TEST(RequiredOptional, AddsOptionalScoresToRequiredDocuments) {
  std::mt19937 rng(14);
  for (int round = 0; round < 60; ++round) {
    DocId max_doc = 1 + rng() % 9000;
    auto required = random_docs(rng, rng() % 1200, max_doc);
    auto optional = random_docs(rng, rng() % 1200, max_doc);
    Model expected = model_of(required);
    Model optional_model = model_of(optional);
    for (auto& [doc, score] : expected) {
      // The scorer matches exactly the required documents; an optional match only adds its score.
      if (optional_model.contains(doc)) score += optional_model[doc];
    }
    RequiredOptionalScorer<SumCombiner> scorer(vec(required), vec(optional));
    check_walk(scorer, expected, rng, max_doc);
  }
}

TEST(RequiredOptional, CachesTheScoreUntilTheCursorMoves) {
  int calls = 0;
  RequiredOptionalScorer<SumCombiner> scorer(
      std::make_unique<CountingScorer>(std::vector<ScoredDoc>{{1, 1.0f}, {2, 1.0f}}, &calls),
      vec({{1, 0.5f}}));
  EXPECT_EQ(scorer.score(), 1.5f);
  EXPECT_EQ(scorer.score(), 1.5f);
  // The second score() call on the same document is served without scoring the required scorer
  // again.
  EXPECT_EQ(calls, 1);
  scorer.advance();
  EXPECT_EQ(scorer.score(), 1.0f);
  EXPECT_EQ(calls, 2);
  RequiredOptionalScorer<ConstCombiner> constant(vec({{1, 7.0f}}), vec({{1, 7.0f}}));
  // ConstCombiner gives 1, regardless of the 7 + 7 from the clauses.
  EXPECT_EQ(constant.score(), 1.0f);
}

TEST(UnionScorers, RecognisesTermDisjunctions) {
  auto all_terms = union_scorers(boxes({{{1, 1.0f}}, {{2, 1.0f}}}, true), CombinerKind::Sum);
  // With only term scorers, the result is a TermDisjunction holding both, left for the caller to
  // turn into a scorer.
  ASSERT_TRUE(std::holds_alternative<TermDisjunction>(all_terms));
  EXPECT_EQ(std::get<TermDisjunction>(all_terms).scorers.size(), 2u);

  std::vector<BoxedScorer> no_freqs;
  no_freqs.push_back(std::make_unique<FakeTermScorer>(std::vector<ScoredDoc>{{1, 1.0f}}));
  no_freqs.push_back(std::make_unique<FakeTermScorer>(std::vector<ScoredDoc>{{2, 1.0f}}, false));
  auto term_union = union_scorers(std::move(no_freqs), CombinerKind::Sum);
  // One FakeTermScorer built with false is enough to get a boxed BufferedUnionScorer over
  // TermScorerBase instead.
  ASSERT_TRUE(std::holds_alternative<BoxedScorer>(term_union));
  EXPECT_NE((downcast<BufferedUnionScorer<TermScorerBase, SumCombiner>>(*std::get<BoxedScorer>(term_union))),
            nullptr);

  auto mixed = union_scorers(boxes({{{1, 1.0f}}, {{2, 1.0f}}}), CombinerKind::Constant);
  EXPECT_NE((downcast<BufferedUnionScorer<Scorer, ConstCombiner>>(*std::get<BoxedScorer>(mixed))), nullptr);

  std::vector<BoxedScorer> single = boxes({{{1, 1.0f}}}, true);
  Scorer* raw = single.front().get();
  auto alone = union_scorers(std::move(single), CombinerKind::Sum);
  // A single scorer comes back as itself.
  EXPECT_EQ(std::get<BoxedScorer>(alone).get(), raw);
}

// A boolean clause list and the documents it must give.
struct Clause {
  Occur occur;
  std::vector<ScoredDoc> docs;
};

// Expected boolean result: Must clauses are intersected and Should scores are added to them only
// when scoring; Should clauses alone are unioned; MustNot documents are removed. MustNot alone, or
// no clauses, gives nothing.
Model model_boolean(const std::vector<Clause>& clauses, bool scoring) {
  std::vector<Model> should, must, must_not;
  for (const auto& c : clauses) {
    (c.occur == Occur::Should ? should : c.occur == Occur::Must ? must : must_not).push_back(model_of(c.docs));
  }
  Model result;
  if (!must.empty()) {
    result = model_intersection(must);
    if (!should.empty() && scoring) {
      Model optional = model_union(should);
      for (auto& [doc, score] : result) {
        if (optional.contains(doc)) score += optional[doc];
      }
    }
  } else if (!should.empty()) {
    result = model_union(should);
  } else {
    return {};
  }
  for (const auto& excluded : must_not) {
    for (const auto& [doc, score] : excluded) result.erase(doc);
  }
  return result;
}

TEST(CombineClauseScorers, EqualsBooleanSetAlgebra) {
  std::mt19937 rng(15);
  for (int round = 0; round < 120; ++round) {
    DocId max_doc = 1 + rng() % 6000;
    std::vector<Clause> clauses(1 + rng() % 5);
    for (auto& clause : clauses) {
      // Occur values 0 to 2, each clause with its own random document list.
      clause.occur = static_cast<Occur>(rng() % 3);
      clause.docs = random_docs(rng, rng() % 1500, max_doc);
    }
    // Without scoring, Should clauses next to a Must add nothing, as model_boolean mirrors.
    bool scoring = rng() % 2 == 0;
    bool as_terms = rng() % 2 == 0;
    std::vector<std::pair<Occur, BoxedScorer>> scorers;
    for (const auto& clause : clauses) {
      // All clauses in a round are term scorers, or all are plain ones.
      BoxedScorer box = as_terms ? BoxedScorer(std::make_unique<FakeTermScorer>(clause.docs)) : vec(clause.docs);
      scorers.emplace_back(clause.occur, std::move(box));
    }
    // union_result_to_scorer turns either a TermDisjunction or a boxed scorer into one scorer.
    BoxedScorer scorer = union_result_to_scorer(
        combine_clause_scorers(std::move(scorers), scoring, CombinerKind::Sum), CombinerKind::Sum);
    check_walk(*scorer, model_boolean(clauses, scoring), rng, max_doc);
  }
}

TEST(CombineClauseScorers, Rules) {
  auto build = [](std::vector<std::pair<Occur, std::vector<ScoredDoc>>> clauses, bool scoring, bool terms = false) {
    std::vector<std::pair<Occur, BoxedScorer>> scorers;
    for (auto& [occur, docs] : clauses) {
      scorers.emplace_back(occur, terms ? BoxedScorer(std::make_unique<FakeTermScorer>(docs)) : vec(docs));
    }
    return combine_clause_scorers(std::move(scorers), scoring, CombinerKind::Sum);
  };
  // MustNot alone matches nothing.
  auto only_excluded = build({{Occur::MustNot, {{1, 1.0f}}}, {Occur::MustNot, {{2, 1.0f}}}}, true);
  EXPECT_NE(downcast<EmptyScorer>(*std::get<BoxedScorer>(only_excluded)), nullptr);
  // Scoring off: Must plus Should is the Must part alone, its own scores.
  auto must_only = build({{Occur::Must, {{1, 1.0f}, {2, 1.0f}}}, {Occur::Should, {{2, 5.0f}, {3, 5.0f}}}}, false);
  EXPECT_EQ(drain(*std::get<BoxedScorer>(must_only)), (std::vector<ScoredDoc>{{1, 1.0f}, {2, 1.0f}}));
  // A disjunction of term scorers stays a term disjunction.
  auto disjunction = build({{Occur::Should, {{1, 1.0f}}}, {Occur::Should, {{2, 1.0f}}}}, true, true);
  EXPECT_TRUE(std::holds_alternative<TermDisjunction>(disjunction));
  // Should plus MustNot where the first Should documents are all excluded.
  auto excluded_first = build({{Occur::Should, {{1, 1.0f}, {2, 1.0f}, {8, 1.0f}}},
                               {Occur::Should, {{2, 0.5f}, {9, 0.5f}}},
                               {Occur::MustNot, {{1, 0.0f}, {2, 0.0f}}}},
                              true, true);
  // 1 and 2 are excluded, which leaves 8 with the first clause's 1.0 and 9 with the second
  // clause's 0.5.
  EXPECT_EQ(drain(*std::get<BoxedScorer>(excluded_first)), (std::vector<ScoredDoc>{{8, 1.0f}, {9, 0.5f}}));
}

}  // namespace
}  // namespace sarnix
