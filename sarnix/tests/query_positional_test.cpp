// Phrase and phrase-prefix queries over a real index of several segments,
// against brute-force oracles over the documents' tokens; their weights,
// explanations, counts and schema errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sarnix/collector/top_score_collector.h"
#include "sarnix/query/automaton_weight.h"
#include "sarnix/query/phrase_positions.h"
#include "sarnix/query/phrase_prefix_query.h"
#include "sarnix/query/phrase_query.h"
#include "sarnix/reader/segment_reader.h"
#include "support/phrase_oracle.h"
#include "support/query_index.h"

namespace sarnix {
namespace {

using test_support::QueryIndex;
using Tokens = std::vector<std::string>;

// These ids are the fields' numbers in the order schema() adds them (body, nopos, num), so
// reordering the add_field calls would send every term built here to another field.
constexpr Field kBody = 0;
constexpr Field kNoPositions = 1;
constexpr Field kNumber = 2;

// Only body records positions; nopos records frequencies alone and num is numeric, which gives
// AbsentTermsAndFieldsWithoutPositions two fields on which a phrase query must fail with a schema
// error.
SchemaPtr schema() {
  SchemaBuilder builder;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
  builder.add_field("body", FieldType::text(body));
  TextOptions freq;
  freq.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  builder.add_field("nopos", FieldType::text(freq));
  builder.add_field("num", FieldType::u64(NumericOptions{true, false, true, false, false}));
  return builder.build();
}

// Each token is followed by a space, so {"ant", "bee"} becomes "ant bee ". The oracles take a
// token's index in the vector as its position, so the tokenizer must split the text back into the
// same tokens in the same order.
std::string join(const Tokens& tokens) {
  std::string text;
  for (const auto& t : tokens) text += t + " ";
  return text;
}

// Every term the phrase tests build is in the body field, the only one with positions.
Term body_term(const std::string& word) { return Term::from_field_text(kBody, word); }

// Offsets are kept as given, so gaps such as {0, 2} and pairs out of offset order reach the query
// unchanged, as DebugFormAndTerms needs.
PhraseTerms phrase_terms(const std::vector<std::pair<uint64_t, std::string>>& words) {
  PhraseTerms out;
  for (const auto& [offset, word] : words) out.emplace_back(offset, body_term(word));
  return out;
}

// The token lists stay beside the index so the oracles can replay each document; segments[ord][d]
// is taken to be the document the searcher calls (ord, d).
struct Corpus {
  std::vector<std::vector<Tokens>> segments;
  std::unique_ptr<QueryIndex> index;
  SearcherPtr searcher;
};

// Each inner vector becomes one segment, added in order, and its documents keep their order within
// it, which is what lets expected sets built from segments be compared with addresses from the
// searcher.
Corpus make_corpus(std::vector<std::vector<Tokens>> segments) {
  Corpus c;
  c.segments = std::move(segments);
  c.index = std::make_unique<QueryIndex>(schema());
  for (const auto& docs : c.segments) {
    std::vector<std::vector<FieldValue>> values;
    for (const auto& tokens : docs) {
      std::vector<FieldValue> doc;
      // The same text goes to body and to nopos, so nopos holds the same words with no positions.
      doc.emplace_back(kBody, OwnedValue::from_str(join(tokens)));
      doc.emplace_back(kNoPositions, OwnedValue::from_str(join(tokens)));
      values.push_back(std::move(doc));
    }
    c.index->add_segment(std::move(values));
  }
  c.searcher = c.index->searcher();
  return c;
}

// (segment, doc) -> score, through for_each of the weight.
std::map<std::pair<uint32_t, DocId>, float> collect(const Query& query, const Searcher& searcher, bool scoring) {
  // With scoring off only the schema and searcher are passed, and every match scores 1.0, as the
  // score test checks.
  const ScoringMode mode =
      scoring ? ScoringMode::enabled(searcher, searcher) : ScoringMode::disabled(*searcher.schema(), &searcher);
  auto weight = query.weight(mode);
  EXPECT_TRUE(weight.has_value()) << (weight ? "" : weight.error().display());
  std::map<std::pair<uint32_t, DocId>, float> out;
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    // Each matching document is recorded under (segment ord, doc); the scores let the pruning
    // tests rank and threshold every match without pruning.
    auto done = (*weight)->for_each(searcher.segment_reader(ord), [&](DocId d, float s) { out[{ord, d}] = s; });
    EXPECT_TRUE(done.has_value());
  }
  return out;
}

// Dropping the scores lets a match set be compared directly with an oracle's set of addresses.
std::set<std::pair<uint32_t, DocId>> keys(const std::map<std::pair<uint32_t, DocId>, float>& scored) {
  std::set<std::pair<uint32_t, DocId>> out;
  for (const auto& entry : scored) out.insert(entry.first);
  return out;
}

// Whether the document matches the phrase, by the rule alone
// (support/phrase_oracle.cpp): the rest of its segment plays no part.
bool oracle_phrase(const Tokens& doc, const std::vector<std::pair<uint64_t, std::string>>& phrase, uint32_t slop) {
  // A nonzero count means at least one occurrence of the phrase fits within the slop.
  return test_support::oracle_phrase_count(doc, phrase, slop) != 0;
}

// The length is drawn from 0 to max_len inclusive, so empty documents occur: max_len 12 gives
// thirteen possible lengths.
Tokens random_doc(std::mt19937& rng, const Tokens& vocabulary, size_t max_len) {
  Tokens doc;
  const size_t len = rng() % (max_len + 1);
  for (size_t i = 0; i < len; ++i) doc.push_back(vocabulary[rng() % vocabulary.size()]);
  return doc;
}

// Three segments of 70 short documents over four words make phrase matches common; three fixed
// two-word phrases, one of them repeating a word, come before thirty random phrases of three or
// four words.
TEST(PhraseQuery, EqualsTheOracleOverRandomSegments) {
  std::mt19937 rng(41);
  const Tokens vocabulary = {"ant", "bee", "cat", "dog"};
  std::vector<std::vector<Tokens>> segments(3);
  for (auto& segment : segments) {
    for (int d = 0; d < 70; ++d) segment.push_back(random_doc(rng, vocabulary, 12));
  }
  Corpus corpus = make_corpus(segments);
  std::vector<std::vector<std::pair<uint64_t, std::string>>> phrases = {
      {{0, "ant"}, {1, "bee"}}, {{0, "bee"}, {1, "ant"}}, {{0, "ant"}, {1, "ant"}}};
  for (int q = 0; q < 30; ++q) {
    std::vector<std::pair<uint64_t, std::string>> phrase;
    const size_t n = 3 + rng() % 2;
    for (size_t i = 0; i < n; ++i) phrase.emplace_back(i, vocabulary[rng() % vocabulary.size()]);
    phrases.push_back(phrase);
  }
  for (const auto& phrase : phrases) {
    for (uint32_t slop = 0; slop <= 5; ++slop) {
      // Two-word phrases are run with slop 0 to 2 only, longer ones with slop 0 to 5.
      if (phrase.size() == 2 && slop > 2) continue;
      PhraseQuery query(phrase_terms(phrase), slop);
      std::set<std::pair<uint32_t, DocId>> expected;
      for (uint32_t ord = 0; ord < segments.size(); ++ord) {
        for (DocId d = 0; d < segments[ord].size(); ++d) {
          if (oracle_phrase(segments[ord][d], phrase, slop)) expected.insert({ord, d});
        }
      }
      for (bool scoring : {false, true}) {
        // The match set must be the same whether scoring is on or off.
        ASSERT_EQ(keys(collect(query, *corpus.searcher, scoring)), expected) << query.debug() << " " << scoring;
      }
      // count() is checked against the oracle's total over all three segments.
      auto count = query.count(*corpus.searcher);
      ASSERT_TRUE(count.has_value());
      EXPECT_EQ(*count, expected.size());
    }
  }
}

// Segments large enough for many postings blocks per term: lengths from
// 1 to 30 tokens, and a vocabulary where "ant" and "bee" are common.
Corpus pruning_corpus() {
  // The segments hold 1500, 1900 and 2300 documents; "ant" is three of the ten draws and "bee"
  // two, so the phrases built from them match often.
  std::mt19937 rng(7);
  const Tokens vocabulary = {"ant", "ant", "ant", "bee", "bee", "cat", "dog", "eel", "fox", "gnu"};
  std::vector<std::vector<Tokens>> segments(3);
  for (size_t s = 0; s < segments.size(); ++s) {
    for (int d = 0; d < 1500 + 400 * static_cast<int>(s); ++d) {
      Tokens doc;
      const size_t len = 1 + rng() % 30;
      for (size_t i = 0; i < len; ++i) doc.push_back(vocabulary[rng() % vocabulary.size()]);
      segments[s].push_back(std::move(doc));
    }
  }
  return make_corpus(std::move(segments));
}

// The list includes a repeated word ("ant ant"), slops up to 4, and the offsets {0, 2}, which ask
// for "dog" two places after "ant" with any word between.
std::vector<std::pair<std::vector<std::pair<uint64_t, std::string>>, uint32_t>> pruning_phrases() {
  return {{{{0, "ant"}, {1, "bee"}}, 0},
          {{{0, "ant"}, {1, "bee"}}, 2},
          {{{0, "bee"}, {1, "ant"}}, 1},
          {{{0, "ant"}, {1, "ant"}}, 0},
          {{{0, "ant"}, {1, "bee"}, {2, "ant"}}, 0},
          {{{0, "ant"}, {1, "bee"}, {2, "cat"}}, 3},
          {{{0, "bee"}, {1, "ant"}, {2, "ant"}, {3, "bee"}}, 4},
          {{{0, "ant"}, {2, "dog"}}, 0}};
}

// The phrases above, and phrase prefixes of both forms.
std::vector<BoxedQuery> pruning_queries() {
  std::vector<BoxedQuery> out;
  for (const auto& [words, slop] : pruning_phrases()) out.push_back(std::make_unique<PhraseQuery>(phrase_terms(words), slop));
  // Prefix after one word, after two words, and after "ant ant" with prefix "a", which can only
  // expand to "ant" and so repeats the word before it.
  out.push_back(std::make_unique<PhrasePrefixQuery>(phrase_terms({{0, "ant"}, {1, "b"}})));
  out.push_back(std::make_unique<PhrasePrefixQuery>(phrase_terms({{0, "bee"}, {1, "ant"}, {2, "c"}})));
  out.push_back(std::make_unique<PhrasePrefixQuery>(phrase_terms({{0, "ant"}, {1, "ant"}, {2, "a"}})));
  return out;
}

TEST(PhraseQuery, PrunedTopDocsEqualTheUnprunedOnes) {
  // The pruned loop passes over documents whose term frequencies, norms or
  // block maxima rule them out, and stops once nothing can win; the top
  // documents, ties included (the lower address first), must be the ones
  // every match scored gives.
  Corpus corpus = pruning_corpus();
  for (const auto& boxed : pruning_queries()) {
    const Query& query = *boxed;
    const auto all = collect(query, *corpus.searcher, true);
    // Ranked by score descending, ties by (segment, doc) ascending; the pruned collector must
    // reproduce exactly this order.
    std::vector<std::pair<float, std::pair<uint32_t, DocId>>> ranked;
    for (const auto& [address, score] : all) ranked.emplace_back(score, address);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    auto weight = query.weight(ScoringMode::enabled(*corpus.searcher, *corpus.searcher));
    ASSERT_TRUE(weight.has_value());
    // Limits from 1 to 50, so the pruned loop runs with both high and low thresholds.
    for (size_t limit : {1, 3, 10, 50}) {
      const TopScoreCollector collector(limit, 0);
      std::vector<ScoredAddresses> per_segment;
      for (uint32_t ord = 0; ord < corpus.searcher->segment_readers().size(); ++ord) {
        // Each segment is collected on its own, then the per-segment lists are merged into one top
        // list.
        auto best = collector.collect_segment(**weight, ord, corpus.searcher->segment_reader(ord));
        ASSERT_TRUE(best.has_value());
        per_segment.push_back(std::move(*best));
      }
      const ScoredAddresses top = collector.merge_results(per_segment);
      // When a query has fewer matches than the limit, every match must be returned.
      ASSERT_EQ(top.size(), std::min(limit, ranked.size())) << query.debug();
      for (size_t i = 0; i < top.size(); ++i) {
        // Scores are compared exactly: the pruned path must score a document to the same float as
        // full scoring.
        EXPECT_EQ(top[i].first, ranked[i].first) << query.debug() << " limit " << limit << " rank " << i;
        EXPECT_EQ(std::make_pair(top[i].second.segment_ord, top[i].second.doc_id), ranked[i].second)
            << query.debug() << " limit " << limit << " rank " << i;
      }
    }
  }
}

TEST(PhraseQuery, PruningOffersEveryDocumentAboveTheThreshold) {
  // Thresholds taken from the scores themselves, so that ties sit right on
  // them; then a threshold that falls halfway through a segment: from the
  // document that lowers it on, every document above the new one is offered.
  Corpus corpus = pruning_corpus();
  for (const auto& boxed : pruning_queries()) {
    const Query& query = *boxed;
    const auto all = collect(query, *corpus.searcher, true);
    ASSERT_FALSE(all.empty()) << query.debug();
    std::vector<float> scores;
    for (const auto& entry : all) scores.push_back(entry.second);
    std::sort(scores.begin(), scores.end());
    auto weight = query.weight(ScoringMode::enabled(*corpus.searcher, *corpus.searcher));
    ASSERT_TRUE(weight.has_value());
    // Thresholds at the median, the 90th percentile and the maximum; at the maximum nothing lies
    // strictly above, so nothing may be offered. For ten scores the indexes are 5, 9 and 9.
    for (float threshold : {scores[scores.size() / 2], scores[scores.size() * 9 / 10], scores.back()}) {
      for (uint32_t ord = 0; ord < corpus.searcher->segment_readers().size(); ++ord) {
        std::map<DocId, float> offered;
        auto done = (*weight)->for_each_pruning(threshold, corpus.searcher->segment_reader(ord),
                                                [&](DocId doc, float score) {
                                                  offered[doc] = score;
                                                  // Returning the same threshold keeps it fixed for
                                                  // the whole segment.
                                                  return threshold;
                                                });
        ASSERT_TRUE(done.has_value());
        std::map<DocId, float> expected;
        for (const auto& [address, score] : all) {
          // Only documents strictly above the threshold are expected; one that equals it may not
          // be offered.
          if (address.first == ord && score > threshold) expected[address.second] = score;
        }
        EXPECT_EQ(offered, expected) << query.debug() << " threshold " << threshold;
      }
    }
    // high is the 75th-percentile score and low the lowest, so once the threshold drops to low
    // every match except those tied at the minimum must be offered.
    const float high = scores[scores.size() * 3 / 4];
    const float low = scores.front();
    for (uint32_t ord = 0; ord < corpus.searcher->segment_readers().size(); ++ord) {
      const DocId middle = static_cast<DocId>(corpus.segments[ord].size() / 2);
      std::map<DocId, float> offered;
      std::optional<DocId> lowered_at;
      auto done = (*weight)->for_each_pruning(high, corpus.searcher->segment_reader(ord), [&](DocId doc, float score) {
        offered[doc] = score;
        // Until a document at or past the middle is offered the threshold stays high; from that
        // document on the callback returns low.
        if (!lowered_at && doc < middle) return high;
        if (!lowered_at) lowered_at = doc;
        return low;
      });
      ASSERT_TRUE(done.has_value());
      // Segments where no document at or past the middle was offered give nothing to check and are
      // skipped.
      if (!lowered_at) continue;
      for (const auto& [address, score] : all) {
        // Documents up to lowered_at were judged under high, so only the later ones are checked
        // against low.
        if (address.first != ord || address.second <= *lowered_at) continue;
        // A document must be offered exactly when its score beats low; ones scoring the minimum
        // itself must not be.
        EXPECT_EQ(offered.count(address.second) == 1, score > low) << query.debug() << " doc " << address.second;
      }
    }
  }
}

TEST(PhraseQuery, PruningLooksUpEveryHopefulDocumentAcrossTheSecondTermsBlocks) {
  // "x" is rare and "y" fills many blocks. The scorer stands on its first
  // match (5) before it is given the threshold, which only two occurrences
  // beat; then the documents holding "x" twice may win: the first (300)
  // lacks "y", so the block of "y" it is looked up in gives nothing; the
  // next (700) lies blocks of "y" later and must still be looked up and
  // offered. Documents holding "x" once keep the listed few.
  std::vector<Tokens> docs(1000, Tokens{"y", "z"});
  // Doc 5 is the first match; 300 has "x" twice but never before "y"; 700 holds "x y" twice; 900
  // holds it once.
  docs[5] = {"x", "y"};
  docs[300] = {"x", "x", "z", "z"};
  docs[700] = {"x", "y", "x", "y"};
  docs[900] = {"x", "y"};
  // Twelve documents hold "x" once and no "y", so they add to the postings of "x" but never match.
  for (DocId d = 950; d < 962; ++d) docs[d] = {"x", "z"};
  Corpus corpus = make_corpus({docs});
  PhraseQuery query(phrase_terms({{0, "x"}, {1, "y"}}), 0);
  const auto all = collect(query, *corpus.searcher, true);
  // Doc 300 is absent: both of its "x" are followed by "z", never by "y".
  ASSERT_EQ(keys(all), (std::set<std::pair<uint32_t, DocId>>{{0, 5}, {0, 700}, {0, 900}}));
  // Doc 900 holds one occurrence in two tokens; doc 5 is the same, so it ties the threshold and
  // must not be offered, while 700's two occurrences beat it.
  const float threshold = all.at({0, 900});
  ASSERT_GT(all.at({0, 700}), threshold);
  auto weight = query.weight(ScoringMode::enabled(*corpus.searcher, *corpus.searcher));
  ASSERT_TRUE(weight.has_value());
  std::vector<DocId> offered;
  auto done = (*weight)->for_each_pruning(threshold, corpus.searcher->segment_reader(0), [&](DocId doc, float) {
    offered.push_back(doc);
    return threshold;
  });
  ASSERT_TRUE(done.has_value());
  // Only 700 lies strictly above the threshold: 5 and 900 equal it.
  EXPECT_EQ(offered, std::vector<DocId>{700});
}

TEST(PhraseQuery, ScoresTheCountWithTheSummedIdfAndExplainsIt) {
  // Doc 0 holds "ant bee" three times, doc 1 lacks "bee", and doc 2 has both words in the wrong
  // order.
  Corpus corpus = make_corpus({{{"ant", "bee", "ant", "bee", "ant", "bee"}, {"ant", "cat"}, {"bee", "ant"}}});
  PhraseQuery query(phrase_terms({{0, "ant"}, {1, "bee"}}), 0);
  const Searcher& searcher = *corpus.searcher;
  auto scored = collect(query, searcher, true);
  ASSERT_EQ(keys(scored), (std::set<std::pair<uint32_t, DocId>>{{0, 0}}));
  const std::vector<Term> terms = {body_term("ant"), body_term("bee")};
  // The weight is built over both terms, and the phrase's score is that weight applied to doc 0's
  // norm with the phrase count 3 as the frequency.
  auto bm25 = Bm25Weight::for_terms(searcher, terms);
  ASSERT_TRUE(bm25.has_value());
  auto norms = searcher.segment_reader(0).fieldnorm_reader(kBody);
  const uint8_t id = (*norms)->norm_id(0);
  EXPECT_EQ(scored.at({0, 0}), bm25->score(id, 3));
  auto explanation = query.explain(searcher, DocAddress{0, 0});
  ASSERT_TRUE(explanation.has_value());
  EXPECT_EQ(explanation->description(), "Phrase Scorer");
  EXPECT_EQ(explanation->value(), bm25->score(id, 3));
  ASSERT_TRUE(explanation->details().has_value());
  EXPECT_EQ(explanation->details()->size(), 1u);
  // Doc 2 has both terms but not in phrase order, so explain must fail with the same error as
  // does_not_match(2).
  auto missing = query.explain(searcher, DocAddress{0, 2});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), does_not_match(2).display());
  // Scoring off: every match scores 1.0.
  EXPECT_EQ(collect(query, searcher, false).at({0, 0}), 1.0f);
}

TEST(PhraseQuery, AbsentTermsAndFieldsWithoutPositions) {
  Corpus corpus = make_corpus({{{"ant", "bee"}}, {{"cat", "dog"}}});
  // "zebra" is in no segment: collecting finds nothing, but explain reports an invalid argument
  // instead of a non-match.
  PhraseQuery absent(phrase_terms({{0, "ant"}, {1, "zebra"}}), 0);
  EXPECT_TRUE(collect(absent, *corpus.searcher, true).empty());
  auto explanation = absent.explain(*corpus.searcher, DocAddress{0, 0});
  ASSERT_FALSE(explanation.has_value());
  EXPECT_EQ(explanation.error().kind(), EngineErrorKind::InvalidArgument);

  // Both fields lack positions, nopos because it records frequencies only and num because it is
  // numeric, so building the weight must fail with a schema error naming the field.
  for (Field field : {kNoPositions, kNumber}) {
    PhraseTerms terms = {{0, Term::from_field_text(field, "ant")}, {1, Term::from_field_text(field, "bee")}};
    PhraseQuery query(terms, 0);
    auto weight = query.weight(ScoringMode::disabled(*corpus.searcher->schema()));
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), EngineErrorKind::SchemaError);
    const std::string name = field == kNoPositions ? "nopos" : "num";
    EXPECT_EQ(*weight.error().text(),
              "Applied phrase query on field \"" + name + "\", which does not have positions indexed");
  }
}

TEST(PhraseQuery, DebugFormAndTerms) {
  // The terms are given out of offset order; the debug form lists them sorted by offset and names
  // the field they share.
  PhraseQuery query(phrase_terms({{1, "bee"}, {0, "ant"}}), 2);
  EXPECT_EQ(query.debug(), "PhraseQuery { field: Field(0), phrase_terms: [(0, " + body_term("ant").debug() + "), (1, " +
                               body_term("bee").debug() + ")], slop: 2 }");
  std::vector<std::pair<std::string, bool>> visited;
  // Both terms are reported, and each is flagged as needing positions.
  query.query_terms([&](const Term& t, bool positions) { visited.emplace_back(t.debug(), positions); });
  EXPECT_EQ(visited.size(), 2u);
  EXPECT_TRUE(visited[0].second && visited[1].second);
}

// ---- Phrase prefix ----

bool oracle_prefix(const Tokens& doc, const std::vector<std::pair<uint64_t, std::string>>& phrase,
                   const std::string& prefix, uint64_t prefix_offset, const std::set<std::string>& expanded) {
  // Each start s tries the phrase with its prefix slot at s + prefix_offset; the phrase offsets
  // are all below prefix_offset, so doc[s + offset] stays in range.
  for (size_t s = 0; s + prefix_offset < doc.size(); ++s) {
    // The word at the prefix slot must start with the prefix and be one of the segment's
    // expansions; a word past the first fifty never matches.
    bool hit = doc[s + prefix_offset].starts_with(prefix) && expanded.contains(doc[s + prefix_offset]);
    for (const auto& [offset, term] : phrase) hit = hit && doc[s + offset] == term;
    if (hit) return true;
  }
  return false;
}

// The prefix "w1" covers all eighty words w100 to w179, more than the fifty expansions a segment
// allows, so some documents with a matching word must not match.
TEST(PhrasePrefixQuery, EqualsTheOracleWithFiftyExpansionsPerSegment) {
  std::mt19937 rng(43);
  Tokens vocabulary = {"ant", "bee"};
  for (int i = 0; i < 80; ++i) vocabulary.push_back("w" + std::to_string(100 + i));
  std::vector<std::vector<Tokens>> segments(2);
  for (auto& segment : segments) {
    for (int d = 0; d < 200; ++d) {
      // Up to five words from "ant" and "bee", then one "w" word, and half the time one more word
      // drawn from the whole vocabulary.
      Tokens doc = random_doc(rng, {"ant", "bee"}, 5);
      doc.push_back(vocabulary[2 + rng() % 80]);
      if (rng() % 2) doc.push_back(vocabulary[rng() % vocabulary.size()]);
      segment.push_back(doc);
    }
  }
  Corpus corpus = make_corpus(segments);
  for (const auto& phrase : std::vector<std::vector<std::pair<uint64_t, std::string>>>{
           {{0, "bee"}}, {{0, "ant"}, {1, "bee"}}, {{0, "ant"}, {1, "ant"}, {2, "bee"}}}) {
    auto with_prefix = phrase_terms(phrase);
    // The prefix term sits right after the last phrase word.
    const uint64_t prefix_offset = phrase.size();
    with_prefix.emplace_back(prefix_offset, body_term("w1"));
    PhrasePrefixQuery query(with_prefix);
    std::set<std::pair<uint32_t, DocId>> expected;
    for (uint32_t ord = 0; ord < segments.size(); ++ord) {
      std::set<std::string> in_segment;
      for (const auto& doc : segments[ord]) in_segment.insert(doc.begin(), doc.end());
      std::set<std::string> expanded;
      for (const auto& word : in_segment) {
        // A std::set iterates in sorted order, so the oracle's expansions are the segment's first
        // fifty "w1" words in that order.
        if (word.starts_with("w1") && expanded.size() < 50) expanded.insert(word);
      }
      for (DocId d = 0; d < segments[ord].size(); ++d) {
        if (oracle_prefix(segments[ord][d], phrase, "w1", prefix_offset, expanded)) expected.insert({ord, d});
      }
    }
    EXPECT_FALSE(expected.empty());
    for (bool scoring : {false, true}) {
      auto got = collect(query, *corpus.searcher, scoring);
      ASSERT_EQ(keys(got), expected) << query.debug();
      // A one-word phrase with a prefix must score every match 1.0 even with scoring on.
      if (phrase.size() == 1) {
        for (const auto& entry : got) EXPECT_EQ(entry.second, 1.0f);
      }
    }
  }
}

TEST(PhrasePrefixQuery, PrefixAfterARemovedLongToken) {
  // The default tokenizer drops tokens of 40 bytes or more, leaving a gap.
  const std::string long_word(40, 'x');
  Corpus corpus = make_corpus({{{"ant", "bee", long_word, "cat"}, {"ant", "bee", "cat"}, {"ant", "bee", "dog", "cat"}}});
  PhraseTerms phrase = {{0, body_term("ant")}, {1, body_term("bee")}, {3, body_term("cat")}};
  PhraseQuery exact(phrase, 0);
  auto exact_docs = keys(collect(exact, *corpus.searcher, true));
  EXPECT_EQ(exact_docs, (std::set<std::pair<uint32_t, DocId>>{{0, 0}, {0, 2}}));
  // The last term becomes the prefix "ca" at the same offset 3, and it must find the same
  // documents.
  phrase.back().second = body_term("ca");
  PhrasePrefixQuery prefix(phrase);
  EXPECT_EQ(keys(collect(prefix, *corpus.searcher, true)), exact_docs);
}

TEST(PhrasePrefixQuery, PrefixAloneIsALimitedRangeQuery) {
  std::vector<Tokens> docs;
  // Sixty words w100 to w159 all start with "w1", yet the count is 50 because the expansion stops
  // at fifty terms.
  for (int i = 0; i < 60; ++i) docs.push_back({"w" + std::to_string(100 + i)});
  Corpus corpus = make_corpus({docs});
  PhrasePrefixQuery query({{0, body_term("w1")}});
  auto weight = query.weight(ScoringMode::disabled(*corpus.searcher->schema()));
  ASSERT_TRUE(weight.has_value());
  auto count = query.count(*corpus.searcher);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 50u);
  // A lone prefix leaves the phrase terms empty and keeps the prefix at offset 0.
  EXPECT_EQ(query.debug(), "PhrasePrefixQuery { field: Field(0), phrase_terms: [], prefix: (0, " +
                               body_term("w1").debug() + "), max_expansions: 50 }");
  int visited = 0;
  query.query_terms([&](const Term&, bool) { ++visited; });
  // A prefix-only query reports no terms.
  EXPECT_EQ(visited, 0);
}

TEST(PrefixSuccessor, DropsTrailingFFBytes) {
  using Bytes = std::vector<uint8_t>;
  // The successor raises the last byte by one ({a, b} to {a, c}); trailing 0xFF bytes are dropped
  // first ({a, FF, FF} to {b}); when every byte is 0xFF, or there is none, no successor exists.
  EXPECT_EQ(prefix_successor(Bytes{'a', 'b'}), (Bytes{'a', 'c'}));
  EXPECT_EQ(prefix_successor(Bytes{'a', 0xFF, 0xFF}), (Bytes{'b'}));
  EXPECT_EQ(prefix_successor(Bytes{0xFF, 0xFF}), std::nullopt);
  EXPECT_EQ(prefix_successor(Bytes{}), std::nullopt);
}

}  // namespace
}  // namespace sarnix
