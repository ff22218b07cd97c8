#pragma once
// What a phrase should answer on one document, computed by brute force from
// the rule itself (see phrase_oracle.cpp), for tests to hold the phrase
// scorer to.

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

}  // namespace sarnix::test_support
