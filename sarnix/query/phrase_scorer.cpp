#include "sarnix/query/phrase_scorer.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

namespace {
constexpr size_t kInitialPositions = 100;
}

PhraseScorer::PhraseScorer(std::vector<std::pair<uint64_t, SegmentPostings>> postings,
                           std::optional<Bm25Weight> weight, FieldNormReader norms, uint32_t slop,
                           uint32_t extra_offset)
    : weight_(std::move(weight)), norms_(std::move(norms)), slop_(slop) {
  if (postings.size() < 2) common::assertion_failed("assertion failed: num_docsets >= 2");
  uint64_t max_offset = 0;
  for (const auto& [offset, cursor] : postings) max_offset = std::max(max_offset, offset);
  max_offset += extra_offset;
  terms_.reserve(postings.size());
  for (auto& [offset, cursor] : postings) {
    terms_.push_back(ShiftedPostings{std::move(cursor), static_cast<uint32_t>(max_offset - offset)});
  }
  std::stable_sort(terms_.begin(), terms_.end(), [](const ShiftedPostings& a, const ShiftedPostings& b) {
    return a.postings.size_hint() < b.postings.size_hint();
  });
  candidates_.reserve(kInitialPositions);
  term_positions_.reserve(kInitialPositions);
  candidate_slops_.reserve(kInitialPositions);
  DocId first = terms_[0].postings.doc();
  for (const auto& term : terms_) first = std::max(first, term.postings.doc());
  first = align(terms_[0].postings.seek(first));
  if (first != TERMINATED_DOC && !matches()) next_match(first);
  check_postings_errors();
}

DocId PhraseScorer::align(DocId candidate) {
  for (;;) {
    bool restart = false;
    for (size_t k = 1; k < terms_.size(); ++k) {
      const DocId landed = terms_[k].postings.seek(candidate);
      if (landed > candidate) {
        candidate = terms_[0].postings.seek(landed);
        restart = true;
        break;
      }
    }
    if (!restart) return candidate;
  }
}

DocId PhraseScorer::next_match(DocId doc) {
  while (doc != TERMINATED_DOC) {
    doc = align(terms_[0].postings.advance());
    if (doc == TERMINATED_DOC || failed_) break;
    if (matches()) return doc;
    if (failed_) break;
  }
  check_postings_errors();
  return this->doc();
}

DocId PhraseScorer::advance() {
  if (failed_) return TERMINATED_DOC;
  return next_match(doc());
}

DocId PhraseScorer::seek(DocId target) {
  if (failed_) return TERMINATED_DOC;
  const DocId current = doc();
  if (current >= target) return current;
  const DocId landed = align(terms_[0].postings.seek(target));
  if (landed == TERMINATED_DOC) {
    check_postings_errors();
    return doc();
  }
  if (matches()) return landed;
  if (failed_) return TERMINATED_DOC;
  return next_match(landed);
}

void PhraseScorer::check_postings_errors() {
  if (failed_) return;
  for (const auto& term : terms_) {
    if (term.postings.error()) {
      fail(*term.postings.error());
      return;
    }
  }
}

DocId PhraseScorer::fail(EngineError error) {
  if (!error_) error_ = std::move(error);
  failed_ = true;
  return TERMINATED_DOC;
}

bool PhraseScorer::read_positions(size_t term, std::vector<uint32_t>& out) {
  auto read = terms_[term].postings.positions_with_offset(terms_[term].shift, out);
  if (!read) {
    fail(std::move(read.error()));
    return false;
  }
  return true;
}

bool PhraseScorer::matches() {
  const size_t n = terms_.size();
  if (!read_positions(0, candidates_)) return false;
  if (slop_ != 0) candidate_slops_.clear();
  for (size_t k = 1; k + 1 < n; ++k) {
    if (!read_positions(k, term_positions_)) return false;
    if (slop_ == 0) {
      intersect_positions(candidates_, term_positions_);
    } else {
      merger_.merge(candidates_, candidate_slops_, term_positions_, slop_);
    }
    if (candidates_.empty()) {
      phrase_count_ = 0;
      return false;
    }
  }
  if (!read_positions(n - 1, term_positions_)) return false;
  if (!weight_) {
    if (slop_ == 0) return has_common_position(candidates_, term_positions_);
    if (n == 2) return any_within_slop(candidates_, term_positions_, slop_);
    return merger_.count_final(candidates_, candidate_slops_, term_positions_, slop_, true) != 0;
  }
  if (slop_ == 0) {
    phrase_count_ = count_common_positions(candidates_, term_positions_);
  } else if (n == 2) {
    phrase_count_ = count_within_slop(candidates_, term_positions_, slop_);
  } else {
    phrase_count_ = merger_.count_final(candidates_, candidate_slops_, term_positions_, slop_, false);
  }
  return phrase_count_ != 0;
}

float PhraseScorer::score() {
  if (!weight_) return 1.0f;
  return weight_->score(norms_.norm_id(doc()), phrase_count_);
}

std::span<const uint32_t> PhraseScorer::exact_phrase_ends() {
  if (candidates_.empty() || term_positions_.empty()) {
    candidates_.clear();
  } else {
    intersect_positions(candidates_, term_positions_);
  }
  return candidates_;
}

}  // namespace sarnix
