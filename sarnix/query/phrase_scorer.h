#pragma once
// The per-segment scorer of a phrase: the intersection of the terms'
// postings (rarest first), decided on document numbers a window of blocks
// at a time, then, per shared document only, the position test of
// phrase_positions.h (the two rarest terms' positions first, when few, to
// rule the document out). An exact phrase intersects the positions in any
// order; with a slop, or places that may share an occurrence, they are
// combined in the phrase's own order, so that the answer depends on the
// document and the query alone; a phrase whose slop is below what its
// places need (slop_places_need: one word named twice at one offset needs
// two occurrences at one position, which no document has) stands on no
// document from the start. With a similarity weight it counts the
// occurrences and scores the count with BM25; without, it only tests that
// one exists. Given a threshold to beat, it passes over what cannot: blocks
// of the rarest term by their stored maximum, then documents by their norm
// and the terms' frequencies (a count never exceeds them), before any
// position.
//
// A long document costs what can match in it, and no more than a small
// multiple of reading every position. The shifted positions of a match lie
// within the slop of each other (see phrase_positions.h), so each match
// lies within the slop of an anchor: a position of the rarest word at its
// place. Three walks, each in a file of its own, share the scorer's
// scratch, which only grows (a document, a piece or a word read allocates
// nothing once it has grown) and outlives the scorer: taken from the
// thread's pool when the scorer is made and given back when it goes (see
// phrase_scratch.h), so that the next query's walk allocates nothing either:
// - phrase_walk_direct.cpp, the walk over every position read straight
//   from the postings (short documents), and the exact phrase's
//   intersection at the anchors: each other place, from the rarest on, is
//   looked up at the anchors and read only up to the last anchor left;
// - phrase_walk_stretches.cpp, the sloppy phrase's walk around the anchors:
//   the other words are read from the rarest on, each only in the
//   stretches around the anchors left, and each keeps the anchors that its
//   places reach;
// - phrase_walk_whole.cpp, the fold in pieces over what was loaded (every
//   position, or the stretches'), which keeps its working set in the cache.
// The choice (load_document, load_stretches) is made per document and per
// word from what is known before reading: each word's frequency in the
// document, the anchors' count and the width of their stretches give what
// reading the word in stretches would decode next to reading it whole, and
// a word is read in stretches only where that reads much less. The walk
// over every position is the budget: once the work done (positions decoded,
// anchors and stretches handled) passes its work, the words left are read
// whole and drop no anchor, which bounds a wrong estimate. The fold reads a
// slop further on each side of the stretches, where the costs of the
// candidates in them come from, so that its candidates there, and hence the
// counting walk, are those of the whole document: a walk pairs nothing
// outside the stretches, and passes over what lies between two of them
// without a pair.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/postings/segment_postings.h"
#include "sarnix/query/bm25.h"
#include "sarnix/query/bm25_block_bounds.h"
#include "sarnix/query/few_scores.h"
#include "sarnix/query/phrase_positions.h"
#include "sarnix/query/phrase_scratch.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

// A term's postings (opened with positions) read with a position shift.
struct ShiftedPostings {
  SegmentPostings postings;
  uint32_t shift = 0;
};

// How a document's positions are walked. The modes answer alike; tests
// compare them. `Direct` reads every position of every term; `Whole` reads
// each word's positions once and folds in pieces; `Stretches` reads them
// only around the anchors (above). `Auto` chooses per document: a short
// document as `Direct`; a long one's exact phrase by the intersection at
// the anchors, and a sloppy one's words each whole or in stretches by the
// estimate above, within the budget of the walk over every position.
struct PhraseWalk {
  enum class Mode { Auto, Direct, Whole, Stretches };
  Mode mode = Mode::Auto;
  // The fold's pieces span at least this many positions (and four times
  // the slop).
  uint32_t piece_width = 1 << 16;
  // The check of distinct occurrences leaves to the fold a document of more
  // cells (places x DistinctPlaces::Document::listed).
  uint64_t check_cells = DistinctPlaces::kCellCeiling;
  // `Auto` walks a document as a long one when a term has more positions
  // than this (tests walk every document so). Below it, reading every
  // position costs too little for the estimate to pay; above it, the walk
  // in stretches can already read tens of times less.
  uint32_t long_positions = 1 << 12;
  // The steps the check of distinct occurrences may take per document.
  DistinctPlaces::SearchBudget check_budget = DistinctPlaces::kSearchBudget;
};

// Its scratch lists are members of its base, taken from the thread's pool.
class PhraseScorer final : public Scorer, private PhraseScorerScratch {
 public:
  // `postings`: (offset, postings) per phrase term in offset order, at least
  // two ("assertion failed: num_docsets >= 2" otherwise); `weight`: the
  // similarity weight, boost applied, or none (no scoring); `norms`: the
  // field's norms (or a constant reader); `segment_average`: the field's
  // average length in this segment (0 when unknown), which the pruning
  // needs to read the stored block maxima; `words`: per term, the index of
  // the first term equal to it (empty: all differ), read only while the
  // scorer is made. Each term is shifted by (largest offset + extra_offset
  // - its offset). Stands on the first match.
  PhraseScorer(std::vector<std::pair<uint64_t, SegmentPostings>> postings, std::optional<Bm25Weight> weight,
               FieldNormReader norms, uint32_t slop, uint32_t extra_offset, float segment_average = 0.0f,
               std::span<const uint32_t> words = {}, PhraseWalk walk = {});
  // Gives its scratch back to the thread's pool.
  ~PhraseScorer() override;
  PhraseScorer(const PhraseScorer&) = delete;
  PhraseScorer& operator=(const PhraseScorer&) = delete;

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return failed_ ? TERMINATED_DOC : current_; }
  // The rarest term's document frequency (0 for a phrase that matches
  // nothing).
  uint32_t size_hint() const override { return matches_nothing_ ? 0 : terms_[0].postings.size_hint(); }
  // 1.0 without a similarity weight; else BM25 of the phrase count.
  float score() override;

  // Occurrences found in the current document (scoring only; else 0).
  uint32_t phrase_count() const { return phrase_count_; }
  uint8_t fieldnorm_id() const { return norms_.norm_id(doc()); }
  const std::optional<Bm25Weight>& weight() const { return weight_; }
  // The shifted positions at which exact occurrences in the current
  // document end (slop 0; the phrase prefix scorer's anchor). A phrase of
  // slop 0 that could let two places share an occurrence names one word
  // twice at one offset, and so stands on no document.
  std::span<const uint32_t> exact_phrase_ends();
  // The damage (postings or positions) that ended the cursor early.
  const std::optional<EngineError>& error() const { return error_; }
  // The searches for distinct occurrences of the documents passed so far:
  // how many reached the search, how many spent its budget (none for a
  // phrase without places that may share an occurrence).
  DistinctPlaces::Searches distinct_searches() const {
    return distinct_ ? distinct_->searches() : DistinctPlaces::Searches{};
  }

  // With a similarity weight above zero: from the next window on, a
  // document whose score cannot be strictly above `threshold` may be passed
  // over without reading its positions, its count being bounded by the
  // terms' frequencies.
  void set_threshold(float threshold);
  // Whether a document can still score strictly above `threshold`.
  bool may_beat(float threshold) const { return (weight_ ? weight_->max_score() : 1.0f) > threshold; }

 private:
  // Moves the two rarest terms onto the next document they share, or gives
  // TERMINATED_DOC; fills windows as needed.
  DocId next_candidate();
  // The usual case of short documents: when both of the two rarest terms
  // have a few positions, at hand, a two-term phrase is decided by them, and
  // a longer one is rejected when no pair of them is within the slop.
  static constexpr int kNoMatch = 0, kMatch = 1, kUndecided = 2;
  static constexpr uint32_t kFewPositions = 8;
  int decide_by_positions_at_hand();
  // Computes the next window: the two rarest terms' shared documents among
  // the blocks they stand on, from next_start_ on. False when one has ended.
  bool fill_window();
  // The window's candidates: the rarest term's entries [begin, stop) whose
  // documents the second rarest term holds among its entries [from, to).
  void filter_window(size_t begin, size_t stop, size_t from, size_t to);
  // Advances until a document matches; sets current_.
  DocId next_match();
  // Whether the current document matches, by the walk load_document chose.
  bool matches();
  // An exact phrase over every position: the intersection, rarest first.
  bool matches_exact();
  // matches() with a slop (or places that may share an occurrence): two
  // places, more, more with a word named twice within the slop.
  bool matches_pair();
  bool matches_folded();
  bool matches_distinct();
  // At least the number of positions in the union of `lists` (none empty):
  // the lesser of their number and the span they cover.
  static size_t table_width(std::span<const std::span<const uint32_t>> lists);
  // The current document as the check of distinct occurrences counts its
  // budget and ceiling, from the frequencies of the phrase's words in it,
  // which every walk knows before reading a position.
  DistinctPlaces::Document check_document() const;
  // The check of distinct occurrences over place_spans_ (past the fold,
  // within the ceiling), with the fold run again over them to note in
  // reached_spans_ the positions each place reaches within the slop, the
  // only ones the table and the search need. Leaves candidates_ (and its
  // slops) as the fold over them ends.
  bool matches_reached_places(const DistinctPlaces::Document& document);
  // The fold runs again to note the positions each place reaches when
  // this many times its work (candidates kept and positions merged) is
  // within the cost-to-go table's cells over every position: then it costs
  // little next to the table, which the noted positions may shrink much.
  static constexpr size_t kRefoldShare = 4;
  // The phrase count of a matching document from the folded candidates and
  // the last place's positions: the counting walk's, at least 1.
  uint32_t folded_count(std::span<const uint32_t> last) const;
  // The current document's positions of terms_[term] into the front of
  // `out` (grown as needed), their number into `len`: from the words'
  // positions when they were loaded (those of the stretches, or all).
  bool read_positions(size_t term, std::vector<uint32_t>& out, size_t& len);
  // Chooses how the current document is walked and loads the words'
  // positions when it is not read as a short one; false on damage.
  bool load_document();
  // Loads every position of each word in the current document (unshifted).
  bool load_words();
  // An exact phrase: anchors_ the positions of terms_[rare] kept where
  // every other term stands (read in rarity order, each only up to the
  // last anchor left, a word named at several places once for all of
  // them where the anchors are few); sets ruled_out_ when none is left.
  bool intersect_at_anchors(size_t rare);
  // Loads every position of the anchor word (the rarest, `anchor` its
  // first place) and, from the rarest on, each other word's within
  // `margin` of the stretches (the anchors left, within `reach`) at some
  // place of the word, keeping after each the anchors that its places
  // reach (with three places or more); sets ruled_out_ when none is left,
  // and leaves the stretches of the anchors left. `automatic`: a word is
  // read whole where stretches_work says that reading it in stretches
  // costs no less; once the work done passes every_position_work, the
  // words left are read whole and drop no anchor; and where the anchors
  // left cover more than 1/kWideShare of the document, no stretches are
  // left (the whole document is folded).
  bool load_stretches(size_t anchor, uint32_t reach, uint64_t margin, bool automatic);
  // The current document's frequency of the word at place `word`.
  uint64_t word_frequency(size_t word) const { return terms_[place_term_[word]].postings.term_freq(); }
  // The work of the walk over every position of the current document, in
  // positions handled: each word's decoded once, each place's folded.
  uint64_t every_position_work() const;
  // An estimate of the work of reading `word` around the anchors left,
  // each widened by `width` at each place of the word, in the same unit,
  // its positions taken as spread evenly over `length`: the blocks the
  // stretches meet decoded, the others passed over by their sums,
  // kStretchWork per stretch, and the anchors read to make them. Makes no
  // list.
  uint64_t stretches_work(size_t word, uint64_t width, uint64_t length);
  // The anchors' stretches as stretches_work measured them: how many, and
  // the positions they cover; measured again once anchors are dropped.
  bool anchors_measured_ = false;
  uint64_t anchor_stretches_ = 0, anchors_covered_ = 0;
  static constexpr uint64_t kStretchWork = 8;
  // A word is read in stretches only where the estimate says that this
  // does less than second/first (2/3) of the work of reading it whole: an
  // estimate that takes positions as spread evenly misjudges words that
  // gather where the anchors do, and a small gain does not pay for that.
  static constexpr std::pair<uint64_t, uint64_t> kStretchesGain{3, 2};
  static constexpr uint64_t kWideShare = 8;
  // The share of anchors that every place of `word` (but the anchors' own)
  // reaches within `reach`, from about kSamples anchors spread over them.
  double anchors_kept_share(size_t word, uint32_t reach) const;
  // Keeps the anchors that every place of `word` (but the anchors' own)
  // reaches within `reach` with the word's loaded positions; none is
  // dropped when the anchors are at least kSamples and a sample shows that
  // more than `kept_at_most` of them would stay. Whether any was dropped.
  bool keep_anchors_reached(size_t word, uint32_t reach, double kept_at_most);
  static constexpr size_t kSamples = 256;
  // kept_at_most once the stretches are narrow, and while they are not.
  static constexpr double kNarrowKept = 7.0 / 8;
  static constexpr double kWideKept = 1.0 / 4;
  // A word is read from its first stretch to its last, not stretch by
  // stretch, when it has fewer than this many positions per stretch.
  static constexpr uint64_t kDenseStretches = 8;
  // Keeps at the front of `positions` (ascending) the values within
  // `stretches` (ascending and apart); returns how many.
  static size_t keep_in_stretches(std::span<uint32_t> positions, std::span<const PositionStretch> stretches);
  // The same into `out`, `positions` left as they are.
  static void keep_in_stretches(std::span<const uint32_t> positions, std::span<const PositionStretch> stretches,
                                std::vector<uint32_t>& out);
  // word_stretches_: where the word's places may meet the stretches
  // widened by `margin`, unshifted; ascending and apart.
  void make_word_stretches(size_t word, uint64_t margin);
  // The anchors: copied into anchors_ once a pass may drop some; until
  // then the rarest word's positions, shifted.
  size_t anchor_count() const { return anchors_copied_ ? anchors_.size() : word_positions_[rare_word_].size(); }
  uint32_t anchor_at(size_t i) const {
    return anchors_copied_ ? anchors_[i] : word_positions_[rare_word_][i] + places_[rare_word_].shift;
  }
  void copy_anchors();
  // Sorts `items` by `frequency_of` each, ascending, ties kept in their
  // order: an insertion sort, as they are a phrase's few places, which
  // allocates nothing (a document's walk allocates nothing once grown).
  template <class F>
  static void sort_by_frequency(std::vector<size_t>& items, F frequency_of) {
    for (size_t i = 1; i < items.size(); ++i) {
      const size_t item = items[i];
      const uint32_t frequency = frequency_of(item);
      size_t j = i;
      for (; j > 0 && frequency_of(items[j - 1]) > frequency; --j) items[j] = items[j - 1];
      items[j] = item;
    }
  }
  // How many places name `word`, the anchors' own aside.
  size_t places_naming(size_t word) const;
  // stretches_ from anchors_: each within `reach` of one, joined.
  void make_stretches(uint32_t reach);
  // Loads the word's positions in word_stretches_ (made for it).
  bool read_in_stretches(size_t word);
  // The least shifted position of any place at or after `low` (among the
  // loaded ones), or kNoPosition.
  uint64_t first_place_position(uint64_t low) const;
  static constexpr uint64_t kNoPosition = std::numeric_limits<uint64_t>::max();
  // Place k's shifted positions within [low, high] into `out`.
  void place_slice(size_t place, uint64_t low, uint64_t high, std::vector<uint32_t>& out) const;
  // The check's occurrences of each word (check_word_spans_, at its first
  // place): those that some place of the word has in a stretch, or with
  // `in_stretches` false all loaded. Whether every place has one.
  bool words_in_stretches(bool in_stretches);
  // The loaded positions of every place, shifted: how many in all, the
  // least and the greatest; none when a place has none.
  std::optional<ListsExtent> loaded_extent() const;
  // The fold, its final test and its count, a piece at a time over the
  // stretches (or the whole document), then the check of distinct
  // occurrences over the loaded positions where the places may share one.
  bool matches_in_pieces();
  std::span<uint32_t> candidate_span() { return {candidates_.data(), candidates_len_}; }
  std::span<const uint32_t> last_term_span() const { return {term_positions_.data(), term_len_}; }
  DocId fail(EngineError error);
  void check_postings_errors();
  // Moves the rarest term, from its current document, to the first whose
  // own frequency lets it beat the threshold; TERMINATED_DOC when none.
  DocId first_rarest_that_may_win();
  // fill_window when pruning and few documents of the rarest term's block
  // may win: the window is the listed documents of that block, from `doc`
  // (the rarest term's current one) on, that the second term holds with a
  // frequency that lets them win, within the first block of the second
  // term that holds any (empty when none does).
  bool fill_pruned_window(DocId doc);
  // Whether many documents of the rarest term's block, from its current
  // one on, may win (more than half: below that, looking each up costs no
  // more than intersecting the blocks); right after first_rarest_that_may_win.
  bool rarest_block_dense() const;
  // Lists the rarest term's documents of its current block, from the
  // current one on, that may win.
  void list_survivors();
  // Drops the window's candidates whose terms' frequencies cannot win.
  void prune_window();
  // Whether a document whose count is at most `count_bound` can beat the
  // threshold (always when not pruning).
  bool may_win(DocId doc, uint32_t count_bound) const {
    return count_bound >= min_winning_count_[norms_.norm_id(doc)];
  }

  std::vector<ShiftedPostings> terms_;  // intersection order
  std::vector<size_t> term_place_;      // per term, its place
  // The phrase's places in its own order, and each one's index in terms_.
  std::vector<PhrasePlace> places_;
  std::vector<size_t> place_term_;
  // Whether positions are combined in the phrase's order (a slop, or two
  // places that may share an occurrence) rather than intersected.
  bool in_phrase_order_ = false;
  // The slop is below slop_places_need: the scorer stands on no document.
  bool matches_nothing_ = false;
  // Two places naming one word: the first's shift minus the second's.
  std::optional<uint32_t> pair_gap_;
  // Three places or more that may share an occurrence (shared_places_):
  // the full rule, over every place's positions (place_positions_, with
  // place_lens_ and place_spans_; per place, place_reached_ the positions
  // the fold reaches within the slop); decided from the word's positions
  // alone when all name one word in steps (one_word_). The check holds the
  // scratch's distinct_tables_ while it lives.
  bool shared_places_ = false;
  bool one_word_ = false;
  std::optional<DistinctPlaces> distinct_;
  // The window: documents up to window_end_ of the blocks the two rarest
  // terms stand on. Its candidates are the documents both hold, decided on
  // the document numbers alone: window_docs_[i] and, per term, its block
  // entry window_entries_[term][i]. The other terms seek each candidate
  // their positions do not rule out, and are read only where all terms are.
  static constexpr size_t kWindowTerms = 2;
  std::array<std::array<uint8_t, block_codec::kBlockLen>, kWindowTerms> window_entries_{};
  std::array<DocId, block_codec::kBlockLen> window_docs_{};
  size_t window_len_ = 0;
  size_t window_next_ = 0;
  DocId window_start_ = 0;
  DocId window_end_ = 0;
  // Narrow windows (fewer than kWindowSlots documents) are intersected
  // through this table: per document of the window, the window's generation
  // (high byte) and the document's entry in the second term's block. A
  // generation wraps after 255 windows, when the table is cleared.
  // (window_slots_, cleared when the scorer is made.)
  static constexpr DocId kWindowSlots = 4096;
  uint8_t slot_generation_ = 0;
  DocId next_start_ = 0;  // where the next window starts
  DocId current_ = TERMINATED_DOC;
  // Reused position buffers (candidates_, term_positions_): only their
  // first candidates_len_ and term_len_ values are the current document's.
  // The fold's slops are candidate_slops_, its merges merger_'s.
  size_t candidates_len_ = 0;
  size_t term_len_ = 0;
  std::optional<Bm25Weight> weight_;
  FieldNormReader norms_;
  uint32_t phrase_count_ = 0;
  // Pruning: per norm id, the least count whose score beats the threshold,
  // up to kCountsTried, which also stands for every larger count (long
  // documents need many occurrences; trying them all costs more than the
  // rare document with that many saves). All 1 when not pruning.
  static constexpr uint32_t kCountsTried = 32;
  std::array<uint8_t, 256> min_winning_count_;
  uint64_t threshold_generation_ = 1;  // counts the tables made
  // few_scores_: score(id, 1) then score(id, 2) for every norm id, once
  // pruning starts.
  // list_survivors: the block entries, the next one not yet passed, and
  // the block (keyed by the documents left from its start) and table they
  // were listed for.
  std::array<uint8_t, block_codec::kBlockLen> survivors_{};
  size_t survivors_len_ = 0;
  size_t survivors_next_ = 0;
  uint32_t survivors_key_ = 0;
  uint64_t survivors_generation_ = 0;
  float segment_average_;
  BlockBoundCache block_bounds_;  // the rarest term's, under weight_
  float threshold_ = -std::numeric_limits<float>::infinity();
  bool pruning_ = false;
  // Whether the two window terms' frequencies bound the count: every
  // occurrence uses a position of each term, except when a slop folds three
  // or more terms, whose candidates mix positions of several terms; then
  // only the last term's frequency does.
  bool window_bounds_count_ = true;
  PhraseWalk walk_;
  // The current document's walk: each word's positions read from the
  // postings as needed (a short document), or loaded into word_positions_
  // (per word, at the index of its first place; unshifted, ascending) for
  // the whole document or, with stretches_, around the stretches only.
  bool loaded_ = false;
  // The anchors' place: the rarest word's first (with a slop) or the
  // rarest term's (an exact phrase).
  size_t rare_word_ = 0;
  DocPositionCursor cursor_;
  // stretches_: the stretches where a match can lie, in shifted positions,
  // ascending and apart (empty: the whole document); word_stretches_ and
  // merged_stretches_ are scratch of their making.
  using Stretch = PositionStretch;
  // With stretches: anchors_, the rarest word's positions at its first
  // place that every place read so far reaches (shifted, ascending);
  // word_order_, the other words in the order they are read; and whether
  // no anchor was left (the document does not match).
  bool anchors_copied_ = true;
  bool ruled_out_ = false;
  // An exact phrase whose anchors_ hold its occurrences (shifted), its
  // terms other than the rarest in the order they are read (term_order_).
  bool intersected_ = false;
  // words_read_, per word: read once for all its places (an exact phrase),
  // or read whole (a sloppy one, in stretches). The fold in pieces:
  // piece_positions_, a place's positions in a piece, and count_walk_, the
  // counting walk across pieces; the check's lists check_lists_,
  // check_words_ and check_word_spans_.
  uint32_t slop_;
  bool failed_ = false;
  std::optional<EngineError> error_;
};

}  // namespace sarnix
