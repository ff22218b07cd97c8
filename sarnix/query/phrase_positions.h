#pragma once
// Position-list arithmetic of phrase matching. Positions are "shifted": each
// term's positions plus (largest phrase offset - its offset), so that every
// term of an exact occurrence starting at s reads s + largest offset.
//
// With a slop, the terms are folded one by one (in the scorer's intersection
// order) into candidate positions, each carrying the slop it used so far:
// merging candidates C (slops S) with the next term's positions T keeps
//   every t of T with cost min over c of |c - t| + S(c), and
//   every c of C with cost min over t of |c - t| + S(c),
// when that cost is within the slop; the result is ascending and holds each
// position once with its least cost. A carried cost never exceeds the slop,
// so 32 bits hold it exactly. Every operation here is linear in the lengths
// of its lists.

#include <cstdint>
#include <span>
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

}  // namespace sarnix
