#pragma once
// The per-segment scorer of a phrase followed by a term prefix: the phrase
// side (one term's postings, or a phrase scorer) proposes documents, and a
// document matches when one of the prefix's expanded terms sits right where
// the next token after an occurrence of the phrase stands.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sarnix/query/phrase_scorer.h"
#include "sarnix/query/phrase_scratch.h"

namespace sarnix {

// Its scratch lists are members of its base, taken from the thread's pool
// (phrase_scratch.h).
class PhrasePrefixScorer final : public Scorer, private PhrasePrefixScratch {
 public:
  // `phrase`: (offset, postings with positions) of the phrase terms in
  // offset order, at least one ("PhrasePrefixScorer must have at least two
  // terms" otherwise); `suffixes`: the postings of the expanded terms in
  // dictionary order; `prefix_offset`: the prefix's offset, at least the
  // largest phrase offset; `words`: per phrase term, the index of the
  // first term equal to it (empty: all differ; read only while the scorer
  // is made), so that the phrase side's places that name one word take
  // distinct occurrences, as a phrase's; `walk`: how the phrase side walks
  // a document (with Direct, every suffix position is read too). Stands on
  // the first match.
  PhrasePrefixScorer(std::vector<std::pair<uint64_t, SegmentPostings>> phrase, std::optional<Bm25Weight> weight,
                     FieldNormReader norms, std::vector<SegmentPostings> suffixes, uint64_t prefix_offset,
                     std::span<const uint32_t> words = {}, PhraseWalk walk = {});
  // Gives its scratch back to the thread's pool.
  ~PhrasePrefixScorer() override;
  PhrasePrefixScorer(const PhrasePrefixScorer&) = delete;
  PhrasePrefixScorer& operator=(const PhrasePrefixScorer&) = delete;

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override;
  uint32_t size_hint() const override;
  // Single term: 1.0 (0.0 off a match); phrase: the phrase scorer's score.
  float score() override;

  // From the next document on, the phrase form passes over documents whose
  // phrase side cannot score strictly above `threshold` (its score is the
  // score of a match).
  void set_threshold(float threshold) {
    if (phrase_) phrase_->set_threshold(threshold);
  }
  // Whether a match can still score strictly above `threshold`.
  bool may_beat(float threshold) const { return single_ ? 1.0f > threshold : phrase_->may_beat(threshold); }

  // Suffix positions found behind phrase occurrences in the current document.
  uint32_t phrase_count() const { return phrase_count_; }
  // The damage (postings or positions) that ended the cursor early.
  const std::optional<EngineError>& error() const;

 private:
  DocId advance_phrase_side();
  DocId seek_phrase_side(DocId target);
  // Single-term form: the term moved on to the first suffix document when
  // it stands below all of them (the documents it skips cannot match).
  DocId catch_up(DocId doc);
  DocId next_match(DocId doc);
  bool prefix_matches();
  // phrase_count_ from the suffixes in on_doc_; false on damage.
  bool count_suffixes_on_doc();
  // In a long document (kLongPositionList), a list is read only at the
  // points of another that has at least kNarrowShare times fewer.
  // suffix_positions_: the suffix's positions in the current document
  // (plus the suffix shift), or, in a long one, at least those at `points`
  // (ascending); false on damage.
  bool read_suffix_at(SegmentPostings& suffix, std::span<const uint32_t> points);
  // Single-term form: its positions in the current document (shifted), or,
  // in a long one, at least those where a suffix of on_doc_ stands; false
  // on damage.
  bool load_single_positions();
  void check_suffix_errors();
  DocId fail(EngineError error);

  // Single-term form (its positions single_positions_).
  std::optional<ShiftedPostings> single_;
  bool single_loaded_ = false;
  // Phrase form.
  std::unique_ptr<PhraseScorer> phrase_;

  std::vector<SegmentPostings> suffixes_;
  // Every position of a long document is read, as on a short one.
  bool every_position_ = false;
  // Single-term form: the suffixes not ended, as a heap (heap_) with the
  // one on the smallest document on top, so that each of the term's
  // documents visits only the suffixes standing at or below it (visit_,
  // the heap entries still to look at; on_doc_, the suffixes on it), and
  // the term skips to the first suffix document. (A phrase proposes few
  // documents: each looks at every suffix.) heap_[i].doc <= the documents
  // of its children 2i+1 and 2i+2.
  // Restores the heap order after the top's document grew.
  void sift_down_top();
  // suffix_positions_ and points_: see read_suffix_at and
  // load_single_positions.
  DocPositionCursor cursor_;
  uint32_t suffix_shift_ = 0;
  uint32_t phrase_count_ = 0;
  bool failed_ = false;
  std::optional<EngineError> error_;
};

}  // namespace sarnix
