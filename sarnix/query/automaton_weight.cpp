/*
 * Computes the exclusive upper key that confines a dictionary walk to one prefix.
 */
#include "sarnix/query/automaton_weight.h"

namespace sarnix {

std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> successor(prefix.begin(), prefix.end());
  while (!successor.empty() && successor.back() == 0xFF) successor.pop_back();
  if (successor.empty()) return std::nullopt;
  ++successor.back();
  return successor;
}

}  // namespace sarnix
