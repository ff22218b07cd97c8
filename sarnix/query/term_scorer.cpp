#include "sarnix/query/term_scorer.h"

#include <algorithm>
#include <cmath>

#include "sarnix/query/block_scores.h"

namespace sarnix {

TermScorer::TermScorer(SegmentPostings postings, FieldNormReader norms, const Bm25Weight& weight,
                       float segment_average)
    : postings_(std::move(postings)), norms_(std::move(norms)), weight_(weight),
      segment_average_(segment_average) {}

void TermScorer::fill_few_scores() {
  few_scores_ = std::make_unique_for_overwrite<float[]>(kFewScoresLen);
  write_few_scores(weight_, few_scores_.get());
  // Every scorer of a query makes its table in every segment: the check
  // runs without branches, so that it vectorises.
  const float* few = few_scores_.get();
  int rises = 0;
  for (uint32_t id = 1; id < 256; ++id) rises |= (few[id] > few[id - 1]) | (few[256 + id] > few[255 + id]);
  few_scores_fall_ = rises == 0;
}

float TermScorer::compute_block_max_score() {
  const BlockSegmentPostings& block = postings_.block_cursor();
  const SkipReader& skip = block.skip_reader();
  const uint32_t block_key = skip.remaining_docs();
  float bound = 0.0f;
  if (!skip.in_tail()) {
    // The stored pair is the block's best under the segment's own average;
    // block_max_bound turns it into a bound under this weight's average
    // (and falls back to the weight for a pair that stores no maximum).
    // After kBoundsBeforeTable of them, block_max_score reads the table.
    bound = pair_bounds_.bound(weight_, skip.block_max_fieldnorm_id(), skip.block_max_term_freq(), segment_average_);
    if (++bounds_computed_ == kBoundsBeforeTable) bound_table_ = std::make_unique<Bm25BlockBounds>(weight_, segment_average_);
  } else if (!block.loaded()) {
    // The tail has no skip entry: until it is decoded only the term's bound holds.
    return score_upper_bound();
  } else {
    const DocId* docs = block.doc_buffer();
    const uint32_t* freqs = block.freq_buffer();
    for (uint32_t i = 0; i < block.block_len(); ++i) {
      const float s = weight_.score(norms_.norm_id(docs[i]), freqs[i]);
      if (s > bound) bound = s;
    }
  }
  cached_bound_ = bound;
  cached_block_ = block_key;
  return bound;
}

float TermScorer::block_max_score_through(DocId last, DocId& covered) {
  float bound = block_max_score();
  const SkipReader& skip = postings_.block_cursor().skip_reader();
  covered = skip.last_doc_in_block();
  const size_t ahead = skip.blocks_ahead();
  for (size_t k = 0; k < ahead && covered < last; ++k) {
    const SkipReader::BlockAhead block = skip.block_ahead(k);
    const float block_bound =
        bound_table_ ? bound_table_->bound(block.block_max_fieldnorm_id, block.block_max_term_freq)
                     : pair_bounds_.bound(weight_, block.block_max_fieldnorm_id, block.block_max_term_freq,
                                          segment_average_);
    bound = std::max(bound, block_bound);
    covered = block.last_doc;
  }
  return bound;
}

void TermScorer::score_block_entries(size_t begin, size_t end, float* out) const {
  const BlockSegmentPostings& block = postings_.block_cursor();
  const DocId* docs = block.doc_buffer();
  const uint32_t* freqs = block.freq_buffer();
  const std::span<const uint8_t> ids = norms_.ids();
  if (begin < end && docs[end - 1] < ids.size()) {
    block_scores::compute(weight_, docs, freqs, ids.data(), begin, end, out);
    return;
  }
  // The constant form, or documents beyond the stored ids.
  for (size_t i = begin; i < end; ++i) out[i - begin] = weight_.score(norms_.norm_id(docs[i]), freqs[i]);
}

}  // namespace sarnix
