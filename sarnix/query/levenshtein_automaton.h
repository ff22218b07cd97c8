#pragma once
// Deterministic edit-distance automata over the UTF-8 bytes of keys:
// distances count Unicode scalar values; a swap of two adjacent characters
// costs one edit when transpositions are on, two otherwise. Each state has a
// row of 256 next states, one per byte; state 0 is the dead state.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "sarnix/core/error.h"

namespace sarnix {

// The largest distance a builder accepts.
inline constexpr uint8_t kMaxLevenshteinDistance = 2;
// The longest text (in scalar values) an automaton is built for: the number
// of states, each 1 KiB of table, grows with the text.
inline constexpr size_t kMaxFuzzyTextChars = 64;

// A state's distance class: the exact distance of the bytes read so far to
// the text (prefix mode: of the best prefix read so far), or, when it is
// beyond the maximum, only that lower bound (max + 1). Bytes in the middle of
// a character are beyond.
struct EditDistance {
  bool exact = false;
  uint8_t value = 0;
  friend bool operator==(const EditDistance&, const EditDistance&) = default;
};

// The immutable tables, shared by reference counting between the weight and
// the streams it drives. It satisfies the term dictionary's Automaton.
class EditDistanceAutomaton {
 public:
  using State = uint32_t;
  static constexpr State kDead = 0;

  State start() const { return tables_->initial; }
  State accept(State state, uint8_t byte) const { return tables_->next[size_t{state} * 256 + byte]; }
  // Whether a key ending in this state lies within the distance.
  bool is_match(State state) const { return tables_->distance[state].exact; }
  // Every state but the dead one may still lead to a match.
  bool can_match(State state) const { return state != kDead; }

  EditDistance distance(State state) const { return tables_->distance[state]; }
  size_t num_states() const { return tables_->distance.size(); }
  // Runs the automaton over `key` and tells whether it ends in a match.
  bool matches(std::string_view key) const;

  // The tables a builder fills.
  struct Tables {
    State initial = kDead;
    std::vector<State> next;             // 256 per state
    std::vector<EditDistance> distance;  // per state
  };

 private:
  friend class LevenshteinAutomatonBuilder;
  explicit EditDistanceAutomaton(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}
  std::shared_ptr<const Tables> tables_;
};

class LevenshteinAutomatonBuilder {
 public:
  // max_distance <= kMaxLevenshteinDistance is the caller's invariant.
  LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one);

  // Accepts exactly the keys within the distance of `text`. InvalidArgument
  // when `text` is not UTF-8 or longer than kMaxFuzzyTextChars characters.
  Result<EditDistanceAutomaton> build_dfa(std::string_view text) const { return build(text, false); }
  // Accepts the keys of which some prefix lies within the distance of `text`.
  Result<EditDistanceAutomaton> build_prefix_dfa(std::string_view text) const { return build(text, true); }

  uint8_t max_distance() const { return max_distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }

 private:
  Result<EditDistanceAutomaton> build(std::string_view text, bool prefix) const;
  uint8_t max_distance_;
  bool transposition_cost_one_;
};

// The process-wide builder for (max_distance, transposition flag), made on
// first use (safe when threads race for it) and kept for the process's life.
// max_distance <= kMaxLevenshteinDistance is the caller's invariant.
const LevenshteinAutomatonBuilder& levenshtein_builder(uint8_t max_distance, bool transposition_cost_one);

}  // namespace sarnix
