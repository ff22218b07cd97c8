#pragma once
// The requirement a boolean clause puts on a document: one type shared with
// the query grammar that produces it.

#include "sarnix-query-grammar/user_input_ast.h"

namespace sarnix {

using query_grammar::Occur;
using query_grammar::occur_name;

}  // namespace sarnix
