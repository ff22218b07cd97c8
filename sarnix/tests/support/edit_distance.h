#pragma once
// The brute-force edit distance the automata are checked against.

#include <algorithm>
#include <string>
#include <vector>

#include "sarnix-common/unicode.h"

namespace sarnix::test_support {

// Edit distance in scalar values; with the flag, a swap of two adjacent
// characters (not edited further) costs one.
inline size_t edit_distance(const std::u32string& a, const std::u32string& b, bool transpositions) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (transpositions && i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Whether `key` (or, in prefix mode, some prefix of it) lies within
// `distance` of `text`; both valid UTF-8.
inline bool within_distance(const std::string& text, const std::string& key, size_t distance, bool transpositions,
                            bool prefix) {
  const std::u32string t = *common::decode_utf8_all(text);
  const std::u32string k = *common::decode_utf8_all(key);
  if (!prefix) return edit_distance(k, t, transpositions) <= distance;
  for (size_t len = 0; len <= k.size(); ++len) {
    if (edit_distance(k.substr(0, len), t, transpositions) <= distance) return true;
  }
  return false;
}

}  // namespace sarnix::test_support
