// Queries and weights over real segments (of documents that only count):
// the query and weight defaults, the all, empty and boost queries, the
// boolean query's clause rules and explanations, and one segment's
// top-score collection with deleted documents. Scores come from list
// queries that give each segment's documents fixed scores.

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "sarnix/collector/top_score_collector.h"
#include "sarnix/query/all_query.h"
#include "sarnix/query/boolean_query.h"
#include "sarnix/query/boost_query.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/reader/index_reader.h"
#include "sarnix/schema/schema.h"
#include "support/fake_scorers.h"
#include "support/test_index.h"

namespace sarnix {

namespace {

using testing::ScoredDoc;
using testing::VecScorer;

// Documents per segment, each with a score; the weight scales by boost.
// Segments are told apart by their document counts, distinct in each test.
using SegmentDocs = std::map<uint32_t, std::vector<ScoredDoc>>;

// Serves fixed per-segment lists, chosen by the segment's document count. With scoring, each
// listed score is multiplied by the boost. Without scoring, every document scores 1.0. When `fail`
// is set, scorer() returns an internal error ("broken clause").
class ListWeight final : public Weight {
 public:
  ListWeight(SegmentDocs docs, bool scoring, bool fail) : docs_(std::move(docs)), scoring_(scoring), fail_(fail) {}
  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override {
    if (fail_) return std::unexpected(EngineError::internal_error("broken clause"));
    const uint32_t key = reader_max_doc(reader);
    // A segment whose document count has no entry gets an empty list, so the weight matches
    // nothing there. The list is copied so that scaling it leaves docs_ untouched for later calls.
    std::vector<ScoredDoc> docs = docs_.contains(key) ? docs_.at(key) : std::vector<ScoredDoc>{};
    // Example: document 2 listed at 1.5 with boost 2.0 scores 3.0. With scoring off it scores 1.0.
    for (auto& d : docs) d.score = scoring_ ? d.score * boost : 1.0f;
    return std::make_unique<VecScorer>(std::move(docs));
  }
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override {
    // The scorer is built at boost 1, so the explained value is the listed score itself. A failing
    // weight passes its error through here.
    auto scorer = this->scorer(reader, 1.0f);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    // If seeking lands anywhere other than `doc`, the document is not in the list, and explain
    // reports that it does not match.
    if ((*scorer)->seek(doc) != doc) return std::unexpected(does_not_match(doc));
    return ScoreExplanation("list", (*scorer)->score());
  }

 private:
  SegmentDocs docs_;
  bool scoring_;
  bool fail_;
};

// Hands its scoring mode's on/off state to the ListWeight it builds. It reports one term, made
// from field 0 and its name, with the flag set to false.
class ListQuery final : public Query {
 public:
  ListQuery(std::string name, SegmentDocs docs, bool fail = false)
      : name_(std::move(name)), docs_(std::move(docs)), fail_(fail) {}
  // The failure flag is carried into the clone, so a cloned broken query fails too.
  BoxedQuery box_clone() const override { return std::make_unique<ListQuery>(name_, docs_, fail_); }
  std::string debug() const override { return "List(" + name_ + ")"; }
  Result<BoxedWeight> weight(const ScoringMode& mode) const override {
    return std::make_unique<ListWeight>(docs_, mode.is_scoring_enabled(), fail_);
  }
  void query_terms(const QueryTermVisitor& visitor) const override {
    visitor(Term::from_field_text(0, name_), false);
  }

 private:
  std::string name_;
  SegmentDocs docs_;
  bool fail_;
};

// Term scorers over segment 0's list; `bound_scale` scales the block and
// upper bounds (0 makes them lie, so pruning through them shows).
class TermListWeight final : public Weight {
 public:
  TermListWeight(std::vector<ScoredDoc> docs, bool reads_freqs, float bound_scale)
      : docs_(std::move(docs)), reads_freqs_(reads_freqs), bound_scale_(bound_scale) {}
  // Reader and boost are ignored, so every segment and every boost sees the same list and bounds.
  Result<BoxedScorer> scorer(const SegmentReader&, float) const override {
    return std::make_unique<testing::FakeTermScorer>(docs_, reads_freqs_, bound_scale_);
  }
  Result<ScoreExplanation> explain(const SegmentReader&, DocId doc) const override {
    // explain always reports that the document does not match.
    return std::unexpected(does_not_match(doc));
  }

 private:
  std::vector<ScoredDoc> docs_;
  bool reads_freqs_;
  float bound_scale_;
};

class TermListQuery final : public Query {
 public:
  TermListQuery(std::vector<ScoredDoc> docs, bool reads_freqs, float bound_scale)
      : docs_(std::move(docs)), reads_freqs_(reads_freqs), bound_scale_(bound_scale) {}
  BoxedQuery box_clone() const override { return std::make_unique<TermListQuery>(docs_, reads_freqs_, bound_scale_); }
  std::string debug() const override { return "TermList"; }
  // The scoring mode is ignored, so the weight is the same with scoring on or off.
  Result<BoxedWeight> weight(const ScoringMode&) const override {
    return std::make_unique<TermListWeight>(docs_, reads_freqs_, bound_scale_);
  }

 private:
  std::vector<ScoredDoc> docs_;
  bool reads_freqs_;
  float bound_scale_;
};

// One segment per (document count, deleted documents), committed in order.
struct SegmentSpec {
  uint32_t max_doc;
  std::vector<uint32_t> deleted;
};

// Commits one segment per spec, in order, with every document's text "x" and the spec's documents
// deleted. It then opens a reader and keeps its searcher. Segment ords follow the order of the
// specs.
class Segments {
 public:
  explicit Segments(const std::vector<SegmentSpec>& specs) {
    for (const auto& segment : specs) test_.add_segment(std::vector<std::string>(segment.max_doc, "x"), segment.deleted);
    auto reader = IndexReader::create(test_.index());
    EXPECT_TRUE(reader.has_value());
    reader_.emplace(std::move(*reader));
    searcher_ = reader_->searcher();
  }
  const Searcher& searcher() const { return *searcher_; }
  const SegmentReader& segment(uint32_t ord) const { return searcher_->segment_reader(ord); }
  const Schema& schema() const { return *searcher_->schema(); }

 private:
  test_support::TestIndex test_;
  std::optional<IndexReader> reader_;
  SearcherPtr searcher_;
};

// The list's documents in the segment of `max_doc` documents.
BoxedQuery list(std::string name, std::vector<ScoredDoc> docs, uint32_t max_doc = 10) {
  // Only the segment with `max_doc` documents gets the list. Every other segment gets nothing, and
  // the count defaults to 10.
  return std::make_unique<ListQuery>(std::move(name), SegmentDocs{{max_doc, std::move(docs)}});
}

// The same searcher is passed for both arguments of ScoringMode::enabled.
ScoringMode enabled(const Searcher& searcher) { return ScoringMode::enabled(searcher, searcher); }

// Gathers every (document, score) pair that for_each emits, in emission order, and checks that the
// pass succeeded.
std::vector<ScoredDoc> collect_all(const Weight& weight, const SegmentReader& reader) {
  std::vector<ScoredDoc> out;
  auto done = weight.for_each(reader, [&](DocId doc, float score) { out.push_back({doc, score}); });
  EXPECT_TRUE(done.has_value());
  return out;
}

// Segment 0 has 10 documents with 3 deleted, so 7 are live, and segment 1 adds 5 live ones, giving
// 12 across the searcher. The weight's count on segment 0 alone gives 7.
TEST(AllQuery, CountsLiveDocumentsAcrossSegments) {
  Segments segments(std::vector<SegmentSpec>{{10, {1, 4, 7}}, {5, {}}});
  EXPECT_EQ(AllQuery().count(segments.searcher()), 12u);
  AllWeight weight;
  EXPECT_EQ(weight.count(segments.segment(0)), 7u);
}

TEST(AllWeight, ForEachReportsOneWhileTheScorerScoresTheBoost) {
  Segments segments(std::vector<SegmentSpec>{{3, {}}});
  AllWeight weight;
  EXPECT_EQ(collect_all(weight, segments.segment(0)), (std::vector<ScoredDoc>{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}));
  auto scorer = weight.scorer(segments.segment(0), 2.5f);
  EXPECT_EQ((*scorer)->score(), 2.5f);
  auto explanation = weight.explain(segments.segment(0), 2);
  ASSERT_TRUE(explanation.has_value());
  EXPECT_EQ(explanation->description(), "AllQuery");
  EXPECT_EQ(explanation->value(), 1.0f);
  auto beyond = weight.explain(segments.segment(0), 3);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(*beyond.error().text(), "Document #(3) does not match");
}

// Segment 0 has documents 1 and 4 deleted. Every score from AllWeight is 1.0, so a threshold of
// 1.0 can't be beaten by any later document.
TEST(ConstScoreWeight, PrunedCollectionEndsOnceTheThresholdReachesTheScore) {
  // Deleted documents are offered too (the collector passes over them);
  // once the callback's threshold reaches 1.0 nothing later can beat it.
  Segments segments(std::vector<SegmentSpec>{{10, {1, 4}}});
  AllWeight weight;
  // Runs pruned collection from `threshold` and records each offered document. After `full_after`
  // offers, the callback returns 1.0 as the new threshold.
  const auto offers = [&](float threshold, size_t full_after) {
    std::vector<DocId> offered;
    auto done = weight.for_each_pruning(threshold, segments.segment(0), [&](DocId doc, float score) {
      EXPECT_EQ(score, 1.0f);
      offered.push_back(doc);
      return offered.size() >= full_after ? 1.0f : threshold;
    });
    EXPECT_TRUE(done.has_value());
    return offered;
  };
  // With full_after 3, documents 0, 1 and 2 are offered, and document 1 is offered even though it
  // is deleted. The fourth offer never happens because the threshold has reached 1.0.
  EXPECT_EQ(offers(0.5f, 3), (std::vector<DocId>{0, 1, 2}));
  EXPECT_EQ(offers(0.5f, 100).size(), 10u);
  // A starting threshold of 1.0 already equals every score, so nothing is offered at all.
  EXPECT_TRUE(offers(1.0f, 1).empty());
  // The collector keeps 3 hits. Deleted documents 1 and 4 are passed over, so the hits are 0, 2
  // and 3. Each address is written as {segment ord, document}.
  const TopScoreCollector collector(3, 0);
  auto best = collector.collect_segment(weight, 0, segments.segment(0));
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(*best, (ScoredAddresses{{1.0f, {0, 0}}, {1.0f, {0, 2}}, {1.0f, {0, 3}}}));
}

// EmptyQuery counts 0 and explains every document in segment 0 as not matching. Asking about
// segment 1, which this single-segment index lacks, dies with "index out of bounds".
TEST(EmptyQuery, MatchesNothing) {
  Segments segments(std::vector<SegmentSpec>{{4, {}}});
  const Searcher& searcher = segments.searcher();
  EmptyQuery query;
  EXPECT_EQ(query.debug(), "EmptyQuery");
  EXPECT_EQ(query.count(searcher), 0u);
  auto explanation = query.explain(searcher, DocAddress{0, 1});
  ASSERT_FALSE(explanation.has_value());
  EXPECT_EQ(*explanation.error().text(), "Document #(1) does not match");
  EXPECT_DEATH((void)query.explain(searcher, DocAddress{1, 0}), "index out of bounds");
  EmptyWeight weight;
  int batches = 0;
  // for_each_no_score still calls back exactly once, with an empty batch, even though nothing
  // matches.
  ASSERT_TRUE(weight.for_each_no_score(segments.segment(0), [&](std::span<const DocId> batch) {
    EXPECT_TRUE(batch.empty());
    ++batches;
  }));
  EXPECT_EQ(batches, 1);
}

// Scores are multiplied by the boost: 1.5 × 2 = 3.0 for document 2 and 0.5 × 2 = 1.0 for document
// 5. The debug text prints a boost of 2.0 as "2" and 1.5 as "1.5".
TEST(BoostQuery, MultipliesScoresAndWrapsTheExplanation) {
  Segments segments(std::vector<SegmentSpec>{{10, {}}});
  const Searcher& searcher = segments.searcher();
  BoostQuery query(list("a", {{2, 1.5f}, {5, 0.5f}}), 2.0f);
  EXPECT_EQ(query.debug(), "Boost(query=List(a), boost=2)");
  EXPECT_EQ(BoostQuery(list("a", {}), 1.5f).debug(), "Boost(query=List(a), boost=1.5)");
  auto weight = query.weight(enabled(searcher));
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ(collect_all(**weight, segments.segment(0)), (std::vector<ScoredDoc>{{2, 3.0f}, {5, 1.0f}}));
  auto explanation = query.explain(searcher, DocAddress{0, 2});
  ASSERT_TRUE(explanation.has_value());
  // The boost explanation has a single detail, which is the inner list's own explanation. The
  // inner list's value for document 2 is 1.5, and the boost makes it 3.0.
  EXPECT_EQ(explanation->description(), "Boost x2 of ...");
  EXPECT_EQ(explanation->value(), 3.0f);
  ASSERT_EQ(explanation->details()->size(), 1u);
  EXPECT_EQ(explanation->details()->front().description(), "list");
  EXPECT_EQ(query.count(searcher), 2u);
  // Without scoring the inner weight comes back bare.
  auto bare = query.weight(ScoringMode::disabled(segments.schema()));
  // With scoring disabled, the boost adds nothing, so the weight is the inner ListWeight itself
  // rather than a wrapper around it.
  EXPECT_NE(downcast<ListWeight>(**bare), nullptr);
  std::vector<std::string> terms;
  // The boost passes term visits through to its inner query, which reports exactly one term.
  query.query_terms([&](const Term& term, bool) { terms.push_back(term.debug()); });
  EXPECT_EQ(terms.size(), 1u);
}

// Debug text lists the clauses in their given order, each with its occur name. A clone prints the
// same text. Terms are gathered from every clause, the MustNot clause included, in clause order.
TEST(BooleanQuery, DebugCloneAndTerms) {
  std::vector<std::pair<Occur, BoxedQuery>> c;
  c.emplace_back(Occur::Must, list("a", {}));
  c.emplace_back(Occur::MustNot, list("b", {}));
  BooleanQuery query(std::move(c));
  EXPECT_EQ(query.debug(), "BooleanQuery { subqueries: [(Must, List(a)), (MustNot, List(b))] }");
  EXPECT_EQ(query.box_clone()->debug(), query.debug());
  std::vector<std::string> terms;
  query.query_terms([&](const Term& term, bool) { terms.push_back(term.debug()); });
  EXPECT_EQ(terms, (std::vector<std::string>{Term::from_field_text(0, "a").debug(),
                                             Term::from_field_text(0, "b").debug()}));
  EXPECT_EQ(BooleanQuery({}).debug(), "BooleanQuery { subqueries: [] }");
}

// Each occur is tried as the sole clause. Must and Should return the clause's documents with their
// scores unchanged. A lone MustNot matches nothing.
TEST(BooleanQuery, SingleClausesAndNoClause) {
  Segments segments(std::vector<SegmentSpec>{{10, {}}});
  const Searcher& searcher = segments.searcher();
  const SegmentReader& segment = segments.segment(0);
  std::vector<ScoredDoc> docs{{1, 0.5f}, {4, 1.5f}};
  for (Occur occur : {Occur::Must, Occur::Should, Occur::MustNot}) {
    std::vector<std::pair<Occur, BoxedQuery>> c;
    c.emplace_back(occur, list("a", docs));
    auto weight = BooleanQuery(std::move(c)).weight(enabled(searcher));
    ASSERT_TRUE(weight.has_value());
    auto expected = occur == Occur::MustNot ? std::vector<ScoredDoc>{} : docs;
    EXPECT_EQ(collect_all(**weight, segment), expected) << occur_name(occur);
    auto scorer = (*weight)->scorer(segment, 2.0f);
    if (occur != Occur::MustNot) {
      // The scorer starts on document 1, listed at 0.5, and boost 2.0 makes it 1.0.
      EXPECT_EQ((*scorer)->score(), 1.0f);  // the clause's own scorer, boosted
    }
  }
  // A boolean query with no clauses matches nothing.
  auto none = BooleanQuery({}).weight(enabled(searcher));
  EXPECT_EQ(collect_all(**none, segment), std::vector<ScoredDoc>{});
}

TEST(BooleanQuery, MustWithShouldDependsOnScoring) {
  Segments segments(std::vector<SegmentSpec>{{10, {}}});
  const Searcher& searcher = segments.searcher();
  const SegmentReader& segment = segments.segment(0);
  auto make = [] {
    std::vector<std::pair<Occur, BoxedQuery>> c;
    c.emplace_back(Occur::Must, list("a", {{1, 1.0f}, {2, 1.0f}}));
    c.emplace_back(Occur::Should, list("b", {{2, 0.5f}, {3, 0.5f}}));
    return BooleanQuery(std::move(c));
  };
  auto scored = make().weight(enabled(searcher));
  EXPECT_EQ(collect_all(**scored, segment), (std::vector<ScoredDoc>{{1, 1.0f}, {2, 1.5f}}));
  // Without scoring, the Should clause cannot change which documents match, so only Must's
  // documents 1 and 2 are reported.
  auto unscored = make().weight(ScoringMode::disabled(segments.schema(), &searcher));
  std::vector<DocId> docs;
  ASSERT_TRUE((*unscored)->for_each_no_score(segment, [&](std::span<const DocId> batch) {
    docs.insert(docs.end(), batch.begin(), batch.end());
  }));
  EXPECT_EQ(docs, (std::vector<DocId>{1, 2}));
  EXPECT_EQ(make().count(searcher), 2u);
}

// Two Should clauses and one MustNot clause. The explanation's value is the sum of the matching
// Should clauses, with one detail for each clause that matches.
TEST(BooleanQuery, Explanations) {
  Segments segments(std::vector<SegmentSpec>{{10, {}}});
  const Searcher& searcher = segments.searcher();
  auto make = [] {
    std::vector<std::pair<Occur, BoxedQuery>> c;
    c.emplace_back(Occur::Should, list("a", {{1, 1.0f}, {2, 1.0f}}));
    c.emplace_back(Occur::Should, list("b", {{2, 0.5f}}));
    c.emplace_back(Occur::MustNot, list("c", {{3, 0.5f}}));
    return BooleanQuery(std::move(c));
  };
  auto explanation = make().explain(searcher, DocAddress{0, 1});
  ASSERT_TRUE(explanation.has_value());
  EXPECT_EQ(explanation->description(), "BooleanClause. sum of ...");
  EXPECT_EQ(explanation->value(), 1.0f);
  EXPECT_EQ(explanation->details()->size(), 1u);  // clause b does not match doc 1
  auto both = make().explain(searcher, DocAddress{0, 2});
  // Document 2 matches both Should clauses: 1.0 + 0.5 = 1.5, with two details.
  EXPECT_EQ(both->value(), 1.5f);
  EXPECT_EQ(both->details()->size(), 2u);
  // Document 3 appears only in the MustNot clause's list, so no Should clause matches and the
  // explanation is an error.
  auto missing = make().explain(searcher, DocAddress{0, 3});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(*missing.error().text(), "Document #(3) does not match");
  // With scoring disabled, a matching document is explained with a flat value of 1.0 and no
  // details.
  auto unscored = make().weight(ScoringMode::disabled(segments.schema()));
  auto plain = (*unscored)->explain(segments.segment(0), 2);
  EXPECT_EQ(plain->description(), "BooleanQuery with no scoring");
  EXPECT_EQ(plain->value(), 1.0f);
  EXPECT_FALSE(plain->details().has_value());
}

// ListQuery::weight never fails, since the failure flag only acts when a scorer is built. So the
// boolean weight is created, and the broken second clause's error comes out of scorer().
TEST(BooleanQuery, FirstClauseErrorIsReturned) {
  Segments segments(std::vector<SegmentSpec>{{10, {}}});
  const Searcher& searcher = segments.searcher();
  std::vector<std::pair<Occur, BoxedQuery>> c;
  c.emplace_back(Occur::Should, list("a", {{1, 1.0f}}));
  c.emplace_back(Occur::Should, std::make_unique<ListQuery>("x", SegmentDocs{}, true));
  auto weight = BooleanQuery(std::move(c)).weight(enabled(searcher));
  auto scorer = (*weight)->scorer(segments.segment(0), 1.0f);
  ASSERT_FALSE(scorer.has_value());
  EXPECT_EQ(*scorer.error().text(), "broken clause");
}

// No number of clauses is refused: 3,000 leaves, nested under a boost,
// each matching its own document, and all 3,000 documents come back.
TEST(BooleanQuery, AnyNumberOfLeavesIsSearched) {
  // The inner boolean gets 2999 Should leaves, for documents 0 through 2998. It is boosted by 2,
  // so each of those documents scores 1.0 × 2 = 2.0. Document 2999 comes only from the outer
  // clause "u" and scores 1.0.
  constexpr uint32_t kLeaves = 3000;
  Segments segments(std::vector<SegmentSpec>{{kLeaves, {}}});
  const Searcher& searcher = segments.searcher();
  std::vector<std::pair<Occur, BoxedQuery>> inner, outer;
  // The condition `d + 1 < kLeaves` stops at document 2998, which leaves the last document to
  // clause "u".
  for (DocId d = 0; d + 1 < kLeaves; ++d) inner.emplace_back(Occur::Should, list("t", {{d, 1.0f}}, kLeaves));
  outer.emplace_back(Occur::Should, std::make_unique<BoostQuery>(std::make_unique<BooleanQuery>(std::move(inner)), 2.0f));
  outer.emplace_back(Occur::Should, list("u", {{kLeaves - 1, 1.0f}}, kLeaves));
  auto weight = BooleanQuery(std::move(outer)).weight(enabled(searcher));
  ASSERT_TRUE(weight.has_value()) << weight.error().display();
  const std::vector<ScoredDoc> all = collect_all(**weight, segments.segment(0));
  ASSERT_EQ(all.size(), kLeaves);
  EXPECT_EQ(all.front().score, 2.0f);
  EXPECT_EQ(all.back().score, 1.0f);
}

// Every clause lists documents 0 through 299 with rising scores. The callback returns each offered
// score as the new threshold, so every later document beats the one before it. Only a disjunction
// whose clauses are all frequency-reading term scorers stops after the first offer.
TEST(BooleanQuery, OnlyTermDisjunctionsReadingFrequenciesGoThroughBlockMaxWand) {
  // Bounds scaled by 0 lie: block-max WAND stops as soon as the threshold
  // passes 0, while the union's plain pruning loop offers every improvement.
  Segments segments(std::vector<SegmentSpec>{{1000, {}}});
  const Searcher& searcher = segments.searcher();
  std::vector<ScoredDoc> rising;
  // Document d scores d + 1, so scores rise strictly from 1.0 to 300.0 across the 300 documents.
  for (DocId d = 0; d < 300; ++d) rising.push_back({d, static_cast<float>(d + 1)});
  auto offered = [&](std::vector<std::pair<Occur, BoxedQuery>> c) {
    auto weight = BooleanQuery(std::move(c)).weight(enabled(searcher));
    size_t calls = 0;
    EXPECT_TRUE((*weight)->for_each_pruning(kLowestThreshold, segments.segment(0), [&](DocId, float score) {
      ++calls;
      return score;
    }));
    return calls;
  };
  // A bound_scale of 0 makes the term scorers report zero block and upper bounds.
  auto term = [&](bool freqs) { return std::make_unique<TermListQuery>(rising, freqs, 0.0f); };
  std::vector<std::pair<Occur, BoxedQuery>> terms;
  terms.emplace_back(Occur::Should, term(true));
  terms.emplace_back(Occur::Should, term(true));
  // Two term clauses that read frequencies: after the first offer, the threshold is above every
  // zero bound, so collection ends after 1 call.
  EXPECT_EQ(offered(std::move(terms)), 1u);
  std::vector<std::pair<Occur, BoxedQuery>> mixed;
  mixed.emplace_back(Occur::Should, term(true));
  mixed.emplace_back(Occur::Should, list("a", {}));
  // One list clause among the terms sends the query through the union's plain loop, which offers
  // all 300 documents.
  EXPECT_EQ(offered(std::move(mixed)), 300u);
  std::vector<std::pair<Occur, BoxedQuery>> no_freqs;
  no_freqs.emplace_back(Occur::Should, term(true));
  no_freqs.emplace_back(Occur::Should, term(false));
  // A term clause that doesn't read frequencies also prevents block-max WAND, so again all 300
  // documents are offered.
  EXPECT_EQ(offered(std::move(no_freqs)), 300u);
}

// The collector keeps 2 hits per segment. In segment 0, documents 2 (9.0) and 3 (8.0) are deleted,
// so the live top two are document 5 (2.0) and document 1 (1.0). Segment 1's list is keyed by its
// 11 documents.
TEST(TopScoreCollector, SkipsDeletedDocumentsAndKeepsTheirThreshold) {
  Segments segments(std::vector<SegmentSpec>{{10, {2, 3}}, {11, {}}});
  ListQuery query("a", SegmentDocs{{10, {{1, 1.0f}, {2, 9.0f}, {3, 8.0f}, {5, 2.0f}}}, {11, {{0, 2.0f}, {4, 0.5f}}}});
  auto weight = query.weight(enabled(segments.searcher()));
  TopScoreCollector collector(2, 0);
  std::vector<ScoredAddresses> per_segment;
  for (uint32_t ord = 0; ord < 2; ++ord) {
    auto result = collector.collect_segment(**weight, ord, segments.segment(ord));
    ASSERT_TRUE(result.has_value());
    per_segment.push_back(*result);
  }
  EXPECT_EQ(per_segment[0], (ScoredAddresses{{2.0f, {0, 5}}, {1.0f, {0, 1}}}));
  // Merging keeps the overall best 2 hits. Document 5 of segment 0 and document 0 of segment 1
  // both score 2.0, and the tie lists segment 0's address first.
  EXPECT_EQ(collector.merge_results(per_segment), (ScoredAddresses{{2.0f, {0, 5}}, {2.0f, {1, 0}}}));

  // Every listed document in this 3-document segment is deleted, so collecting the segment yields
  // no hits at all.
  Segments all_deleted(std::vector<SegmentSpec>{{3, {0, 1, 2}}});
  ListQuery deleted("d", SegmentDocs{{3, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}}});
  auto deleted_weight = deleted.weight(enabled(all_deleted.searcher()));
  EXPECT_TRUE(collector.collect_segment(**deleted_weight, 0, all_deleted.segment(0))->empty());

  // A failing clause's scorer error is passed back by collect_segment instead of producing a
  // result.
  ListQuery broken("x", SegmentDocs{}, true);
  auto broken_weight = broken.weight(enabled(segments.searcher()));
  EXPECT_FALSE(collector.collect_segment(**broken_weight, 0, segments.segment(0)).has_value());
}

}  // namespace
}  // namespace sarnix
