// The term query over postings written by the postings serializer: BM25
// scores to the bit, explanations, counts, the block-max term loop and its
// bounds, damaged postings, and top-k of pruned and exhaustive runs over
// random Zipf corpora split into segments of different average lengths.
//
// Segments here are stand-ins holding one text field's written files, read
// through the query layer's accessors of reader_access.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "sarnix-common/io_error.h"
#include "sarnix/collector/top_score_collector.h"
#include "sarnix/directory/composite_file.h"
#include "sarnix/postings/serializer.h"
#include "sarnix/query/all_query.h"
#include "sarnix/query/boolean_query.h"
#include "sarnix/query/boost_query.h"
#include "sarnix/query/term_query.h"
#include "sarnix/schema/schema.h"
#include "sarnix/termdict/term_dictionary.h"
#include "support/memory_file.h"
#include "support/query_corpus.h"
#include "support/recording_collector.h"
#include "support/written_term_scorers.h"

namespace sarnix {

class FieldIndexReader {
 public:
  std::optional<TermDictionary> terms;
  common::FileSlice postings_data;
  common::FileSlice positions_data;
  RecordOption option = RecordOption::Freq;
  uint64_t total_num_tokens = 0;
};

class SegmentReader {
 public:
  uint32_t max_doc = 0;
  std::optional<common::LiveDocBits> alive;
  std::shared_ptr<const FieldIndexReader> body;
  std::optional<FieldNormReader> norms;
};

class Searcher : public Bm25Statistics {
 public:
  std::vector<std::unique_ptr<SegmentReader>> segments;
  SchemaPtr schema;
  Result<uint64_t> total_num_tokens(Field) const override {
    uint64_t n = 0;
    for (const auto& s : segments) n += s->body->total_num_tokens;
    return n;
  }
  Result<uint64_t> total_num_docs() const override {
    uint64_t n = 0;
    for (const auto& s : segments) n += s->max_doc;
    return n;
  }
  Result<uint64_t> doc_freq(const Term& term) const override {
    uint64_t n = 0;
    for (const auto& s : segments) {
      auto info = s->body->terms->lookup(term.value_bytes());
      if (*info) n += (*info)->doc_freq;
    }
    return n;
  }
};

uint32_t reader_max_doc(const SegmentReader& reader) { return reader.max_doc; }
const common::LiveDocBits* reader_alive_bitset(const SegmentReader& reader) {
  return reader.alive ? &*reader.alive : nullptr;
}
Result<std::shared_ptr<const FieldIndexReader>> reader_inverted_index(const SegmentReader& reader, Field) {
  return reader.body;
}
FieldIndexView field_index_view(const FieldIndexReader& f) {
  return {&*f.terms, &f.postings_data, &f.positions_data, f.option, f.total_num_tokens};
}
Result<std::optional<FieldNormReader>> reader_field_norms(const SegmentReader& reader, Field) { return reader.norms; }
size_t searcher_num_segments(const Searcher& searcher) { return searcher.segments.size(); }
const SegmentReader& searcher_segment_reader(const Searcher& searcher, size_t ord) { return *searcher.segments[ord]; }
const Schema& searcher_schema(const Searcher& searcher) { return *searcher.schema; }
const Bm25Statistics& searcher_statistics(const Searcher& searcher) { return searcher; }

namespace {

using test_support::collected_top;
using test_support::MemoryFile;
using test_support::ZipfCorpus;

// Field 0 "body" (indexed with frequencies and norms), field 1 "stored" (not indexed).
SchemaPtr test_schema() {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  builder.add_field("body", FieldType::text(text));
  TextOptions stored;
  stored.stored = true;
  builder.add_field("stored", FieldType::text(stored));
  return builder.build();
}

using Doc = std::vector<std::string>;  // the field's tokens

// One segment of `docs` written through the serializer and read back.
// `corrupt` is called on the postings file's bytes before they are read.
std::unique_ptr<SegmentReader> write_segment(const SchemaPtr& schema, const std::vector<Doc>& docs,
                                             const std::function<void(std::vector<uint8_t>&)>& corrupt = {}) {
  std::map<std::string, std::vector<std::pair<DocId, uint32_t>>> postings;
  std::vector<uint8_t> ids;
  uint64_t total = 0;
  for (DocId d = 0; d < docs.size(); ++d) {
    std::map<std::string, uint32_t> tf;
    for (const auto& token : docs[d]) ++tf[token];
    for (const auto& [token, n] : tf) postings[token].emplace_back(d, n);
    ids.push_back(norm_id_for_length(static_cast<uint32_t>(docs[d].size())));
    total += docs[d].size();
  }
  auto norms = FieldNormReader::from_bytes(common::OwnedBytes::from_vector(ids));
  MemoryFile terms, idx, pos;
  {
    InvertedIndexSerializer serializer(terms.write_handle(), idx.write_handle(), pos.write_handle(), schema);
    auto field = serializer.new_field(0, total, norms);
    EXPECT_TRUE(field.has_value());
    for (const auto& [token, list] : postings) {
      const auto* key = reinterpret_cast<const uint8_t*>(token.data());
      EXPECT_TRUE(field->new_term({key, token.size()}, static_cast<uint32_t>(list.size()), true).has_value());
      for (auto [d, n] : list) field->write_doc(d, n, {});
      EXPECT_TRUE(field->close_term().has_value());
    }
    EXPECT_TRUE(field->close().has_value());
    EXPECT_TRUE(std::move(serializer).close().has_value());
  }
  std::vector<uint8_t> idx_bytes = idx.bytes();
  if (corrupt) corrupt(idx_bytes);
  auto term_file = CompositeFile::open(terms.slice());
  auto idx_file = CompositeFile::open(common::FileSlice::from_bytes(common::OwnedBytes::from_vector(idx_bytes)));
  auto pos_file = CompositeFile::open(pos.slice());
  EXPECT_TRUE(term_file && idx_file && pos_file);
  auto field = std::make_shared<FieldIndexReader>();
  const common::FileSlice term_section = *term_file->section(0);
  field->terms = *TermDictionary::open(term_section.slice_to(term_section.len() - 4));
  field->postings_data = idx_file->section(0)->slice_from(8);
  field->positions_data = pos_file->section(0).value_or(common::FileSlice());
  field->total_num_tokens = total;
  auto segment = std::make_unique<SegmentReader>();
  segment->max_doc = static_cast<uint32_t>(docs.size());
  segment->body = std::move(field);
  segment->norms = norms;
  return segment;
}

Searcher searcher_of(std::vector<std::vector<Doc>> segments) {
  Searcher searcher;
  searcher.schema = test_schema();
  for (const auto& docs : segments) searcher.segments.push_back(write_segment(searcher.schema, docs));
  return searcher;
}

Term body(std::string_view text) { return Term::from_field_text(0, text); }

std::unique_ptr<TermWeight> weight_of(const Searcher& searcher, std::string_view text) {
  auto weight = TermQuery(body(text), RecordOption::Freq).term_weight(ScoringMode::enabled(searcher, searcher));
  EXPECT_TRUE(weight.has_value());
  return std::move(*weight);
}

std::vector<std::pair<DocId, float>> all_scores(const Weight& weight, const SegmentReader& reader) {
  std::vector<std::pair<DocId, float>> out;
  EXPECT_TRUE(weight.for_each(reader, [&](DocId d, float s) { out.emplace_back(d, s); }).has_value());
  return out;
}

// Ten documents; "rare" is in documents 0 (once, length 1) and 1 (three
// times, length 3); every other token is "x". avgdl = 20 / 10 = 2.
std::vector<Doc> ten_docs() {
  std::vector<Doc> docs = {{"rare"}, {"rare", "rare", "rare"}};
  for (int i = 0; i < 8; ++i) docs.push_back(i < 2 ? Doc{"x", "x"} : Doc{"x", "x"});
  docs[2] = {"x", "x", "x", "x"};
  docs[3] = {};
  return docs;
}

TEST(TermQuery, ScoresAreTheHandComputedF32Values) {
  Searcher searcher = searcher_of({ten_docs()});
  auto weight = weight_of(searcher, "rare");
  // idf = ln((8 + 0.5) / (2 + 0.5) + 1) = ln(4.4)
  const float idf = std::log(4.4f);
  EXPECT_NEAR(idf, 1.4816f, 1e-4f);
  EXPECT_EQ(weight->bm25().weight(), idf * 2.2f);
  EXPECT_EQ(weight->bm25().average_fieldnorm(), 2.0f);
  // K(len) = ((0.75 * len) / 2 + 0.25) * 1.2; score = w * (tf / (K + tf)).
  const float w = idf * 2.2f;
  const float k1 = ((0.75f * 1.0f) / 2.0f + 0.25f) * 1.2f;  // 0.6
  const float k3 = ((0.75f * 3.0f) / 2.0f + 0.25f) * 1.2f;  // 1.65
  auto scores = all_scores(*weight, *searcher.segments[0]);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0], std::make_pair(DocId{0}, w * (1.0f / (k1 + 1.0f))));
  EXPECT_EQ(scores[1], std::make_pair(DocId{1}, w * (3.0f / (k3 + 3.0f))));
  // A boost multiplies the weight before the tf factor.
  auto scorer = weight->term_scorer(*searcher.segments[0], 2.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ((*scorer)->score(), (w * 2.0f) * (1.0f / (k1 + 1.0f)));
}

TEST(TermQuery, ScorelessWeightUsesAverageOneAndConstantNorms) {
  Searcher searcher = searcher_of({ten_docs()});
  auto weight = TermQuery(body("rare"), RecordOption::Freq).term_weight(ScoringMode::disabled(*searcher.schema));
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ((*weight)->record_option(), RecordOption::Basic);
  // Norm id 1 everywhere (length 1, cache 1.2) and tf read as 1: 2.2 × (1 / 2.2).
  auto scores = all_scores(**weight, *searcher.segments[0]);
  ASSERT_EQ(scores.size(), 2u);
  for (const auto& [doc, score] : scores) EXPECT_EQ(score, 2.2f * (1.0f / (1.2f + 1.0f))) << doc;
}

TEST(TermQuery, ExplanationTreeAndItsValue) {
  Searcher searcher = searcher_of({ten_docs()});
  auto weight = weight_of(searcher, "rare");
  auto explanation = weight->explain(*searcher.segments[0], 1);
  ASSERT_TRUE(explanation.has_value());
  EXPECT_EQ(explanation->description(), "TermQuery, product of...");
  EXPECT_EQ(explanation->value(), all_scores(*weight, *searcher.segments[0])[1].second);
  ASSERT_TRUE(explanation->details().has_value());
  const auto& details = *explanation->details();
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0].description(), "(K1+1)");
  EXPECT_EQ(details[1].description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  EXPECT_EQ(details[2].description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  ASSERT_EQ(details[2].details()->size(), 5u);
  EXPECT_EQ((*details[2].details())[0].value(), 3.0f);
  EXPECT_EQ((*details[2].details())[3].value(), 3.0f);  // dl
  EXPECT_EQ(explanation->context(), (std::vector<std::string>{"Term=" + body("rare").debug()}));

  for (DocId doc : {DocId{2}, DocId{9}}) {
    auto missing = weight->explain(*searcher.segments[0], doc);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), EngineErrorKind::InvalidArgument);
  }
}

TEST(TermQuery, AbsentTermsFieldsNotIndexedAndCounts) {
  Searcher searcher = searcher_of({ten_docs()});
  auto weight = weight_of(searcher, "nowhere");
  auto scorer = weight->term_scorer(*searcher.segments[0], 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ((*scorer)->doc(), TERMINATED_DOC);
  EXPECT_EQ(weight->count(*searcher.segments[0]), 0u);

  EXPECT_EQ(weight_of(searcher, "rare")->count(*searcher.segments[0]), 2u);
  common::BitSet bits = common::BitSet::new_full(10);
  bits.remove(1);
  searcher.segments[0]->alive = common::LiveDocBits::from_bitset(bits);
  EXPECT_EQ(weight_of(searcher, "rare")->count(*searcher.segments[0]), 1u);

  auto refused = TermQuery(Term::from_field_text(1, "a"), RecordOption::Freq)
                     .weight(ScoringMode::enabled(searcher, searcher));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), EngineErrorKind::SchemaError);
  EXPECT_EQ(refused.error().display(), "Schema error: 'Field \"stored\" is not indexed.'");

  EXPECT_EQ(TermQuery(body("a"), RecordOption::Freq).debug(), "TermQuery(" + body("a").debug() + ")");
}

BoxedQuery boolean_of(Occur occur, const std::vector<std::string>& words);

// 300 documents holding "t" with growing frequencies: two full blocks and a tail of 44.
std::vector<Doc> growing_docs() {
  std::vector<Doc> docs;
  for (int d = 0; d < 300; ++d) docs.push_back(Doc(1 + d % 7, "t"));
  return docs;
}

TEST(TermQuery, PruningLoopSkipsBlocksBelowTheThresholdAndOffersOnlyBetterScores) {
  Searcher searcher = searcher_of({growing_docs()});
  auto weight = weight_of(searcher, "t");
  const SegmentReader& segment = *searcher.segments[0];
  auto scores = all_scores(*weight, segment);
  float best = 0.0f;
  for (auto& [d, s] : scores) best = std::max(best, s);

  // A threshold above every bound offers nothing.
  size_t offered = 0;
  ASSERT_TRUE(weight->for_each_pruning(weight->bm25().weight(), segment, [&](DocId, float t) {
    ++offered;
    return t;
  }));
  EXPECT_EQ(offered, 0u);

  // A threshold equal to the best score: nothing is strictly above it.
  ASSERT_TRUE(weight->for_each_pruning(best, segment, [&](DocId, float t) {
    ++offered;
    return t;
  }));
  EXPECT_EQ(offered, 0u);

  // Just below the best: exactly the documents scoring the best.
  std::vector<DocId> got;
  const float below = std::nextafter(best, 0.0f);
  ASSERT_TRUE(weight->for_each_pruning(below, segment, [&](DocId d, float) {
    got.push_back(d);
    return below;
  }));
  std::vector<DocId> expected;
  for (auto& [d, s] : scores) {
    if (s > below) expected.push_back(d);
  }
  EXPECT_EQ(got, expected);
}

// Past its first blocks, the loop looks only at the entries of a block
// that may beat the threshold: it must make exactly the callbacks of the
// unpruned loop, with a top-k collector and with one that lowers its
// threshold now and then (the entries left out are then looked at again).
// Short documents and frequencies above 2 (outside the score table) make
// the top scores; the list ends in a tail.
TEST(TermQuery, PruningLoopOfManyBlocksMakesTheCallbacksOfTheUnprunedLoop) {
  std::mt19937 rng(5);
  const DocId max_doc = 60000;
  const std::vector<uint8_t> norm_ids = test_support::random_norm_ids(rng, max_doc);
  const test_support::WrittenTermScorers written({test_support::random_postings(rng, 30077, max_doc, 6)}, norm_ids);
  for (uint64_t k : {1u, 10u, 100u}) {
    for (bool lowering : {false, true}) {
      SCOPED_TRACE("k " + std::to_string(k) + (lowering ? " lowering" : ""));
      auto collect = [&](testing::RecordingCollector& collector) {
        return [&collector, lowering, calls = uint64_t{0}](DocId doc, float score) mutable {
          const float threshold = collector(doc, score);
          return lowering && ++calls % 5 == 0 ? threshold * 0.75f : threshold;
        };
      };
      testing::RecordingCollector want(k);
      auto want_callback = collect(want);
      auto plain = written.scorer(0);
      float threshold = kLowestThreshold;
      for (DocId d = plain->doc(); d != TERMINATED_DOC; d = plain->advance()) {
        const float score = plain->score();
        if (score > threshold) threshold = want_callback(d, score);
      }
      testing::RecordingCollector got(k);
      ASSERT_TRUE(for_each_pruning_term(kLowestThreshold, *written.scorer(0), collect(got)).has_value());
      EXPECT_EQ(got.calls, want.calls);
      EXPECT_GE(want.calls.size(), k);
    }
  }
}

TEST(TermScorer, BlockBoundsHoldEveryScoreOfTheirBlock) {
  Searcher searcher = searcher_of({growing_docs()});
  auto weight = weight_of(searcher, "t");
  auto scorer = *weight->term_scorer(*searcher.segments[0], 1.0f);
  EXPECT_EQ(scorer->score_upper_bound(), weight->bm25().weight());
  for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) {
    EXPECT_LE(scorer->score(), scorer->block_max_score()) << d;
  }
  // The tail before it is decoded: the term's bound.
  auto fresh = *weight->term_scorer(*searcher.segments[0], 1.0f);
  fresh->shallow_seek(256);
  EXPECT_EQ(fresh->last_doc_in_block(), TERMINATED_DOC);
  EXPECT_EQ(fresh->block_max_score(), weight->bm25().weight());
  EXPECT_EQ(fresh->seek(256), 256u);
  EXPECT_LT(fresh->block_max_score(), weight->bm25().weight());
}

// The bound over several blocks, read from the skip data ahead of the
// cursor, is the largest of the bounds the scorer gives standing on each of
// them, and it stops before the tail; the cursor does not move.
TEST(TermScorer, BoundThroughLaterBlocksIsTheLargestOfTheirBounds) {
  std::mt19937 rng(9);
  const DocId max_doc = 20000;
  const std::vector<uint8_t> norm_ids = test_support::random_norm_ids(rng, max_doc);
  // 12 full blocks and a tail of 100.
  const test_support::WrittenTermScorers written({test_support::random_postings(rng, 12 * 128 + 100, max_doc, 6)},
                                                 norm_ids);
  // Each block's last document and bound, standing on it.
  std::vector<std::pair<DocId, float>> blocks;
  {
    auto walker = written.scorer(0);
    for (DocId doc = walker->doc(); walker->last_doc_in_block() != TERMINATED_DOC;) {
      blocks.emplace_back(walker->last_doc_in_block(), walker->block_max_score());
      doc = walker->last_doc_in_block() + 1;
      walker->shallow_seek(doc);
    }
  }
  ASSERT_EQ(blocks.size(), 12u);
  struct Case {
    size_t from_block;
    DocId last;
    size_t through_block;  // blocks.size(): stopped before the tail
  };
  const std::vector<Case> cases = {
      {0, blocks[0].first, 0},          // within the current block
      {0, blocks[0].first + 1, 1},      // the next block's first document
      {2, blocks[6].first, 6},          // exactly a later block's last
      {3, blocks[9].first - 1, 9},      // inside a later block
      {5, TERMINATED_DOC - 1, 12},      // up to the tail
      {11, TERMINATED_DOC - 1, 12},     // the last full block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from block " + std::to_string(c.from_block) + " through " + std::to_string(c.last));
    auto scorer = written.scorer(0);
    const DocId start = c.from_block == 0 ? 0 : blocks[c.from_block - 1].first + 1;
    scorer->shallow_seek(start);
    const DocId at = scorer->last_doc_in_block();
    DocId covered = 0;
    const float bound = scorer->block_max_score_through(c.last, covered);
    const size_t through = std::min(c.through_block, blocks.size() - 1);
    float want = 0.0f;
    for (size_t b = c.from_block; b <= through; ++b) want = std::max(want, blocks[b].second);
    EXPECT_EQ(bound, want);
    EXPECT_EQ(covered, blocks[through].first);
    EXPECT_EQ(scorer->last_doc_in_block(), at);
  }
  // Standing on the tail: its own bound, reaching the end.
  auto tail = written.scorer(0);
  tail->shallow_seek(blocks.back().first + 1);
  DocId covered = 0;
  EXPECT_EQ(tail->block_max_score_through(TERMINATED_DOC - 1, covered), tail->block_max_score());
  EXPECT_EQ(covered, TERMINATED_DOC);
}

TEST(TermQuery, DamagedBlockEndsTheLoopsWithDataCorruption) {
  // "t" in the 300 even documents of 600 (1 bit per document delta), "x"
  // in the odd ones. The field's postings section starts the ".idx" file:
  // 8 bytes of token count, then "t": the skip length (1 byte), two skip
  // entries (16 bytes), the first block (16 bytes of documents, 48 of
  // frequencies); the second block's documents start at byte 89. Clearing
  // them makes its last document disagree with its skip entry.
  std::vector<Doc> docs;
  for (int d = 0; d < 600; ++d) docs.push_back(d % 2 == 0 ? Doc(1 + d % 7, "t") : Doc{"x"});
  Searcher searcher;
  searcher.schema = test_schema();
  searcher.segments.push_back(write_segment(searcher.schema, docs, [](std::vector<uint8_t>& bytes) {
    std::fill_n(bytes.begin() + 89, 16, uint8_t{0});
  }));
  auto weight = weight_of(searcher, "t");
  size_t seen = 0;
  auto outcome = weight->for_each(*searcher.segments[0], [&](DocId, float) { ++seen; });
  EXPECT_EQ(outcome.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_EQ(seen, 128u);  // the first block
  auto pruned = weight->for_each_pruning(kLowestThreshold, *searcher.segments[0], [](DocId, float t) { return t; });
  ASSERT_FALSE(pruned.has_value());
  EXPECT_EQ(pruned.error().kind(), EngineErrorKind::DataCorruption);
  // Through block-max WAND too.
  auto disjunction = boolean_of(Occur::Should, {"t", "x"})->weight(ScoringMode::enabled(searcher, searcher));
  ASSERT_TRUE(disjunction.has_value());
  auto wand = (*disjunction)->for_each_pruning(kLowestThreshold, *searcher.segments[0], [](DocId, float t) { return t; });
  ASSERT_FALSE(wand.has_value());
  EXPECT_EQ(wand.error().kind(), EngineErrorKind::DataCorruption);
  // And through the combinators: a union with a query that is not a term,
  // and an intersection.
  std::vector<std::pair<Occur, BoxedQuery>> mixed;
  mixed.emplace_back(Occur::Should, std::make_unique<TermQuery>(body("t"), RecordOption::Freq));
  mixed.emplace_back(Occur::Should, std::make_unique<AllQuery>());
  auto union_weight = BooleanQuery(std::move(mixed)).weight(ScoringMode::enabled(searcher, searcher));
  ASSERT_TRUE(union_weight.has_value());
  auto in_union = (*union_weight)->for_each(*searcher.segments[0], [](DocId, float) {});
  ASSERT_FALSE(in_union.has_value());
  EXPECT_EQ(in_union.error().kind(), EngineErrorKind::DataCorruption);
  auto conjunction = boolean_of(Occur::Must, {"t", "x"})->weight(ScoringMode::enabled(searcher, searcher));
  ASSERT_TRUE(conjunction.has_value());
  auto in_intersection =
      (*conjunction)->for_each_pruning(kLowestThreshold, *searcher.segments[0], [](DocId, float t) { return t; });
  ASSERT_FALSE(in_intersection.has_value());
  EXPECT_EQ(in_intersection.error().kind(), EngineErrorKind::DataCorruption);
  auto counted = (*conjunction)->count(*searcher.segments[0]);
  EXPECT_FALSE(counted.has_value());
}

BoxedQuery boolean_of(Occur occur, const std::vector<std::string>& words) {
  std::vector<std::pair<Occur, BoxedQuery>> clauses;
  for (const auto& w : words) clauses.emplace_back(occur, std::make_unique<TermQuery>(body(w), RecordOption::Freq));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

TEST(TermQuery, PrunedAndExhaustiveTopKAgreeOverSegmentsOfDifferentAverageLengths) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    ZipfCorpus corpus(seed, 300);
    // Short lines, long lines, and a mixed segment with deletes.
    Searcher searcher = searcher_of({corpus.docs(900, 1, 6), corpus.docs(400, 20, 60), corpus.docs(600, 1, 30)});
    common::BitSet bits = common::BitSet::new_full(600);
    for (DocId d = 0; d < 600; d += 7) bits.remove(d);
    searcher.segments[2]->alive = common::LiveDocBits::from_bitset(bits);

    std::vector<BoxedQuery> queries;
    for (const char* w : {"w0", "w1", "w7", "w40", "w250"}) {
      queries.push_back(std::make_unique<TermQuery>(body(w), RecordOption::Freq));
    }
    queries.push_back(boolean_of(Occur::Should, {"w0", "w3"}));
    queries.push_back(boolean_of(Occur::Should, {"w1", "w9", "w60"}));
    queries.push_back(boolean_of(Occur::Should, {"w0", "w1", "w2"}));
    queries.push_back(boolean_of(Occur::Must, {"w0", "w5"}));
    // More terms than the window loop takes: the pivot loop runs.
    std::vector<std::string> many;
    for (int w = 0; w < 70; ++w) many.push_back("w" + std::to_string(w));
    queries.push_back(boolean_of(Occur::Should, many));
    for (const auto& query : queries) {
      const bool exact = downcast<TermQuery>(*query) != nullptr;
      SCOPED_TRACE("seed " + std::to_string(seed) + " " + query->debug());
      auto weight = query->weight(ScoringMode::enabled(searcher, searcher));
      ASSERT_TRUE(weight.has_value());
      for (size_t k : {1, 5, 10, 100}) {
        test_support::expect_same_top_k(**weight, searcher, k, exact);
      }
    }
  }
}

// The term query of "word", or of "word*b": the term boosted by b.
BoxedQuery boosted_term(const std::string& word) {
  const size_t star = word.find('*');
  auto term = std::make_unique<TermQuery>(body(word.substr(0, star)), RecordOption::Freq);
  if (star == std::string::npos) return term;
  return std::make_unique<BoostQuery>(std::move(term), std::stof(word.substr(star + 1)));
}

// Boolean queries of postings terms run through the pruned loops, which
// must make exactly the callbacks of the unpruned iteration: every document
// of the union (or of the intersection) whose score, the sum of its terms'
// scores in clause order (in order of document frequency, the two rarest
// first, for an intersection), beats the threshold the collector returned.
TEST(BooleanQuery, PrunedTermLoopsMakeTheCallbacksOfTheUnprunedIteration) {
  ZipfCorpus corpus(9, 300);
  Searcher searcher = searcher_of({corpus.docs(3000, 1, 12)});
  const SegmentReader& segment = *searcher.segments[0];
  std::vector<bool> deleted(segment.max_doc);
  for (DocId d = 0; d < segment.max_doc; d += 5) deleted[d] = true;
  using Collector = testing::RecordingCollector;

  // "word*b" is the term boosted by b; a negative boost leaves the bounded
  // loops to the plain ones. The list before it holds a term that no
  // document has.
  const std::vector<std::vector<std::string>> term_lists = {
      {"w0", "w1"}, {"w2", "w0", "w5"}, {"w1", "w3", "w0", "w8"}, {"w4", "absent"}, {"w0*-1.5", "w6"}};
  const ScoringMode mode = ScoringMode::enabled(searcher, searcher);
  for (const auto& words : term_lists) {
    std::vector<std::map<DocId, float>> scores;
    for (const auto& w : words) {
      auto term_scores = all_scores(**boosted_term(w)->weight(mode), segment);
      scores.emplace_back(term_scores.begin(), term_scores.end());
    }
    for (Occur occur : {Occur::Should, Occur::Must}) {
      std::vector<size_t> order(words.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      if (occur == Occur::Must) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return scores[a].size() < scores[b].size(); });
      }
      for (uint64_t k : {1u, 10u}) {
        SCOPED_TRACE(std::string(occur_name(occur)) + " " + words[0] + ".. k " + std::to_string(k));
        Collector want(k, &deleted);
        float threshold = kLowestThreshold;
        for (DocId d = 0; d < segment.max_doc; ++d) {
          size_t present = 0;
          float sum = 0.0f;
          for (size_t i : order) {
            auto it = scores[i].find(d);
            if (it == scores[i].end()) continue;
            sum = present == 0 ? it->second : sum + it->second;
            ++present;
          }
          const bool matches = occur == Occur::Should ? present > 0 : present == words.size();
          if (matches && sum > threshold) threshold = want(d, sum);
        }
        if (words.back() != "absent") {
          ASSERT_FALSE(want.calls.empty());
        }
        Collector got(k, &deleted);
        std::vector<std::pair<Occur, BoxedQuery>> clauses;
        for (const auto& w : words) clauses.emplace_back(occur, boosted_term(w));
        auto weight = BooleanQuery(std::move(clauses)).weight(mode);
        ASSERT_TRUE(weight.has_value());
        ASSERT_TRUE((*weight)->for_each_pruning(kLowestThreshold, segment, std::ref(got)).has_value());
        EXPECT_EQ(got.calls, want.calls);
      }
    }
  }
}

// Excluded clauses filter what the pruned loops of the other clauses
// offer: the same callbacks, scores to the bit, as the unpruned iteration
// of the query's own scorer (its exclusion scorer), for one term,
// disjunctions of two and three terms, a conjunction, a required term with
// an optional one, and with a collector that drops deleted documents or
// lowers its threshold now and then.
TEST(BooleanQuery, ExcludedClausesMakeTheCallbacksOfTheUnprunedIteration) {
  ZipfCorpus corpus(11, 300);
  Searcher searcher = searcher_of({corpus.docs(3000, 1, 12)});
  const SegmentReader& segment = *searcher.segments[0];
  std::vector<bool> deleted(segment.max_doc);
  for (DocId d = 0; d < segment.max_doc; d += 6) deleted[d] = true;
  // "+" Must, "-" MustNot, otherwise Should, then a word as boosted_term reads it.
  const std::vector<std::vector<std::string>> queries = {
      {"+w0", "-w1"},        {"w0", "w3", "-w1"}, {"w0", "w1", "w3", "-w2"}, {"+w0", "+w5", "-w2"},
      {"w1", "-w0", "-w2"},  {"+w2", "w4", "-w0"}, {"-w0", "-w1"},           {"+w0*-1.5", "-w3"},
      {"w3", "-absent"},
  };
  auto clause_of = [](const std::string& word) -> std::pair<Occur, BoxedQuery> {
    const Occur occur = word[0] == '+' ? Occur::Must : word[0] == '-' ? Occur::MustNot : Occur::Should;
    return {occur, boosted_term(occur == Occur::Should ? word : word.substr(1))};
  };
  const ScoringMode mode = ScoringMode::enabled(searcher, searcher);
  for (const auto& words : queries) {
    std::vector<std::pair<Occur, BoxedQuery>> clauses;
    for (const auto& word : words) clauses.push_back(clause_of(word));
    auto weight = BooleanQuery(std::move(clauses)).weight(mode);
    ASSERT_TRUE(weight.has_value());
    for (uint64_t k : {1u, 10u, 100u}) {
      SCOPED_TRACE(words[0] + " " + words[1] + ".. k " + std::to_string(k));
      auto unpruned = [&](auto& collector) {
        auto scorer = (*weight)->scorer(segment, 1.0f);
        ASSERT_TRUE(scorer.has_value());
        for_each_pruning_scorer(kLowestThreshold, **scorer, std::ref(collector));
      };
      testing::RecordingCollector want(k, &deleted);
      unpruned(want);
      if (words[0][0] != '-') {
        ASSERT_FALSE(want.calls.empty());
      }
      testing::RecordingCollector got(k, &deleted);
      ASSERT_TRUE((*weight)->for_each_pruning(kLowestThreshold, segment, std::ref(got)).has_value());
      EXPECT_EQ(got.calls, want.calls);

      testing::LoweringCollector lowered_want(k, &deleted);
      unpruned(lowered_want);
      testing::LoweringCollector lowered_got(k, &deleted);
      ASSERT_TRUE((*weight)->for_each_pruning(kLowestThreshold, segment, std::ref(lowered_got)).has_value());
      EXPECT_EQ(lowered_got.inner.calls, lowered_want.inner.calls);
    }
  }
}

TEST(TopScoreCollector, EqualScoresRankBySegmentThenDocument) {
  // The same three documents in two segments: every score appears twice.
  std::vector<Doc> docs = {{"a", "b"}, {"a"}, {"a", "b"}};
  Searcher searcher = searcher_of({docs, docs});
  auto weight = weight_of(searcher, "a");
  auto top = collected_top(*weight, searcher, 10);
  std::vector<DocAddress> order;
  for (auto& [s, a] : top) order.push_back(a);
  EXPECT_EQ(order, (std::vector<DocAddress>{{0, 1}, {1, 1}, {0, 0}, {0, 2}, {1, 0}, {1, 2}}));
}

}  // namespace
}  // namespace sarnix
