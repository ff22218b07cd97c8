#pragma once
// Dense fixed-width integer streams: every value of a stream takes the same
// number of bits, packed least significant bit first into little-endian
// 64-bit words, the last word cut to the bytes that hold written bits.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/little_endian.h"

namespace sarnix::bitpacker {

// Stops the process with `message` on standard error; for broken invariants only.
[[noreturn]] void panic(const char* message);

// Width for values 0..=amplitude: significant bits below 2^56, else 64.
std::uint8_t compute_num_bits(std::uint64_t amplitude);

// A byte sink the packer can append to: write_all(bytes) -> IoResult<void>.
template <class S>
concept ByteSink = requires(S& sink, std::span<const std::uint8_t> bytes) {
  { sink.write_all(bytes) } -> std::same_as<common::IoResult<void>>;
};

class BitPacker {
 public:
  BitPacker() = default;

  // Appends `value` (which must fit in num_bits bits) to a byte vector.
  void write(std::uint64_t value, std::uint8_t num_bits, std::vector<std::uint8_t>& out) {
    if (auto word = push(value, num_bits)) append_word(*word, out);
  }
  // Appends `value` to a sink; fails only with the sink's error.
  template <ByteSink S>
  common::IoResult<void> write(std::uint64_t value, std::uint8_t num_bits, S& sink) {
    if (auto word = push(value, num_bits)) {
      std::uint8_t bytes[8];
      common::store_u64_le(bytes, *word);
      return sink.write_all(std::span<const std::uint8_t>(bytes, 8));
    }
    return {};
  }

  // Writes the bytes of the partial last word; call once after the last write.
  void close(std::vector<std::uint8_t>& out) {
    std::uint8_t bytes[8];
    std::size_t n = take_tail(bytes);
    out.insert(out.end(), bytes, bytes + n);
  }
  // Same as above, through a sink.
  template <ByteSink S>
  common::IoResult<void> close(S& sink) {
    std::uint8_t bytes[8];
    std::size_t n = take_tail(bytes);
    if (n == 0) return {};
    return sink.write_all(std::span<const std::uint8_t>(bytes, n));
  }

 private:
  static void append_word(std::uint64_t word, std::vector<std::uint8_t>& out) {
    std::uint8_t bytes[8];
    common::store_u64_le(bytes, word);
    out.insert(out.end(), bytes, bytes + 8);
  }
  // Adds the value to the mini buffer; gives a completed word to write.
  std::optional<std::uint64_t> push(std::uint64_t value, std::uint8_t num_bits) {
    unsigned d = written_;
    unsigned e = d + num_bits;
    mini_buffer_ |= value << d;
    if (e > 64) {
      std::uint64_t full = mini_buffer_;
      mini_buffer_ = value >> (64 - d);
      written_ = static_cast<std::uint8_t>(e - 64);
      return full;
    }
    if (e == 64) {
      std::uint64_t full = mini_buffer_;
      mini_buffer_ = 0;
      written_ = 0;
      return full;
    }
    written_ = static_cast<std::uint8_t>(e);
    return std::nullopt;
  }
  std::size_t take_tail(std::uint8_t* bytes) {
    std::size_t n = (written_ + 7u) / 8u;
    common::store_u64_le(bytes, mini_buffer_);
    mini_buffer_ = 0;
    written_ = 0;
    return n;
  }

  std::uint64_t mini_buffer_ = 0;
  std::uint8_t written_ = 0;
};

// Reads values of one width back from the bytes passed to each call.
class BitUnpacker {
 public:
  // Width 0..=56 or 64; any other width is a broken invariant and aborts.
  explicit BitUnpacker(std::uint8_t num_bits);
  // Same, but gives nothing for a width that no writer produces (stored data).
  static std::optional<BitUnpacker> checked(std::uint8_t num_bits);

  // The width, and the mask 2^width - 1 (all bits for 64, none for 0).
  std::uint8_t num_bits() const { return num_bits_; }
  std::uint64_t mask() const { return mask_; }

  // Value at `position`; its first byte must lie within `data` (else aborts).
  std::uint64_t get(std::uint64_t position, std::span<const std::uint8_t> data) const {
    return get_at_bit(position * num_bits_, data);
  }
  // The num_bits() bits from bit address `bit` on, least significant first,
  // for records whose fields have different widths; 64-bit values only at
  // whole bytes. Bytes past the end of `data` read as zero, but the first
  // byte must lie within it or just past it (else aborts).
  std::uint64_t get_at_bit(std::uint64_t bit, std::span<const std::uint8_t> data) const {
    std::uint64_t byte = bit >> 3;
    unsigned shift = static_cast<unsigned>(bit & 7);
    if (byte + 8 <= data.size()) {
      return (common::load_u64_le(data.data() + byte) >> shift) & mask_;
    }
    if (num_bits_ == 0) return 0;
    return get_slow(byte, shift, data);
  }

  // Replaces `out` with the positions in [start, end) whose value lies in
  // [low, high], in increasing order. The data must cover position `end`.
  void positions_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                std::uint32_t end, std::span<const std::uint8_t> data,
                                std::vector<std::uint32_t>& out) const;

  // The per-value strategy of positions_in_value_range, for any width.
  void positions_in_value_range_scalar(std::uint64_t low, std::uint64_t high,
                                       std::uint32_t start, std::uint32_t end,
                                       std::span<const std::uint8_t> data,
                                       std::vector<std::uint32_t>& out) const;

 private:
  std::uint64_t get_slow(std::uint64_t byte, unsigned shift,
                         std::span<const std::uint8_t> data) const;

  std::uint8_t num_bits_ = 0;
  std::uint64_t mask_ = 0;
};

// Decodes 32 consecutive values of width `num_bits` (0..=32) starting at the
// byte `in` points to; reads exactly 4 * num_bits bytes.
void unpack32(std::uint8_t num_bits, const std::uint8_t* in, std::uint32_t* out);

}  // namespace sarnix::bitpacker
