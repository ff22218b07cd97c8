/*
 * Uses a transducer as the automaton of its own key set: a state is a node address. A missing
 * state, node or transition gives the dead state, which never matches.
 */
#include "sarnix-fst/stream.h"

namespace sarnix::fst {

FstSetAutomaton::State FstSetAutomaton::accept(const State& state, std::uint8_t byte) const {
  if (!state) return std::nullopt;
  auto node = fst_.node(*state);
  if (!node) return std::nullopt;
  auto i = node->find_input(byte);
  if (!i) return std::nullopt;
  return node->transition(*i).target;
}

bool FstSetAutomaton::is_match(const State& state) const {
  if (!state) return false;
  auto final = Fst::final_output_at(fst_.version(), *state, fst_.bytes().as_span());
  return final && final->is_final;
}

}  // namespace sarnix::fst
