#pragma once
// The scorer of one term in one segment: its postings cursor, the field's
// norm ids, and the BM25 weight (boost applied), with per-block score
// bounds for block-max pruning.

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/postings/segment_postings.h"
#include "sarnix/query/bm25.h"
#include "sarnix/query/bm25_block_bounds.h"
#include "sarnix/query/entry_cuts.h"
#include "sarnix/query/few_scores.h"
#include "sarnix/query/term_scorer_base.h"

namespace sarnix {

class TermScorer final : public TermScorerBase {
 public:
  // `segment_average` is the field's average length in this segment (the
  // average under which the writer chose each block's stored maximum).
  TermScorer(SegmentPostings postings, FieldNormReader norms, const Bm25Weight& weight, float segment_average);

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  // SegmentPostings::seek_ahead: seek for probes of a dense list.
  DocId seek_ahead(DocId target) { return postings_.seek_ahead(target); }
  size_t fill_buffer(DocBatch& buffer) override { return postings_.fill_buffer(buffer); }
  DocId doc() const override { return postings_.doc(); }
  // The term's document frequency in the segment.
  uint32_t size_hint() const override { return postings_.size_hint(); }
  uint32_t count_including_deleted() override { return postings_.count_including_deleted(); }
  float score() override { return weight_.score(fieldnorm_id(), term_freq()); }
  // score() reading the frequency alone (SegmentPostings::term_freq_alone).
  float score_alone() { return weight_.score(fieldnorm_id(), postings_.term_freq_alone()); }
  // For `doc` at most last_doc_in_block() (after shallow_seek(doc)): whether
  // the postings hold it, and then its score in `score`, as seek(doc) and
  // score_alone() give them. A block not decoded yet is read packed and
  // stays so, and the cursor then does not move.
  bool holds(DocId doc, float& score) {
    if (const auto found = postings_.find_packed(doc)) {
      if (found->second != doc) return false;
      score = weight_.score(norms_.norm_id(doc), postings_.packed_freq(found->first));
      return true;
    }
    if (postings_.seek(doc) != doc) return false;
    score = score_alone();
    return true;
  }

  // Calls visit(doc, score) for each document from the current one up to
  // `last`, where score() computes the document's score; stands after them
  // as SegmentPostings::for_each_until does.
  template <class F>
  void for_each_until(DocId last, F&& visit) {
    const float* few = few_scores();
    const std::span<const uint8_t> ids = norms_.ids();
    postings_.for_each_until(last, [&](DocId doc, uint32_t term_freq) {
      visit(doc, [&] { return score_from(few, doc < ids.size() ? ids[doc] : norms_.norm_id(doc), term_freq); });
    });
  }

  // Calls visit(doc, term_freq) for each document from the current one up
  // to `last` (below TERMINATED_DOC); stands after them as
  // SegmentPostings::for_each_until does.
  template <class F>
  void for_each_freq_until(DocId last, F&& visit) {
    postings_.for_each_until(last, visit);
  }
  // for_each_freq_until calling visit(doc) alone.
  template <class F>
  void for_each_doc_until(DocId last, F&& visit) {
    postings_.for_each_doc_until(last, visit);
  }
  // The score of `doc` holding the term `term_freq` times, as score() gives
  // it standing on `doc`.
  float score_of(DocId doc, uint32_t term_freq) const { return weight_.score(norms_.norm_id(doc), term_freq); }

  // The current document's norm id and term frequency.
  uint8_t fieldnorm_id() const { return norms_.norm_id(postings_.doc()); }
  uint32_t term_freq() const { return postings_.term_freq(); }

  // For loops over the decoded block (postings().block_cursor(), loaded):
  // the score of its entry `entry` (below its block_len()), as score()
  // gives standing on it.
  float block_entry_score(size_t entry) {
    const BlockSegmentPostings& block = postings_.block_cursor();
    return score_from(few_scores(), norms_.norm_id(block.doc_buffer()[entry]), block.freq_buffer()[entry]);
  }
  // block_entry_score for loops that score many entries of one decoded
  // block: the table, the frequencies and the norm ids are asked for once.
  // Valid while the block stays decoded.
  class EntryScores {
   public:
    explicit EntryScores(TermScorer& scorer)
        : scorer_(&scorer), docs_(scorer.postings_.block_cursor().doc_buffer()),
          freqs_(scorer.postings_.block_cursor().freq_buffer()), few_(scorer.few_scores()), ids_(scorer.norms_.ids()) {}
    // block_entry_score(entry).
    float operator()(size_t entry) const {
      const DocId doc = docs_[entry];
      const uint8_t id = doc < ids_.size() ? ids_[doc] : scorer_->norms_.norm_id(doc);
      return scorer_->score_from(few_, id, freqs_[entry]);
    }

   private:
    const TermScorer* scorer_;
    const DocId* docs_;
    const uint32_t* freqs_;
    const float* few_;
    std::span<const uint8_t> ids_;
  };
  // The scores of the decoded block's entries begin..end (end at most its
  // block_len()) into out[0..end - begin), each as block_entry_score gives it.
  void score_block_entries(size_t begin, size_t end, float* out) const;
  // The score of a document of norm id `id` holding the term `freq` times,
  // with `few` the table of few_scores() (for loops that ask for it once).
  float score_from(const float* few, uint8_t id, uint32_t freq) const {
    return freq - 1 < 2 ? few[(freq - 1) * 256 + id] : weight_.score(id, freq);
  }
  // The norm ids of the field this scorer's documents are scored by.
  const FieldNormReader& norms() const { return norms_; }
  // Stands on entry `entry` of the decoded block (below its block_len()).
  void set_block_entry(size_t entry) { postings_.set_block_entry(entry); }
  // One past the decoded block's last entry whose document is at most
  // `last`, searching from the current entry (whose document is at most `last`).
  size_t block_end_until(DocId last) const {
    const BlockSegmentPostings& block = postings_.block_cursor();
    const DocId* docs = block.doc_buffer();
    const size_t len = block.block_len();
    return docs[len - 1] <= last ? len : SegmentPostings::search_block_from(docs, postings_.block_entry(), last + 1);
  }
  // The scores of documents holding the term once (entries 0..255) and
  // twice (entries 256..511) by norm id.
  const float* few_scores() {
    if (!few_scores_) fill_few_scores();
    return few_scores_.get();
  }
  // Writes to `out` the entries of begin..end of the decoded block
  // (postings().block_cursor(), loaded) that may score at least `lowest`:
  // all with a frequency above 2, the others by the table of few_scores()
  // (a frequency of 0, only in damaged data, counts as 1); returns how many.
  // `out` has room for end - begin entries.
  size_t list_may_reach(size_t begin, size_t end, float lowest, uint32_t* out);

  bool reads_term_freqs() const override {
    return postings_.block_cursor().freq_reading_mode() == FreqReadingMode::ReadFreq;
  }
  // The weight itself: tf / (K + tf) stays below 1.
  float score_upper_bound() const override { return weight_.max_score(); }
  DocId last_doc_in_block() const override { return postings_.block_cursor().last_doc_in_block(); }
  void shallow_seek(DocId target) override { postings_.shallow_seek(target); }
  // From the table of bounds once the postings have needed many (full
  // blocks), else cached per block until the skip reader moves.
  float block_max_score() override {
    const SkipReader& skip = postings_.block_cursor().skip_reader();
    if (bound_table_ && !skip.in_tail()) {
      return bound_table_->bound(skip.block_max_fieldnorm_id(), skip.block_max_term_freq());
    }
    if (cached_bound_ && cached_block_ == skip.remaining_docs()) return *cached_bound_;
    return compute_block_max_score();
  }

  // After shallow_seek: the largest block bound (as block_max_score gives
  // it) of the current block and the packed blocks after it, up to the one
  // holding `last` or the tail, whichever comes first; `covered` is set to
  // the last document those blocks reach (TERMINATED_DOC for the tail).
  // Only skip data is read.
  float block_max_score_through(DocId last, DocId& covered);

  const Bm25Weight& weight() const { return weight_; }
  const SegmentPostings& postings() const { return postings_; }
  // The damage that ended the postings early, if any (check once exhausted).
  const std::optional<EngineError>& error() const override { return postings_.error(); }

 private:
  // block_max_score when the cached bound is not the current block's.
  float compute_block_max_score();
  // Makes the table of few_scores().
  void fill_few_scores();

  SegmentPostings postings_;
  FieldNormReader norms_;
  Bm25Weight weight_;
  float segment_average_;
  // The cached block bound and the block it belongs to (documents left from
  // the block's start, which differs for every block of the postings).
  std::optional<float> cached_bound_;
  uint32_t cached_block_ = 0;
  // score(id, 1) and score(id, 2) for every norm id (most documents hold a
  // term once or twice), made on the first walk: single-term loops never pay for it.
  std::unique_ptr<float[]> few_scores_;
  // Whether both halves of the table fall as the norm id grows (the
  // longer the document, the lower its score): then which entries may reach
  // a score is decided by comparing ids with a cut.
  bool few_scores_fall_ = false;
  // Cuts of list_may_reach for the last scores asked for, by a hash of the
  // score: loops ask for a few values in turn (the threshold less one of
  // the other terms' few block bounds).
  struct Limits {
    float lowest = std::numeric_limits<float>::quiet_NaN();
    entry_cuts::Cuts cuts;
  };
  std::array<Limits, 8> limits_{};
  BlockBoundCache pair_bounds_;
  // Past kBoundsBeforeTable bounds computed, the pairs of a long list are
  // mostly new ones: its bounds then come from a per-norm table.
  static constexpr uint32_t kBoundsBeforeTable = 16;
  uint32_t bounds_computed_ = 0;
  std::unique_ptr<Bm25BlockBounds> bound_table_;
};

inline size_t TermScorer::list_may_reach(size_t begin, size_t end, float lowest, uint32_t* out) {
  const BlockSegmentPostings& block = postings_.block_cursor();
  const DocId* docs = block.doc_buffer();
  const uint32_t* freqs = block.freq_buffer();
  const float* few = few_scores();
  const std::span<const uint8_t> ids = norms_.ids();
  size_t listed = 0;
  // Without branches on the data: which entries may reach it looks random.
  if (few_scores_fall_ && begin < end && docs[end - 1] < ids.size()) {
    // The ids below a cut are those whose score with that frequency (0
    // read as 1, above 2 all ids) reaches `lowest`. Loops ask again and
    // again with the same few values.
    Limits& slot = limits_[(std::bit_cast<uint32_t>(lowest) * 0x9E3779B1u) >> 29];
    if (!(lowest == slot.lowest)) {
      const auto limit_of = [&](const float* half) {
        return static_cast<uint32_t>(std::partition_point(half, half + 256, [&](float s) { return s >= lowest; }) -
                                     half);
      };
      slot.cuts = {limit_of(few), limit_of(few + 256)};
      slot.lowest = lowest;
    }
    return entry_cuts::list(docs, freqs, ids.data(), begin, end, slot.cuts, out);
  }
  for (size_t i = begin; i < end; ++i) {
    const uint32_t freq = freqs[i];
    const float score = few[(freq >= 2 ? 256u : 0u) + norms_.norm_id(docs[i])];
    out[listed] = static_cast<uint32_t>(i);
    listed += static_cast<uint32_t>(freq > 2) | static_cast<uint32_t>(score >= lowest);
  }
  return listed;
}

// Calls visit(doc, score) for each of the scorer's documents from its
// current one up to `last` (below TERMINATED_DOC), where score() computes
// the document's score, leaving the scorer after them. A TermScorer walks
// its decoded block and leaves the next block encoded (its doc() then
// decodes it); other scorers advance one by one.
template <class S, class F>
void for_each_until(S& scorer, DocId last, F&& visit) {
  if constexpr (std::is_same_v<S, TermScorer>) {
    scorer.for_each_until(last, visit);
  } else {
    for (DocId doc = scorer.doc(); doc <= last; doc = scorer.advance()) {
      visit(doc, [&] { return scorer.score(); });
    }
  }
}

// for_each_until with each document's score computed: visit(doc, score).
template <class S, class F>
void for_each_scored_until(S& scorer, DocId last, F&& visit) {
  for_each_until(scorer, last, [&](DocId doc, auto score) { visit(doc, score()); });
}

}  // namespace sarnix
