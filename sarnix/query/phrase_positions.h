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
// slop. Places that name the same word take distinct occurrences of it. With
// three places or more, the phrase count is the number of positions of the
// last place that some such choice within the slop ends on; with two, it is
// the greedy count of count_within_slop (first place's positions as
// candidates).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace sarnix {

// Keeps at the front of `left` (ascending) exactly the values also in
// `right` (ascending); returns how many.
size_t intersect_positions(std::span<uint32_t> left, std::span<const uint32_t> right);
// The number of equal values met merging two ascending lists (each equal
// pair advances both).
uint32_t count_common_positions(std::span<const uint32_t> a, std::span<const uint32_t> b);
// Whether two ascending lists share a value.
bool has_common_position(std::span<const uint32_t> a, std::span<const uint32_t> b);

// Two-term phrases: the greedy count of occurrences, |c - t| <= slop, where
// an occurrence moves past t in both lists.
uint32_t count_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop);
// Whether some c and t satisfy |c - t| <= slop.
bool any_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop);
// The same two for places that name one word, the candidates being the
// earlier place's: `gap` is its shift minus the later place's (the offsets'
// difference), and c == t + gap is one occurrence standing in both places,
// which is no pair; when the walk meets it, t moves on.
uint32_t count_within_slop_distinct(std::span<const uint32_t> candidates, std::span<const uint32_t> terms,
                                    uint32_t slop, uint32_t gap);
bool any_within_slop_distinct(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                              uint32_t gap);

// The slop merge of the header comment, with reusable scratch lists.
class SlopMerger {
 public:
  // Replaces (positions, slops) by their merge with `terms`. A missing slop
  // entry counts as 0.
  void merge(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops, std::span<const uint32_t> terms,
             uint32_t slop);
  // The last fold: the number of t of `terms` whose cost is within the slop
  // (stops at the first when `first_only`).
  uint32_t count_final(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                       std::span<const uint32_t> terms, uint32_t slop, bool first_only);

 private:
  // costs_[k]: the least |c - terms[k]| + S(c), saturated.
  void term_costs(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                  std::span<const uint32_t> terms);
  std::vector<uint64_t> costs_;
  std::vector<uint32_t> out_positions_;
  std::vector<uint32_t> out_slops_;
};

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

// The slop rule of the header comment with its every clause, for phrases of
// three places or more: a depth-first search of the choices, place by place
// and nearest first, that keeps for each the occurrences taken by places
// whose word comes again (only while a later place could still reach them
// within the slop), tries a partial choice again only at a lower cost, and
// drops those that can reach no position of the last place not yet counted.
class DistinctPlaces {
 public:
  DistinctPlaces(std::vector<PhrasePlace> places, uint32_t slop);
  // The phrase count over `lists` (place k's shifted positions, ascending,
  // without repeats); with `first_only`, 1 as soon as one position counts.
  uint32_t count(std::span<const std::span<const uint32_t>> lists, bool first_only);

 private:
  // An occurrence taken: (word << 32) | its position before the shift.
  using Taken = uint64_t;
  // A partial choice still to try, whose taken occurrences are those of the
  // choice it extends (sets_[set_begin, set_begin + set_len)) and `added`;
  // or, `expanding`, one tried whose choices for place `next` come out
  // nearest first: the positions [below, above) of the window [begin, end)
  // around its anchor were given, and `stays` more may keep the anchor.
  struct Frame {
    uint32_t next;
    uint32_t anchor;
    uint64_t cost;
    size_t set_begin, set_len;
    std::optional<Taken> added;
    bool expanding = false;
    size_t begin = 0, end = 0, below = 0, above = 0;
    uint32_t stays = 0;
  };
  static Taken taken(uint32_t word, uint32_t position) { return (uint64_t{word} << 32) | position; }
  static bool holds(std::span<const Taken> set, Taken t);
  // Whether a position of the last place not yet counted, nor taken, lies
  // within the slop left of `anchor`.
  bool may_count(uint32_t anchor, uint64_t cost, std::span<const Taken> set);
  // Keeps of `set` what a place after `place` could still take within the
  // slop left from `anchor`.
  void keep_reachable(std::vector<Taken>& set, uint32_t place, uint32_t anchor, uint64_t cost) const;
  // The first position of the last place at or after index i not yet counted.
  uint32_t uncounted_from(uint32_t i);
  void count_end(uint32_t i);

  std::vector<PhrasePlace> places_;
  std::vector<uint32_t> later_same_;   // per place: how many later places name its word
  std::vector<uint32_t> next_same_;    // per place: the next place naming its word (n when none)
  bool exact_distinct_ = true;         // no two places name one word at one offset
  uint32_t slop_;
  std::span<const uint32_t> last_;
  std::vector<uint32_t> uncounted_;    // union-find over the last place's indices
  uint32_t counted_ = 0;
  std::vector<Frame> stack_;
  std::vector<Taken> sets_;  // the taken occurrences of the choices tried
  std::unordered_map<std::string, uint64_t> tried_;  // (place, anchor, taken) -> least cost tried
  std::vector<uint32_t> common_;
};

}  // namespace sarnix
