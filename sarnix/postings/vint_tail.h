#pragma once
// The name the positions reader reads its tails' 32-bit VInts by; the one
// reader of them is common::VInt::read_u32.

#include <cstdint>
#include <span>

#include "sarnix-common/vint.h"

namespace sarnix::vint_tail {

// common::VInt::read_u32: one value of at most 5 bytes that fits 32 bits
// from the front of `bytes`, which advances; false (bytes unchanged) when
// the input ends first, no stop bit comes within 5 bytes, or the value
// exceeds 32 bits.
inline bool read_u32(std::span<const uint8_t>& bytes, uint32_t& value) { return common::VInt::read_u32(bytes, value); }

}  // namespace sarnix::vint_tail
