#pragma once
// The query of the documents holding at least one of a set of terms, which
// may belong to several fields. Each field's terms become one transducer
// that drives a single walk of the field's term dictionary; the fields are
// joined by a boolean union with constant scores.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sarnix/query/automaton_weight.h"
#include "sarnix/query/query.h"

namespace sarnix {

class TermSetQuery final : public Query {
 public:
  // Groups the terms by field; each list sorted by bytes, repeats removed.
  explicit TermSetQuery(std::vector<Term> terms);

  BoxedQuery box_clone() const override { return std::make_unique<TermSetQuery>(*this); }
  // "TermSetQuery { terms_map: {Field(0): [Term(...), ...], ...} }", fields
  // in the map's (unspecified) order.
  std::string debug() const override;
  // A BooleanWeight without scoring over one AutomatonWeight per field.
  // SchemaError "Field {name} is not indexed." for a field that is not;
  // IoError when a transducer cannot be built.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  // Every term, field by field in map order, positions not needed.
  void query_terms(const QueryTermVisitor& visitor) const override;

  const std::unordered_map<Field, std::vector<Term>>& terms_map() const { return terms_map_; }

 private:
  std::unordered_map<Field, std::vector<Term>> terms_map_;
};

}  // namespace sarnix
