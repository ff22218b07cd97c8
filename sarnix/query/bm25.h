#pragma once
// BM25 scoring (k1 = 1.2, b = 0.75) of one or more terms of one field, in
// f32 arithmetic with a fixed order of operations, so that scores are
// reproducible bit for bit.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "sarnix/core/error.h"
#include "sarnix/query/bm25_statistics.h"
#include "sarnix/query/explanation.h"
#include "sarnix/schema/term.h"

namespace sarnix {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;
// The (k1 + 1) factor as its own f32 constant (not 1.2f + 1.0f).
inline constexpr float kBm25K1Plus1 = 2.2f;

// The inverse document frequency ln(((N - n) + 0.5) / (n + 0.5) + 1) in
// f32; N < n is a broken invariant ("N >= n").
float bm25_idf(uint64_t doc_freq, uint64_t doc_count);

class Bm25Weight {
 public:
  // The weight of `terms` (at least one, all of one field) against the
  // corpus statistics; the idf is summed over the terms in order.
  static Result<Bm25Weight> for_terms(const Bm25Statistics& statistics, std::span<const Term> terms);
  // The weight of one term with document frequency n among N documents
  // whose field averages `average_fieldnorm` tokens.
  static Bm25Weight for_one_term(uint64_t doc_freq, uint64_t doc_count, float average_fieldnorm);
  // The weight used when scoring is disabled: idf node "<no score>", weight
  // 2.2, average length 1.0.
  static Bm25Weight scoreless();

  // A copy whose weight is multiplied by `boost`.
  Bm25Weight boost_by(float boost) const;

  // weight × (tf ÷ (cache[id] + tf)), f32 operations in this order.
  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    float tf = static_cast<float>(term_freq);
    return weight_ * (tf / (cache_[fieldnorm_id] + tf));
  }
  // The "TermQuery, product of..." explanation of score(id, tf).
  ScoreExplanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  // An upper bound of every score this weight gives: tf / (K + tf) never
  // exceeds 1 in f32, so the weight itself bounds it (0 for a negative weight).
  float max_score() const { return weight_ > 0.0f ? weight_ : 0.0f; }
  // A true upper bound, under this weight, of the scores of a postings block
  // whose stored maximum pair (id, tf) was chosen by the writer under the
  // segment's own average field length. The pair (0, 0) (no maximum stored)
  // or a segment without a usable average gives max_score().
  float block_max_bound(uint8_t fieldnorm_id, uint32_t term_freq, float segment_average) const;

  float weight() const { return weight_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  const std::array<float, 256>& norm_cache() const { return cache_; }
  // The idf's explanation (none for a weight without one).
  const ScoreExplanation* idf_explanation() const { return idf_explanation_.get(); }

 private:
  Bm25Weight(std::optional<ScoreExplanation> idf_explanation, float weight, float average_fieldnorm);

  // Shared: every segment's scorer holds a boosted copy of the weight, and
  // only explain reads this.
  std::shared_ptr<const ScoreExplanation> idf_explanation_;
  float weight_;
  float average_fieldnorm_;
  std::array<float, 256> cache_;
};

}  // namespace sarnix
