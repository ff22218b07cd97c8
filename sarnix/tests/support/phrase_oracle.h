#pragma once
// What a phrase should answer on one document, computed by brute force from
// the rule itself (see phrase_oracle.cpp), for tests to hold the phrase
// scorer to.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sarnix::test_support {

// (offset, word) pairs in offset order.
using OraclePhrase = std::vector<std::pair<uint64_t, std::string>>;

// The phrase count of `phrase` within `slop` on the document whose token at
uint32_t oracle_phrase_count(const std::vector<std::string>& tokens, const OraclePhrase& phrase, uint32_t slop);

// For two places: whether some pair of occurrences is within the slop (two
// different occurrences when both places name one word). The count above is
// not 0 exactly then.
bool oracle_pair_within_slop(const std::vector<std::string>& tokens, const OraclePhrase& phrase, uint32_t slop);

// The phrase as its places, "[0:a 1:b 1:c]", as a query names them.
std::string places_text(const OraclePhrase& phrase);

// Per place, the index of the first place that names its word, as a phrase
// query tells its scorer.
std::vector<uint32_t> first_places(const OraclePhrase& phrase);

// One time in `one_in` (drawn from `rng`), one more place at the offset of
// a place of `phrase`, right after it: that place's word again (one word
// twice at one offset) or any of `words`. Whether it added one.
template <class Rng>
bool add_place_at_an_offset(Rng& rng, OraclePhrase& phrase, const std::vector<std::string>& words, uint64_t one_in) {
  if (phrase.empty() || rng() % one_in != 0) return false;
  const size_t at = rng() % phrase.size();
  std::string word = rng() % 2 == 0 ? phrase[at].second : words[rng() % words.size()];
  phrase.insert(phrase.begin() + static_cast<std::ptrdiff_t>(at) + 1, {phrase[at].first, std::move(word)});
  return true;
}

}  // namespace sarnix::test_support
