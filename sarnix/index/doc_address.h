#pragma once
// The address of a document inside a searcher.

#include <compare>
#include <cstdint>
#include <string>

namespace sarnix {

struct DocAddress {
  uint32_t segment_ord = 0;  // position of the segment reader in its searcher
  uint32_t doc_id = 0;       // document number within that segment

  // "DocAddress { segment_ord: 1, doc_id: 7 }" (one field per line when alternate).
  std::string debug(bool alternate = false) const;

  friend auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

}  // namespace sarnix
