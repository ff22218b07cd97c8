#pragma once
// The per-segment scorer of a phrase: the intersection of the terms'
// postings (rarest first), then, per candidate document, the position test
// of phrase_positions.h. With a similarity weight it counts the occurrences
// and scores the count with BM25; without, it only tests that one exists.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/postings/segment_postings.h"
#include "sarnix/query/bm25.h"
#include "sarnix/query/phrase_positions.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

// A term's postings (opened with positions) read with a position shift.
struct ShiftedPostings {
  SegmentPostings postings;
  uint32_t shift = 0;
};

class PhraseScorer final : public Scorer {
 public:
  // `postings`: (offset, postings) per phrase term in offset order, at least
  // two ("assertion failed: num_docsets >= 2" otherwise); `weight`: the
  // similarity weight, boost applied, or none (no scoring); `norms`: the
  // field's norms (or a constant reader). Each term is shifted by
  // (largest offset + extra_offset - its offset). Stands on the first match.
  PhraseScorer(std::vector<std::pair<uint64_t, SegmentPostings>> postings, std::optional<Bm25Weight> weight,
               FieldNormReader norms, uint32_t slop, uint32_t extra_offset);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return failed_ ? TERMINATED_DOC : terms_[0].postings.doc(); }
  // The rarest term's document frequency.
  uint32_t size_hint() const override { return terms_[0].postings.size_hint(); }
  // 1.0 without a similarity weight; else BM25 of the phrase count.
  float score() override;

  // Occurrences found in the current document (scoring only; else 0).
  uint32_t phrase_count() const { return phrase_count_; }
  uint8_t fieldnorm_id() const { return norms_.norm_id(doc()); }
  const std::optional<Bm25Weight>& weight() const { return weight_; }
  // The shifted positions at which exact occurrences in the current
  // document end (slop 0; the phrase prefix scorer's anchor).
  std::span<const uint32_t> exact_phrase_ends();
  // The damage (postings or positions) that ended the cursor early.
  const std::optional<EngineError>& error() const { return error_; }

 private:
  // The intersection's next common document from `candidate` (the rarest
  // term standing on it).
  DocId align(DocId candidate);
  // Advances the intersection until a document matches.
  DocId next_match(DocId doc);
  bool matches();
  bool read_positions(size_t term, std::vector<uint32_t>& out);
  DocId fail(EngineError error);
  void check_postings_errors();

  std::vector<ShiftedPostings> terms_;  // intersection order
  std::vector<uint32_t> candidates_;
  std::vector<uint32_t> term_positions_;
  std::vector<uint8_t> candidate_slops_;
  SlopMerger merger_;
  std::optional<Bm25Weight> weight_;
  FieldNormReader norms_;
  uint32_t phrase_count_ = 0;
  uint32_t slop_;
  bool failed_ = false;
  std::optional<EngineError> error_;
};

}  // namespace sarnix
