// BM25 arithmetic bit for bit, its explanation tree, corpus statistics
// errors, and the true block bounds used for pruning.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "sarnix/query/bm25.h"
#include "sarnix/query/bm25_block_bounds.h"

namespace sarnix {
namespace {

// Serves fixed corpus counts from public fields. Setting fail_tokens or fail_freq makes
// total_num_tokens or doc_freq return an internal error with the text "tokens" or "freq".
// total_num_docs never fails.
class FakeStatistics final : public Bm25Statistics {
 public:
  uint64_t tokens = 0;
  uint64_t docs = 0;
  // Keyed by the term's value bytes as a string, so the field is ignored; a term with no entry has
  // document frequency 0.
  std::map<std::string, uint64_t> freqs;
  bool fail_tokens = false;
  bool fail_freq = false;

  Result<uint64_t> total_num_tokens(Field) const override {
    if (fail_tokens) return std::unexpected(EngineError::internal_error("tokens"));
    return tokens;
  }
  Result<uint64_t> total_num_docs() const override { return docs; }
  Result<uint64_t> doc_freq(const Term& term) const override {
    if (fail_freq) return std::unexpected(EngineError::internal_error("freq"));
    auto value = term.value_bytes();
    auto it = freqs.find(std::string(value.begin(), value.end()));
    return it == freqs.end() ? 0 : it->second;
  }
};

// Reinterprets the float's bits so that EXPECT_EQ demands the identical f32 result rather than a
// near one; the tests below rely on this to pin the order of every float operation.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

TEST(Bm25, ConstantsHaveTheirBitPatterns) {
  // Pinned as raw bit patterns, so a constant rounded or computed differently fails even where a
  // comparison with a tolerance would pass.
  EXPECT_EQ(bits(kBm25K1), 0x3f99999au);
  EXPECT_EQ(bits(kBm25K1Plus1), 0x400ccccdu);
}

TEST(Bm25, IdfInF32) {
  // With n = 2 of N = 10: (10 - 2 + 0.5) / (2 + 0.5) + 1 = 3.4 + 1 = 4.4, whose log is about
  // 1.4816; it is evaluated in float so it can match the function bit for bit.
  float expected = std::log((8.0f + 0.5f) / (2.0f + 0.5f) + 1.0f);
  EXPECT_EQ(bits(bm25_idf(2, 10)), bits(expected));
  EXPECT_NEAR(bm25_idf(2, 10), 1.4816, 1e-4);
  // A document frequency above the document count aborts, with a message naming both counts.
  EXPECT_DEATH(bm25_idf(11, 10), "10 >= 11");
}

TEST(Bm25, OneTermWeightCacheAndScore) {
  FakeStatistics stats;
  stats.tokens = 30;
  stats.docs = 10;
  stats.freqs["apple"] = 2;
  Term term = Term::from_field_text(0, "apple");
  auto weight = Bm25Weight::for_terms(stats, std::span<const Term>(&term, 1));
  ASSERT_TRUE(weight.has_value());
  float idf = bm25_idf(2, 10);
  // With one term, the weight is its idf times K1 + 1, that is 2.2.
  EXPECT_EQ(bits(weight->weight()), bits(idf * 2.2f));
  // The average field length is total tokens over total docs: 30 / 10 = 3.
  EXPECT_EQ(weight->average_fieldnorm(), 3.0f);
  for (int id : {0, 1, 3, 40, 41, 255}) {
    // Field-norm ids up to 40 are the lengths themselves; above that they decode more coarsely, id
    // 41 to 42 and id 255 to 2013265944 (see the decoding in block_pair).
    float length = id <= 40 ? static_cast<float>(id) : id == 41 ? 42.0f : 2013265944.0f;
    // Written in this order of operations so the bits match the cache; for id 3, ((0.75 * 3) / 3 +
    // 0.25) * 1.2 = 1.2.
    float cache = ((0.75f * length) / 3.0f + 0.25f) * 1.2f;
    EXPECT_EQ(bits(weight->norm_cache()[id]), bits(cache)) << id;
    for (uint32_t tf : {1u, 2u, 7u}) {
      float t = static_cast<float>(tf);
      // A score is the weight times tf / (cache + tf), with the cache looked up by id; id 3 with
      // tf 1 gives weight / 2.2.
      EXPECT_EQ(bits(weight->score(static_cast<uint8_t>(id), tf)), bits(weight->weight() * (t / (cache + t))));
    }
  }
  ASSERT_NE(weight->idf_explanation(), nullptr);
  const ScoreExplanation& idf_node = *weight->idf_explanation();
  // A single term's idf node carries the formula and two children, n then N, with their counts as
  // floats.
  EXPECT_EQ(idf_node.description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  ASSERT_EQ(idf_node.details()->size(), 2u);
  EXPECT_EQ((*idf_node.details())[0].description(), "n, number of docs containing this term");
  EXPECT_EQ((*idf_node.details())[0].value(), 2.0f);
  EXPECT_EQ((*idf_node.details())[1].description(), "N, total number of docs");
  EXPECT_EQ((*idf_node.details())[1].value(), 10.0f);
}

TEST(Bm25, ScorelessWeightUsesAverageOne) {
  Bm25Weight weight = Bm25Weight::scoreless();
  // Without statistics the idf is 1 and the average length is 1, so the weight is K1 + 1. Id 1
  // gives a cache of 1.2 * (0.25 + 0.75) = 1.2, and score(1, 1) = 2.2 / 2.2 = 1.
  EXPECT_EQ(weight.weight(), 2.2f);
  EXPECT_EQ(weight.norm_cache()[1], 1.2f);
  EXPECT_EQ(bits(weight.score(1, 1)), bits(2.2f * (1.0f / (1.2f + 1.0f))));
  EXPECT_EQ(weight.idf_explanation()->description(), "<no score>");
  EXPECT_EQ(weight.idf_explanation()->value(), 1.0f);
}

TEST(Bm25, SeveralTermsSumTheirIdf) {
  FakeStatistics stats;
  stats.tokens = 100;
  stats.docs = 20;
  stats.freqs = {{"a", 3}, {"b", 20}};
  std::vector<Term> terms{Term::from_field_text(1, "a"), Term::from_field_text(1, "b")};
  auto weight = Bm25Weight::for_terms(stats, terms);
  ASSERT_TRUE(weight.has_value());
  // Summed in term order starting from 0.0f, the order that the bit comparison needs. "b" is in
  // all 20 documents, so its idf is log(0.5 / 20.5 + 1), small but positive.
  float idf = 0.0f + bm25_idf(3, 20);
  idf += bm25_idf(20, 20);
  EXPECT_EQ(weight->idf_explanation()->description(), "idf");
  EXPECT_EQ(bits(weight->idf_explanation()->value()), bits(idf));
  // Several terms give one flat "idf" node with no children, unlike the single-term node.
  EXPECT_FALSE(weight->idf_explanation()->details().has_value());
  std::vector<Term> mixed{Term::from_field_text(1, "a"), Term::from_field_text(2, "b")};
  // Terms from different fields, and an empty term list, abort rather than return an error.
  EXPECT_DEATH((void)Bm25Weight::for_terms(stats, mixed), "All terms must belong to the same field.");
  EXPECT_DEATH((void)Bm25Weight::for_terms(stats, {}), "Bm25 requires at least one term");
}

TEST(Bm25, StatisticsErrorsPassThrough) {
  FakeStatistics stats;
  stats.docs = 5;
  Term term = Term::from_field_text(0, "x");
  stats.fail_tokens = true;
  // An error from the statistics comes back in the result with its own text.
  auto tokens = Bm25Weight::for_terms(stats, std::span<const Term>(&term, 1));
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(*tokens.error().text(), "tokens");
  stats.fail_tokens = false;
  stats.fail_freq = true;
  auto freq = Bm25Weight::for_terms(stats, std::span<const Term>(&term, 1));
  ASSERT_FALSE(freq.has_value());
  EXPECT_EQ(*freq.error().text(), "freq");
}

// Counts read from damaged files can claim more documents with a term than
// there are: an error, for one term and for several, not an abort.
TEST(Bm25, MoreDocumentsWithATermThanInAllIsDataCorruption) {
  FakeStatistics stats;
  stats.tokens = 50;
  stats.docs = 5;
  stats.freqs = {{"a", 2}, {"b", 6}};
  const Term a = Term::from_field_text(0, "a");
  const Term b = Term::from_field_text(0, "b");
  // The bad term alone, and after a good one; in both cases the whole weight fails.
  for (const std::vector<Term>& terms : {std::vector<Term>{b}, std::vector<Term>{a, b}}) {
    auto weight = Bm25Weight::for_terms(stats, terms);
    ASSERT_FALSE(weight.has_value()) << terms.size();
    // Unlike bm25_idf, which aborts when n > N, for_terms returns a DataCorruption error whose
    // message names both counts.
    EXPECT_EQ(weight.error().kind(), EngineErrorKind::DataCorruption);
    EXPECT_NE(weight.error().display().find("a term in 6 documents of 5"), std::string::npos)
        << weight.error().display();
  }
  stats.freqs["b"] = 5;
  EXPECT_TRUE(Bm25Weight::for_terms(stats, std::vector<Term>{a, b}).has_value());
}

TEST(Bm25, ExplanationTree) {
  Bm25Weight weight = Bm25Weight::for_one_term(2, 10, 4.0f).boost_by(2.0f);
  // Id 5 decodes to length 5 and freq is 3; the tree's value must equal score(5, 3) to the bit.
  ScoreExplanation explanation = weight.explain(5, 3);
  EXPECT_EQ(explanation.description(), "TermQuery, product of...");
  EXPECT_EQ(bits(explanation.value()), bits(weight.score(5, 3)));
  const auto& details = *explanation.details();
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0].description(), "(K1+1)");
  EXPECT_EQ(details[0].value(), 2.2f);
  EXPECT_EQ(details[1].description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  // This term-frequency factor has five children in a fixed order: k1 1.2, b 0.75, dl decoded from
  // the id, and avgdl, the average passed to for_one_term.
  EXPECT_EQ(details[2].description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  const auto& tf_details = *details[2].details();
  std::vector<std::pair<std::string, float>> expected{{"freq, occurrences of term within document", 3.0f},
                                                      {"k1, term saturation parameter", 1.2f},
                                                      {"b, length normalization parameter", 0.75f},
                                                      {"dl, length of field", 5.0f},
                                                      {"avgdl, average length of field", 4.0f}};
  ASSERT_EQ(tf_details.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tf_details[i].description(), expected[i].first);
    EXPECT_EQ(tf_details[i].value(), expected[i].second);
  }
  // Boosting scales the weight only.
  EXPECT_EQ(bits(weight.weight()), bits(Bm25Weight::for_one_term(2, 10, 4.0f).weight() * 2.0f));
}

TEST(Bm25, MaxScoreBoundsEveryScore) {
  // n = 1 of 1000 with a short average of 0.5 gives a large weight, which max_score must still
  // cover for every id and for tf up to UINT32_MAX.
  Bm25Weight weight = Bm25Weight::for_one_term(1, 1000, 0.5f);
  for (int id = 0; id < 256; ++id) {
    for (uint32_t tf : {1u, 100u, 4294967295u}) {
      EXPECT_LE(weight.score(static_cast<uint8_t>(id), tf), weight.max_score());
    }
  }
  // A weight boosted by -1 has a max_score of 0, not a negative one.
  EXPECT_EQ(weight.boost_by(-1.0f).max_score(), 0.0f);
}

// The writer's choice of a block's maximum pair: the (id, tf) that maximises
// tf / (cache(id) + tf) under the segment's own average, later ones winning ties.
std::pair<uint8_t, uint32_t> block_pair(const std::vector<std::pair<uint8_t, uint32_t>>& block, float average) {
  // Each pair's value is non-negative, so the first pair always replaces the start value of -1; an
  // empty block returns {0, 0}.
  std::pair<uint8_t, uint32_t> best{0, 0};
  float best_value = -1.0f;
  for (auto [id, tf] : block) {
    // Decodes a field-norm id: ids up to 40 are exact, and above that there are 8 steps per power
    // of two. Id 41 gives 24 + 9 * 2 = 42, and id 255 gives 24 + 15 * 2^27 = 2013265944.
    float length = static_cast<float>(id <= 40 ? id : 24 + (8 + (id - 40) % 8) * (1u << ((id - 40) / 8 + 1)));
    // Uses the segment's average, and a different operation order from the weight's cache, so the
    // chosen pair need not be the one the query weight scores highest; the bound must still cover
    // the whole block.
    float cache = 1.2f * (0.25f + 0.75f * length / average);
    float value = static_cast<float>(tf) / (cache + static_cast<float>(tf));
    if (value >= best_value) {
      best_value = value;
      best = {id, std::min<uint32_t>(tf, 255)};
    }
  }
  if (best.second == 255) best.second = 4294967295u;  // 255 is read back as "no bound"
  return best;
}

TEST(Bm25, BlockBoundHoldsUnderAnyQueryAverage) {
  std::mt19937 rng(31);
  for (int round = 0; round < 400; ++round) {
    // Both averages are drawn independently from 0.5 to 40.49 in steps of 0.01, so the query's
    // average usually differs from the one the block pair was picked under.
    float segment_average = 0.5f + static_cast<float>(rng() % 4000) / 100.0f;
    float query_average = 0.5f + static_cast<float>(rng() % 4000) / 100.0f;
    Bm25Weight weight = Bm25Weight::for_one_term(1 + rng() % 50, 100, query_average);
    std::vector<std::pair<uint8_t, uint32_t>> block;
    for (int i = 0; i < 128; ++i) {
      // Half the ids fall in 0..59, around the exact range, and the rest anywhere up to 255. tf is
      // mostly 1..5 and sometimes up to 400, past the 255 cap.
      block.emplace_back(static_cast<uint8_t>(rng() % (rng() % 2 ? 60 : 256)), 1 + rng() % (rng() % 8 ? 5 : 400));
    }
    auto [id, tf] = block_pair(block, segment_average);
    float bound = weight.block_max_bound(id, tf, segment_average);
    EXPECT_LE(bound, weight.max_score());
    for (auto [doc_id, doc_tf] : block) {
      ASSERT_LE(weight.score(doc_id, doc_tf), bound)
          << "segment avg " << segment_average << " query avg " << query_average;
    }
  }
  // No stored maximum: the weight's own bound.
  Bm25Weight weight = Bm25Weight::for_one_term(3, 100, 10.0f);
  EXPECT_EQ(weight.block_max_bound(0, 0, 10.0f), weight.max_score());
}

// The cache answers what the weight computes, for pairs met again, for
// pairs that share a slot, and for weights or averages that give the cap.
TEST(Bm25, BlockBoundCacheGivesTheWeightsBounds) {
  std::mt19937 rng(7);
  struct Case {
    Bm25Weight weight;
    float segment_average;
  };
  const Case cases[] = {
      {Bm25Weight::for_one_term(3, 1000, 12.0f), 9.5f},
      {Bm25Weight::for_one_term(3, 1000, 12.0f), 30.0f},
      {Bm25Weight::for_one_term(3, 1000, 12.0f).boost_by(-2.0f), 9.5f},
      {Bm25Weight::for_one_term(3, 1000, 12.0f), 0.0f},
      {Bm25Weight::for_one_term(3, 1000, 12.0f), std::numeric_limits<float>::infinity()},
  };
  // A fresh cache for each case, so entries made for one weight or average are never read for
  // another.
  for (const Case& c : cases) {
    BlockBoundCache cache;
    for (int round = 0; round < 3000; ++round) {
      // Few ids and frequencies, so that pairs come back and collide.
      const auto id = static_cast<uint8_t>(rng() % (round % 2 ? 12 : 256));
      // Every seventh round asks with tf 0. Otherwise tf is 1..6, or 1..400 when the round is a
      // multiple of 3.
      const uint32_t tf = round % 7 == 0 ? 0 : 1 + rng() % (round % 3 ? 6 : 400);
      // Compared with ==, so the cache must return the weight's exact float, including for the
      // negative boost and for the zero and infinite averages.
      ASSERT_EQ(cache.bound(c.weight, id, tf, c.segment_average), c.weight.block_max_bound(id, tf, c.segment_average))
          << "id " << int{id} << " tf " << tf << " average " << c.segment_average;
    }
  }
}

// The table's bounds are the weight's own rounded up, by at most 0.2% where
// both averages are ones that token counts give, and the weight's cap
// wherever the weight gives it or an average is not usable.
TEST(Bm25, BlockBoundsTableRoundsTheWeightsBoundsUp) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float query_average;
    float segment_average;
    float boost;
    bool tight;  // within 0.2% of the weight's bound
  };
  const Case cases[] = {
      {12.0f, 9.5f, 1.0f, true},      {12.0f, 30.0f, 1.0f, true},    {12.0f, 12.0f, 1.0f, true},
      {0.5f, 0.3f, 1.0f, true},       {3000.0f, 0.7f, 1.0f, true},   {1e6f, 1e9f, 1.0f, true},
      {12.0f, 9.5f, 1000.0f, true},   {12.0f, 9.5f, 1e-30f, true},   {12.0f, 9.5f, -2.0f, true},
      {12.0f, 9.5f, 0.0f, true},      {12.0f, 0.0f, 1.0f, false},    {12.0f, inf, 1.0f, false},
      {12.0f, nan, 1.0f, false},      {12.0f, 1e-20f, 1.0f, false},  {12.0f, 1e20f, 1.0f, false},
      {1e-20f, 9.5f, 1.0f, false},    {12.0f, 9.5f, 1e38f, false},
  };
  // Frequencies from 0 up to the 32-bit extremes, tried with all 256 ids.
  const uint32_t tfs[] = {0u, 1u, 2u, 3u, 7u, 100u, 65535u, 1u << 31, 4294967295u};
  for (const Case& c : cases) {
    const Bm25Weight weight = Bm25Weight::for_one_term(3, 1000, c.query_average).boost_by(c.boost);
    // Built once per weight and segment average, then queried for every id and tf.
    const Bm25BlockBounds bounds(weight, c.segment_average);
    for (int id = 0; id < 256; ++id) {
      for (uint32_t tf : tfs) {
        const float exact = weight.block_max_bound(static_cast<uint8_t>(id), tf, c.segment_average);
        const float table = bounds.bound(static_cast<uint8_t>(id), tf);
        const std::string where = "query avg " + std::to_string(c.query_average) + " segment avg " +
                                  std::to_string(c.segment_average) + " boost " + std::to_string(c.boost) +
                                  " id " + std::to_string(id) + " tf " + std::to_string(tf);
        // Each table entry must be at least the exact bound and no more than max_score.
        ASSERT_GE(table, exact) << where;
        ASSERT_LE(table, weight.max_score()) << where;
        if (c.tight) {
          // Tight cases allow at most 0.2% above the exact bound; for example, 0.5 may become at
          // most 0.501.
          ASSERT_LE(table, exact * 1.002f) << where;
        } else {
          // A zero, infinite, NaN or extreme average, or a boost of 1e38, must give the cap
          // itself.
          ASSERT_EQ(table, weight.max_score()) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace sarnix
