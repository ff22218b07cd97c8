// The walk in stretches around the anchors: the rarest word's positions,
// each other word read from the rarest on only around the anchors left,
// each keeping the anchors that its places reach. What it loads is folded
// by the walk in pieces (or the two-place walk).

#include "sarnix/query/phrase_scorer.h"

#include <algorithm>

namespace sarnix {

bool PhraseScorer::load_stretches(size_t anchor, uint32_t reach, uint64_t margin, bool automatic) {
  const size_t n = places_.size();
  rare_word_ = anchor;
  for (auto& positions : word_positions_) positions.clear();
  std::vector<uint32_t>& rare = word_positions_[anchor];
  auto read = terms_[place_term_[anchor]].postings.positions_with_offset(0, rare);
  if (!read) return fail(std::move(read.error())), false;
  // The anchors are the rarest word's positions, shifted, until a pass
  // drops some: only then are they copied.
  anchors_.clear();
  anchors_copied_ = false;
  // The other words from the rarest on, each read only in the stretches
  // around the anchors left, which then keep only those it reaches at each
  // of its places: a document that cannot match is ruled out on its rarest
  // words, and each word is read in fewer stretches than the one before.
  word_order_.clear();
  for (size_t w = 0; w < n; ++w) {
    if (places_[w].word == w && w != anchor) word_order_.push_back(w);
  }
  std::stable_sort(word_order_.begin(), word_order_.end(), [&](size_t a, size_t b) {
    return terms_[place_term_[a]].postings.term_freq() < terms_[place_term_[b]].postings.term_freq();
  });
  // Chosen automatically, the stretches hold off until the anchors left
  // are few enough that they cover at most 1/kWideShare of the document:
  // until then each word is read whole (as the walk over every position
  // reads it), unless the anchors are few next to its positions, and
  // where in the end they cover more, the whole document is folded. The
  // document ends at least at the last position read whole.
  uint64_t last = rare.empty() ? 0 : rare.back();
  bool fresh = false;  // stretches_ are those of anchors_
  // Whether the anchors' stretches, with the fold's margins, cover at most
  // 1/kWideShare of the document: surely so by their number, or, right
  // after a pass dropped anchors, as made.
  auto covers_little = [&](bool dropped) {
    if (uint64_t{anchor_count()} * (2 * (reach + margin) + 1) * kWideShare <= last + 1) return true;
    if (!dropped) return false;
    make_stretches(reach);
    fresh = true;
    uint64_t covered = 0;
    for (const Stretch& stretch : stretches_) covered += stretch.high - stretch.low + 1 + 2 * margin;
    return covered * kWideShare <= last + 1;
  };
  // While the stretches would cover much, a word drops anchors only where
  // it drops most: a pass that keeps many cannot make them narrow.
  auto kept_at_most = [](bool narrowed) { return narrowed ? kNarrowKept : kWideKept; };
  // Two places walk their lists once: anchors dropped would spare that
  // walk nothing, and there is no third word to read.
  const bool drops = n > 2;
  bool narrow = !automatic;
  narrow = covers_little(drops && keep_anchors_reached(anchor, reach, kept_at_most(narrow))) || narrow;
  for (const size_t w : word_order_) {
    if (anchor_count() == 0) break;
    const uint64_t places = places_naming(w);
    if (!narrow && uint64_t{anchor_count()} * places * kDenseStretches >= terms_[place_term_[w]].postings.term_freq()) {
      auto whole = terms_[place_term_[w]].postings.positions_with_offset(0, word_positions_[w]);
      if (!whole) return fail(std::move(whole.error())), false;
      if (!word_positions_[w].empty()) last = std::max<uint64_t>(last, word_positions_[w].back());
    } else {
      if (!fresh) make_stretches(reach);
      fresh = true;
      if (!read_in_stretches(w, margin)) return false;
    }
    if (drops && keep_anchors_reached(w, reach, kept_at_most(narrow))) {
      fresh = false;
      narrow = covers_little(true) || narrow;
    }
  }
  ruled_out_ = anchor_count() == 0;
  if (!narrow && !ruled_out_) {
    // Wide: every position loaded is folded (those read only around the
    // anchors lie where every match does).
    anchors_.clear();
    anchors_copied_ = true;
    stretches_.clear();
    return true;
  }
  if (!fresh) make_stretches(reach);
  return true;
}

double PhraseScorer::anchors_kept_share(size_t word, uint32_t reach) const {
  const std::vector<uint32_t>& positions = word_positions_[word];
  auto reached = [&](uint32_t anchor) {
    for (size_t k = word; k < places_.size(); ++k) {
      if (places_[k].word != word || k == rare_word_) continue;
      const uint64_t shift = places_[k].shift;
      const uint64_t low = anchor > shift + reach ? anchor - shift - reach : 0;
      const auto it = std::lower_bound(positions.begin(), positions.end(), low,
                                       [](uint32_t p, uint64_t v) { return p < v; });
      if (it == positions.end() || *it + shift > uint64_t{anchor} + reach) return false;
    }
    return true;
  };
  const size_t count = anchor_count();
  const size_t step = std::max<size_t>(1, count / kSamples);
  size_t sampled = 0, kept = 0;
  for (size_t i = 0; i < count; i += step) {
    ++sampled;
    kept += reached(anchor_at(i)) ? 1 : 0;
  }
  return sampled == 0 ? 0.0 : static_cast<double>(kept) / static_cast<double>(sampled);
}

bool PhraseScorer::keep_anchors_reached(size_t word, uint32_t reach, double kept_at_most) {
  // Many anchors: a sample tells whether the word would keep more than
  // `kept_at_most` of them, and then they are kept without the pass,
  // which would cost more than the few it drops save.
  if (anchor_count() >= kSamples && anchors_kept_share(word, reach) > kept_at_most) return false;
  if (places_naming(word) == 0) return false;
  copy_anchors();
  const size_t before = anchors_.size();
  for (size_t k = word; k < places_.size() && !anchors_.empty(); ++k) {
    if (places_[k].word != word || k == rare_word_) continue;
    anchors_.resize(keep_anchors_near(anchors_, word_positions_[word], places_[k].shift, reach));
  }
  return anchors_.size() != before;
}

size_t PhraseScorer::places_naming(size_t word) const {
  size_t places = 0;
  for (size_t k = word; k < places_.size(); ++k) places += places_[k].word == word && k != rare_word_ ? 1 : 0;
  return places;
}

void PhraseScorer::copy_anchors() {
  if (anchors_copied_) return;
  const std::vector<uint32_t>& rare = word_positions_[rare_word_];
  const uint32_t shift = places_[rare_word_].shift;
  anchors_.resize(rare.size());
  for (size_t i = 0; i < rare.size(); ++i) anchors_[i] = rare[i] + shift;
  anchors_copied_ = true;
}

void PhraseScorer::make_stretches(uint32_t reach) {
  copy_anchors();
  stretches_.clear();
  for (const uint32_t at : anchors_) {
    const uint64_t low = at > reach ? at - reach : 0;
    const uint64_t high = uint64_t{at} + reach;
    if (!stretches_.empty() && low <= stretches_.back().high + 1) {
      stretches_.back().high = high;
    } else {
      stretches_.push_back(Stretch{low, high});
    }
  }
}

void PhraseScorer::make_word_stretches(size_t word, uint64_t margin) {
  // Each stretch widened by the margin, at each place's shift, unshifted.
  word_stretches_.clear();
  for (size_t k = word; k < places_.size(); ++k) {
    if (places_[k].word != word) continue;
    const uint64_t shift = places_[k].shift;
    const auto middle = static_cast<ptrdiff_t>(word_stretches_.size());
    for (const Stretch& stretch : stretches_) {
      const uint64_t high = stretch.high + margin;
      if (high < shift) continue;
      const uint64_t low = stretch.low > margin + shift ? stretch.low - margin - shift : 0;
      word_stretches_.push_back(Stretch{low, high - shift});
    }
    std::inplace_merge(word_stretches_.begin(), word_stretches_.begin() + middle, word_stretches_.end(),
                       [](const Stretch& a, const Stretch& b) { return a.low < b.low; });
  }
  size_t kept = 0;
  for (const Stretch& stretch : word_stretches_) {
    if (kept > 0 && stretch.low <= word_stretches_[kept - 1].high + 1) {
      word_stretches_[kept - 1].high = std::max(word_stretches_[kept - 1].high, stretch.high);
    } else {
      word_stretches_[kept++] = stretch;
    }
  }
  word_stretches_.resize(kept);
}

bool PhraseScorer::read_in_stretches(size_t word, uint64_t margin) {
  make_word_stretches(word, margin);
  const size_t kept = word_stretches_.size();
  // Many stretches next to the word's positions: looking each up costs
  // more than reading on from the first to the last, which keeps more
  // positions than needed (what lies between stretches matches nothing).
  if (kept != 0 && uint64_t{kept} * kDenseStretches >= terms_[place_term_[word]].postings.term_freq()) {
    word_stretches_[0].high = word_stretches_[kept - 1].high;
    word_stretches_.resize(1);
  }
  std::vector<uint32_t>& positions = word_positions_[word];
  auto started = terms_[place_term_[word]].postings.position_cursor(0, cursor_);
  if (!started) return fail(std::move(started.error())), false;
  if (*started == 0) return true;
  if (auto read = cursor_.collect_each(word_stretches_, positions); !read) {
    return fail(std::move(read.error())), false;
  }
  return true;
}

}  // namespace sarnix
