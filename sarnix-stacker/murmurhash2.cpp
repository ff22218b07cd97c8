/*
 * MurmurHash2 of a byte key. Each little-endian 4-byte block is mixed into a state seeded with
 * seed xor length, then a tail of 1 to 3 bytes is folded in, and shifts and multiplies finish the
 * result.
 */
#include "sarnix-stacker/murmurhash2.h"

#include "sarnix-stacker/memory_arena.h"

namespace sarnix::stacker {

uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995u;
  const size_t len = key.size();
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  const uint8_t* p = key.data();
  size_t remaining = len;
  while (remaining >= 4) {
    uint32_t k = load_u32_le(p);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
    p += 4;
    remaining -= 4;
  }
  // The cases fall through, so a 3-byte tail such as "abc" XORs all three bytes before its single
  // multiply.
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
  // The final mix carries high bits down into the low bits, which the map's mask picks buckets by.
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace sarnix::stacker
