#include "sarnix/query/phrase_scorer.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"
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
                           uint32_t extra_offset, float segment_average, std::vector<uint32_t> words,
                           PhraseWalk walk)
    : weight_(std::move(weight)),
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
  for (size_t i = 0; i < n; ++i) {
    place_term_[order[i]] = i;
    term_place_[i] = order[i];
    terms_.push_back(ShiftedPostings{std::move(postings[order[i]].second), places_[order[i]].shift});
  }
  const bool may_share = places_may_share_occurrences(places_, slop_);
  in_phrase_order_ = slop_ != 0 || may_share;
  if (n == 2 && places_[1].word == places_[0].word) pair_gap_ = places_[0].shift - places_[1].shift;
  if (n > 2 && may_share) {
    one_word_ = places_name_one_word_in_steps(places_);
    if (!one_word_) distinct_.emplace(places_, slop_, DistinctPlaces::kSearchBudget, walk_.check_cells);
    place_positions_.resize(n);
    place_lens_.resize(n);
    place_spans_.resize(n);
    place_reached_.resize(n);
    reached_spans_.resize(n);
  }
  word_positions_.resize(n);
  min_winning_count_.fill(1);
  window_bounds_count_ = slop_ == 0 || n == 2;
  candidates_.resize(kInitialPositions);
  term_positions_.resize(kInitialPositions);
  candidate_slops_.reserve(kInitialPositions);
  window_slots_.assign(kWindowSlots, 0);
  next_match();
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

bool PhraseScorer::read_positions(size_t term, std::vector<uint32_t>& out, size_t& len) {
  if (loaded_) {
    const std::vector<uint32_t>& word = word_positions_[places_[term_place_[term]].word];
    const uint32_t shift = terms_[term].shift;
    if (out.size() < word.size()) out.resize(word.size());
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

bool PhraseScorer::load_words() {
  for (size_t w = 0; w < places_.size(); ++w) {
    if (places_[w].word != w) continue;
    auto read = terms_[place_term_[w]].postings.positions_with_offset(0, word_positions_[w]);
    if (!read) return fail(std::move(read.error())), false;
  }
  return true;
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
  std::stable_sort(term_order_.begin(), term_order_.end(), [&](size_t a, size_t b) {
    return terms_[a].postings.term_freq() < terms_[b].postings.term_freq();
  });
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

namespace {

// The values of `positions` (ascending) within `stretches` (ascending and
// apart) into `out`.
void keep_in_stretches(std::span<const uint32_t> positions, std::span<const PositionStretch> stretches,
                       std::vector<uint32_t>& out) {
  out.clear();
  const uint32_t* values = positions.data();
  const size_t len = positions.size();
  if (len == 0) return;
  if (uint64_t{stretches.size()} * 8 >= len) {
    // Stretches close together: one merge, without branches on the data.
    out.resize(len);
    uint32_t* kept = out.data();
    size_t i = 0, s = 0, total = 0;
    while (i < len && s < stretches.size()) {
      const uint32_t v = values[i];
      const PositionStretch stretch = stretches[s];
      const bool next_value = v <= stretch.high;
      kept[total] = v;
      total += next_value && v >= stretch.low ? 1 : 0;
      i += next_value ? 1 : 0;
      s += next_value ? 0 : 1;
    }
    out.resize(total);
    return;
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
    out.insert(out.end(), values + i, values + end);
    i = end;
  }
}

}  // namespace

std::optional<ListsExtent> PhraseScorer::words_in_stretches(bool in_stretches) {
  const size_t n = places_.size();
  check_words_.resize(n);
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
  ListsExtent out{0, std::numeric_limits<uint32_t>::max(), 0};
  for (const PhrasePlace& place : places_) {
    const std::span<const uint32_t> word = check_word_spans_[place.word];
    if (word.empty()) return std::nullopt;
    out.total += word.size();
    out.low = std::min(out.low, word.front() + place.shift);
    out.high = std::max(out.high, word.back() + place.shift);
  }
  return out;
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
    return place_positions_.empty() ? matches_folded() : matches_distinct();
  }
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
  candidates_.assign(place_positions_[0].begin(), place_positions_[0].begin() + static_cast<ptrdiff_t>(place_lens_[0]));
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
    if (!distinct_->within_ceiling(table_width(place_spans_))) {
      // Past the check's ceiling the fold's match stands.
      distinct_->note_past_ceiling();
      matched = true;
    } else if (const std::optional<bool> settled = distinct_->settles_early(place_spans_)) {
      matched = *settled;
    } else if (kRefoldShare * (folded + positions) > n * table_width(place_spans_)) {
      // Running the fold again would cost much of what the table does.
      matched = distinct_->matches_reached(place_spans_, place_spans_);
    } else {
      // The fold costs little next to the table: it runs again to note the
      // positions of each place that it reaches within the slop, the only
      // ones the table and the search need (and it ends where it did). The
      // merge keeps exactly those of the place's positions: a candidate at
      // one of them costs no less than the place taking it.
      candidates_.assign(place_span(0).begin(), place_span(0).end());
      candidate_slops_.clear();
      for (size_t k = 1; k + 1 < n; ++k) {
        merger_.merge(candidates_, candidate_slops_, place_span(k), slop_);
        std::vector<uint32_t>& reached = place_reached_[k];
        reached.assign(place_span(k).begin(), place_span(k).end());
        reached.resize(intersect_positions(reached, candidates_));
      }
      candidates_len_ = candidates_.size();
      for (size_t k = 0; k < n; ++k) {
        reached_spans_[k] = k == 0 || k + 1 == n ? place_spans_[k] : std::span<const uint32_t>(place_reached_[k]);
      }
      matched = distinct_->matches_reached(place_spans_, reached_spans_);
    }
  }
  phrase_count_ = matched && weight_ ? folded_count(place_span(n - 1)) : 0;
  return matched;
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
    // only what the stretches hold, measured before it is copied; or,
    // where the stretches are many next to the positions (finding them
    // would cost more than it saves), every position loaded.
    const bool in_stretches = !whole && uint64_t{stretches_.size()} * kDenseStretches < extent->total;
    // A fold that matched has every place in a stretch.
    const std::optional<ListsExtent> checked = words_in_stretches(in_stretches);
    if (!checked) {
      matched = false;
    } else if (!distinct_->within_ceiling(std::min<size_t>(checked->total, size_t{checked->high} - checked->low + 1))) {
      distinct_->note_past_ceiling();
    } else {
      check_lists_.resize(n);
      for (size_t k = 0; k < n; ++k) {
        const std::span<const uint32_t> word = check_word_spans_[places_[k].word];
        check_lists_[k].resize(word.size());
        for (size_t i = 0; i < word.size(); ++i) check_lists_[k][i] = word[i] + places_[k].shift;
        place_spans_[k] = check_lists_[k];
      }
      const std::optional<bool> settled = distinct_->settles_early(place_spans_);
      matched = settled ? *settled : distinct_->matches_reached(place_spans_, place_spans_);
    }
  }
  phrase_count_ = matched && weight_ ? std::max(1u, count_walk_.matches()) : 0;
  return matched;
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
