#pragma once
// A byte count with the text form used in the engine's error messages.

#include <cstdint>
#include <string>

namespace sarnix::common {

struct ByteAmount {
  uint64_t bytes = 0;

  // Below 1000 "N B"; otherwise the count divided by the largest of 10^3
  // ("KB"), 10^6 ("MB"), 10^9 ("GB"), 10^12 ("TB"), 10^15 ("PB") it reaches,
  // with two fraction digits: "1.50 KB".
  std::string text() const;

  friend bool operator==(const ByteAmount&, const ByteAmount&) = default;
};

}  // namespace sarnix::common
