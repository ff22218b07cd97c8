#pragma once
// 32-bit MurmurHash2 of the arena hash map's keys.

#include <cstdint>
#include <span>

namespace sarnix::stacker {

inline constexpr uint32_t kMurmurSeed = 0xC13F64AFu;

// MurmurHash2 (multiplier 0x5BD1E995) of key with the given seed.
uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed = kMurmurSeed);

}  // namespace sarnix::stacker
