/*
 * Builds the weight of a query that matches documents holding any of a set of terms. The
 * constructor groups the terms by field, then sorts and de-duplicates each field's list by bytes.
 * weight() turns each field's list into a transducer set with build_set and wraps it in an
 * AutomatonWeight over that field. All the per-field weights are joined as Should clauses of one
 * constant-scoring BooleanWeight.
 */
#include "sarnix/query/term_set_query.h"

#include <algorithm>

#include "sarnix-common/byte_sink.h"
#include "sarnix-fst/builder.h"
#include "sarnix-fst/error.h"
#include "sarnix/query/boolean_query.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

namespace {
// Room the transducer buffer starts with.
constexpr size_t kTermSetFstCapacity = 10240;

// A byte sink over a vector reserved up front.
class ReservedVecSink final : public common::ByteSink {
 public:
  // Reserving up front lets a set of up to kTermSetFstCapacity bytes grow without reallocating.
  explicit ReservedVecSink(size_t capacity) { bytes_.reserve(capacity); }
  common::IoResult<size_t> write(common::ByteSpan data) override {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    // Appending to a vector cannot fall short, so the whole span is always reported as written.
    return data.size();
  }
  common::IoResult<void> flush() override { return {}; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Inserts each term's value bytes with output 0, in the caller's order, and finishes the builder.
// It then opens the finished bytes as an Fst. Any builder or open failure becomes an
// EngineError::io.
Result<fst::Fst> build_set(const std::vector<Term>& terms) {
  ReservedVecSink sink(kTermSetFstCapacity);
  auto builder = fst::FstBuilder::create(sink);
  if (!builder) return std::unexpected(EngineError::io(fst::fst_error_to_io_error(builder.error())));
  for (const Term& term : terms) {
    if (auto inserted = builder->insert(term.value_bytes(), 0); !inserted) {
      return std::unexpected(EngineError::io(fst::fst_error_to_io_error(inserted.error())));
    }
  }
  if (auto finished = std::move(*builder).finish(); !finished) {
    return std::unexpected(EngineError::io(fst::fst_error_to_io_error(finished.error())));
  }
  // The sink is emptied only after finish succeeds, so the vector holds the builder's complete
  // output.
  auto opened = fst::Fst::open(common::OwnedBytes::from_vector(sink.take()));
  if (!opened) return std::unexpected(EngineError::io(fst::fst_error_to_io_error(opened.error())));
  return std::move(*opened);
}

}  // namespace

TermSetQuery::TermSetQuery(std::vector<Term> terms) {
  for (Term& term : terms) {
    const Field field = term.field();
    terms_map_[field].push_back(std::move(term));
  }
  for (auto& [field, list] : terms_map_) {
    // std::unique removes only adjacent repeats, so the list is sorted first. For example, [b, a,
    // b] sorts to [a, b, b] and then shrinks to [a, b].
    std::stable_sort(list.begin(), list.end(),
                     [](const Term& a, const Term& b) { return a.as_bytes() < b.as_bytes(); });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const Term& a, const Term& b) { return a.as_bytes() == b.as_bytes(); }),
               list.end());
  }
}

std::string TermSetQuery::debug() const {
  std::string text = "TermSetQuery { terms_map: {";
  bool first_field = true;
  for (const auto& [field, terms] : terms_map_) {
    if (!first_field) text += ", ";
    first_field = false;
    text += "Field(" + std::to_string(field) + "): [";
    for (size_t i = 0; i < terms.size(); ++i) {
      if (i > 0) text += ", ";
      text += terms[i].debug();
    }
    text += "]";
  }
  return text + "} }";
}

Result<BoxedWeight> TermSetQuery::weight(const ScoringMode& mode) const {
  const Schema& schema = mode.schema();
  std::vector<std::pair<Occur, BoxedWeight>> clauses;
  clauses.reserve(terms_map_.size());
  // With an empty term list the map is empty, and the result is a BooleanWeight with no clauses.
  for (const auto& [field, terms] : terms_map_) {
    const FieldEntry& entry = schema.get_field_entry(field);
    // The first field that is not indexed, in the map's order, ends the whole call, and no weight
    // is returned.
    if (!entry.is_indexed()) return std::unexpected(EngineError::schema_error("Field " + entry.name + " is not indexed."));
    auto set = build_set(terms);
    if (!set) return std::unexpected(std::move(set.error()));
    clauses.emplace_back(Occur::Should, std::make_unique<AutomatonWeight<fst::FstSetAutomaton>>(
                                            field, fst::FstSetAutomaton(std::move(*set))));
  }
  return BoxedWeight(std::make_unique<BooleanWeight>(std::move(clauses), false, CombinerKind::Constant));
}

void TermSetQuery::query_terms(const QueryTermVisitor& visitor) const {
  for (const auto& [field, terms] : terms_map_) {
    for (const Term& term : terms) visitor(term, false);
  }
}

}  // namespace sarnix
