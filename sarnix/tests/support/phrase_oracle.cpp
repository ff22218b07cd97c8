#include "support/phrase_oracle.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The rule, as the scorer must follow it whatever the other documents:
//
// The places of the phrase are its (offset, word) pairs in offset order,
// o_0 <= ... <= o_(n-1), M = o_(n-1). A choice takes for each place k an
// occurrence p_k of its word (a position holding it) and reads it shifted,
// x_k = p_k + M - o_k, so that an exact occurrence reads the same x at every
// place. Places that name the same word take different occurrences.
// Anchors: a_0 = x_0, and a_k is either a_(k-1) or x_k. The choice costs the
// sum over k >= 1 of |a_(k-1) - x_k|, the slop each place uses from the
// anchor it is compared with, carried on.
//
// - One place: the count is the word's number of occurrences.
// - Three places or more: the document matches when some choice costs at
//   most the slop. Its phrase count comes from the anchors a_(n-2) that
//   choices of places 0..n-2 reach within the slop, each with its least
//   cost, occurrences shared or not (C ascending, costs S), and the
//   last place's shifted positions T: a walk at (c, t) with used =
//   |c - t| + S(c) takes the next t when used > slop and c >= t, the next c
//   when used > slop and c < t, else counts one and takes both next. The
//   count is that walk's, or 1 when it counts none and the document matches.
// - Two places: the count is that of a greedy walk over the ascending
//   shifted positions C of the first place and T of the second: at (c, t),
//   if t - c > slop take the next c; else if c - t > slop take the next t;
//   else if c and t are one occurrence (same word, c - t = o_1 - o_0) take
//   the next t; else count one, and take the next t and the next c, passing
//   every c <= t.
//   Pairs counted are disjoint, and the walk counts one whenever some pair of
//   different occurrences lies within the slop (oracle_pair_within_slop).
// The document matches when the count is not 0. With slop 0 both give the
// number of exact occurrences.

namespace sarnix::test_support {
namespace {

struct Place {
  std::vector<int64_t> shifted;  // ascending
  int64_t shift;
  std::string word;
};

std::vector<Place> places_of(const std::vector<std::string>& tokens, const OraclePhrase& phrase) {
  std::vector<Place> out;
  const int64_t max_offset = static_cast<int64_t>(phrase.back().first);
  for (const auto& [offset, word] : phrase) {
    Place place{{}, max_offset - static_cast<int64_t>(offset), word};
    for (size_t p = 0; p < tokens.size(); ++p) {
      if (tokens[p] == word) place.shifted.push_back(static_cast<int64_t>(p) + place.shift);
    }
    out.push_back(std::move(place));
  }
  return out;
}

// The positions of `list` (ascending) within `reach` of `x`.
std::pair<std::vector<int64_t>::const_iterator, std::vector<int64_t>::const_iterator> near(
    const std::vector<int64_t>& list, int64_t x, int64_t reach) {
  return {std::lower_bound(list.begin(), list.end(), x - reach), std::upper_bound(list.begin(), list.end(), x + reach)};
}

// Whether some choice of places k.. from `anchor` with `cost` used so far
// is within the slop; occurrence[j] is the position place j took. (Only
// positions within the slop left of the anchor can be, so only those are
// tried.)
bool choose(const std::vector<Place>& places, size_t k, int64_t anchor, int64_t cost, int64_t slop,
            std::vector<int64_t>& occurrence) {
  const auto [begin, end] = near(places[k].shifted, anchor, slop - cost);
  for (auto it = begin; it != end; ++it) {
    const int64_t x = *it;
    const int64_t used = cost + std::llabs(anchor - x);
    if (used > slop) continue;
    const int64_t p = x - places[k].shift;
    bool taken = false;
    for (size_t j = 0; j < k; ++j) taken = taken || (places[j].word == places[k].word && occurrence[j] == p);
    if (taken) continue;
    occurrence[k] = p;
    if (k + 1 == places.size()) return true;
    if (choose(places, k + 1, anchor, used, slop, occurrence) || choose(places, k + 1, x, used, slop, occurrence)) {
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t oracle_phrase_count(const std::vector<std::string>& tokens, const OraclePhrase& phrase, uint32_t slop) {
  const std::vector<Place> places = places_of(tokens, phrase);
  if (places.size() == 1) return static_cast<uint32_t>(places[0].shifted.size());
  if (places.size() == 2) {
    const auto& c = places[0].shifted;
    const auto& t = places[1].shifted;
    const bool same_word = places[0].word == places[1].word;
    const int64_t gap = places[0].shift - places[1].shift;
    size_t i = 0, j = 0;
    uint32_t count = 0;
    while (i < c.size() && j < t.size()) {
      if (t[j] - c[i] > slop) {
        ++i;
      } else if (c[i] - t[j] > slop) {
        ++j;
      } else if (same_word && c[i] - t[j] == gap) {
        ++j;
      } else {
        ++count;
        ++i;
        while (i < c.size() && c[i] <= t[j]) ++i;
        ++j;
      }
    }
    return count;
  }
  std::vector<int64_t> occurrence(places.size());
  bool matches = false;
  for (size_t i = 0; i < places[0].shifted.size() && !matches; ++i) {
    const int64_t x = places[0].shifted[i];
    occurrence[0] = x - places[0].shift;
    matches = choose(places, 1, x, 0, slop, occurrence);
  }
  if (!matches) return 0;
  // Anchor -> least cost, over places 0..n-2, occurrences shared or not.
  std::map<int64_t, int64_t> anchors;
  for (int64_t x : places[0].shifted) anchors[x] = 0;
  for (size_t k = 1; k + 1 < places.size(); ++k) {
    std::map<int64_t, int64_t> next;
    auto put = [&](int64_t anchor, int64_t used) {
      if (used > slop) return;
      auto [it, fresh] = next.emplace(anchor, used);
      if (!fresh) it->second = std::min(it->second, used);
    };
    for (const auto& [anchor, cost] : anchors) {
      const auto [begin, end] = near(places[k].shifted, anchor, slop - cost);
      for (auto it = begin; it != end; ++it) {
        const int64_t used = cost + std::llabs(anchor - *it);
        put(anchor, used);
        put(*it, used);
      }
    }
    anchors = std::move(next);
  }
  const std::vector<std::pair<int64_t, int64_t>> c(anchors.begin(), anchors.end());
  const std::vector<int64_t>& t = places.back().shifted;
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < c.size() && j < t.size()) {
    const int64_t used = std::llabs(c[i].first - t[j]) + c[i].second;
    if (used > slop) {
      (c[i].first >= t[j] ? j : i) += 1;
    } else {
      ++count;
      ++i;
      ++j;
    }
  }
  return std::max<uint32_t>(count, 1);
}

bool oracle_pair_within_slop(const std::vector<std::string>& tokens, const OraclePhrase& phrase, uint32_t slop) {
  const std::vector<Place> places = places_of(tokens, phrase);
  for (int64_t c : places[0].shifted) {
    const auto [begin, end] = near(places[1].shifted, c, slop);
    for (auto it = begin; it != end; ++it) {
      const int64_t t = *it;
      const bool one_occurrence = places[0].word == places[1].word && c - places[0].shift == t - places[1].shift;
      if (std::llabs(c - t) <= slop && !one_occurrence) return true;
    }
  }
  return false;
}

std::string places_text(const OraclePhrase& phrase) {
  std::string out = "[";
  for (const auto& [offset, word] : phrase) {
    if (out.size() > 1) out += " ";
    out += std::to_string(offset) + ":" + word;
  }
  return out + "]";
}

std::vector<uint32_t> first_places(const OraclePhrase& phrase) {
  std::vector<uint32_t> out;
  for (const auto& [offset, word] : phrase) {
    uint32_t first = 0;
    while (phrase[first].second != word) ++first;
    out.push_back(first);
  }
  return out;
}

}  // namespace sarnix::test_support
