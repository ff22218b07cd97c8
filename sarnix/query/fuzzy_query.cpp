/*
 * Builds the fuzzy query's weight. It checks the distance and that the term carries UTF-8 text,
 * takes the cached Levenshtein builder for the distance and transposition setting, compiles a full
 * or prefix DFA over the term's value bytes, and wraps the DFA in an AutomatonWeight on the term's
 * field, together with the JSON path bytes when there are any.
 */
#include "sarnix/query/fuzzy_query.h"

#include <algorithm>
#include <string_view>

#include "sarnix-common/unicode.h"

namespace sarnix {

std::string FuzzyTermQuery::debug() const {
  return "FuzzyTermQuery { term: " + term_.debug() + ", distance: " + std::to_string(distance_) +
         ", transposition_cost_one: " + (transposition_cost_one_ ? "true" : "false") +
         ", prefix: " + (prefix_ ? "true" : "false") + " }";
}

namespace {

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

EngineError not_a_string_term() {
  return EngineError::invalid_argument("The fuzzy term query requires a string term.");
}

}  // namespace

Result<std::unique_ptr<AutomatonWeight<EditDistanceAutomaton>>> FuzzyTermQuery::automaton_weight() const {
  // This check must come first: levenshtein_builder fails an assertion above
  // kMaxLevenshteinDistance, and this turns that case into an InvalidArgument.
  if (distance_ > kMaxLevenshteinDistance) {
    return std::unexpected(EngineError::invalid_argument("Levenshtein distance of " + std::to_string(distance_) +
                                                         " is not allowed. Choose a value less than 3"));
  }
  const LevenshteinAutomatonBuilder& builder = levenshtein_builder(distance_, transposition_cost_one_);
  const auto value = term_.value_bytes();
  std::optional<std::vector<uint8_t>> path_prefix;
  switch (term_.type()) {
    case ValueType::Str:
      if (!common::is_valid_utf8(as_text(value))) return std::unexpected(not_a_string_term());
      break;
    case ValueType::Json: {
      // The first 0 byte ends the path, and the byte after it is read as a value type code. A
      // value with no 0 byte goes through the same UTF-8 check as a Str term.
      const auto end_of_path = std::find(value.begin(), value.end(), uint8_t{0});
      if (end_of_path == value.end()) {
        if (!common::is_valid_utf8(as_text(value))) return std::unexpected(not_a_string_term());
        break;
      }
      const auto code_at = end_of_path + 1;
      // A 0 byte in last position leaves no code, and that counts as not a string term.
      const std::optional<ValueType> type = code_at == value.end() ? std::nullopt : value_type_from_code(*code_at);
      if (!type) return std::unexpected(not_a_string_term());
      if (*type != ValueType::Str) {
        return std::unexpected(EngineError::invalid_argument(
            std::string("The fuzzy term query requires a string path type for a json term. Found ") +
            value_type_name(*type)));
      }
      if (!common::is_valid_utf8(as_text(value))) {
        return std::unexpected(EngineError::invalid_argument("Failed to convert json term value bytes to utf8 string."));
      }
      // The saved prefix runs from the start through the 0 byte and stops before the type code.
      path_prefix.emplace(value.begin(), code_at);
      break;
    }
    default:
      return std::unexpected(not_a_string_term());
  }
  // The automaton is compiled over the whole value. If the build fails, its error is returned
  // unchanged.
  auto automaton = prefix_ ? builder.build_prefix_dfa(as_text(value)) : builder.build_dfa(as_text(value));
  if (!automaton) return std::unexpected(std::move(automaton.error()));
  return std::make_unique<AutomatonWeight<EditDistanceAutomaton>>(term_.field(), std::move(*automaton),
                                                                  std::move(path_prefix));
}

// The scoring mode is ignored, so the weight is the same whatever scoring is asked for.
Result<BoxedWeight> FuzzyTermQuery::weight(const ScoringMode&) const {
  auto weight = automaton_weight();
  if (!weight) return std::unexpected(std::move(weight.error()));
  return BoxedWeight(std::move(*weight));
}

}  // namespace sarnix
