#pragma once
// The scratch of a phrase walk outlives its scorer. A scorer lives for one
// query, but its lists (positions loaded, anchors, stretches, the fold's
// and the check's tables) grow to what a long document needs; given back to
// the allocator when it goes, they are trimmed off the heap or unmapped, and
// the next query on the thread faults every page in again. So a scorer takes
// its lists, when it is made, from those the last scorer on its thread gave
// back, and gives them back when it goes: queries run one after another
// fault their memory in once.
//
// Each thread keeps a pool of scratch objects, last given back first taken,
// so that scorers alive at once each have their own, and list X of a new
// scorer is list X of the last one (capacities line up). What the pool
// keeps is bounded: by the largest query's scratch, and by a cap per thread
// (64 MB unless set): a scratch given back that would take the pool past
// the cap releases its largest lists first until it fits, or is released
// whole when even its emptied lists would not. The pool is released when
// its thread ends.
//
// A scratch comes with its previous user's contents: every use writes
// (clears, resizes, assigns) a list before reading it, as it does from one
// document to the next. Scorers swap nothing per document: a scorer holds
// its scratch as a base, so that its lists are its own members.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sarnix-common/scratch_list.h"
#include "sarnix/positions/position_reader.h"
#include "sarnix/query/doc_set.h"
#include "sarnix/query/phrase_positions.h"

namespace sarnix {

// What a phrase scorer refills per document (PhraseScorer, which holds it
// as a base, says how each list is used). Lists of per-place or per-word
// lists keep the inner lists past the current phrase's places.
struct PhraseScorerScratch {
  // Three places or more that may share an occurrence: every place's
  // positions, their counts and spans (the spans exactly one per place).
  std::vector<std::vector<uint32_t>> place_positions_;
  std::vector<size_t> place_lens_;
  std::vector<std::span<const uint32_t>> place_spans_;
  // Per place, the positions the fold reaches within the slop.
  std::vector<std::vector<uint32_t>> place_reached_;
  std::vector<std::span<const uint32_t>> reached_spans_;
  // Per document of a narrow window: its generation and entry.
  std::vector<uint16_t> window_slots_;
  // Reused position buffers: only their first candidates_len_ and
  // term_len_ values are the current document's.
  std::vector<uint32_t> candidates_;
  std::vector<uint32_t> term_positions_;
  std::vector<uint32_t> candidate_slops_;
  SlopMerger merger_;
  // score(id, 1) then score(id, 2) for every norm id, once pruning starts.
  std::vector<float> few_scores_;
  // Per word (at the index of its first place), its loaded positions.
  std::vector<std::vector<uint32_t>> word_positions_;
  // The stretches where a match can lie, and scratch of their making.
  std::vector<PositionStretch> stretches_;
  std::vector<PositionStretch> word_stretches_;
  std::vector<PositionStretch> merged_stretches_;  // make_word_stretches' second list
  std::vector<uint32_t> anchors_;
  std::vector<size_t> word_order_;
  std::vector<size_t> term_order_;
  std::vector<uint8_t> words_read_;
  // The fold in pieces: a place's positions in a piece, and the counting
  // walk across pieces.
  std::vector<uint32_t> piece_positions_;
  SlopMatchWalk count_walk_;
  std::vector<std::vector<uint32_t>> check_lists_;
  std::vector<std::vector<uint32_t>> check_words_;
  std::vector<std::span<const uint32_t>> check_word_spans_;
  // The check of distinct occurrences' tables, while no check holds them.
  DistinctTables distinct_tables_;

  // Calls `f` on each of its lists and tables.
  template <class F>
  void each_list(F&& f) {
    f(place_positions_);
    f(place_lens_);
    f(place_spans_);
    f(place_reached_);
    f(reached_spans_);
    f(window_slots_);
    f(candidates_);
    f(term_positions_);
    f(candidate_slops_);
    merger_.each_list(f);
    f(few_scores_);
    f(word_positions_);
    f(stretches_);
    f(word_stretches_);
    f(merged_stretches_);
    f(anchors_);
    f(word_order_);
    f(term_order_);
    f(words_read_);
    f(piece_positions_);
    count_walk_.each_list(f);
    f(check_lists_);
    f(check_words_);
    f(check_word_spans_);
    distinct_tables_.each_list(f);
  }
};

// What a phrase prefix scorer refills per document, and its suffixes' heap
// (PhrasePrefixScorer, which holds it as a base, says how each is used).
struct PhrasePrefixScratch {
  struct SuffixAt {
    DocId doc;
    uint32_t suffix;
  };
  std::vector<uint32_t> single_positions_;
  std::vector<SuffixAt> heap_;
  std::vector<size_t> visit_;
  std::vector<uint32_t> on_doc_;
  std::vector<uint32_t> suffix_positions_;
  std::vector<uint32_t> points_;

  // Calls `f` on each of its lists.
  template <class F>
  void each_list(F&& f) {
    f(single_positions_);
    f(heap_);
    f(visit_);
    f(on_doc_);
    f(suffix_positions_);
    f(points_);
  }
};

// The calling thread's pool of scratch (above). Every function acts on the
// calling thread's pool only; none is needed to use a scorer.
class ScratchPool {
 public:
  static constexpr size_t kDefaultCap = size_t{64} << 20;

  // The scratch given back last on this thread and not taken since, or an
  // empty one.
  static PhraseScorerScratch take_phrase();
  static PhrasePrefixScratch take_prefix();
  // Keeps `scratch` for the next scorer on this thread, within the cap: its
  // largest lists are released first as far as the cap asks, or all of it
  // when its emptied lists would still pass the cap. Leaves it empty.
  static void give(PhraseScorerScratch&& scratch) noexcept;
  static void give(PhrasePrefixScratch&& scratch) noexcept;

  // The bytes the pool keeps: each scratch's lists' capacities times their
  // element sizes, and its tables'.
  static size_t kept_bytes();
  // How many scratch objects the pool keeps.
  static size_t kept_count();
  // The most bytes the pool keeps.
  static size_t cap();
  // Sets the cap; when the pool keeps more, all it keeps is released at
  // once. Returns the cap it replaces.
  static size_t set_cap(size_t bytes);
};

}  // namespace sarnix
