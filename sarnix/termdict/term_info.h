#pragma once
// What the term dictionary records per term: its document frequency and the
// byte ranges of its postings and positions in the field's sections.

#include <cstdint>

namespace sarnix {

// 0-based rank of a term in its field's dictionary, in byte order of the keys.
using TermOrdinal = std::uint64_t;

struct TermInfo {
  struct Range {
    std::uint64_t start = 0;  // first byte
    std::uint64_t end = 0;    // one past the last byte
    bool operator==(const Range&) const = default;
  };

  std::uint32_t doc_freq = 0;
  Range postings_range;
  Range positions_range;

  bool operator==(const TermInfo&) const = default;
};

}  // namespace sarnix
