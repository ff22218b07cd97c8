// libFuzzer entry for the query grammar: any byte string must parse or fail
// cleanly, and a parsed tree must print, copy and compare without trouble.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sarnix-query-grammar/query_grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sarnix::query_grammar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = parse_user_query(text);
  if (tree) {
    const UserInputAst copy = tree->clone();
    if (!(copy == *tree)) std::abort();
    if (tree->debug().empty()) std::abort();
  }
  // The inner rules must hold up on their own too.
  (void)parse_query_expression(text);
  (void)parse_leaf(text);
  (void)parse_term_suffix(text);
  (void)parse_range_value(text);
  return 0;
}
