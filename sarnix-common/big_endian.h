#pragma once
// Big-endian encoding of unsigned integers, most significant byte first: the
// byte strings of term keys compare like the numbers they hold, which is why
// field numbers, JSON path ids and the order-keeping images of values are
// written this way (see little_endian.h for the engine's other integers).

#include <cstdint>
#include <vector>

namespace sarnix::common {

// Appends the low n (0..=8) bytes of v, most significant first.
inline void append_uint_be(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  for (unsigned i = n; i > 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * (i - 1))));
}

// The unsigned integer stored big-endian in the n (0..=8) bytes at p.
inline std::uint64_t read_uint_be(const std::uint8_t* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace sarnix::common
