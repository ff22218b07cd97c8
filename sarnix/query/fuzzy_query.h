#pragma once
// The query of the terms of one text field within a small edit distance of
// a text (or, in prefix mode, beginning with such a text). Every match
// scores the boost.

#include <cstdint>
#include <memory>
#include <string>

#include "sarnix/query/automaton_weight.h"
#include "sarnix/query/levenshtein_automaton.h"
#include "sarnix/query/query.h"

namespace sarnix {

class FuzzyTermQuery final : public Query {
 public:
  // `term`: a Str term, or a Json term whose value under its path is text.
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix = false)
      : term_(std::move(term)), distance_(distance), transposition_cost_one_(transposition_cost_one),
        prefix_(prefix) {}

  BoxedQuery box_clone() const override { return std::make_unique<FuzzyTermQuery>(*this); }
  // "FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one: true, prefix: false }".
  std::string debug() const override;
  // An AutomatonWeight over the edit-distance automaton of the term's text.
  // InvalidArgument: a distance of 3 or more ("Levenshtein distance of {} is
  // not allowed. Choose a value less than 3"), a term that is not text, a
  // text that is not UTF-8 or longer than 64 characters.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  // The concrete weight (what weight() boxes).
  Result<std::unique_ptr<AutomatonWeight<EditDistanceAutomaton>>> automaton_weight() const;

  const Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

}  // namespace sarnix
