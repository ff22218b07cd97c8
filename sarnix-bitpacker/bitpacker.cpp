/*
 * Reads back the fixed-width streams: width choice, unpacker construction, a zero-padded tail
 * read, and filtering positions by value range. positions_in_value_range decodes the requested
 * values into the output vector one at a time up to a byte-aligned position, then 32 at a time
 * through a compile-time table of unrolled decoders, and then compacts the matching positions in
 * place. Widths above 32 use the per-value scalar path instead.
 */
#include "sarnix-bitpacker/bitpacker.h"

#include <array>
#include <utility>

#include "sarnix-common/owned_bytes.h"

namespace sarnix::bitpacker {

void panic(const char* message) { common::assertion_failed(message); }

// Counts significant bits, e.g. 255 gives 8 and 0 gives 0. Results of 57 to 63 become 64, so every
// result passes valid_width, and at most 56 bits plus a shift of at most 7 fit one 8-byte load.
std::uint8_t compute_num_bits(std::uint64_t amplitude) {
  auto bits = static_cast<std::uint8_t>(64 - std::countl_zero(amplitude));
  return bits <= 56 ? bits : 64;
}

namespace {

std::uint64_t mask_for(std::uint8_t num_bits) {
  // Shifting by 64 is undefined, so width 64 takes the all-ones mask directly.
  return num_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << num_bits) - 1;
}

bool valid_width(std::uint8_t num_bits) { return num_bits <= 56 || num_bits == 64; }

// One batch of 32 values at a width known at compile time: the input is
// copied into a zero-padded word buffer so the unrolled extraction never
// reads past the 4 * W bytes that belong to the batch.
template <unsigned W>
void unpack32_fixed(const std::uint8_t* in, std::uint32_t* out) {
  if constexpr (W == 0) {
    for (int i = 0; i < 32; ++i) out[i] = 0;
  } else {
    // 32 values of W bits fill exactly 4 * W bytes; the extra word keeps every words[(I * W) / 64
    // + 1] inside the array. For example, W = 3 gives 12 bytes and 3 words.
    constexpr unsigned kWords = (4 * W + 7) / 8 + 1;
    std::uint64_t words[kWords] = {};
    std::memcpy(words, in, 4 * W);
    if constexpr (std::endian::native == std::endian::big) {
      for (auto& w : words) w = std::byteswap(w);
    }
    constexpr std::uint64_t kMask = (std::uint64_t{1} << W) - 1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out[I] = static_cast<std::uint32_t>(
            (((words[(I * W) / 64] >> ((I * W) % 64)) |
              (((I * W) % 64) + W > 64 ? words[(I * W) / 64 + 1] << (64 - (I * W) % 64) : 0)) &
             kMask))),
       ...);
    }(std::make_index_sequence<32>{});
  }
}

using Unpack32Fn = void (*)(const std::uint8_t*, std::uint32_t*);

constexpr auto kUnpackers = []<std::size_t... W>(std::index_sequence<W...>) {
  return std::array<Unpack32Fn, sizeof...(W)>{&unpack32_fixed<W>...};
}(std::make_index_sequence<33>{});

}  // namespace

void unpack32(std::uint8_t num_bits, const std::uint8_t* in, std::uint32_t* out) {
  if (num_bits > 32) panic("assertion failed: num_bits <= 32");
  kUnpackers[num_bits](in, out);
}

BitUnpacker::BitUnpacker(std::uint8_t num_bits) {
  if (!valid_width(num_bits)) panic("assertion failed: num_bits <= 7 * 8 || num_bits == 64");
  num_bits_ = num_bits;
  mask_ = mask_for(num_bits);
}

std::optional<BitUnpacker> BitUnpacker::checked(std::uint8_t num_bits) {
  if (!valid_width(num_bits)) return std::nullopt;
  return BitUnpacker(num_bits);
}

std::uint64_t BitUnpacker::get_slow(std::uint64_t byte, unsigned shift,
                                    std::span<const std::uint8_t> data) const {
  if (byte > data.size()) panic("assertion failed: byte offset within the bit-packed data");
  std::uint8_t buf[8] = {};
  std::memcpy(buf, data.data() + byte, data.size() - byte);
  return (common::load_u64_le(buf) >> shift) & mask_;
}

void BitUnpacker::positions_in_value_range_scalar(std::uint64_t low, std::uint64_t high,
                                                  std::uint32_t start, std::uint32_t end,
                                                  std::span<const std::uint8_t> data,
                                                  std::vector<std::uint32_t>& out) const {
  const std::uint32_t n = end > start ? end - start : 0;
  out.resize(n);
  // Branch-free compaction: every position is stored, only matches advance.
  std::size_t k = 0;
  for (std::uint32_t p = start; p < end; ++p) {
    const std::uint64_t v = get(p, data);
    // k never exceeds p - start, so this slot exists; a position that does not match is
    // overwritten by the next one.
    out[k] = p;
    k += (low <= v) & (v <= high);
  }
  out.resize(k);
}

void BitUnpacker::positions_in_value_range(std::uint64_t low, std::uint64_t high,
                                           std::uint32_t start, std::uint32_t end,
                                           std::span<const std::uint8_t> data,
                                           std::vector<std::uint32_t>& out) const {
  // The batch decoders give 32-bit values only.
  if (num_bits_ > 32) {
    positions_in_value_range_scalar(low, high, start, end, data, out);
    return;
  }
  constexpr std::uint64_t kU32Max = 0xFFFF'FFFFull;
  // No value of at most 32 bits can reach low, so nothing matches.
  if (low > kU32Max) {
    out.clear();
    return;
  }
  if (high > kU32Max) high = kU32Max;
  const std::uint32_t n = end > start ? end - start : 0;
  out.resize(n);
  // Bit addresses are computed in 64 bits, so no position range can wrap.
  const std::uint64_t needed = (std::uint64_t{end} * num_bits_ + 7) / 8;
  if (data.size() < needed) panic("Requested index is out of bounds.");

  std::uint32_t* values = out.data();
  auto decode_one = [&](std::uint32_t p) {
    values[p - start] = static_cast<std::uint32_t>(get(p, data));
  };
  // Positions divisible by 8 start on a byte boundary; lead reaches the next such position, and is
  // 8 when start is already aligned.
  const std::uint32_t lead = 8 - start % 8;
  // For example, start 5 and end 44 decode 5..7 singly, 8..39 as one batch, and 40..43 singly.
  if (std::uint64_t{start} + lead + 32 > end) {
    for (std::uint32_t p = start; p < end; ++p) decode_one(p);
  } else {
    std::uint32_t p = start;
    for (; p < start + lead; ++p) decode_one(p);
    const Unpack32Fn unpack = kUnpackers[num_bits_];
    for (; std::uint64_t{p} + 32 <= end; p += 32) {
      // This division is exact because p is divisible by 8; the batch's 4 * num_bits bytes lie
      // within the length checked above.
      const std::uint64_t byte = std::uint64_t{p} * num_bits_ / 8;
      unpack(data.data() + byte, values + (p - start));
    }
    for (; p < end; ++p) decode_one(p);
  }

  std::size_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t v = values[i];
    // k never exceeds i, and values[i] is read before this write, so compacting in the same buffer
    // loses no unread value.
    values[k] = start + i;
    if (low <= v && v <= high) ++k;
  }
  out.resize(k);
}

}  // namespace sarnix::bitpacker
