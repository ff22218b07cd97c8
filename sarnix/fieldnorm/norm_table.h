#pragma once
// The one-byte field-length code: a norm id indexes a fixed table of 256
// lengths, exact up to 40 and coarser above. Ids are stored on disk, so the
// table is part of the index format.

#include <array>
#include <cstdint>

namespace sarnix {

namespace norm_table_detail {
constexpr std::array<uint32_t, 256> make_norm_lengths() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    if (i <= 40) {
      table[i] = i;
    } else {
      const uint32_t k = (i - 40) / 8;
      const uint32_t j = (i - 40) % 8;
      table[i] = 24 + (8 + j) * (uint32_t{1} << (k + 1));
    }
  }
  return table;
}
}  // namespace norm_table_detail

// Field length of each norm id, strictly increasing: 0..40, then groups of
// eight whose step doubles (42, 44, ..., 56, 60, ..., 2013265944).
inline constexpr std::array<uint32_t, 256> NORM_LENGTHS = norm_table_detail::make_norm_lengths();

// The largest id whose length is at most `length` (a floor; >= 2013265944 gives 255).
inline uint8_t norm_id_for_length(uint32_t length) {
  // Eight halving steps without data-dependent branches.
  uint32_t pos = length >= NORM_LENGTHS[128] ? 128 : 0;
  for (uint32_t step = 64; step > 0; step >>= 1) {
    pos += NORM_LENGTHS[pos + step] <= length ? step : 0;
  }
  return static_cast<uint8_t>(pos);
}

// The length a norm id stands for.
inline uint32_t length_for_norm_id(uint8_t id) { return NORM_LENGTHS[id]; }

}  // namespace sarnix
