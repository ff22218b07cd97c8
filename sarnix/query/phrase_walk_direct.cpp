// The walk over every position of a document, read straight from the
// postings: the exact intersection (at the anchors, for a long document,
// reading each place only up to the last anchor left), the two-place walk,
// the fold of three places or more, and the check of distinct occurrences
// over whole lists. Short documents take it always; it is also the walk the
// others are measured against.

#include "sarnix/query/phrase_scorer.h"

#include <algorithm>

#include "sarnix-common/scratch_list.h"

namespace sarnix {

bool PhraseScorer::read_positions(size_t term, std::vector<uint32_t>& out, size_t& len) {
  if (loaded_) {
    const std::vector<uint32_t>& word = word_positions_[places_[term_place_[term]].word];
    const uint32_t shift = terms_[term].shift;
    if (out.size() < word.size()) common::resize_scratch(out, word.size());
    for (size_t i = 0; i < word.size(); ++i) out[i] = word[i] + shift;
    len = word.size();
    return true;
  }
  auto read = terms_[term].postings.positions_into(terms_[term].shift, out);
  if (!read) {
    fail(std::move(read.error()));
    return false;
  }
  len = *read;
  return true;
}

bool PhraseScorer::matches_exact() {
  // Exact: the intersection, in any order, so the rarest term's first.
  const size_t n = terms_.size();
  if (!read_positions(0, candidates_, candidates_len_)) return false;
  for (size_t k = 1; k + 1 < n; ++k) {
    if (!read_positions(k, term_positions_, term_len_)) return false;
    candidates_len_ = intersect_positions(candidate_span(), last_term_span());
    if (candidates_len_ == 0) {
      phrase_count_ = 0;
      return false;
    }
  }
  if (!read_positions(n - 1, term_positions_, term_len_)) return false;
  if (!weight_) return has_common_position(candidate_span(), last_term_span());
  phrase_count_ = count_common_positions(candidate_span(), last_term_span());
  return phrase_count_ != 0;
}

bool PhraseScorer::intersect_at_anchors(size_t rare) {
  intersected_ = true;
  anchors_copied_ = true;
  rare_word_ = term_place_[rare];
  ShiftedPostings& first = terms_[rare];
  auto read = first.postings.positions_with_offset(first.shift, anchors_);
  if (!read) return fail(std::move(read.error())), false;
  // The other places from the rarest on, each read only up to the last
  // anchor left and looked up at the anchors (block by block where they
  // are many): a document ruled out early reads no more. A word named at
  // several places is read once for all of them where the anchors are few
  // next to its positions (reading is then most of the work).
  term_order_.clear();
  for (size_t k = 0; k < terms_.size(); ++k) {
    if (k != rare) term_order_.push_back(k);
  }
  sort_by_frequency(term_order_, [&](size_t k) { return terms_[k].postings.term_freq(); });
  words_read_.assign(places_.size(), 0);
  for (const size_t k : term_order_) {
    if (anchors_.empty()) break;
    const size_t word = places_[term_place_[k]].word;
    if (words_read_[word] != 0) continue;
    const uint64_t places = places_naming(word);
    if (places > 1 && uint64_t{anchors_.size()} * places * kDenseStretches < terms_[k].postings.term_freq()) {
      words_read_[word] = 1;
      make_stretches(0);
      make_word_stretches(word, 0);
      std::vector<uint32_t>& positions = word_positions_[word];
      positions.clear();
      auto started = terms_[k].postings.position_cursor(0, cursor_);
      if (!started) return fail(std::move(started.error())), false;
      // A cursor not started holds nothing here: no anchor stands.
      if (*started == 0) {
        anchors_.clear();
        break;
      }
      if (auto collected = cursor_.collect_each(word_stretches_, positions); !collected) {
        return fail(std::move(collected.error())), false;
      }
      for (size_t j = word; j < places_.size() && !anchors_.empty(); ++j) {
        if (places_[j].word != word || j == rare_word_) continue;
        anchors_.resize(keep_anchors_near(anchors_, positions, places_[j].shift, 0));
      }
      continue;
    }
    auto started = terms_[k].postings.position_cursor(terms_[k].shift, cursor_);
    if (!started) return fail(std::move(started.error())), false;
    if (*started == 0) {
      anchors_.clear();
      break;
    }
    auto kept = cursor_.keep_positions(anchors_);
    if (!kept) return fail(std::move(kept.error())), false;
    anchors_.resize(*kept);
  }
  ruled_out_ = anchors_.empty();
  return true;
}

bool PhraseScorer::matches_pair() {
  std::span<const uint32_t> c, t;
  PairShifts shifts;
  if (loaded_) {
    // The words' loaded positions, shifted as the walk reads them.
    c = word_positions_[places_[0].word];
    t = word_positions_[places_[1].word];
    shifts = PairShifts{places_[0].shift, places_[1].shift};
  } else {
    if (!read_positions(place_term_[0], candidates_, candidates_len_)) return false;
    if (!read_positions(place_term_[1], term_positions_, term_len_)) return false;
    c = candidate_span();
    t = last_term_span();
  }
  if (!weight_) {
    return pair_gap_ ? any_within_slop_distinct(c, t, slop_, *pair_gap_, shifts) : any_within_slop(c, t, slop_, shifts);
  }
  phrase_count_ =
      pair_gap_ ? count_within_slop_distinct(c, t, slop_, *pair_gap_, shifts) : count_within_slop(c, t, slop_, shifts);
  return phrase_count_ != 0;
}

bool PhraseScorer::matches_folded() {
  const size_t n = terms_.size();
  if (!read_positions(place_term_[0], candidates_, candidates_len_)) return false;
  candidate_slops_.clear();
  for (size_t k = 1; k + 1 < n; ++k) {
    if (!read_positions(place_term_[k], term_positions_, term_len_)) return false;
    candidates_.resize(candidates_len_);
    merger_.merge(candidates_, candidate_slops_, last_term_span(), slop_);
    candidates_len_ = candidates_.size();
    if (candidates_len_ == 0) {
      phrase_count_ = 0;
      return false;
    }
  }
  if (!read_positions(place_term_[n - 1], term_positions_, term_len_)) return false;
  if (!merger_.any_final(candidate_span(), candidate_slops_, last_term_span(), slop_)) {
    phrase_count_ = 0;
    return false;
  }
  if (weight_) phrase_count_ = folded_count(last_term_span());
  return true;
}

uint32_t PhraseScorer::folded_count(std::span<const uint32_t> last) const {
  return std::max(1u, count_slop_matches({candidates_.data(), candidates_len_}, candidate_slops_, last, slop_));
}

size_t PhraseScorer::table_width(std::span<const std::span<const uint32_t>> lists) {
  const ListsExtent extent = lists_extent(lists);
  return std::min<size_t>(extent.total, size_t{extent.high} - extent.low + 1);
}

DistinctPlaces::Document PhraseScorer::check_document() const {
  // Frequencies count every token, repeats at one position included: never
  // fewer than the positions read.
  return distinct_->document([&](uint32_t k) { return terms_[place_term_[k]].postings.term_freq(); });
}

bool PhraseScorer::matches_reached_places(const DistinctPlaces::Document& document) {
  // The merge keeps exactly those of the place's positions that it reaches:
  // a candidate at one of them costs no less than the place taking it. The
  // first and the last place are given whole.
  const size_t n = places_.size();
  common::assign_scratch(candidates_, place_spans_[0]);
  candidate_slops_.clear();
  for (size_t k = 1; k + 1 < n; ++k) {
    merger_.merge(candidates_, candidate_slops_, place_spans_[k], slop_);
    std::vector<uint32_t>& reached = place_reached_[k];
    common::assign_scratch(reached, place_spans_[k]);
    reached.resize(intersect_positions(reached, candidates_));
  }
  for (size_t k = 0; k < n; ++k) {
    reached_spans_[k] = k == 0 || k + 1 == n ? place_spans_[k] : std::span<const uint32_t>(place_reached_[k]);
  }
  return distinct_->matches_reached(place_spans_, reached_spans_, document);
}

bool PhraseScorer::matches_distinct() {
  const size_t n = terms_.size();
  auto place_span = [&](size_t k) { return std::span<const uint32_t>(place_positions_[k].data(), place_lens_[k]); };
  bool matched = false;
  if (one_word_) {
    // Every place reads the same positions: the first place's decide.
    if (!read_positions(place_term_[0], place_positions_[0], place_lens_[0])) return false;
    matched = one_word_within_slop(place_span(0), n, places_[0].shift - places_[n - 1].shift, slop_);
    if (!matched || !weight_) {
      phrase_count_ = 0;
      return matched;
    }
  }
  // The fold without the rule of one occurrence per place finds every
  // match and more: a document it rules out needs no search (nor the rest
  // of its positions); and it gives the count.
  if (!one_word_ && !read_positions(place_term_[0], place_positions_[0], place_lens_[0])) return false;
  common::assign_scratch(candidates_, place_span(0));
  candidate_slops_.clear();
  size_t folded = 0, positions = 0;  // over places 1..n-2: candidates kept, positions read
  for (size_t k = 1; k < n; ++k) {
    if (!read_positions(place_term_[k], place_positions_[k], place_lens_[k])) return false;
    if (k + 1 == n || candidates_.empty()) continue;
    merger_.merge(candidates_, candidate_slops_, place_span(k), slop_);
    if (candidates_.empty() && !one_word_) {
      phrase_count_ = 0;
      return false;
    }
    folded += candidates_.size();
    positions += place_lens_[k];
  }
  candidates_len_ = candidates_.size();
  if (!one_word_ && merger_.any_final(candidate_span(), candidate_slops_, place_span(n - 1), slop_)) {
    for (size_t k = 0; k < n; ++k) place_spans_[k] = place_span(k);
    const DistinctPlaces::Document document = check_document();
    if (!distinct_->within_ceiling(document)) {
      // Past the check's ceiling the fold's match stands.
      distinct_->note_past_ceiling();
      matched = true;
    } else if (const std::optional<bool> settled = distinct_->settles_early(place_spans_)) {
      matched = *settled;
    } else if (kRefoldShare * (folded + positions) > n * table_width(place_spans_)) {
      // Running the fold again would cost much of what the table does.
      matched = distinct_->matches_reached(place_spans_, place_spans_, document);
    } else {
      // The fold costs little next to the table: it runs again (and ends
      // where it did, so that the count below is the same).
      matched = matches_reached_places(document);
      candidates_len_ = candidates_.size();
    }
  }
  phrase_count_ = matched && weight_ ? folded_count(place_span(n - 1)) : 0;
  return matched;
}

}  // namespace sarnix
