// The fold in pieces over positions loaded for the whole document (every
// position of each word, read once for all its places) or around the
// stretches where a match can lie: a piece at a time, each with a slop of
// margin, so that its working set stays in the cache and its memory that of
// a piece; then the check of distinct occurrences over what the stretches
// hold.

#include "sarnix/query/phrase_scorer.h"

#include <algorithm>

#include "sarnix-common/scratch_list.h"
#include "sarnix-common/sorted_search.h"

namespace sarnix {

bool PhraseScorer::load_words() {
  for (size_t w = 0; w < places_.size(); ++w) {
    if (places_[w].word != w) continue;
    auto read = terms_[place_term_[w]].postings.positions_with_offset(0, word_positions_[w]);
    if (!read) return fail(std::move(read.error())), false;
  }
  return true;
}

size_t PhraseScorer::keep_in_stretches(std::span<uint32_t> positions, std::span<const PositionStretch> stretches) {
  // Each value kept is written at or before where it was read.
  uint32_t* values = positions.data();
  const size_t len = positions.size();
  if (len == 0) return 0;
  size_t total = 0;
  if (uint64_t{stretches.size()} * 8 >= len) {
    // Stretches close together: one merge, without branches on the data.
    size_t i = 0, s = 0;
    while (i < len && s < stretches.size()) {
      const uint32_t v = values[i];
      const PositionStretch stretch = stretches[s];
      const bool next_value = v <= stretch.high;
      values[total] = v;
      total += next_value && v >= stretch.low ? 1 : 0;
      i += next_value ? 1 : 0;
      s += next_value ? 0 : 1;
    }
    return total;
  }
  // Stretches far apart: each is looked up from the last.
  size_t i = 0;
  for (const PositionStretch& stretch : stretches) {
    if (i == len || stretch.low > values[len - 1]) break;
    i = static_cast<size_t>(common::gallop_not_below(values + i, len - i, static_cast<uint32_t>(stretch.low)) -
                            values);
    const size_t end =
        stretch.high >= values[len - 1]
            ? len
            : static_cast<size_t>(
                  common::gallop_not_below(values + i, len - i, static_cast<uint32_t>(stretch.high + 1)) - values);
    std::copy(values + i, values + end, values + total);
    total += end - i;
    i = end;
  }
  return total;
}

void PhraseScorer::keep_in_stretches(std::span<const uint32_t> positions, std::span<const PositionStretch> stretches,
                                     std::vector<uint32_t>& out) {
  common::assign_scratch(out, positions);
  out.resize(keep_in_stretches(std::span<uint32_t>(out), stretches));
}

bool PhraseScorer::words_in_stretches(bool in_stretches) {
  const size_t n = places_.size();
  common::keep_lists(check_words_, n);
  check_word_spans_.resize(n);
  for (size_t w = 0; w < n; ++w) {
    if (places_[w].word != w) continue;
    if (!in_stretches) {
      check_word_spans_[w] = word_positions_[w];
      continue;
    }
    // The occurrences that some place of the word reaches in a stretch:
    // every place of the word is given them all, as the check expects.
    make_word_stretches(w, 0);
    keep_in_stretches(word_positions_[w], word_stretches_, check_words_[w]);
    check_word_spans_[w] = check_words_[w];
  }
  for (const PhrasePlace& place : places_) {
    if (check_word_spans_[place.word].empty()) return false;
  }
  return true;
}

uint64_t PhraseScorer::first_place_position(uint64_t low) const {
  uint64_t first = kNoPosition;
  for (const PhrasePlace& place : places_) {
    const std::vector<uint32_t>& word = word_positions_[place.word];
    const uint64_t from = low > place.shift ? low - place.shift : 0;
    const auto it = std::lower_bound(word.begin(), word.end(), from, [](uint32_t p, uint64_t v) { return p < v; });
    if (it != word.end()) first = std::min<uint64_t>(first, *it + uint64_t{place.shift});
  }
  return first;
}

void PhraseScorer::place_slice(size_t place, uint64_t low, uint64_t high, std::vector<uint32_t>& out) const {
  out.clear();
  const uint64_t shift = places_[place].shift;
  if (high < shift) return;
  const std::vector<uint32_t>& word = word_positions_[places_[place].word];
  const uint64_t from = low > shift ? low - shift : 0;
  const uint64_t to = high - shift;
  auto begin = std::lower_bound(word.begin(), word.end(), from, [](uint32_t p, uint64_t v) { return p < v; });
  for (auto it = begin; it != word.end() && *it <= to; ++it) out.push_back(static_cast<uint32_t>(*it + shift));
}

std::optional<ListsExtent> PhraseScorer::loaded_extent() const {
  ListsExtent out{0, std::numeric_limits<uint32_t>::max(), 0};
  for (const PhrasePlace& place : places_) {
    const std::vector<uint32_t>& word = word_positions_[place.word];
    if (word.empty()) return std::nullopt;
    out.total += word.size();
    out.low = std::min(out.low, word.front() + place.shift);
    out.high = std::max(out.high, word.back() + place.shift);
  }
  return out;
}

bool PhraseScorer::matches_in_pieces() {
  const size_t n = places_.size();
  // Over the whole document, one stretch from the least shifted position
  // of any place to the greatest.
  const std::optional<ListsExtent> extent = loaded_extent();
  if (!extent) {
    phrase_count_ = 0;
    return false;
  }
  const bool whole = stretches_.empty();
  if (whole) stretches_.push_back(Stretch{extent->low, extent->high});
  if (one_word_) {
    // The places of one word in steps decide from the word's positions;
    // the fold only counts.
    const bool matched = one_word_within_slop(word_positions_[0], n, places_[0].shift - places_[n - 1].shift, slop_);
    if (!matched || !weight_) {
      phrase_count_ = 0;
      return matched;
    }
  }
  // Pieces wide next to their margins (a slop each side): the candidates
  // of a piece come from within the slop of it. A piece takes in as many
  // stretches in a row as it spans, and a stretch wider than a piece is
  // cut. What lies between two stretches of a piece can take part in no
  // match, and the counting walk passes it without a pair.
  const uint64_t width = std::max<uint64_t>({walk_.piece_width, uint64_t{4} * slop_, 1});
  bool folded = false;
  count_walk_.reset();
  size_t next = 0;  // the first stretch not wholly in a piece yet
  uint64_t low = stretches_[0].low;
  while (next < stretches_.size() && !(folded && !weight_)) {
    // No place has a position from `low` to its first one on: a piece
    // starts there (a gap in the document, or in positions that damage
    // spread far apart, is passed over at once).
    const uint64_t first = first_place_position(low);
    if (first == kNoPosition) break;
    if (first > low) {
      while (next < stretches_.size() && stretches_[next].high < first) ++next;
      if (next == stretches_.size()) break;
      low = std::max(first, stretches_[next].low);
    }
    uint64_t high;
    // (A stretch below `low` comes only of damaged positions out of order;
    // it is then taken whole, so that the walk still ends.)
    if (stretches_[next].high >= low && stretches_[next].high - low >= width) {
      high = low + width - 1;
    } else {
      high = stretches_[next++].high;
      while (next < stretches_.size() && stretches_[next].high - low < width) high = stretches_[next++].high;
    }
    const uint64_t from = low > slop_ ? low - slop_ : 0;
    const uint64_t to = high + slop_;
    const uint64_t piece_low = low;
    if (next < stretches_.size()) low = std::max(high + 1, stretches_[next].low);
    place_slice(0, from, to, candidates_);
    candidate_slops_.clear();
    for (size_t k = 1; k + 1 < n && !candidates_.empty(); ++k) {
      place_slice(k, from, to, piece_positions_);
      merger_.merge(candidates_, candidate_slops_, piece_positions_, slop_);
    }
    place_slice(n - 1, from, to, piece_positions_);
    folded = folded || merger_.any_final(candidates_, candidate_slops_, piece_positions_, slop_);
    if (!weight_) continue;
    // The count walks the piece's own candidates and positions (the last
    // place's even where the piece has no candidate, as the walk over
    // the whole document passes them).
    auto in_piece = [&](const std::vector<uint32_t>& list) {
      const auto begin =
          std::lower_bound(list.begin(), list.end(), piece_low, [](uint32_t p, uint64_t v) { return p < v; });
      const auto end = std::upper_bound(begin, list.end(), high, [](uint64_t v, uint32_t p) { return v < p; });
      return std::pair<size_t, size_t>(static_cast<size_t>(begin - list.begin()),
                                       static_cast<size_t>(end - list.begin()));
    };
    const auto [c_begin, c_end] = in_piece(candidates_);
    const auto [t_begin, t_end] = in_piece(piece_positions_);
    count_walk_.feed(std::span<const uint32_t>(candidates_).subspan(c_begin, c_end - c_begin),
                     std::span<const uint32_t>(candidate_slops_).subspan(c_begin, c_end - c_begin),
                     std::span<const uint32_t>(piece_positions_).subspan(t_begin, t_end - t_begin), slop_);
  }
  candidates_len_ = 0;
  term_len_ = 0;
  bool matched = one_word_ || folded;
  if (folded && distinct_) {
    // Every choice within the slop lies in a stretch: the check reads
    // only what the stretches hold; or, where the stretches are many next
    // to the positions (finding them would cost more than it saves), every
    // position loaded. Its budget and ceiling are the whole document's
    // either way, so that it decides wherever the walk over every position
    // does.
    const bool in_stretches = !whole && uint64_t{stretches_.size()} * kDenseStretches < extent->total;
    const DistinctPlaces::Document document = check_document();
    if (!distinct_->within_ceiling(document)) {
      distinct_->note_past_ceiling();
    } else if (!words_in_stretches(in_stretches)) {
      // (A fold that matched has every place in a stretch.)
      matched = false;
    } else {
      common::keep_lists(check_lists_, n);
      for (size_t k = 0; k < n; ++k) {
        const std::span<const uint32_t> word = check_word_spans_[places_[k].word];
        common::resize_scratch(check_lists_[k], word.size());
        for (size_t i = 0; i < word.size(); ++i) check_lists_[k][i] = word[i] + places_[k].shift;
        place_spans_[k] = check_lists_[k];
      }
      // The search is given no position that the walk over every position
      // would not give it (the fold reaches no more within fewer), so it
      // searches no more than that walk's.
      const std::optional<bool> settled = distinct_->settles_early(place_spans_);
      matched = settled ? *settled : matches_reached_places(document);
    }
  }
  phrase_count_ = matched && weight_ ? std::max(1u, count_walk_.matches()) : 0;
  return matched;
}

}  // namespace sarnix
