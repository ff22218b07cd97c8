// The walk in stretches around the anchors: the rarest word's positions,
// each other word read from the rarest on only around the anchors left,
// each keeping the anchors that its places reach. What it loads is folded
// by the walk in pieces (or the two-place walk).

#include "sarnix/query/phrase_scorer.h"

#include <algorithm>
#include <cmath>

#include "sarnix-common/scratch_list.h"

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
  sort_by_frequency(word_order_, [&](size_t w) { return word_frequency(w); });
  words_read_.assign(n, 0);
  words_read_[anchor] = 1;
  // Chosen automatically, each word is read the way that costs less by an
  // estimate from its frequency and the stretches it would be read in
  // (read whole, as the walk over every position reads it, where the
  // stretches would touch most of its blocks); and the walk over every
  // position is the budget: once the work done passes what that walk
  // would do, the words left are read as it reads them, and drop no
  // anchor. Where in the end the anchors cover more than 1/kWideShare of
  // the document, the whole document is folded. The document ends at
  // least at its norm's length and at the last position read whole.
  const DocId doc = terms_[0].postings.doc();
  uint64_t last = std::max<uint64_t>(rare.empty() ? 0 : rare.back(), norms_.norm_length(doc));
  const uint64_t budget = every_position_work();
  uint64_t spent = rare.size();
  bool fresh = false;  // stretches_ are those of anchors_
  anchors_measured_ = false;
  auto refresh = [&] {
    if (fresh) return;
    make_stretches(reach);
    spent += anchor_count();
    fresh = true;
  };
  // Whether the anchors' stretches, with the fold's margins, cover at most
  // 1/kWideShare of the document: surely so by their number, or, right
  // after a pass dropped anchors, as made.
  auto covers_little = [&](bool dropped) {
    if (uint64_t{anchor_count()} * (2 * (reach + margin) + 1) * kWideShare <= last + 1) return true;
    if (!dropped) return false;
    refresh();
    uint64_t covered = 0;
    for (const Stretch& stretch : stretches_) covered += stretch.high - stretch.low + 1 + 2 * margin;
    return covered * kWideShare <= last + 1;
  };
  // While the stretches would cover much, a word drops anchors only where
  // it drops most: a pass that keeps many cannot make them narrow.
  auto kept_at_most = [](bool narrowed) { return narrowed ? kNarrowKept : kWideKept; };
  // A pass over the anchors: what it dropped, its work counted.
  auto pass = [&](size_t word, bool narrowed) {
    const uint64_t before = anchor_count();
    const bool dropped = keep_anchors_reached(word, reach, kept_at_most(narrowed));
    spent += std::min<uint64_t>(before, kSamples) + (dropped ? before + word_positions_[word].size() : 0);
    return dropped;
  };
  // Two places walk their lists once: anchors dropped would spare that
  // walk nothing, and there is no third word to read.
  const bool drops = n > 2;
  bool narrow = !automatic;
  narrow = covers_little(drops && pass(anchor, narrow)) || narrow;
  bool spent_all = false;  // the budget: the words left are read whole
  for (const size_t w : word_order_) {
    if (anchor_count() == 0) break;
    if (automatic && !spent_all) spent += anchor_count();
    if (spent_all || (automatic && kStretchesGain.first * stretches_work(w, reach + margin, last + 1) >=
                                       kStretchesGain.second * word_frequency(w))) {
      auto whole = terms_[place_term_[w]].postings.positions_with_offset(0, word_positions_[w]);
      if (!whole) return fail(std::move(whole.error())), false;
      words_read_[w] = 1;
      spent += word_positions_[w].size();
      if (!word_positions_[w].empty()) last = std::max<uint64_t>(last, word_positions_[w].back());
    } else {
      refresh();
      make_word_stretches(w, margin);
      spent += word_stretches_.size();
      if (!read_in_stretches(w)) return false;
      spent += cursor_.work();
    }
    if (drops && !spent_all && pass(w, narrow)) {
      fresh = false;
      anchors_measured_ = false;
      narrow = covers_little(true) || narrow;
    }
    // Past the budget, the words left are read as the walk over every
    // position reads them, and drop no anchor: the rest costs no more than
    // that walk. The anchors left still hold every match.
    spent_all = automatic && spent > budget;
  }
  ruled_out_ = anchor_count() == 0;
  // Two places are walked over the lists loaded, without stretches.
  if (ruled_out_ || !drops) return true;
  refresh();
  // The words read whole keep what the stretches hold, as if read in them:
  // the fold then reads no more than the walk in stretches does.
  for (size_t w = 0; w < n; ++w) {
    if (places_[w].word != w || words_read_[w] == 0) continue;
    make_word_stretches(w, margin);
    std::vector<uint32_t>& positions = word_positions_[w];
    positions.resize(keep_in_stretches(std::span<uint32_t>(positions), word_stretches_));
  }
  if (!narrow) {
    // Wide: every position kept is folded (all lie where every match
    // does), without the stretches.
    anchors_.clear();
    anchors_copied_ = true;
    stretches_.clear();
  }
  return true;
}

uint64_t PhraseScorer::every_position_work() const {
  // Each word's positions decoded once, and each place's folded.
  uint64_t work = 0;
  for (size_t k = 0; k < places_.size(); ++k) {
    work += word_frequency(places_[k].word) * (places_[k].word == k ? 2 : 1);
  }
  return work;
}

uint64_t PhraseScorer::stretches_work(size_t word, uint64_t width, uint64_t length) {
  // The stretches of each place of the word: the anchors each within
  // `width`, joined, counted and measured without being made (places
  // whose stretches overlap count them twice, which errs towards reading
  // the word whole).
  const size_t count = anchor_count();
  if (count == 0) return 0;
  // Making the stretches reads every anchor: where that alone is more
  // than the gain asked for allows, they need no measuring.
  if (kStretchesGain.first * count >= kStretchesGain.second * word_frequency(word)) return count;
  // Measured once for the anchors as they stand (until a pass drops some).
  if (!anchors_measured_) {
    anchors_measured_ = true;
    uint64_t stretches = 0, covered = 0;
    uint64_t low = 0, high = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t at = anchor_at(i);
      const uint64_t from = at > width ? at - width : 0;
      if (i != 0 && from <= high + 1) {
        high = at + width;
        continue;
      }
      if (i != 0) covered += high - low + 1;
      low = from;
      high = at + width;
      ++stretches;
    }
    covered += high - low + 1;
    anchor_stretches_ = stretches;
    anchors_covered_ = covered;
  }
  const uint64_t places = places_naming(word);
  const uint64_t stretches = anchor_stretches_ * places;
  const uint64_t covered = std::min(anchors_covered_ * places, length);
  // A block that some stretch meets is decoded whole; one that none meets
  // is passed over by its sum. Where the positions lie is not known
  // before they are read: they are taken as spread evenly.
  const uint64_t frequency = word_frequency(word);
  const uint64_t blocks = (frequency + block_codec::kBlockLen - 1) / block_codec::kBlockLen;
  // Each stretch meets a block, and the positions it holds fill more; of
  // that many blocks drawn at random, the distinct ones.
  const auto in_stretches =
      static_cast<double>(static_cast<unsigned __int128>(frequency) * covered / length / block_codec::kBlockLen);
  const double drawn = static_cast<double>(stretches) + in_stretches;
  const auto met = std::min(
      blocks, static_cast<uint64_t>(static_cast<double>(blocks) * -std::expm1(-drawn / static_cast<double>(blocks))) + 1);
  // Making the stretches reads every anchor (and copies them, once).
  return met * block_codec::kBlockLen + (blocks - met) * (block_codec::kBlockLen / 8) + stretches * kStretchWork +
         count;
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
  common::resize_scratch(anchors_, rare.size());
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
  // Each stretch widened by the margin, at each place's shift, unshifted:
  // each place's list merged into those of the places before it through a
  // second list, and joined where two touch.
  word_stretches_.clear();
  for (size_t k = word; k < places_.size(); ++k) {
    if (places_[k].word != word) continue;
    const uint64_t shift = places_[k].shift;
    std::vector<Stretch>& merged = merged_stretches_;
    merged.clear();
    auto put = [&](const Stretch& stretch) {
      if (!merged.empty() && stretch.low <= merged.back().high + 1) {
        merged.back().high = std::max(merged.back().high, stretch.high);
      } else {
        merged.push_back(stretch);
      }
    };
    size_t i = 0;
    for (const Stretch& stretch : stretches_) {
      const uint64_t high = stretch.high + margin;
      if (high < shift) continue;
      const uint64_t low = stretch.low > margin + shift ? stretch.low - margin - shift : 0;
      while (i < word_stretches_.size() && word_stretches_[i].low < low) put(word_stretches_[i++]);
      put(Stretch{low, high - shift});
    }
    while (i < word_stretches_.size()) put(word_stretches_[i++]);
    word_stretches_.swap(merged);
  }
}

bool PhraseScorer::read_in_stretches(size_t word) {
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
