#pragma once
// 32-bit MurmurHash2 of the arena hash map's keys. Inline: it runs once per
// indexed token, on keys of a few words.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace sarnix::stacker {

inline constexpr uint32_t kMurmurSeed = 0xC13F64AFu;

// MurmurHash2 (multiplier 0x5BD1E995) of key with the given seed.
inline uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed = kMurmurSeed) {
  constexpr uint32_t m = 0x5BD1E995u;
  const size_t len = key.size();
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  const uint8_t* p = key.data();
  size_t remaining = len;
  while (remaining >= 4) {
    uint32_t k;
    std::memcpy(&k, p, 4);
    if constexpr (std::endian::native == std::endian::big) k = std::byteswap(k);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
    p += 4;
    remaining -= 4;
  }
  switch (remaining) {
    case 3:
      h ^= uint32_t{p[2]} << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t{p[1]} << 8;
      [[fallthrough]];
    case 1:
      h ^= uint32_t{p[0]};
      h *= m;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace sarnix::stacker
