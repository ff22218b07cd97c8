#pragma once
// The requirement a boolean clause puts on a document.

#include <cstdint>

namespace sarnix {

enum class Occur : uint8_t { Should = 0, Must = 1, MustNot = 2 };

// "Should", "Must" or "MustNot".
const char* occur_name(Occur occur);

}  // namespace sarnix
