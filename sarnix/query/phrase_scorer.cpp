#include "sarnix/query/phrase_scorer.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/scratch_list.h"
#include "sarnix-common/sorted_search.h"

namespace sarnix {

namespace {

constexpr size_t kInitialPositions = 100;

// The index of the first of docs[from..128) above `value` (128 when none
// is), docs ascending: a binary search without branches on the data, as the
// answer is different in every window.
size_t first_entry_above(const DocId* docs, size_t from, DocId value) {
  return static_cast<size_t>(common::first_not_below(docs + from, block_codec::kBlockLen - from, value + 1) - docs);
}

}  // namespace

PhraseScorer::PhraseScorer(std::vector<std::pair<uint64_t, SegmentPostings>> postings,
                           std::optional<Bm25Weight> weight, FieldNormReader norms, uint32_t slop,
                           uint32_t extra_offset, float segment_average, std::span<const uint32_t> words,
                           PhraseWalk walk)
    : PhraseScorerScratch(ScratchPool::take_phrase()),
      weight_(std::move(weight)),
      norms_(std::move(norms)),
      segment_average_(segment_average),
      walk_(walk),
      slop_(slop) {
  if (postings.size() < 2) common::assertion_failed("assertion failed: num_docsets >= 2");
  const size_t n = postings.size();
  uint64_t max_offset = 0;
  for (const auto& [offset, cursor] : postings) max_offset = std::max(max_offset, offset);
  max_offset += extra_offset;
  // The places keep the given (offset) order; terms_ is ordered by size.
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) {
    order[k] = k;
    const uint32_t shift = static_cast<uint32_t>(max_offset - postings[k].first);
    places_.push_back(PhrasePlace{shift, k < words.size() ? words[k] : static_cast<uint32_t>(k)});
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return postings[a].second.size_hint() < postings[b].second.size_hint();
  });
  terms_.reserve(n);
  place_term_.resize(n);
  term_place_.resize(n);
  // Every walk adds a place's shift to positions of its word, read with it
  // or without: none may pass 2^32 - 1 once shifted, so that no list of
  // shifted positions wraps and goes down.
  uint32_t max_shift = 0;
  for (const PhrasePlace& place : places_) max_shift = std::max(max_shift, place.shift);
  for (size_t i = 0; i < n; ++i) {
    place_term_[order[i]] = i;
    term_place_[i] = order[i];
    terms_.push_back(ShiftedPostings{std::move(postings[order[i]].second), places_[order[i]].shift});
    // A phrase's words are text: a document without their positions is
    // damage. A word at one position is one occurrence there: every walk
    // reads its positions with repeats collapsed.
    terms_.back().postings.require_positions(max_shift);
    terms_.back().postings.collapse_repeated_positions();
  }
  const bool may_share = places_may_share_occurrences(places_, slop_);
  in_phrase_order_ = slop_ != 0 || may_share;
  if (n == 2 && places_[1].word == places_[0].word) pair_gap_ = places_[0].shift - places_[1].shift;
  // The scratch holds what the last scorer on the thread left: lists of
  // lists keep their inner lists past this phrase's places, the spans
  // handed to the check are exactly one per place, and the first
  // document's lists stand as a new scorer's would.
  shared_places_ = n > 2 && may_share;
  if (shared_places_) {
    one_word_ = places_name_one_word_in_steps(places_);
    if (!one_word_) {
      distinct_.emplace(places_, slop_, walk_.check_budget, walk_.check_cells);
      distinct_->trade_tables(distinct_tables_);
    }
    common::keep_lists(place_positions_, n);
    place_lens_.resize(n);
    place_spans_.resize(n);
    common::keep_lists(place_reached_, n);
    reached_spans_.resize(n);
  }
  common::keep_lists(word_positions_, n);
  min_winning_count_.fill(1);
  window_bounds_count_ = slop_ == 0 || n == 2;
  candidates_.resize(kInitialPositions);
  term_positions_.resize(kInitialPositions);
  candidate_slops_.reserve(kInitialPositions);
  candidate_slops_.clear();
  window_slots_.assign(kWindowSlots, 0);
  // A word named at one offset more times than the slop leaves room for:
  // no document matches, and none is walked or searched.
  matches_nothing_ = slop_ < slop_places_need(places_);
  if (matches_nothing_) {
    current_ = TERMINATED_DOC;
    return;
  }
  next_match();
}

PhraseScorer::~PhraseScorer() {
  if (distinct_) distinct_->trade_tables(distinct_tables_);
  ScratchPool::give(std::move(static_cast<PhraseScorerScratch&>(*this)));
}

bool PhraseScorer::fill_window() {
  window_len_ = 0;
  window_next_ = 0;
  if (next_start_ >= TERMINATED_DOC) return false;
  DocId first = terms_[0].postings.seek(next_start_);
  if (first == TERMINATED_DOC) return false;
  const bool pruned = pruning_ && window_bounds_count_;
  if (pruned) {
    first = first_rarest_that_may_win();
    if (first == TERMINATED_DOC) return false;
    // Few documents of the block may win: they are looked up in the second
    // term. Many: the window is intersected whole, then filtered.
    if (!rarest_block_dense()) return fill_pruned_window(first);
  }
  // Every term on its first document at or after the rarest term's; the
  // window ends with the first of their blocks to end.
  DocId end = TERMINATED_DOC - 1;
  for (size_t k = 0; k < kWindowTerms; ++k) {
    SegmentPostings& postings = terms_[k].postings;
    if (postings.seek(first) == TERMINATED_DOC) return false;
    end = std::min(end, postings.block_cursor().doc_buffer()[block_codec::kBlockLen - 1]);
  }
  window_start_ = first;
  window_end_ = end;
  next_start_ = end + 1;
  // The window's candidates: the rarest term's documents the next one holds.
  const DocId* docs = terms_[0].postings.block_cursor().doc_buffer();
  const size_t begin = terms_[0].postings.block_entry();
  const DocId* term_docs = terms_[1].postings.block_cursor().doc_buffer();
  const size_t from = terms_[1].postings.block_entry();
  filter_window(begin, first_entry_above(docs, begin, end), from, first_entry_above(term_docs, from, end));
  if (pruned) prune_window();
  return true;
}

bool PhraseScorer::rarest_block_dense() const {
  // Right after first_rarest_that_may_win: its list holds the block's
  // documents that may win, from the current one on.
  const SegmentPostings& rarest = terms_[0].postings;
  const size_t rest = rarest.block_cursor().block_len() - rarest.block_entry();
  return (survivors_len_ - survivors_next_) * 2 > rest;
}

void PhraseScorer::list_survivors() {
  const SegmentPostings& rarest = terms_[0].postings;
  const BlockSegmentPostings& block = rarest.block_cursor();
  const DocId* docs = block.doc_buffer();
  const uint32_t* freqs = block.freq_buffer();
  const size_t len = block.block_len();
  // Without branches on the data: which documents may win looks random.
  // Locals throughout: the byte stores could otherwise alias the members.
  size_t listed = 0;
  size_t i = rarest.block_entry();
  uint8_t* out = survivors_.data();
  const std::span<const uint8_t> ids = norms_.ids();
  if (i < len && docs[len - 1] < ids.size()) {
    const uint8_t* id_of = ids.data();
    const uint8_t* least = min_winning_count_.data();
    for (; i < len; ++i) {
      out[listed] = static_cast<uint8_t>(i);
      listed += freqs[i] >= least[id_of[docs[i]]] ? 1 : 0;
    }
  }
  // The constant form, or documents beyond the stored ids.
  for (; i < len; ++i) {
    out[listed] = static_cast<uint8_t>(i);
    listed += may_win(docs[i], freqs[i]) ? 1 : 0;
  }
  survivors_len_ = listed;
  survivors_next_ = 0;
  survivors_key_ = block.skip_reader().remaining_docs();
  survivors_generation_ = threshold_generation_;
}

void PhraseScorer::prune_window() {
  const uint32_t* freqs = terms_[0].postings.block_cursor().freq_buffer();
  const uint32_t* term_freqs = terms_[1].postings.block_cursor().freq_buffer();
  size_t kept = 0;
  for (size_t i = 0; i < window_len_; ++i) {
    const DocId doc = window_docs_[i];
    const uint8_t entry = window_entries_[0][i];
    const uint8_t term_entry = window_entries_[1][i];
    window_docs_[kept] = doc;
    window_entries_[0][kept] = entry;
    window_entries_[1][kept] = term_entry;
    kept += may_win(doc, std::min(freqs[entry], term_freqs[term_entry])) ? 1 : 0;
  }
  window_len_ = kept;
}

bool PhraseScorer::fill_pruned_window(DocId doc) {
  // The rarest term's listed documents, from `doc` on, are looked up in the
  // second term's block in one pass: the window ends with that block (its
  // entries must stay those of the block decoded) or with the list. A block
  // that yields no candidate goes straight on to the next listed document.
  SegmentPostings& second = terms_[1].postings;
  const BlockSegmentPostings& rarest = terms_[0].postings.block_cursor();
  const DocId* docs = rarest.doc_buffer();
  // Locals throughout: the byte stores below could otherwise alias members.
  const uint8_t* listed_entries = survivors_.data();
  const size_t listed_len = survivors_len_;
  DocId* candidates = window_docs_.data();
  uint8_t* entries = window_entries_[0].data();
  uint8_t* term_entries = window_entries_[1].data();
  size_t next = survivors_next_;
  for (;;) {
    if (second.seek(doc) == TERMINATED_DOC) return false;
    const DocId* term_docs = second.block_cursor().doc_buffer();
    // The tail's padding is TERMINATED_DOC: a search never runs past it.
    const DocId end = term_docs[block_codec::kBlockLen - 1];
    size_t kept = 0;
    for (; next < listed_len; ++next) {
      const uint8_t i = listed_entries[next];
      const DocId listed = docs[i];
      if (listed > end) break;
      const size_t entry = common::first_not_below_128(term_docs, listed);
      candidates[kept] = listed;
      entries[kept] = i;
      term_entries[kept] = static_cast<uint8_t>(entry);
      kept += term_docs[entry] == listed ? 1 : 0;
    }
    window_len_ = kept;
    // The second term's frequencies are decoded only when it shares one.
    if (kept != 0) prune_window();
    if (window_len_ != 0 || next == listed_len) break;
    doc = docs[listed_entries[next]];
  }
  survivors_next_ = next;
  next_start_ = next < listed_len ? docs[listed_entries[next]] : docs[rarest.block_len() - 1] + 1;
  return true;
}

DocId PhraseScorer::first_rarest_that_may_win() {
  SegmentPostings& rarest = terms_[0].postings;
  for (;;) {
    const BlockSegmentPostings& current = rarest.block_cursor();
    if (survivors_key_ != current.skip_reader().remaining_docs() || survivors_generation_ != threshold_generation_) {
      list_survivors();
    }
    const size_t entry = rarest.block_entry();
    while (survivors_next_ < survivors_len_ && survivors_[survivors_next_] < entry) ++survivors_next_;
    const DocId* docs = current.doc_buffer();
    if (survivors_next_ < survivors_len_) {
      const size_t i = survivors_[survivors_next_];
      rarest.set_block_entry(i);
      return docs[i];
    }
    const size_t len = current.block_len();
    // The tail holds the last documents.
    if (len < block_codec::kBlockLen) return TERMINATED_DOC;
    // Whole blocks whose stored maximum cannot win are stepped over undecoded.
    DocId next = docs[block_codec::kBlockLen - 1] + 1;
    for (;;) {
      rarest.shallow_seek(next);
      const BlockSegmentPostings& block = rarest.block_cursor();
      const std::optional<BlockMax> best = block.block_max();
      if (!best || block.last_doc_in_block() == TERMINATED_DOC ||
          block_bounds_.bound(*weight_, best->fieldnorm_id, best->term_freq, segment_average_) > threshold_) {
        break;
      }
      next = block.last_doc_in_block() + 1;
    }
    if (rarest.seek(next) == TERMINATED_DOC) return TERMINATED_DOC;
  }
}

void PhraseScorer::set_threshold(float threshold) {
  if (!weight_ || !(weight_->weight() > 0.0f) || threshold == threshold_) return;
  // Every score beats the lowest threshold (a collector's until it is
  // full): nothing to prepare before a real one.
  if (!pruning_ && !(threshold > std::numeric_limits<float>::lowest())) return;
  // Every count below an entry has been scored and found not to beat the
  // threshold (ties included), so a document whose count bound is below it
  // cannot win, whatever the rounding. A higher threshold goes on from the
  // entries; a lower one (the collector's can fall) starts again from 1.
  if (threshold < threshold_) {
    min_winning_count_.fill(1);
    // The rest of the window was filtered against the higher threshold:
    // it is made again from the next document.
    if (current_ != TERMINATED_DOC) {
      window_next_ = window_len_;
      next_start_ = current_ + 1;
    }
  }
  threshold_ = threshold;
  if (!pruning_) {
    // The scores of one and two occurrences, which settle most entries
    // without arithmetic (a collector moves its threshold often).
    few_scores_.resize(kFewScoresLen);
    write_few_scores(*weight_, few_scores_.data());
    pruning_ = true;
  }
  for (size_t id = 0; id < min_winning_count_.size(); ++id) {
    uint32_t count = min_winning_count_[id];
    if (count == 1 && !(few_scores_[id] > threshold)) count = 2;
    if (count == 2 && !(few_scores_[256 + id] > threshold)) count = 3;
    while (count < kCountsTried && !(weight_->score(static_cast<uint8_t>(id), count) > threshold)) ++count;
    min_winning_count_[id] = static_cast<uint8_t>(count);
  }
  ++threshold_generation_;
}

void PhraseScorer::filter_window(size_t begin, size_t stop, size_t from, size_t to) {
  // Locals throughout: the byte stores below could otherwise alias members.
  // Every step writes the pair at `kept`, which moves on only for a match.
  const DocId* docs = terms_[0].postings.block_cursor().doc_buffer();
  const DocId* term_docs = terms_[1].postings.block_cursor().doc_buffer();
  uint8_t* entries = window_entries_[0].data();
  uint8_t* term_entries = window_entries_[1].data();
  DocId* candidates = window_docs_.data();
  size_t kept = 0;
  if (to - from > 8 * (stop - begin)) {
    // Few candidates among many entries: search for each, from the last
    // one found. The entries between two candidates are few: runs of
    // sixteen are stepped over, then one is counted, where a binary search
    // would wait on seven loads in a row. Entries past `to` lie beyond the
    // window, above every candidate, and the tail's padding is
    // TERMINATED_DOC, so a run may reach past `to` within the block.
    constexpr size_t kRun = 16;
    size_t j = from;
    for (size_t i = begin; i < stop && j < to; ++i) {
      const DocId target = docs[i];
      while (j + kRun <= block_codec::kBlockLen && term_docs[j + kRun - 1] < target) j += kRun;
      j = j + kRun <= block_codec::kBlockLen
              ? j + common::count_below_16(term_docs + j, target)
              : static_cast<size_t>(common::first_not_below(term_docs + j, to - j, target) - term_docs);
      if (j < to && term_docs[j] == docs[i]) {
        candidates[kept] = docs[i];
        entries[kept] = static_cast<uint8_t>(i);
        term_entries[kept++] = static_cast<uint8_t>(j);
      }
    }
  } else if (window_end_ - window_start_ < kWindowSlots) {
    // A narrow window: the term's entries are noted by document in a table,
    // tagged with the window's generation, and each candidate looks its
    // document up; no step waits on another.
    if (++slot_generation_ == 0) {
      std::fill(window_slots_.begin(), window_slots_.end(), uint16_t{0});
      slot_generation_ = 1;
    }
    uint16_t* slots = window_slots_.data();
    const DocId start = window_start_;
    const uint16_t tag = static_cast<uint16_t>(slot_generation_ << 8);
    for (size_t j = from; j < to; ++j) slots[term_docs[j] - start] = static_cast<uint16_t>(tag | j);
    for (size_t i = begin; i < stop; ++i) {
      const uint16_t slot = slots[docs[i] - start];
      candidates[kept] = docs[i];
      entries[kept] = static_cast<uint8_t>(i);
      term_entries[kept] = static_cast<uint8_t>(slot);
      kept += (slot & 0xFF00) == tag ? 1 : 0;
    }
  } else {
    // A merge without branches on the comparisons.
    size_t i = begin, j = from;
    while (i < stop && j < to) {
      const DocId a = docs[i];
      const DocId b = term_docs[j];
      candidates[kept] = a;
      entries[kept] = static_cast<uint8_t>(i);
      term_entries[kept] = static_cast<uint8_t>(j);
      kept += a == b ? 1 : 0;
      i += a <= b ? 1 : 0;
      j += b <= a ? 1 : 0;
    }
  }
  window_len_ = kept;
}

DocId PhraseScorer::next_candidate() {
  while (window_next_ == window_len_) {
    if (!fill_window()) return TERMINATED_DOC;
  }
  const size_t i = window_next_++;
  terms_[0].postings.set_block_entry(window_entries_[0][i]);
  terms_[1].postings.set_block_entry(window_entries_[1][i]);
  return window_docs_[i];
}

int PhraseScorer::decide_by_positions_at_hand() {
  std::array<uint32_t, kFewPositions> first, second;
  const int first_len = terms_[0].postings.positions_at_hand(terms_[0].shift, first.data(), kFewPositions);
  if (first_len <= 0) return kUndecided;
  const int second_len = terms_[1].postings.positions_at_hand(terms_[1].shift, second.data(), kFewPositions);
  if (second_len <= 0) return kUndecided;
  const std::span<const uint32_t> a(first.data(), static_cast<size_t>(first_len));
  const std::span<const uint32_t> b(second.data(), static_cast<size_t>(second_len));
  uint32_t count = 0;
  if (a.size() == 1 && b.size() == 1 && !pair_gap_) {
    // The usual case of short documents (one pair, in either order).
    const uint32_t distance = a[0] > b[0] ? a[0] - b[0] : b[0] - a[0];
    count = distance <= slop_ ? 1 : 0;
  } else if (terms_.size() == 2 && in_phrase_order_) {
    // The first place's positions are the candidates.
    const std::span<const uint32_t> c = place_term_[0] == 0 ? a : b;
    const std::span<const uint32_t> t = place_term_[0] == 0 ? b : a;
    if (pair_gap_) {
      count = weight_ ? count_within_slop_distinct(c, t, slop_, *pair_gap_)
                      : (any_within_slop_distinct(c, t, slop_, *pair_gap_) ? 1 : 0);
    } else {
      count = weight_ ? count_within_slop(c, t, slop_) : (any_within_slop(c, t, slop_) ? 1 : 0);
    }
  } else if (!weight_ || terms_.size() > 2) {
    count = (slop_ == 0 ? has_common_position(a, b) : any_within_slop(a, b, slop_)) ? 1 : 0;
  } else {
    count = count_common_positions(a, b);
  }
  if (count == 0) return kNoMatch;
  // Longer phrases fold these two first: with no pair of them within the
  // slop nothing survives the fold, else the other terms decide.
  if (terms_.size() > 2) return kUndecided;
  // The lists the general test would have left (exact_phrase_ends); with
  // two terms no slop merge swaps them, so they keep their first size.
  intersected_ = false;
  std::copy(a.begin(), a.end(), candidates_.begin());
  candidates_len_ = a.size();
  std::copy(b.begin(), b.end(), term_positions_.begin());
  term_len_ = b.size();
  if (weight_) phrase_count_ = count;
  return kMatch;
}

DocId PhraseScorer::next_match() {
  while (!failed_) {
    const DocId candidate = next_candidate();
    if (candidate == TERMINATED_DOC) break;
    const int decided = decide_by_positions_at_hand();
    if (decided == kMatch) return current_ = candidate;
    if (decided == kNoMatch) continue;
    // The other terms follow by seeking: candidates only increase.
    bool shared = true;
    bool ended = false;
    for (size_t k = kWindowTerms; k < terms_.size() && shared; ++k) {
      const DocId landed = terms_[k].postings.seek(candidate);
      ended = landed == TERMINATED_DOC;
      shared = landed == candidate;
    }
    if (ended) break;
    if (!shared) continue;
    // Only the last place's frequency bounds the count then.
    if (pruning_ && !window_bounds_count_ &&
        !may_win(candidate, terms_[place_term_.back()].postings.term_freq())) {
      continue;
    }
    if (matches()) return current_ = candidate;
  }
  current_ = TERMINATED_DOC;
  check_postings_errors();
  return doc();
}

DocId PhraseScorer::advance() {
  if (failed_ || current_ == TERMINATED_DOC) return TERMINATED_DOC;
  return next_match();
}

DocId PhraseScorer::seek(DocId target) {
  if (failed_) return TERMINATED_DOC;
  if (current_ >= target) return current_;
  while (window_next_ < window_len_ && window_docs_[window_next_] < target) ++window_next_;
  next_start_ = std::max(next_start_, target);
  return next_match();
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

bool PhraseScorer::load_document() {
  loaded_ = false;
  ruled_out_ = false;
  intersected_ = false;
  stretches_.clear();
  rare_word_ = places_.size();
  if (walk_.mode == PhraseWalk::Mode::Direct) return true;
  const size_t n = terms_.size();
  uint32_t most = 0, fewest = std::numeric_limits<uint32_t>::max();
  size_t rare = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t freq = terms_[k].postings.term_freq();
    most = std::max(most, freq);
    if (freq < fewest) {
      fewest = freq;
      rare = k;
    }
  }
  const bool automatic = walk_.mode == PhraseWalk::Mode::Auto;
  if (automatic && most <= walk_.long_positions) return true;
  // Every position of a match lies within the slop (none for an exact
  // phrase) of the rarest word's position at its place: the stretches
  // around those hold every match. The fold reads a slop further on each
  // side, for its costs.
  const bool folds = in_phrase_order_ && n > 2;
  const uint64_t reach = in_phrase_order_ ? slop_ : 0;
  const uint64_t margin = folds ? slop_ : 0;
  loaded_ = true;
  if (walk_.mode == PhraseWalk::Mode::Whole) return load_words();
  if (!in_phrase_order_) return intersect_at_anchors(rare);
  // The rarest word's first place (every place of a word reads the same
  // positions) bounds the stretches.
  return load_stretches(places_[term_place_[rare]].word, static_cast<uint32_t>(reach), margin, automatic);
}

bool PhraseScorer::matches() {
  if (!load_document()) return false;
  if (ruled_out_) {
    phrase_count_ = 0;
    return false;
  }
  if (intersected_) {
    // The anchors left are where the exact occurrences end.
    if (weight_) phrase_count_ = static_cast<uint32_t>(anchors_.size());
    return true;
  }
  if (in_phrase_order_) {
    if (terms_.size() == 2) return matches_pair();
    if (loaded_) return matches_in_pieces();
    return shared_places_ ? matches_distinct() : matches_folded();
  }
  return matches_exact();
}

float PhraseScorer::score() {
  if (!weight_) return 1.0f;
  return weight_->score(norms_.norm_id(doc()), phrase_count_);
}

std::span<const uint32_t> PhraseScorer::exact_phrase_ends() {
  if (intersected_) return anchors_;
  candidates_len_ = intersect_positions(candidate_span(), last_term_span());
  return candidate_span();
}

}  // namespace sarnix
