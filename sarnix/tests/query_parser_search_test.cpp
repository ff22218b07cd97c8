// Parsed queries run against a real index of two segments: each query text
// matches exactly the documents its words, phrases, ranges and sets name.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sarnix/collector/top_score_collector.h"
#include "sarnix/query/query_parser/query_parser.h"
#include "support/query_index.h"

namespace sarnix {
namespace {

using test_support::QueryIndex;
using DocSet = std::set<std::pair<uint32_t, DocId>>;

// Field numbers follow the add_field order in SetUpTestSuite: title, then tag, then count.
constexpr Field kTitle = 0, kTag = 1, kCount = 2;

struct Doc {
  std::string title, tag;
  uint64_t count;
};

// Two segments; every (segment, doc) below is named in the expectations.
const std::vector<std::vector<Doc>> kSegments = {
    {{"the lazy dog sleeps", "red", 3}, {"a quick brown fox", "blue", 10}, {"lazy cats and dogs", "red", 7}},
    {{"the dog is lazy", "green", 42}, {"lazy dog days", "blue", 5}, {"brown dog", "grey", 0}},
};

// Builds the schema, index and searcher once for the whole suite. They are heap pointers because
// static members outlive each test, and they are deleted in the reverse order of creation.
class QueryParserSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SchemaBuilder builder;
    TextOptions text;
    // Title records positions, which the phrase and phrase-prefix cases need, and uses the
    // "default" tokenizer; tag records only Basic with the "raw" tokenizer.
    text.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
    TextOptions raw;
    raw.indexing = TextFieldIndexing{RecordOption::Basic, false, "raw"};
    builder.add_field("title", FieldType::text(text));
    builder.add_field("tag", FieldType::text(raw));
    builder.add_field("count", FieldType::u64(NumericOptions{true, false, true, false, false}));
    schema_ = new SchemaPtr(builder.build());
    index_ = new QueryIndex(*schema_);
    for (const auto& segment : kSegments) {
      std::vector<std::vector<FieldValue>> docs;
      for (const Doc& doc : segment) {
        std::vector<FieldValue> values;
        values.emplace_back(kTitle, OwnedValue::from_str(doc.title));
        values.emplace_back(kTag, OwnedValue::from_str(doc.tag));
        values.emplace_back(kCount, OwnedValue::from_u64(doc.count));
        docs.push_back(std::move(values));
      }
      index_->add_segment(std::move(docs));
    }
    // The searcher is taken after both segments are added, so its segment ordinals 0 and 1 match
    // kSegments.
    searcher_ = new SearcherPtr(index_->searcher());
  }
  static void TearDownTestSuite() {
    delete searcher_;
    delete index_;
    delete schema_;
  }

  // Title is the only default field, so unqualified words search only titles.
  static QueryParser parser() { return QueryParser(*schema_, {kTitle}, TokenizerManager::make_default()); }

  // Every matching document with its score.
  static std::map<std::pair<uint32_t, DocId>, float> run(const QueryParser& parser, std::string_view text) {
    std::map<std::pair<uint32_t, DocId>, float> out;
    auto query = parser.parse_query(text);
    EXPECT_TRUE(query.has_value()) << text << ": " << (query ? "" : query.error().display());
    if (!query) return out;
    const Searcher& searcher = **searcher_;
    auto weight = (*query)->weight(ScoringMode::enabled(searcher, searcher));
    EXPECT_TRUE(weight.has_value()) << text << ": " << (weight ? "" : weight.error().display());
    if (!weight) return out;
    for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
      auto scorer = (*weight)->scorer(searcher.segment_reader(ord), 1.0f);
      EXPECT_TRUE(scorer.has_value()) << text;
      if (!scorer) continue;
      for (DocId d = (*scorer)->doc(); d != TERMINATED_DOC; d = (*scorer)->advance()) out[{ord, d}] = (*scorer)->score();
    }
    return out;
  }

  static DocSet matches(const QueryParser& parser, std::string_view text) {
    DocSet docs;
    for (const auto& entry : run(parser, text)) docs.insert(entry.first);
    return docs;
  }

  static SchemaPtr* schema_;
  static QueryIndex* index_;
  static SearcherPtr* searcher_;
};

SchemaPtr* QueryParserSearchTest::schema_ = nullptr;
QueryIndex* QueryParserSearchTest::index_ = nullptr;
SearcherPtr* QueryParserSearchTest::searcher_ = nullptr;

TEST_F(QueryParserSearchTest, QueriesMatchTheirDocuments) {
  const QueryParser p = parser();
  struct Case {
    std::string query;
    DocSet expected;
  };
  const std::string word40(40, 'x');
  // Terms are not stemmed: "lazy cats and dogs" has "dogs", not "dog", so "lazy -dog" leaves only
  // segment 0 doc 2. "dog lazy"~1 fits only "the dog is lazy", with one word between. The
  // exclusive range {5 TO 10} keeps only 7. The title range [a TO c} catches "brown" and "and" but
  // not "cats". A 40-character word matches nothing, yet beside "fox" it still lets the fox
  // document match.
  const Case cases[] = {
      {"lazy", {{0, 0}, {0, 2}, {1, 0}, {1, 1}}},
      {"lazy dog", {{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
      {"+lazy +dog", {{0, 0}, {1, 0}, {1, 1}}},
      {"lazy AND dog", {{0, 0}, {1, 0}, {1, 1}}},
      {"lazy -dog", {{0, 2}}},
      {"brown OR cats", {{0, 1}, {0, 2}, {1, 2}}},
      {"\"lazy dog\"", {{0, 0}, {1, 1}}},
      {"\"dog lazy\"", {}},
      {"\"dog lazy\"~1", {{1, 0}}},
      {"\"lazy do\"*", {{0, 0}, {1, 1}}},
      {"\"the dog i\"*", {{1, 0}}},
      {"tag:red", {{0, 0}, {0, 2}}},
      {"tag:red AND title:dog", {{0, 0}}},
      {"count:7", {{0, 2}}},
      {"count:[5 TO 10]", {{0, 1}, {0, 2}, {1, 1}}},
      {"count:{5 TO 10}", {{0, 2}}},
      {"count:>=42", {{1, 0}}},
      {"count:<*", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
      {"count:IN [0 3 99]", {{0, 0}, {1, 2}}},
      {"tag:IN [grey blue]", {{0, 1}, {1, 1}, {1, 2}}},
      {"title:[a TO c}", {{0, 1}, {0, 2}, {1, 2}}},
      {"*", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
      {"* -dog", {{0, 1}, {0, 2}}},
      {word40, {}},
      {"", {}},
      {"fox " + word40, {{0, 1}}},
      {"(lazy OR fox) AND -count:[0 TO 5]", {{0, 1}, {0, 2}, {1, 0}}},
      {"(lazy OR fox) NOT count:[0 TO 5]", {{0, 1}, {0, 2}, {1, 0}}},
      // NOT after AND excludes, as the sign does.
      {"(lazy OR fox) AND NOT count:[0 TO 5]", {{0, 1}, {0, 2}, {1, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(p, c.query), c.expected) << c.query;
}

// "lazi" is one substitution from "lazy". "dgo" reaches "dog" with one swap but "dogs" needs two
// edits, so segment 0 doc 2 is excluded. Without swaps "dog" needs two substitutions, so nothing
// matches. The prefix case picks up "dogs" again.
TEST_F(QueryParserSearchTest, FuzzyFields) {
  QueryParser p = parser();
  p.set_field_fuzzy(kTitle, FuzzyConfig{true, 1, false});
  EXPECT_EQ(matches(p, "lazi"), (DocSet{{0, 0}, {0, 2}, {1, 0}, {1, 1}}));
  // One transposition costs one edit.
  EXPECT_EQ(matches(p, "dgo"), (DocSet{{0, 0}, {1, 0}, {1, 1}, {1, 2}}));
  p.set_field_fuzzy(kTitle, FuzzyConfig{false, 1, false});
  EXPECT_EQ(matches(p, "dgo"), DocSet{});
  // A prefix config matches every word that starts within the distance.
  p.set_field_fuzzy(kTitle, FuzzyConfig{false, 0, true});
  EXPECT_EQ(matches(p, "do"), (DocSet{{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

// Only segment 0 doc 1 contains "fox"; a query boost of 3 triples its score, and a field boost of
// 0.5 halves it.
TEST_F(QueryParserSearchTest, BoostsScaleScores) {
  QueryParser p = parser();
  const auto plain = run(p, "fox");
  const auto boosted = run(p, "fox^3");
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(boosted.size(), 1u);
  EXPECT_FLOAT_EQ(boosted.begin()->second, 3.0f * plain.begin()->second);
  p.set_field_boost(kTitle, 0.5f);
  const auto field_boosted = run(p, "fox");
  ASSERT_EQ(field_boosted.size(), 1u);
  EXPECT_FLOAT_EQ(field_boosted.begin()->second, 0.5f * plain.begin()->second);
}

// A pasted text of many words is a query like any other: each word a
// clause, most of them in no document, a few present many times over (the
// parser's own test takes 100,000 words; their search costs time linear in
// them, too long for a test under the sanitizers).
TEST_F(QueryParserSearchTest, AQueryOfManyWordsIsSearched) {
  const QueryParser p = parser();
  std::string text;
  // Word i is "lazy" at every multiple of 50, "fox" at the other multiples of 77, and an absent
  // "w<i>" otherwise; i = 0 becomes "lazy" because that test comes first.
  for (size_t i = 0; i < 5'000; ++i) {
    text += i % 50 == 0 ? "lazy" : i % 77 == 0 ? "fox" : "w" + std::to_string(i);
    text += ' ';
  }
  const DocSet expected = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
  auto query = p.parse_query(text);
  ASSERT_TRUE(query);
  const Searcher& searcher = **searcher_;
  auto weight = (*query)->weight(ScoringMode::enabled(searcher, searcher));
  ASSERT_TRUE(weight);
  DocSet all, top;
  // The five expected matches fit within the first argument 10, so the collected top set must
  // equal the full match set.
  const TopScoreCollector collector(10, 0);
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    auto scorer = (*weight)->scorer(searcher.segment_reader(ord), 1.0f);
    ASSERT_TRUE(scorer);
    for (DocId d = (*scorer)->doc(); d != TERMINATED_DOC; d = (*scorer)->advance()) all.insert({ord, d});
    // The top documents, through the pruned collection.
    auto best = collector.collect_segment(**weight, ord, searcher.segment_reader(ord));
    ASSERT_TRUE(best);
    for (const auto& [score, address] : *best) top.insert({address.segment_ord, address.doc_id});
  }
  EXPECT_EQ(all, expected);
  EXPECT_EQ(top, expected);
  // The query's count over the searcher must agree with the number of matched documents.
  auto count = (*query)->count(searcher);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, expected.size());
}

}  // namespace
}  // namespace sarnix

namespace sarnix {
namespace {

// More words present in a segment than the window by window collection
// takes: the pruned top documents are the exhaustive union's best, with the
// same scores.
TEST(ManyPresentWords, PrunedCollectionKeepsTheExhaustiveBest) {
  // 400 documents of 12 words drawn from 150, queried with the 75 even-numbered words. The ten
  // best from an exhaustive scorer walk must equal the collector's result with equal scores. The
  // fixed seed makes the corpus the same on every run.
  SchemaBuilder builder;
  TextOptions options;
  options.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  builder.add_field("body", FieldType::text(options));
  const SchemaPtr schema = builder.build();
  test_support::QueryIndex index(schema);
  std::mt19937 rng(11);
  std::vector<std::vector<FieldValue>> docs;
  for (int d = 0; d < 400; ++d) {
    std::string body;
    for (int w = 0; w < 12; ++w) body += "w" + std::to_string(rng() % 150) + " ";
    std::vector<FieldValue> values;
    values.emplace_back(Field{0}, OwnedValue::from_str(body));
    docs.push_back(std::move(values));
  }
  index.add_segment(std::move(docs));
  const SearcherPtr searcher = index.searcher();
  const QueryParser parser(schema, {Field{0}}, TokenizerManager::make_default());
  std::string text;
  for (int w = 0; w < 150; w += 2) text += "w" + std::to_string(w) + " ";
  auto query = parser.parse_query(text);
  ASSERT_TRUE(query);
  auto weight = (*query)->weight(ScoringMode::enabled(*searcher, *searcher));
  ASSERT_TRUE(weight);
  const SegmentReader& reader = searcher->segment_reader(0);
  std::vector<std::pair<float, DocId>> all;
  auto scorer = (*weight)->scorer(reader, 1.0f);
  ASSERT_TRUE(scorer);
  for (DocId d = (*scorer)->doc(); d != TERMINATED_DOC; d = (*scorer)->advance()) all.emplace_back((*scorer)->score(), d);
  // Sorts by descending score, ties by ascending doc, before keeping ten; the collector's result
  // is sorted the same way so the two compare element by element.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  all.resize(10);
  auto best = TopScoreCollector(10, 0).collect_segment(**weight, 0, reader);
  ASSERT_TRUE(best);
  std::vector<std::pair<float, DocId>> pruned;
  for (const auto& [score, address] : *best) pruned.emplace_back(score, address.doc_id);
  std::sort(pruned.begin(), pruned.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  EXPECT_EQ(pruned, all);
}

}  // namespace
}  // namespace sarnix
