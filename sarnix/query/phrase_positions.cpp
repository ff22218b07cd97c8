#include "sarnix/query/phrase_positions.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "sarnix-common/scratch_list.h"

namespace sarnix {

// The merges below step without branches on the comparisons: in short
// lists which side moves on looks random, and a mispredicted branch costs
// more than the few steps themselves.

size_t intersect_positions(std::span<uint32_t> left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0, kept = 0;
  uint32_t* out = left.data();
  while (i < left.size() && j < right.size()) {
    const uint32_t a = out[i];
    const uint32_t b = right[j];
    // kept <= i: the value written is never one still to be read.
    out[kept] = a;
    kept += a == b ? 1 : 0;
    i += a <= b ? 1 : 0;
    j += b <= a ? 1 : 0;
  }
  return kept;
}

uint32_t count_common_positions(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t x = a[i];
    const uint32_t y = b[j];
    count += x == y ? 1 : 0;
    i += x <= y ? 1 : 0;
    j += y <= x ? 1 : 0;
  }
  return count;
}

bool has_common_position(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (a[i] > b[j]) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

namespace {

// The greedy walk of count_within_slop; with kSameWord, a pair that is one
// occurrence (c == t + gap) moves t on. Stops at the first pair when
// kFirstOnly.
template <bool kSameWord, bool kFirstOnly>
uint32_t walk_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                          uint32_t gap, PairShifts shifts) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < candidates.size() && j < terms.size()) {
    const uint32_t c = candidates[i] + shifts.candidates;
    const uint32_t t = terms[j] + shifts.terms;
    if (c < t && t - c > slop) {
      ++i;
    } else if (c >= t && c - t > slop) {
      ++j;
    } else if (kSameWord && c >= t && c - t == gap) {
      ++j;
    } else {
      if (kFirstOnly) return 1;
      ++count;
      ++i;
      while (i < candidates.size() && candidates[i] + shifts.candidates <= t) ++i;
      ++j;
    }
  }
  return count;
}

}  // namespace

uint32_t count_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                           PairShifts shifts) {
  return walk_within_slop<false, false>(candidates, terms, slop, 0, shifts);
}

bool any_within_slop(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                     PairShifts shifts) {
  return walk_within_slop<false, true>(candidates, terms, slop, 0, shifts) != 0;
}

uint32_t count_within_slop_distinct(std::span<const uint32_t> candidates, std::span<const uint32_t> terms,
                                    uint32_t slop, uint32_t gap, PairShifts shifts) {
  return walk_within_slop<true, false>(candidates, terms, slop, gap, shifts);
}

bool any_within_slop_distinct(std::span<const uint32_t> candidates, std::span<const uint32_t> terms, uint32_t slop,
                              uint32_t gap, PairShifts shifts) {
  return walk_within_slop<true, true>(candidates, terms, slop, gap, shifts) != 0;
}

namespace {

constexpr uint64_t kInfinite = std::numeric_limits<uint64_t>::max() / 4;

uint64_t slop_at(std::span<const uint32_t> slops, size_t i) { return i < slops.size() ? slops[i] : 0; }

}  // namespace

void SlopMerger::term_costs(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                            std::span<const uint32_t> terms) {
  common::reserve_scratch(costs_, terms.size());
  costs_.assign(terms.size(), kInfinite);
  // From the left: t - c + S(c) for c <= t, the least (S(c) - c) so far.
  size_t i = 0;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (size_t k = 0; k < terms.size(); ++k) {
    while (i < positions.size() && positions[i] <= terms[k]) {
      best = std::min<int64_t>(best, static_cast<int64_t>(slop_at(slops, i)) - positions[i]);
      ++i;
    }
    if (best != std::numeric_limits<int64_t>::max()) costs_[k] = static_cast<uint64_t>(static_cast<int64_t>(terms[k]) + best);
  }
  // From the right: c - t + S(c) for c >= t, the least (c + S(c)) so far.
  size_t r = positions.size();
  uint64_t best_right = kInfinite;
  for (size_t k = terms.size(); k-- > 0;) {
    while (r > 0 && positions[r - 1] >= terms[k]) {
      --r;
      best_right = std::min<uint64_t>(best_right, positions[r] + slop_at(slops, r));
    }
    if (best_right != kInfinite) costs_[k] = std::min<uint64_t>(costs_[k], best_right - terms[k]);
  }
}

void SlopMerger::merge(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops,
                       std::span<const uint32_t> terms, uint32_t slop) {
  if (positions.empty() || terms.empty()) {
    positions.clear();
    slops.clear();
    return;
  }
  const size_t count = positions.size();
  const size_t total = count + terms.size();
  if (slops.size() < count) {
    common::reserve_scratch(slops, count);
    slops.resize(count, 0);
  }
  // The lists written here trade places with the caller's: both grow
  // together, so that neither has to grow again when they trade (and
  // before the caller's are read below).
  common::resize_scratch(out_positions_, total);
  common::resize_scratch(out_slops_, total);
  common::match_capacity(positions, out_positions_);
  common::match_capacity(slops, out_slops_);
  const uint32_t* const c = positions.data();
  const uint32_t* const s = slops.data();
  const uint32_t* const t = terms.data();
  // Both sides in one ascending order, a term before a candidate at one
  // position. Two passes over it: the first, backwards, writes each entry's
  // part of its cost from the right (a candidate: the distance to the
  // nearest term after it, a term at its own position being met from the
  // left; a term: the least c - t + S(c) over the candidates at or after
  // it); the second, forwards, adds the part from the left and writes the
  // result. Without branches on which side comes next: that looks random.
  common::resize_scratch(right_, total);
  uint64_t* const right = right_.data();
  {
    size_t i = count, k = terms.size(), o = total;
    uint64_t least_right = kInfinite;  // least c + S(c) at or after here
    uint64_t next_term = kInfinite;    // the nearest term at or after here
    while (i > 0 && k > 0) {
      const uint32_t cv = c[i - 1];
      const uint32_t tv = t[k - 1];
      const bool candidate = cv >= tv;
      const uint64_t through = uint64_t{cv} + s[i - 1];
      right[--o] = candidate ? next_term - cv : least_right - tv;
      least_right = candidate ? std::min(least_right, through) : least_right;
      next_term = candidate ? next_term : tv;
      i -= candidate ? 1 : 0;
      k -= candidate ? 0 : 1;
    }
    for (; i > 0; --i) right[--o] = next_term - c[i - 1];
    for (; k > 0; --k) right[--o] = least_right - t[k - 1];
  }
  uint32_t* const out_position = out_positions_.data();
  uint32_t* const out_slop = out_slops_.data();
  size_t kept = 0;
  // One of two equal positions keeps the lesser cost; a cost beyond the
  // slop is written but not kept. A kept cost is within the slop, so 32
  // bits hold it.
  auto step = [&](uint32_t position, uint64_t cost) {
    const bool repeat = kept > 0 && out_position[kept - 1] == position;
    const size_t at = repeat ? kept - 1 : kept;
    const uint64_t least = repeat ? std::min<uint64_t>(out_slop[at], cost) : cost;
    out_position[at] = position;
    out_slop[at] = static_cast<uint32_t>(least);
    kept = repeat ? kept : kept + (cost <= slop ? 1 : 0);
  };
  {
    size_t i = 0, k = 0, o = 0;
    constexpr int64_t kFar = static_cast<int64_t>(kInfinite);
    int64_t least_left = kFar;   // least S(c) - c at or before here
    int64_t last_term = -kFar;   // the nearest term at or before here
    while (i < count && k < terms.size()) {
      const uint32_t cv = c[i];
      const uint32_t tv = t[k];
      const bool candidate = cv < tv;
      const int64_t carried = s[i];
      const uint64_t from_right = right[o++];
      const uint64_t candidate_cost =
          static_cast<uint64_t>(carried) + std::min(static_cast<uint64_t>(int64_t{cv} - last_term), from_right);
      const uint64_t term_cost = std::min(static_cast<uint64_t>(int64_t{tv} + least_left), from_right);
      step(candidate ? cv : tv, candidate ? candidate_cost : term_cost);
      least_left = candidate ? std::min(least_left, carried - cv) : least_left;
      last_term = candidate ? last_term : tv;
      i += candidate ? 1 : 0;
      k += candidate ? 0 : 1;
    }
    for (; i < count; ++i) {
      step(c[i], s[i] + std::min(static_cast<uint64_t>(int64_t{c[i]} - last_term), right[o++]));
    }
    for (; k < terms.size(); ++k) step(t[k], std::min(static_cast<uint64_t>(int64_t{t[k]} + least_left), right[o++]));
  }
  out_positions_.resize(kept);
  out_slops_.resize(kept);
  positions.swap(out_positions_);
  slops.swap(out_slops_);
}

bool SlopMerger::any_final(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                           std::span<const uint32_t> terms, uint32_t slop) {
  if (positions.empty() || terms.empty()) return false;
  term_costs(positions, slops, terms);
  return std::any_of(costs_.begin(), costs_.end(), [&](uint64_t cost) { return cost <= slop; });
}

namespace {

// The counting walk of count_slop_matches from (i, j), until one list runs
// out; returns the matches it met.
uint32_t walk_slop_matches(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                           std::span<const uint32_t> terms, uint32_t slop, size_t& i, size_t& j) {
  uint32_t matches = 0;
  while (i < positions.size() && j < terms.size()) {
    const uint32_t c = positions[i];
    const uint32_t t = terms[j];
    const uint64_t used = (c >= t ? uint64_t{c} - t : uint64_t{t} - c) + slop_at(slops, i);
    if (used > slop) {
      (c >= t ? j : i) += 1;
      continue;
    }
    ++matches;
    ++i;
    ++j;
  }
  return matches;
}

}  // namespace

uint32_t count_slop_matches(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                            std::span<const uint32_t> terms, uint32_t slop) {
  size_t i = 0, j = 0;
  return walk_slop_matches(positions, slops, terms, slop, i, j);
}

void SlopMatchWalk::reset() {
  positions_.clear();
  slops_.clear();
  terms_.clear();
  matches_ = 0;
}

void SlopMatchWalk::feed(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                         std::span<const uint32_t> terms, uint32_t slop) {
  common::append_scratch(positions_, positions);
  common::append_scratch(slops_, slops);
  common::append_scratch(terms_, terms);
  // What is left of one list when the other runs out waits for the next
  // piece.
  size_t i = 0, j = 0;
  matches_ += walk_slop_matches(positions_, slops_, terms_, slop, i, j);
  positions_.erase(positions_.begin(), positions_.begin() + static_cast<ptrdiff_t>(i));
  slops_.erase(slops_.begin(), slops_.begin() + static_cast<ptrdiff_t>(i));
  terms_.erase(terms_.begin(), terms_.begin() + static_cast<ptrdiff_t>(j));
}

size_t keep_anchors_near(std::span<uint32_t> anchors, std::span<const uint32_t> positions, uint32_t shift,
                         uint32_t reach) {
  // A merge without branches on the data: the position moves on while it
  // lies below the anchor's reach, else the anchor is decided by it.
  size_t kept = 0, i = 0, j = 0;
  uint32_t* out = anchors.data();
  while (i < anchors.size() && j < positions.size()) {
    const uint64_t anchor = out[i];
    const uint64_t at = uint64_t{positions[j]} + shift;
    const bool below = at + reach < anchor;
    // kept <= i: the value written is never one still to be read.
    out[kept] = out[i];
    kept += !below && at <= anchor + reach ? 1 : 0;
    i += below ? 0 : 1;
    j += below ? 1 : 0;
  }
  return kept;
}

ListsExtent lists_extent(std::span<const std::span<const uint32_t>> lists) {
  ListsExtent out{0, std::numeric_limits<uint32_t>::max(), 0};
  for (const auto& list : lists) {
    out.total += list.size();
    out.low = std::min(out.low, list.front());
    out.high = std::max(out.high, list.back());
  }
  return out;
}

bool places_may_share_occurrences(std::span<const PhrasePlace> places, uint32_t slop) {
  for (size_t k = 0; k < places.size(); ++k) {
    for (size_t m = k + 1; m < places.size(); ++m) {
      if (places[k].word == places[m].word && places[k].shift - places[m].shift <= slop) return true;
    }
  }
  return false;
}

uint32_t slop_places_need(std::span<const PhrasePlace> places) {
  // Places of one word at one offset share their word and their shift.
  uint32_t most = 1;
  for (size_t k = 0; k < places.size(); ++k) {
    uint32_t same = 0;
    for (size_t m = 0; m < places.size(); ++m) {
      same += places[m].word == places[k].word && places[m].shift == places[k].shift ? 1 : 0;
    }
    most = std::max(most, same);
  }
  return most - 1;
}

bool places_name_one_word_in_steps(std::span<const PhrasePlace> places) {
  for (size_t k = 1; k < places.size(); ++k) {
    if (places[k].word != places[0].word || places[k - 1].shift - places[k].shift > 1) return false;
  }
  return true;
}

// Why consecutive positions decide a phrase of one word (places 0..n-1,
// offsets o_k stepping by 0 or 1, span D = o_(n-1) - o_0):
// - No choice costs less. Each place k >= 1 is compared with the anchor
//   a_(k-1), the position x_r of an earlier place, so the comparisons form a
//   tree over the places and, by the triangle inequality along it, every
//   choice costs at least max x - min x. Let the choice take occurrences
//   q_min (place b) and q_max (place a); then max x - min x >= x_a - x_b =
//   q_max - q_min - (o_a - o_b) >= q_max - q_min - D, and n distinct
//   occurrences from P[i] = q_min on reach q_max >= P[i + n - 1].
// - Consecutive positions P[i..i+n-1] taken in phrase order cost exactly
//   P[i + n - 1] - P[i] - D: x_k - x_(k-1) = (P[i+k] - P[i+k-1]) -
//   (o_k - o_(k-1)) >= 1 - 1, so with the anchor moving at every place the
//   sum telescopes to x_(n-1) - x_0.
bool one_word_within_slop(std::span<const uint32_t> positions, size_t places, uint32_t span, uint32_t slop) {
  if (places == 0 || positions.size() < places) return false;
  for (size_t i = 0; i + places <= positions.size(); ++i) {
    if (uint64_t{positions[i + places - 1]} - positions[i] <= uint64_t{span} + slop) return true;
  }
  return false;
}

DistinctPlaces::DistinctPlaces(std::vector<PhrasePlace> places, uint32_t slop, SearchBudget budget,
                               uint64_t cell_ceiling)
    : places_(std::move(places)),
      slop_(slop),
      budget_(budget),
      cell_ceiling_(cell_ceiling),
      narrow_(slop < std::numeric_limits<uint16_t>::max()) {
  const size_t n = places_.size();
  later_same_.assign(n, 0);
  next_same_.assign(n, static_cast<uint32_t>(n));
  lists_again_.assign(n, 0);
  for (size_t k = 0; k < n; ++k) {
    for (size_t m = k + 1; m < n; ++m) {
      if (places_[m].word != places_[k].word) continue;
      if (later_same_[k]++ == 0) next_same_[k] = static_cast<uint32_t>(m);
      if (places_[m].shift == places_[k].shift) {
        exact_distinct_ = false;
        lists_again_[m] = 1;
      }
    }
  }
}

bool DistinctPlaces::may_end(uint32_t anchor, uint64_t cost, std::span<const Taken> set) {
  const uint64_t left = slop_ - cost;
  const PhrasePlace& last = places_.back();
  const uint64_t low = anchor > left ? anchor - left : 0;
  const uint64_t high = uint64_t{anchor} + left;
  for (auto it = std::lower_bound(last_.begin(), last_.end(), low); it != last_.end() && *it <= high; ++it) {
    ++steps_;
    if (!holds_sorted(set, taken(last.word, *it - last.shift))) return true;
  }
  return false;
}

void DistinctPlaces::keep_reachable(std::vector<Taken>& set, uint32_t place, uint32_t anchor, uint64_t cost) {
  // Every later choice costs at least its distance from the anchor.
  const uint64_t left = slop_ - cost;
  std::erase_if(set, [&](Taken t) {
    const uint32_t word = static_cast<uint32_t>(t >> 32);
    const uint64_t position = static_cast<uint32_t>(t);
    // The later places naming the word: it is their first's number.
    for (uint32_t m = word; m < places_.size(); m = next_same_[m]) {
      ++steps_;
      if (m <= place) continue;
      const uint64_t shifted = position + places_[m].shift;
      const uint64_t distance = shifted > anchor ? shifted - anchor : anchor - shifted;
      if (distance <= left) return false;
    }
    return true;
  });
  std::sort(set.begin(), set.end());
}

template <class Cell>
void DistinctPlaces::fill_rows(std::span<const std::span<const uint32_t>> lists, common::ScratchTable<Cell>& table) {
  const size_t n = places_.size();
  const size_t m = union_.size();
  const uint64_t cap = uint64_t{slop_} + 1;
  // Rows 1..n-1 are written whole before they are read: the table is
  // neither cleared nor, growing, copied (a long document's is large).
  table.reserve_for_overwrite((n + 1) * m);
  // Row n: nothing left to place costs nothing.
  std::fill_n(table.cells.get() + n * m, m, Cell{0});
  common::resize_scratch(through_, m);
  for (size_t k = n - 1; k >= 1; --k) {
    const std::span<const uint32_t> list = lists[k];
    const uint32_t* index = list_index_.data() + list_begin_[k];
    const Cell* next = table.cells.get() + (k + 1) * m;
    Cell* row = table.cells.get() + k * m;
    // From the left: x <= a costs a - x + next(x), and the nearest such x
    // with the anchor staying costs a - x + next(a). Every x is a position
    // of the union: between two of them the least a - x + next(x) and the
    // nearest x stay, so each stretch is a loop whose steps do not wait on
    // each other.
    const size_t len = list.size();
    int64_t best = static_cast<int64_t>(kInfinite);
    int64_t nearest = -static_cast<int64_t>(kInfinite);
    size_t u = 0;
    for (size_t j = 0;; ++j) {
      const size_t stop = j < len ? index[j] : m;
      for (; u < stop; ++u) {
        const int64_t a = union_[u];
        through_[u] = static_cast<uint64_t>(std::min(a + best, a - nearest + int64_t{next[u]}));
      }
      if (j == len) break;
      best = std::min(best, int64_t{next[stop]} - int64_t{union_[stop]});
      nearest = union_[stop];
    }
    // From the right: x >= a costs x - a + next(x), or x - a + next(a).
    best = static_cast<int64_t>(kInfinite);
    nearest = static_cast<int64_t>(kInfinite);
    u = m;
    for (size_t j = len;; --j) {
      const size_t stop = j > 0 ? index[j - 1] + 1 : 0;
      while (u > stop) {
        --u;
        const int64_t a = union_[u];
        const uint64_t right = static_cast<uint64_t>(std::min(best - a, nearest - a + int64_t{next[u]}));
        row[u] = static_cast<Cell>(std::min({cap, through_[u], right}));
      }
      if (j == 0) break;
      best = std::min(best, int64_t{next[stop - 1]} + int64_t{union_[stop - 1]});
      nearest = union_[stop - 1];
    }
  }
}

// The cost to go is the fold of the header comment run backwards: from
// anchor a, place k's position x costs |a - x|, and the rest goes on from
// a or from x, whichever costs less. Over the union of the lists (every
// anchor is one of its positions) each place takes two sweeps, so the
// whole table is linear in the positions per place.
void DistinctPlaces::index_union(std::span<const std::span<const uint32_t>> lists) {
  const size_t n = places_.size();
  const auto [total, low, high] = lists_extent(lists);
  list_index_.clear();
  list_begin_.assign(n, 0);
  const uint64_t range = uint64_t{high} - low + 1;
  if (range <= kDenseRange * total) {
    // Positions close together: each is marked in a table over their
    // range, which then numbers them in order, and the lists read their
    // numbers there.
    common::reserve_scratch(rank_, range);
    rank_.assign(range, 0);
    for (const auto& list : lists) {
      for (const uint32_t x : list) rank_[x - low] = 1;
    }
    common::resize_scratch(union_, range);
    size_t m = 0;
    for (size_t r = 0; r < range; ++r) {
      const uint32_t marked = rank_[r];
      union_[m] = static_cast<uint32_t>(low + r);
      rank_[r] = static_cast<uint32_t>(m);
      m += marked;
    }
    union_.resize(m);
    for (size_t k = 0; k < n; ++k) {
      list_begin_[k] = list_index_.size();
      for (const uint32_t x : lists[k]) list_index_.push_back(rank_[x - low]);
    }
    return;
  }
  // Else by merging the lists in pairs, round by round: each round is
  // linear, and there are about log2(n) of them.
  common::resize_scratch(union_, total);
  common::resize_scratch(merge_scratch_, total);
  run_ends_.clear();
  size_t at = 0;
  for (const auto& list : lists) {
    std::copy(list.begin(), list.end(), union_.begin() + static_cast<ptrdiff_t>(at));
    at += list.size();
    run_ends_.push_back(at);
  }
  while (run_ends_.size() > 1) {
    size_t begin = 0, out = 0, kept = 0;
    for (size_t r = 0; r < run_ends_.size(); r += 2) {
      const size_t middle = run_ends_[r];
      const size_t end = r + 1 < run_ends_.size() ? run_ends_[r + 1] : middle;
      const auto last = std::set_union(union_.begin() + static_cast<ptrdiff_t>(begin),
                                       union_.begin() + static_cast<ptrdiff_t>(middle),
                                       union_.begin() + static_cast<ptrdiff_t>(middle),
                                       union_.begin() + static_cast<ptrdiff_t>(end),
                                       merge_scratch_.begin() + static_cast<ptrdiff_t>(out));
      out = static_cast<size_t>(last - merge_scratch_.begin());
      run_ends_[kept++] = out;
      begin = end;
    }
    run_ends_.resize(kept);
    union_.swap(merge_scratch_);
  }
  union_.resize(run_ends_.empty() ? 0 : run_ends_[0]);
  // Each position's index in the union, found from the last one's by
  // doubling steps: a list is far shorter than the union.
  for (size_t k = 0; k < n; ++k) {
    list_begin_[k] = list_index_.size();
    size_t u = 0;
    for (const uint32_t x : lists[k]) {
      size_t step = 1;
      while (u + step < union_.size() && union_[u + step] < x) step *= 2;
      const auto from = union_.begin() + static_cast<ptrdiff_t>(u + step / 2);
      const auto to = union_.begin() + static_cast<ptrdiff_t>(std::min(u + step, union_.size() - 1) + 1);
      u = static_cast<size_t>(std::lower_bound(from, to, x) - union_.begin());
      list_index_.push_back(static_cast<uint32_t>(u));
    }
  }
}

uint64_t DistinctPlaces::costs_to_go(std::span<const std::span<const uint32_t>> lists) {
  index_union(lists);
  const uint64_t cap = uint64_t{slop_} + 1;
  if (narrow_) {
    fill_rows(lists, narrow_to_go_);
  } else {
    fill_rows(lists, wide_to_go_);
  }
  uint64_t least = cap;
  for (size_t i = 0; i < lists[0].size(); ++i) least = std::min(least, to_go(1, union_index(0, i)));
  return least;
}

void DistinctPlaces::take_first(uint32_t x) {
  greedy_taken_.clear();
  if (later_same_[0] > 0) greedy_taken_.push_back(taken(places_[0].word, x - places_[0].shift));
}

bool DistinctPlaces::star_from(std::span<const std::span<const uint32_t>> lists, size_t start) {
  const uint32_t n = static_cast<uint32_t>(places_.size());
  const uint32_t anchor = lists[0][start];
  uint64_t cost = 0;
  take_first(anchor);
  for (uint32_t k = 1; k < n; ++k) {
    const PhrasePlace& place = places_[k];
    const bool repeated = names_word_again(k);
    const std::span<const uint32_t> list = lists[k];
    // Outwards from the anchor, the nearer side first, to the first free one.
    auto above = std::lower_bound(list.begin(), list.end(), anchor);
    auto below = above;
    const uint64_t left = slop_ - cost;
    std::optional<uint32_t> chosen;
    while (!chosen && (below != list.begin() || above != list.end())) {
      const bool up = above != list.end() && (below == list.begin() || *above - anchor <= anchor - *(below - 1));
      const uint32_t x = up ? *above++ : *--below;
      if ((up ? x - anchor : anchor - x) > left) break;
      if (!repeated || !holds(greedy_taken_, taken(place.word, x - place.shift))) chosen = x;
    }
    if (!chosen) return false;
    cost += *chosen > anchor ? *chosen - anchor : anchor - *chosen;
    if (repeated) greedy_taken_.push_back(taken(place.word, *chosen - place.shift));
  }
  return true;
}

bool DistinctPlaces::greedy_from(std::span<const std::span<const uint32_t>> lists, size_t start) {
  const uint32_t n = static_cast<uint32_t>(places_.size());
  uint32_t anchor = lists[0][start];
  size_t anchor_u = union_index(0, start);
  uint64_t cost = 0;
  take_first(anchor);
  for (uint32_t k = 1; k < n; ++k) {
    const PhrasePlace& place = places_[k];
    const bool repeated = names_word_again(k);
    const std::span<const uint32_t> list = lists[k];
    const uint32_t* index = list_index_.data() + list_begin_[k];
    const uint64_t left = slop_ - cost;
    const uint64_t low = anchor > left ? anchor - left : 0;
    const uint64_t stay = to_go(k + 1, anchor_u);
    uint64_t best = kInfinite;
    size_t chosen = list.size();
    bool moves = false;
    for (size_t i = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), low) - list.begin());
         i < list.size() && list[i] <= uint64_t{anchor} + left; ++i) {
      if (repeated && holds(greedy_taken_, taken(place.word, list[i] - place.shift))) continue;
      const uint64_t distance = list[i] > anchor ? list[i] - anchor : anchor - list[i];
      const uint64_t moved = to_go(k + 1, index[i]);
      const uint64_t total = distance + std::min(stay, moved);
      if (total < best) {
        best = total;
        chosen = i;
        moves = moved < stay;
      }
    }
    if (chosen == list.size() || cost + best > slop_) return false;
    const uint32_t x = list[chosen];
    cost += x > anchor ? x - anchor : anchor - x;
    if (repeated) greedy_taken_.push_back(taken(place.word, x - place.shift));
    if (moves) {
      anchor = x;
      anchor_u = index[chosen];
    }
  }
  return cost <= slop_;
}

// The chosen positions and those still to come are joined by the
// comparisons (a tree over the places, see one_word_within_slop), and the
// part of the tree that joins a new position below `low` (above `high`)
// covers the stretch between them. So the r places of a word still to come
// cost at least, over the runs of r free occurrences in order, the stretch
// below `low` of the run's first and above `high` of its last, each read
// at the shift that brings it nearest.
bool DistinctPlaces::may_spread(const Frame& frame, std::span<const Taken> set) {
  const uint32_t n = static_cast<uint32_t>(places_.size());
  const uint64_t left = slop_ - frame.cost;
  // Each place is met once below, each occurrence looked at counts too.
  steps_ += n;
  for (uint32_t w = 0; w < n; ++w) {
    if (places_[w].word != w || later_same_[w] == 0) continue;
    uint32_t remaining = 0;
    uint64_t least_shift = std::numeric_limits<uint32_t>::max(), most_shift = 0;
    for (uint32_t m = w; m < n; m = next_same_[m]) {
      if (m < frame.next) continue;
      ++remaining;
      least_shift = std::min<uint64_t>(least_shift, places_[m].shift);
      most_shift = std::max<uint64_t>(most_shift, places_[m].shift);
    }
    if (remaining == 0) continue;
    // Occurrences q with q + most_shift >= low - left and
    // q + least_shift <= high + left; occurrences_[w] holds q + shift(w).
    const uint64_t shift = places_[w].shift;
    const std::span<const uint32_t> list = occurrences_[w];
    const uint64_t from = frame.low > left + most_shift ? frame.low - left - most_shift + shift : 0;
    const uint64_t to = uint64_t{frame.high} + left + shift;
    // The taken occurrences of w lie together in the set, ascending as the
    // list does: they are walked beside it.
    auto held = std::lower_bound(set.begin(), set.end(), taken(w, 0));
    const auto held_end = std::lower_bound(held, set.end(), taken(w + 1, 0));
    free_.clear();
    for (auto it = std::lower_bound(list.begin(), list.end(), from); it != list.end() && *it <= to; ++it) {
      ++steps_;
      const uint32_t q = static_cast<uint32_t>(*it - shift);
      while (held != held_end && *held < taken(w, q)) ++held;
      if (held == held_end || *held != taken(w, q)) free_.push_back(q);
    }
    if (free_.size() < remaining) return false;
    bool fits = false;
    for (size_t i = 0; i + remaining <= free_.size() && !fits; ++i) {
      const uint64_t first = free_[i] + most_shift;
      const uint64_t last = free_[i + remaining - 1] + least_shift;
      const uint64_t below = first < frame.low ? frame.low - first : 0;
      const uint64_t above = last > frame.high ? last - frame.high : 0;
      fits = below + above <= left;
    }
    if (!fits) return false;
  }
  return true;
}

bool DistinctPlaces::matches(std::span<const std::span<const uint32_t>> lists) {
  if (const std::optional<bool> settled = settles_early(lists)) return *settled;
  return matches_reached(lists, lists, document([&](uint32_t k) { return lists[k].size(); }));
}

std::optional<bool> DistinctPlaces::settles_early(std::span<const std::span<const uint32_t>> lists) {
  const uint32_t n = static_cast<uint32_t>(places_.size());
  for (const auto& list : lists) {
    if (list.empty()) return false;
  }
  // A choice within the slop holds all its positions within the slop of
  // each other (see one_word_within_slop), so the places of each word alone
  // must find occurrences enough that close: a search cannot help them.
  for (uint32_t k = 0; k < n; ++k) {
    if (places_[k].word != k || later_same_[k] == 0) continue;
    uint32_t last = k;
    while (next_same_[last] < n) last = next_same_[last];
    if (!one_word_within_slop(lists[k], later_same_[k] + 1, places_[k].shift - places_[last].shift, slop_)) {
      return false;
    }
  }
  // Exact occurrences take one occurrence per place when no two places name
  // one word at one offset: they match without a search.
  if (exact_distinct_) {
    common::assign_scratch(common_, lists[0]);
    size_t len = common_.size();
    for (uint32_t k = 1; k < n && len > 0; ++k) len = intersect_positions(std::span(common_.data(), len), lists[k]);
    if (len > 0) return true;
  }
  // Under a wide slop a choice that keeps the first anchor and takes the
  // nearest free occurrences is often within it: a few first positions,
  // spread over the document, are tried before the table is built.
  for (size_t s = 0, previous = lists[0].size(); s < kStarStarts; ++s) {
    const size_t start = (lists[0].size() - 1) * s / (kStarStarts - 1);
    if (start != previous && star_from(lists, start)) return true;
    previous = start;
  }
  return std::nullopt;
}

bool DistinctPlaces::matches_reached(std::span<const std::span<const uint32_t>> lists,
                                     std::span<const std::span<const uint32_t>> reached,
                                     const Document& document) {
  const uint32_t n = static_cast<uint32_t>(places_.size());
  for (const auto& list : reached) {
    if (list.empty()) return false;
  }
  occurrences_ = lists;
  last_ = reached[n - 1];
  // Occurrences shared or not, no choice costs less than the cost to go:
  // when that is beyond the slop, nothing is; else a choice that takes
  // free occurrences by it often is within the slop, found without a search.
  if (costs_to_go(reached) > slop_) return false;
  starts_.clear();
  for (size_t i = 0; i < reached[0].size(); ++i) {
    if (to_go(1, union_index(0, i)) <= slop_) starts_.push_back(i);
  }
  // Only the best few are tried: order those, the first position first among equals.
  const size_t tried = std::min(starts_.size(), kGreedyStarts);
  std::partial_sort(starts_.begin(), starts_.begin() + static_cast<ptrdiff_t>(tried), starts_.end(),
                    [&](size_t a, size_t b) {
                      const uint64_t cost_a = to_go(1, union_index(0, a));
                      const uint64_t cost_b = to_go(1, union_index(0, b));
                      return cost_a != cost_b ? cost_a < cost_b : a < b;
                    });
  for (size_t s = 0; s < starts_.size() && s < kGreedyStarts; ++s) {
    if (greedy_from(reached, starts_[s])) return true;
  }
  // A search over the choices, the one of least cost to go first: when
  // there is a choice within the slop it is found along the cheapest ways
  // there, and every way that cannot be within it is left out.
  return search(reached, search_budget(document));
}

bool DistinctPlaces::search(std::span<const std::span<const uint32_t>> lists, const uint64_t budget) {
  const uint32_t n = static_cast<uint32_t>(places_.size());
  stack_.clear();
  sets_.clear();
  tried_.clear();
  children_.clear();
  for (size_t i = 0; i < lists[0].size(); ++i) {
    const uint32_t x = lists[0][i];
    const size_t u = union_index(0, i);
    const uint64_t bound = to_go(1, u);
    if (bound > slop_) continue;
    std::optional<Taken> added;
    if (later_same_[0] > 0) added = taken(places_[0].word, x - places_[0].shift);
    children_.push_back(Child{bound, Frame{1, x, u, 0, 0, 0, added, x, x}, children_.size()});
  }
  push_children();
  ++searches_.searched;
  steps_ = lists[0].size();
  std::vector<Taken>& current = current_;
  while (!stack_.empty()) {
    // Undecided within its budget, the search takes the answer of the fold
    // that lets places share an occurrence: a match, since the search only
    // starts when that fold's least cost is within the slop.
    if (steps_ > budget) {
      ++searches_.spent;
      return true;
    }
    const Frame frame = stack_.back();
    stack_.pop_back();
    // The choice's taken occurrences, kept while a later place may take them.
    common::assign_scratch(current, std::span<const Taken>(sets_).subspan(frame.set_begin, frame.set_len));
    if (frame.added) current.push_back(*frame.added);
    steps_ += 1 + current.size();
    // Frames lower on the stack were pushed earlier and read sets stored
    // earlier: what lies past the top one's set is read by no frame left.
    sets_.resize(stack_.empty() ? 0 : stack_.back().set_begin + stack_.back().set_len);
    keep_reachable(current, frame.next - 1, frame.anchor, frame.cost);
    if (!may_end(frame.anchor, frame.cost, current)) continue;
    if (!may_spread(frame, current)) continue;
    key_.assign(1, (uint64_t{frame.next} << 32) | frame.anchor);
    common::append_scratch(key_, std::span<const uint64_t>(current));
    // The partial choices tried only spare work: past a bound on their
    // memory they are forgotten, and tried again if met again.
    if (tried_.bytes() > kTriedBytesMax) tried_.clear();
    // Tried at no higher cost, it reached all this one can.
    if (tried_.tried_at_most(key_, frame.cost)) continue;
    const uint32_t m = frame.next;
    const PhrasePlace& place = places_[m];
    const std::span<const uint32_t> list = lists[m];
    const uint32_t* index = list_index_.data() + list_begin_[m];
    const uint64_t left = slop_ - frame.cost;
    const uint64_t low = frame.anchor > left ? frame.anchor - left : 0;
    const size_t begin = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), low) - list.begin());
    const size_t end =
        static_cast<size_t>(std::upper_bound(list.begin(), list.end(), uint64_t{frame.anchor} + left) - list.begin());
    steps_ += end - begin;
    if (m + 1 == n) {
      for (size_t i = begin; i < end; ++i) {
        if (!holds_sorted(current, taken(place.word, list[i] - place.shift))) return true;
      }
      continue;
    }
    auto distance = [&](size_t i) { return list[i] > frame.anchor ? list[i] - frame.anchor : frame.anchor - list[i]; };
    const uint64_t stay_bound = to_go(m + 1, frame.anchor_u);
    // The anchor stays for the nearest free positions only: the nearest
    // one when the word does not come again, else the nearest (later
    // places + 1), one of which the later places leave free, and no
    // farther one does better.
    size_t below = static_cast<size_t>(std::lower_bound(list.begin() + begin, list.begin() + end, frame.anchor) - list.begin());
    size_t above = below;
    uint32_t stays = later_same_[m] + 1;
    const size_t set_begin = sets_.size();
    common::append_scratch(sets_, std::span<const Taken>(current));
    children_.clear();
    auto add = [&](size_t i, bool stay) {
      const uint32_t x = list[i];
      const uint64_t cost = frame.cost + distance(i);
      const uint64_t bound = cost + (stay ? stay_bound : to_go(m + 1, index[i]));
      if (bound > slop_) return;
      std::optional<Taken> added;
      if (later_same_[m] > 0) added = taken(place.word, x - place.shift);
      Frame child{m + 1, stay ? frame.anchor : x, stay ? frame.anchor_u : index[i], cost, set_begin, current.size(),
                  added, std::min(frame.low, x), std::max(frame.high, x)};
      children_.push_back(Child{bound, child, children_.size()});
    };
    // Nearest first, so that the stays go to the nearest free positions.
    while (below > begin || above < end) {
      size_t i;
      if (above < end && (below == begin || distance(above) <= distance(below - 1))) {
        i = above++;
      } else {
        i = --below;
      }
      if (holds_sorted(current, taken(place.word, list[i] - place.shift))) continue;
      add(i, false);
      if (stays > 0) {
        --stays;
        add(i, true);
      }
    }
    push_children();
  }
  return false;
}

uint64_t DistinctPlaces::search_budget(const Document& document) const {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  const uint64_t n = places_.size();
  if (n != 0 && document.positions > most / n) return most;
  const uint64_t cells = n * document.positions;
  if (budget_.per_cell != 0 && cells > (most - budget_.floor) / budget_.per_cell) return most;
  return budget_.floor + budget_.per_cell * cells;
}

void DistinctPlaces::push_children() {
  // The stack pops the child of least bound first.
  // Ties keep the order they were made in (a sort that allocates nothing).
  std::sort(children_.begin(), children_.end(), [](const Child& a, const Child& b) {
    return a.bound > b.bound || (a.bound == b.bound && a.order < b.order);
  });
  for (const Child& child : children_) stack_.push_back(child.frame);
  children_.clear();
}

void DistinctTables::TriedChoices::clear() {
  words_.clear();
  entries_.clear();
  if (++generation_ == 0xFFFFFFFFu) {
    std::fill(slots_.begin(), slots_.end(), uint64_t{0});
    generation_ = 1;
  }
}

bool DistinctTables::TriedChoices::tried_at_most(std::span<const uint64_t> key, uint64_t cost) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  // FNV-1a over the key's words, then mixed: the slots take the low bits.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const uint64_t word : key) hash = (hash ^ word) * 0x100000001b3ULL;
  hash ^= hash >> 29;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const uint64_t held = slots_[slot];
    if (held >> 32 != generation_) {
      slots_[slot] = (generation_ << 32) | (entries_.size() + 1);
      entries_.push_back(Entry{hash, (uint64_t{words_.size()} << 32) | key.size(), cost});
      common::append_scratch(words_, key);
      return false;
    }
    Entry& entry = entries_[(held & 0xFFFFFFFFu) - 1];
    if (entry.hash != hash || (entry.begin_and_len & 0xFFFFFFFFu) != key.size() ||
        !std::equal(key.begin(), key.end(), words_.begin() + static_cast<ptrdiff_t>(entry.begin_and_len >> 32))) {
      continue;
    }
    if (entry.cost <= cost) return true;
    entry.cost = cost;
    return false;
  }
}

void DistinctTables::TriedChoices::grow() {
  slots_.assign(std::max<size_t>(64, 2 * slots_.size()), 0);
  generation_ = 1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t slot = static_cast<size_t>(entries_[i].hash) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = (generation_ << 32) | (i + 1);
  }
}

}  // namespace sarnix
