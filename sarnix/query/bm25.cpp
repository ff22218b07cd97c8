/*
 * Computes BM25 idf values and term weights from corpus statistics, with explanations. The
 * 256-entry length-normalisation table per fieldnorm id leaves each score one addition and one
 * division. Weights keep the query-wide average field length. block_max_bound uses it, together
 * with a segment's own average, to turn a block's stored maximum pair into an upper bound that f32
 * rounding cannot overtake.
 */
#include "sarnix/query/bm25.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/fieldnorm/norm_table.h"

namespace sarnix {

namespace {

// Entry i: ((0.75 × L(i)) ÷ avgdl + 0.25) × 1.2, in this order.
std::array<float, 256> make_norm_cache(float average_fieldnorm) {
  // One entry for every possible fieldnorm id.
  std::array<float, 256> cache{};
  for (size_t i = 0; i < cache.size(); ++i) {
    float length = static_cast<float>(length_for_norm_id(static_cast<uint8_t>(i)));
    // The fixed operation order keeps results reproducible. Length 10 with average 10 gives
    // (7.5/10 + 0.25) × 1.2 = 1.2.
    cache[i] = ((kBm25B * length) / average_fieldnorm + (1.0f - kBm25B)) * kBm25K1;
  }
  return cache;
}

}  // namespace

float bm25_idf(uint64_t doc_freq, uint64_t doc_count) {
  // Without this check the unsigned subtraction below would wrap.
  if (doc_count < doc_freq) {
    common::assertion_failed(std::to_string(doc_count) + " >= " + std::to_string(doc_freq));
  }
  // n = 1, N = 10 gives 9.5/1.5 + 1 ≈ 7.333, whose logarithm is ≈ 1.992.
  float x = ((static_cast<float>(doc_count - doc_freq) + 0.5f) / (static_cast<float>(doc_freq) + 0.5f) + 1.0f);
  return std::log(x);
}

// The idf explanation becomes shared and const, so copies from boost_by point to the same node.
Bm25Weight::Bm25Weight(std::optional<ScoreExplanation> idf_explanation, float weight, float average_fieldnorm)
    : idf_explanation_(idf_explanation ? std::make_shared<const ScoreExplanation>(std::move(*idf_explanation))
                                       : nullptr),
      weight_(weight),
      average_fieldnorm_(average_fieldnorm),
      cache_(make_norm_cache(average_fieldnorm)) {}

Bm25Weight Bm25Weight::for_one_term(uint64_t doc_freq, uint64_t doc_count, float average_fieldnorm) {
  float idf = bm25_idf(doc_freq, doc_count);
  ScoreExplanation explanation("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", idf);
  explanation.add_detail(ScoreExplanation("n, number of docs containing this term", static_cast<float>(doc_freq)));
  explanation.add_detail(ScoreExplanation("N, total number of docs", static_cast<float>(doc_count)));
  // Folding k1+1 into the weight makes score() a single multiplication by the tf factor.
  return Bm25Weight(std::move(explanation), idf * kBm25K1Plus1, average_fieldnorm);
}

Result<Bm25Weight> Bm25Weight::for_terms(const Bm25Statistics& statistics, std::span<const Term> terms) {
  // terms.front() below requires at least one term.
  if (terms.empty()) common::assertion_failed("Bm25 requires at least one term");
  Field field = terms.front().field();
  for (const Term& term : terms.subspan(1)) {
    if (term.field() != field) {
      common::assertion_failed("assertion `left == right` failed: All terms must belong to the same field.\n  left: " +
                               std::to_string(term.field()) + "\n right: " + std::to_string(field));
    }
  }
  auto total_tokens = statistics.total_num_tokens(field);
  if (!total_tokens) return std::unexpected(std::move(total_tokens.error()));
  auto total_docs = statistics.total_num_docs();
  if (!total_docs) return std::unexpected(std::move(total_docs.error()));
  // For example, 1000 tokens over 100 documents give an average of 10.
  float average = static_cast<float>(*total_tokens) / static_cast<float>(*total_docs);
  // The counts come from the index files: more documents with a term than
  // in all is damage there, not a fault of the caller's.
  auto term_doc_freq = [&](const Term& term) -> Result<uint64_t> {
    auto doc_freq = statistics.doc_freq(term);
    // A failed lookup is returned as its own error.
    if (doc_freq && *doc_freq > *total_docs) {
      return std::unexpected(EngineError::data_corruption_comment(
          "a term in " + std::to_string(*doc_freq) + " documents of " + std::to_string(*total_docs)));
    }
    return doc_freq;
  };
  // One term keeps the detailed n and N explanation; several get only the summed "idf" node.
  if (terms.size() == 1) {
    auto doc_freq = term_doc_freq(terms.front());
    if (!doc_freq) return std::unexpected(std::move(doc_freq.error()));
    return for_one_term(*doc_freq, *total_docs, average);
  }
  float idf = 0.0f;
  for (const Term& term : terms) {
    auto doc_freq = term_doc_freq(term);
    if (!doc_freq) return std::unexpected(std::move(doc_freq.error()));
    // The f32 sum follows term order, and the order affects the low bits.
    idf += bm25_idf(*doc_freq, *total_docs);
  }
  return Bm25Weight(ScoreExplanation("idf", idf), idf * kBm25K1Plus1, average);
}

// With weight 2.2, score is 2.2·tf/(K+tf), where K is the cache entry built from an average of
// 1.0.
Bm25Weight Bm25Weight::scoreless() { return Bm25Weight(ScoreExplanation("<no score>", 1.0f), kBm25K1Plus1, 1.0f); }

Bm25Weight Bm25Weight::boost_by(float boost) const {
  Bm25Weight copy = *this;
  // The cache depends only on the average, so it stays valid.
  copy.weight_ = weight_ * boost;
  return copy;
}

ScoreExplanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  float tf = static_cast<float>(term_freq);
  // This is the same tf factor as score(), so the top node's value equals score(id, tf).
  float tf_factor = tf / (cache_[fieldnorm_id] + tf);
  ScoreExplanation tf_node("freq / (freq + k1 * (1 - b + b * dl / avgdl))", tf_factor);
  tf_node.add_detail(ScoreExplanation("freq, occurrences of term within document", tf));
  tf_node.add_detail(ScoreExplanation("k1, term saturation parameter", kBm25K1));
  tf_node.add_detail(ScoreExplanation("b, length normalization parameter", kBm25B));
  tf_node.add_detail(ScoreExplanation("dl, length of field", static_cast<float>(length_for_norm_id(fieldnorm_id))));
  tf_node.add_detail(ScoreExplanation("avgdl, average length of field", average_fieldnorm_));
  ScoreExplanation result("TermQuery, product of...", weight_ * tf_factor);
  result.add_detail(ScoreExplanation("(K1+1)", kBm25K1Plus1));
  if (idf_explanation_) result.add_detail(*idf_explanation_);
  result.add_detail(std::move(tf_node));
  return result;
}

float Bm25Weight::block_max_bound(uint8_t fieldnorm_id, uint32_t term_freq, float segment_average) const {
  float cap = max_score();
  // Non-positive weight, tf 0 (no stored pair), or a zero, negative, NaN or infinite average all
  // fall back to the weight cap.
  if (!(weight_ > 0.0f) || term_freq == 0 || !(segment_average > 0.0f) || !std::isfinite(segment_average)) return cap;
  // The pair maximises tf / (K_s + tf) under the segment's average. With
  // r = query average / segment average, every K under the query's average
  // is at least K_s / max(1, r), so each score of the block is at most
  // max(1, r) × score_s(pair). Computed in double and rounded up a little,
  // so that f32 rounding of the real scores can never overtake it.
  double length = static_cast<double>(length_for_norm_id(fieldnorm_id));
  // This matches the cache formula, but with the segment's average. Length 10 with average 20
  // gives (0.375 + 0.25) × 1.2 = 0.75.
  double k_segment = (0.75 * length / segment_average + 0.25) * 1.2;
  double tf = static_cast<double>(term_freq);
  double ratio = static_cast<double>(average_fieldnorm_) / segment_average;
  // Only a query average above the segment's scales the bound up; a non-finite ratio counts as 1.
  double scale = std::max(1.0, std::isfinite(ratio) ? ratio : 1.0);
  // Weight 2, tf 3 and K 0.75 give 2 × 0.8 = 1.6, padded to 1.600016.
  double bound = static_cast<double>(weight_) * (tf / (k_segment + tf)) * scale * (1.0 + 1e-5);
  // The bound never exceeds max_score(), and a NaN bound also yields the cap.
  if (!(bound < cap)) return cap;
  return static_cast<float>(bound);
}

}  // namespace sarnix
