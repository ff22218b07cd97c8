#pragma once
// Position-list arithmetic of phrase matching. Positions are "shifted": each
// term's positions plus (largest phrase offset - its offset), so that every
// term of an exact occurrence starting at s reads s + largest offset.
//
// With a slop, the places of the phrase are folded one by one, in the
// phrase's own order, into candidate positions, each carrying the slop it
// used so far: merging candidates C (slops S) with the next place's
// positions T keeps
//   every t of T with cost min over c of |c - t| + S(c), and
//   every c of C with cost min over t of |c - t| + S(c),
// when that cost is within the slop; the result is ascending and holds each
// position once with its least cost. A carried cost never exceeds the slop,
// so 32 bits hold it exactly. Every operation here is linear in the lengths
// of its lists.
//
// So a phrase of places 0..n-1 with shifted positions x_k (x_k from place
// k's list) and anchors a_0 = x_0, a_k = a_(k-1) or x_k, costs the sum over
// k >= 1 of |a_(k-1) - x_k|; it matches when some choice costs at most the
// slop. Places that name the same word take distinct occurrences of it (as
// far as DistinctPlaces tells within its budget; where the slop is below
// what the places need whatever the document, slop_places_need tells from
// the phrase alone).
//
// The phrase count of a matching document: with two places, the greedy
// count of count_within_slop (first place's positions as candidates); with
// three or more, the matches of count_slop_matches between the candidates
// folded from places 0..n-2 and the last place's positions, or 1 when that
// walk pairs none (it steps past a pair whose carried cost is too high and
// may so miss one within the slop further on). The fold lets places that
// name one word share an occurrence, so the count does too; whether the
// document matches does only when DistinctPlaces spends its budget.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sarnix-common/scratch_list.h"

namespace sarnix {

// Keeps at the front of `left` (ascending) exactly the values also in
// `right` (ascending); returns how many.
size_t intersect_positions(std::span<uint32_t> left, std::span<const uint32_t> right);
// The number of equal values met merging two ascending lists (each equal
// pair advances both).
uint32_t count_common_positions(std::span<const uint32_t> a, std::span<const uint32_t> b);
// Whether two ascending lists share a value.
bool has_common_position(std::span<const uint32_t> a, std::span<const uint32_t> b);

// What the two-term walks below add to each candidate and each term as
// they read them (lists read before their shift).
struct PairShifts {
  uint32_t candidates = 0;
  uint32_t terms = 0;
};
// Two-term phrases: the greedy count of occurrences, |c - t| <= slop, where
// an occurrence moves past t in both lists.
uint32_t count_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                           PairShifts shifts = {});
// Whether some c and t satisfy |c - t| <= slop.
bool any_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                     PairShifts shifts = {});
// The same two for places that name one word, the candidates being the
// earlier place's: `gap` is its shift minus the later place's (the offsets'
// difference), and c == t + gap is one occurrence standing in both places,
// which is no pair; when the walk meets it, t moves on.
uint32_t count_within_slop_distinct(std::span<const uint32_t> candidates, std::span<const uint32_t> terms,
                                    uint32_t slop, uint32_t gap, PairShifts shifts = {});
bool any_within_slop_distinct(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                              uint32_t gap, PairShifts shifts = {});

// The slop merge of the header comment, with reusable scratch lists.
class SlopMerger {
 public:
  // Replaces (positions, slops) by their merge with `terms`. A missing slop
  // entry counts as 0.
  void merge(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops, std::span<const uint32_t> terms,
             uint32_t slop);
  // The last fold: whether some t of `terms` costs at most the slop.
  bool any_final(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                 std::span<const uint32_t> terms, uint32_t slop);
  // Calls `f` on each of its scratch lists.
  template <class F>
  void each_list(F&& f) {
    f(costs_);
    f(right_);
    f(out_positions_);
    f(out_slops_);
  }

 private:
  // costs_[k]: the least |c - terms[k]| + S(c), saturated.
  void term_costs(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                  std::span<const uint32_t> terms);
  std::vector<uint64_t> costs_;
  std::vector<uint64_t> right_;  // merge: each entry's cost from the right
  std::vector<uint32_t> out_positions_;
  std::vector<uint32_t> out_slops_;
};

// The counting walk over candidates (positions, slops; a missing slop entry
// counts as 0) and the last place's positions `terms`: at (c, t), with
// used = |c - t| + S(c), when used exceeds the slop the lower of c and t
// moves on (t when c >= t), else it is a match and both move on.
uint32_t count_slop_matches(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                            std::span<const uint32_t> terms, uint32_t slop);

// A document where a term has more positions than this is long: its
// positions are read only where a match can lie. A list is read only at
// the points of another when they are at most 1/kNarrowShare of it.
constexpr uint32_t kLongPositionList = 1 << 15;
constexpr uint64_t kNarrowShare = 4;

// Keeps at the front of `anchors` (ascending) those within `reach` of a
// position of `positions` (ascending) plus `shift`; returns how many.
size_t keep_anchors_near(std::span<uint32_t> anchors, std::span<const uint32_t> positions, uint32_t shift,
                         uint32_t reach);

// count_slop_matches over lists given a piece at a time, each piece's
// values above the last piece's: the walk goes on where it stopped, so the
// count is that of the lists whole, and it keeps no more than a piece.
class SlopMatchWalk {
 public:
  // Forgets the lists and the count.
  void reset();
  // Walks on with the next piece: candidates (positions and their slops,
  // one each) and the last place's positions.
  void feed(std::span<const uint32_t> positions, std::span<const uint32_t> slops, std::span<const uint32_t> terms,
            uint32_t slop);
  // The matches so far.
  uint32_t matches() const { return matches_; }
  // Calls `f` on each of its scratch lists.
  template <class F>
  void each_list(F&& f) {
    f(positions_);
    f(slops_);
    f(terms_);
  }

 private:
  std::vector<uint32_t> positions_, slops_, terms_;  // not yet walked past
  uint32_t matches_ = 0;
};

// The number of positions of `lists` (none empty), and the least and the
// greatest of them.
struct ListsExtent {
  size_t total;
  uint32_t low, high;
};
ListsExtent lists_extent(std::span<const std::span<const uint32_t>> lists);

// A place of a phrase: the shift of its positions and its word, the index
// of the first place that names the same word.
struct PhrasePlace {
  uint32_t shift = 0;
  uint32_t word = 0;
};

// Whether two places name the same word with offsets at most `slop` apart:
// only then can a choice within the slop use one occurrence for two places,
// so only then is DistinctPlaces needed instead of the fold above.
bool places_may_share_occurrences(std::span<const PhrasePlace> places, uint32_t slop);

// The least slop within which `places` can match any document: m places
// that name one word at one offset take m distinct occurrences of it, whose
// shifted positions are m distinct values, and every choice costs at least
// its greatest shifted position less its least (see one_word_within_slop),
// so at least m - 1. The largest such m, less one; 0 when no word is named
// twice at one offset. Below it a phrase matches nothing, decided from the
// phrase alone.
uint32_t slop_places_need(std::span<const PhrasePlace> places);

// Whether every place names one word and each offset is the one before or
// the next: then one_word_within_slop decides the phrase.
bool places_name_one_word_in_steps(std::span<const PhrasePlace> places);
// The slop rule of the header comment, distinct occurrences included, for
// `places` places that all name one word at offsets that step by 0 or 1,
// spanning `span`, over the word's positions (ascending, without repeats,
// under any one shift): whether some `places` consecutive positions P[i..j]
// have P[j] - P[i] - span <= slop. Linear in the positions. For the places
// of one word within any phrase (offsets spanning `span`, in steps or not),
// a condition every match meets.
bool one_word_within_slop(std::span<const uint32_t> positions, size_t places, uint32_t span, uint32_t slop);

// What the check of distinct occurrences below refills for each document
// (its search's stack and sets, the choices it tried, the union of the
// lists and the cost-to-go table), apart from the settings of its phrase:
// the tables one check leaves serve the next, whatever its phrase, and
// every use writes them before reading them.
struct DistinctTables {
  // An occurrence taken: (word << 32) | its position before the shift.
  using Taken = uint64_t;
  // A partial choice still to try: places 0..next-1 chosen, the anchor
  // (union_[anchor_u]) and cost it reached, its taken occurrences those of
  // the choice it extends (sets_[set_begin, set_begin + set_len)) and
  // `added`, and the least and greatest position it chose.
  struct Frame {
    uint32_t next;
    uint32_t anchor;
    size_t anchor_u;
    uint64_t cost;
    size_t set_begin, set_len;
    std::optional<Taken> added;
    uint32_t low, high;
  };
  // A partial choice and the least cost any choice extending it can have.
  struct Child {
    uint64_t bound;
    Frame frame;
    size_t order;  // among its siblings, as made: ties pop last made first
  };
  // The partial choices tried, (place, anchor, taken occurrences) -> the
  // least cost tried, in tables that forget their entries between searches
  // but keep their memory: no search allocates once they are grown.
  class TriedChoices {
   public:
    // Forgets every entry.
    void clear();
    // The least cost tried of the choice `key` (its words), now at most
    // `cost`: whether it was tried at no higher cost before.
    bool tried_at_most(std::span<const uint64_t> key, uint64_t cost);
    // The memory its entries take.
    size_t bytes() const { return (words_.size() + entries_.size() * 3) * sizeof(uint64_t) + slots_.size() * 8; }
    // Calls `f` on each of its lists.
    template <class F>
    void each_list(F&& f) {
      f(words_);
      f(entries_);
      f(slots_);
    }

   private:
    struct Entry {
      uint64_t hash;
      uint64_t begin_and_len;  // begin << 32 | length in words_
      uint64_t cost;
    };
    void grow();
    std::vector<uint64_t> words_;   // every key's words, one after the other
    std::vector<Entry> entries_;
    // Per slot: generation << 32 | (entry index + 1); a slot of an older
    // generation is free. The generation goes with the slots.
    std::vector<uint64_t> slots_;
    uint64_t generation_ = 1;
  };

  // Calls `f` on each of its lists and tables.
  template <class F>
  void each_list(F&& f) {
    f(stack_);
    f(children_);
    f(sets_);
    tried_.each_list(f);
    f(current_);
    f(key_);
    f(common_);
    f(union_);
    f(list_index_);
    f(list_begin_);
    f(narrow_to_go_);
    f(wide_to_go_);
    f(through_);
    f(merge_scratch_);
    f(rank_);
    f(run_ends_);
    f(greedy_taken_);
    f(starts_);
    f(free_);
  }

  std::vector<Frame> stack_;
  std::vector<Child> children_;
  std::vector<Taken> sets_;  // the taken occurrences of the choices whose children are on the stack
  TriedChoices tried_;
  std::vector<Taken> current_;    // search: the taken occurrences of the frame at hand
  std::vector<uint64_t> key_;     // search: the frame's key among the choices tried
  std::vector<uint32_t> common_;
  std::vector<uint32_t> union_;       // every position of every list, ascending, once
  std::vector<uint32_t> list_index_;  // per list, per position: its index in union_
  std::vector<size_t> list_begin_;    // where each list's indexes begin in list_index_
  // Row k (1..n) of the cost-to-go table, in 16 bits or 32 (each has its
  // own capacity: one check may use the one, the next the other).
  common::ScratchTable<uint16_t> narrow_to_go_;
  common::ScratchTable<uint32_t> wide_to_go_;
  std::vector<uint64_t> through_;     // scratch of costs_to_go, per union position
  std::vector<uint32_t> merge_scratch_;  // scratch of the union's merges
  std::vector<uint32_t> rank_;           // scratch of the union's table: per position, its index
  std::vector<size_t> run_ends_;         // the union's sorted runs
  std::vector<Taken> greedy_taken_;
  std::vector<size_t> starts_;  // first positions, least cost to go first
  std::vector<uint32_t> free_;   // scratch: free occurrences of one word
};

// The slop rule of the header comment with its every clause, for phrases of
// three places or more. First, a few choices that keep the first place's
// position as the anchor and take the nearest free occurrences: under a wide
// slop one of them is often within it. Then the bound that ignores the rule of
// distinct occurrences: the least cost to go from every anchor, place by place
// (the fold run backwards, linear in the positions per place, over those some
// choice reaches within the slop). Beyond the slop, nothing matches; else a
// choice that takes, place by place, the free occurrence of least cost plus
// cost to go usually is within it. Only when it is not, a depth-first search
// of the choices, the one of least bound first, that keeps for each the
// occurrences taken by places whose word comes again (only while a later place
// could still reach them within the slop), tries a partial choice again only
// at a lower cost, and drops one whose cost plus cost to go exceeds the slop,
// that can reach no free position of the last place, or whose words named
// again cannot find free occurrences close enough. No known method decides the
// rule in time polynomial in the places and positions, and on a phrase of many
// places dense in words it names again the search can outgrow any such bound.
// So it takes at most a budget of steps per document: a fixed multiple of
// places x the positions of the phrase's words in the document, plus a
// floor, a step being a bounded piece of work (a partial choice taken from
// the stack, an occurrence looked at, a place met, each at most a look-up
// among the n occurrences a choice holds). The budget and the ceiling below
// are counted over the whole document however few of its positions the
// lists hold (a walk that reads only where a match can lie gives fewer), so
// that a check over fewer positions, which searches no more, decides
// wherever the check over every position does. A search that spends its
// budget undecided answers as the fold that lets places share an
// occurrence, which matched (the search starts only then); below the budget
// the answer is exact. Either way it depends on the document and the query
// alone. Its memory is bounded too: it keeps the sets of the choices on its
// stack, and forgets the choices it tried past a bound. Phrases of one word
// do without the search. Two places that name one word at one offset take
// two distinct occurrences of it, as at two offsets.
class DistinctPlaces : private DistinctTables {
 public:
  // The document as the check counts it, from the frequency in it of each
  // place's word, which every walk knows before it reads a position,
  // whichever of the positions it then reads: `positions`, those of the
  // phrase's words (each word once), and `listed`, the most that the
  // places' lists can hold together (each word once per offset it is named
  // at), which bounds the cost-to-go table's width.
  struct Document {
    uint64_t positions = 0;
    uint64_t listed = 0;
  };
  // The document whose place k's word has `frequency(k)` positions in it.
  template <class Frequency>
  Document document(Frequency frequency) const {
    Document out;
    for (uint32_t k = 0; k < places_.size(); ++k) {
      if (!lists_again_[k]) out.listed += frequency(k);
      if (places_[k].word == k) out.positions += frequency(k);
    }
    return out;
  }
  // The steps the search may take for one document: `floor` plus
  // `per_cell` per place and position of the phrase's words in the
  // document (about the cells of the cost-to-go table over them).
  struct SearchBudget {
    uint64_t per_cell;
    uint64_t floor;
  };
  // One step per cell: a search then costs about what building the table
  // does. Over the repeated-word cases of bench/phrase_query_bench (and
  // more like them, on documents of 2,000 and 10,000 positions) every
  // phrase then takes at most 4 times the fold's time plus 0.2 ms per
  // document searched, where 1 ms is allowed; two steps per cell cost more
  // and settle few more searches (5 of the 239 documents searched). The
  // floor lets small documents settle: the longest search of the
  // brute-force oracle tests, their long runs included, takes about 15,000
  // steps.
  static constexpr SearchBudget kSearchBudget{1, 1 << 16};
  // The ceiling of one document's check, whatever the document: a table of
  // at most this many cells, places x the most positions their lists can
  // hold together (Document::listed, whichever of them a walk reads). A
  // document with more is left undecided and answered as the fold, as one
  // that spends its budget, in every walk alike; so the steps have a
  // ceiling too, the budget of that many cells, and the memory is some
  // tens of MB at most.
  static constexpr uint64_t kCellCeiling = uint64_t{1} << 22;
  // Whether the check of `document` stays within the ceiling; when not,
  // the caller notes it with note_past_ceiling() and takes the fold's
  // answer.
  bool within_ceiling(const Document& document) const {
    return document.listed <= cell_ceiling_ / std::max<uint64_t>(places_.size(), 1);
  }
  void note_past_ceiling() {
    ++searches_.searched;
    ++searches_.spent;
  }
  // How many checks (of matches() or matches_reached()) reached the
  // search, and how many of those spent its budget undecided (and so
  // matched).
  struct Searches {
    uint64_t searched = 0;
    uint64_t spent = 0;
  };

  // `places` in the phrase's order; each document's search takes at most
  // `budget` steps, and its table at most `cell_ceiling` cells.
  DistinctPlaces(std::vector<PhrasePlace> places, uint32_t slop, SearchBudget budget = kSearchBudget,
                 uint64_t cell_ceiling = kCellCeiling);
  // Whether some choice over `lists` (place k's shifted positions,
  // ascending, without repeats: every position of the document) is within
  // the slop; when the search spends its budget undecided, true (the answer
  // of the fold that lets places share an occurrence, which matched).
  bool matches(std::span<const std::span<const uint32_t>> lists);
  // matches() in two halves, for a caller that can tell which positions the
  // places reach. First the checks that need no table (whether the places
  // of each word find occurrences close enough, an exact occurrence, a few
  // choices around the first anchor): their answer, or none.
  std::optional<bool> settles_early(std::span<const std::span<const uint32_t>> lists);
  // Then, when they gave none, the rest, where `reached[k]` holds the
  // positions of `lists[k]` that some choice of places 0..k reaches within
  // the slop, occurrences shared or not (more of lists[k] will do): the
  // table and the choices need no others, and the fold finds them. The
  // search's budget is counted over the whole `document` (within the
  // ceiling), not over the lists.
  bool matches_reached(std::span<const std::span<const uint32_t>> lists,
                       std::span<const std::span<const uint32_t>> reached, const Document& document);
  // The searches of every check so far.
  const Searches& searches() const { return searches_; }
  // Swaps its tables with `tables`: a caller lends it the tables an
  // earlier check left, and takes them back when it is done.
  void trade_tables(DistinctTables& tables) { std::swap(static_cast<DistinctTables&>(*this), tables); }

 private:
  static Taken taken(uint32_t word, uint32_t position) { return (uint64_t{word} << 32) | position; }
  // The search over choices within the slop.
  bool search(std::span<const std::span<const uint32_t>> lists, uint64_t budget);
  // Pushes children_ on the stack, the least bound on top, and clears it.
  void push_children();
  static bool holds(std::span<const Taken> set, Taken t) { return std::find(set.begin(), set.end(), t) != set.end(); }
  // The same for a set in ascending order (the search keeps its sets so).
  static bool holds_sorted(std::span<const Taken> set, Taken t) {
    return std::binary_search(set.begin(), set.end(), t);
  }
  // Fills union_, list_index_ and list_begin_ for `lists` (none empty).
  void index_union(std::span<const std::span<const uint32_t>> lists);
  // Lists whose positions span at most this many times their number have
  // their union marked in a table over that span rather than merged.
  static constexpr uint64_t kDenseRange = 4;
  // Fills union_, list_index_ and the table for `lists`; returns the least
  // cost of a whole choice when places may share occurrences.
  uint64_t costs_to_go(std::span<const std::span<const uint32_t>> lists);
  // The least cost of places k..n-1 after anchor union_[u], occurrences
  // shared or not (a lower bound of any choice's), saturated above the
  // slop; 0 for k == n.
  uint64_t to_go(uint32_t k, size_t u) const {
    const size_t cell = k * union_.size() + u;
    return narrow_ ? narrow_to_go_.cells[cell] : wide_to_go_.cells[cell];
  }
  // Fills rows 1..n of the cost-to-go table, `table` (grown as needed), for
  // `lists`, whose union and indexes are filled.
  template <class Cell>
  void fill_rows(std::span<const std::span<const uint32_t>> lists, common::ScratchTable<Cell>& table);
  // Whether the places from `frame.next` on could take free occurrences of
  // each word named again within the budget left: positions beyond
  // [frame.low, frame.high] cost at least their distance from it.
  bool may_spread(const Frame& frame, std::span<const Taken> set);
  // Whether the choice that takes, place by place, the free occurrence of
  // least cost so far plus cost to go, from the first place's position
  // `start` (an index into lists[0]), is within the slop.
  bool greedy_from(std::span<const std::span<const uint32_t>> lists, size_t start);
  // Whether place k's word is named by another place too.
  bool names_word_again(uint32_t k) const { return places_[k].word != k || later_same_[k] > 0; }
  // Starts greedy_taken_ with the first place at position x.
  void take_first(uint32_t x);
  // Whether the choice that keeps the anchor at the first place's position
  // `start` and takes, place by place, the nearest free occurrence is
  // within the slop.
  bool star_from(std::span<const std::span<const uint32_t>> lists, size_t start);
  static constexpr size_t kStarStarts = 4;
  // Whether a position of the last place not taken lies within the budget
  // left of `anchor`.
  bool may_end(uint32_t anchor, uint64_t cost, std::span<const Taken> set);
  // The steps the search of `document` may take.
  uint64_t search_budget(const Document& document) const;
  // Keeps of `set` what a place after `place` could still take within the
  // budget left from `anchor`.
  void keep_reachable(std::vector<Taken>& set, uint32_t place, uint32_t anchor, uint64_t cost);

  std::vector<PhrasePlace> places_;
  std::vector<uint32_t> later_same_;   // per place: how many later places name its word
  std::vector<uint32_t> next_same_;    // per place: the next place naming its word (n when none)
  std::vector<uint8_t> lists_again_;   // per place: an earlier place names its word at its offset
  bool exact_distinct_ = true;         // no two places name one word at one offset
  uint32_t slop_;
  SearchBudget budget_;
  uint64_t cell_ceiling_;
  Searches searches_;
  uint64_t steps_ = 0;  // the current search's
  std::span<const std::span<const uint32_t>> occurrences_;  // every position of each place
  std::span<const uint32_t> last_;
  static constexpr size_t kTriedBytesMax = size_t{16} << 20;
  // The index in union_ of list k's position i.
  uint32_t union_index(size_t k, size_t i) const { return list_index_[list_begin_[k] + i]; }
  // Whether the cost-to-go table is in 16 bits: when slop + 1, its
  // greatest cell, fits (half the memory to write and read); else 32.
  bool narrow_;
  static constexpr size_t kGreedyStarts = 8;
};

}  // namespace sarnix
