#pragma once
// Little-endian loads and stores of unsigned integers at unaligned byte
// addresses: every on-disk and in-arena integer of the engine uses these.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sarnix::common {

// The unsigned integer stored little-endian in the n (0..=8) bytes at p.
inline std::uint64_t read_uint_le(const std::uint8_t* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// Writes the low n (0..=8) bytes of v, little-endian, to p[0..n).
inline void store_uint_le(std::uint8_t* p, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends the low n (0..=8) bytes of v, little-endian.
inline void append_uint_le(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The u64 stored little-endian in the 8 bytes at p (one unaligned load).
inline std::uint64_t load_u64_le(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The u32 stored little-endian in the 4 bytes at p.
inline std::uint32_t load_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(read_uint_le(p, 4));
}

// The u16 stored little-endian in the 2 bytes at p.
inline std::uint16_t load_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(read_uint_le(p, 2));
}

// Writes v little-endian to the 8 bytes at p (one unaligned store).
inline void store_u64_le(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 8);
}

// Writes v little-endian to the 4 bytes at p.
inline void store_u32_le(std::uint8_t* p, std::uint32_t v) { store_uint_le(p, v, 4); }

// Writes v little-endian to the 2 bytes at p.
inline void store_u16_le(std::uint8_t* p, std::uint16_t v) { store_uint_le(p, v, 2); }

// The 4 little-endian bytes of v.
inline std::array<std::uint8_t, 4> u32_le_bytes(std::uint32_t v) {
  std::array<std::uint8_t, 4> bytes;
  store_u32_le(bytes.data(), v);
  return bytes;
}

}  // namespace sarnix::common
