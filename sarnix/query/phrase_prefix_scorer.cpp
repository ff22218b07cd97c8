#include "sarnix/query/phrase_prefix_scorer.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

PhrasePrefixScorer::PhrasePrefixScorer(std::vector<std::pair<uint64_t, SegmentPostings>> phrase,
                                       std::optional<Bm25Weight> weight, FieldNormReader norms,
                                       std::vector<SegmentPostings> suffixes, uint64_t prefix_offset)
    : suffixes_(std::move(suffixes)) {
  if (phrase.empty()) common::assertion_failed("PhrasePrefixScorer must have at least two terms");
  uint64_t max_offset = 0;
  for (const auto& entry : phrase) max_offset = std::max(max_offset, entry.first);
  if (phrase.size() == 1) {
    const uint64_t shift = prefix_offset >= phrase[0].first ? prefix_offset - phrase[0].first : 0;
    single_ = ShiftedPostings{std::move(phrase[0].second), static_cast<uint32_t>(shift)};
  } else {
    // The phrase's shifted positions land on the prefix's own offset, so a
    // token removed between the phrase and the prefix keeps its place.
    const uint64_t extra = prefix_offset >= max_offset ? prefix_offset - max_offset : 0;
    phrase_ = std::make_unique<PhraseScorer>(std::move(phrase), std::move(weight), std::move(norms), 0,
                                             static_cast<uint32_t>(extra));
  }
  suffix_shift_ = static_cast<uint32_t>(std::max(max_offset, prefix_offset) - prefix_offset);
  const DocId first = doc();
  if (first != TERMINATED_DOC && !prefix_matches()) next_match(first);
}

DocId PhrasePrefixScorer::doc() const {
  if (failed_) return TERMINATED_DOC;
  return single_ ? single_->postings.doc() : phrase_->doc();
}

uint32_t PhrasePrefixScorer::size_hint() const {
  return single_ ? single_->postings.size_hint() : phrase_->size_hint();
}

const std::optional<EngineError>& PhrasePrefixScorer::error() const {
  if (!error_ && phrase_) return phrase_->error();
  return error_;
}

DocId PhrasePrefixScorer::fail(EngineError error) {
  if (!error_) error_ = std::move(error);
  failed_ = true;
  return TERMINATED_DOC;
}

void PhrasePrefixScorer::check_suffix_errors() {
  if (failed_) return;
  if (single_ && single_->postings.error()) {
    fail(*single_->postings.error());
    return;
  }
  for (const auto& suffix : suffixes_) {
    if (suffix.error()) {
      fail(*suffix.error());
      return;
    }
  }
}

DocId PhrasePrefixScorer::advance_phrase_side() {
  if (single_) {
    single_loaded_ = false;
    single_positions_.clear();
    return single_->postings.advance();
  }
  return phrase_->advance();
}

DocId PhrasePrefixScorer::next_match(DocId doc) {
  while (doc != TERMINATED_DOC && !failed_) {
    doc = advance_phrase_side();
    if (doc == TERMINATED_DOC) break;
    if (prefix_matches()) return doc;
  }
  check_suffix_errors();
  return this->doc();
}

DocId PhrasePrefixScorer::advance() {
  if (failed_) return TERMINATED_DOC;
  return next_match(doc());
}

DocId PhrasePrefixScorer::seek(DocId target) {
  if (failed_) return TERMINATED_DOC;
  const DocId current = doc();
  if (current >= target) return current;
  DocId landed;
  if (single_) {
    single_loaded_ = false;
    single_positions_.clear();
    landed = single_->postings.seek(target);
  } else {
    landed = phrase_->seek(target);
  }
  if (landed == TERMINATED_DOC) {
    check_suffix_errors();
    return doc();
  }
  if (prefix_matches()) return landed;
  return next_match(landed);
}

bool PhrasePrefixScorer::prefix_matches() {
  const DocId d = doc();
  std::span<const uint32_t> ends;
  if (single_) {
    if (!single_loaded_) {
      auto read = single_->postings.positions_with_offset(single_->shift, single_positions_);
      if (!read) return fail(std::move(read.error())), false;
      single_loaded_ = true;
    }
    ends = single_positions_;
  } else {
    ends = phrase_->exact_phrase_ends();
  }
  uint32_t count = 0;
  for (auto& suffix : suffixes_) {
    if (suffix.doc() > d) continue;
    if (suffix.seek(d) != d) continue;
    auto read = suffix.positions_with_offset(suffix_shift_, suffix_positions_);
    if (!read) return fail(std::move(read.error())), false;
    count += count_common_positions(suffix_positions_, ends);
  }
  phrase_count_ = count;
  return count != 0;
}

float PhrasePrefixScorer::score() {
  if (single_) return single_positions_.empty() ? 0.0f : 1.0f;
  return phrase_->score();
}

}  // namespace sarnix
