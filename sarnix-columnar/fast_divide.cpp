#include "sarnix-columnar/fast_divide.h"

namespace sarnix::columnar {

// The round-up multiplier method: for a divisor d that is not a power of two,
// with l = floor(log2 d), m = floor(2^(64+l) / d) + 1 is exact on its own when
// d - (2^(64+l) mod d) < 2^l; otherwise the 65-bit multiplier 2m + 1 (the
// extra bit restored by the add-and-halve step) is.
FastDivider::FastDivider(std::uint64_t divisor) : divisor_(divisor) {
  const unsigned floor_log2 = 63 - static_cast<unsigned>(std::countl_zero(divisor));
  if (std::has_single_bit(divisor)) {
    shift_only_ = true;
    shift_ = floor_log2;
    return;
  }
  const unsigned __int128 numerator = static_cast<unsigned __int128>(1) << (64 + floor_log2);
  auto proposed = static_cast<std::uint64_t>(numerator / divisor);
  const auto rem = static_cast<std::uint64_t>(numerator % divisor);
  if (divisor - rem < (std::uint64_t{1} << floor_log2)) {
    shift_ = floor_log2;
  } else {
    proposed += proposed;
    const std::uint64_t twice_rem = rem + rem;
    if (twice_rem >= divisor || twice_rem < rem) proposed += 1;
    shift_ = floor_log2;
    add_ = true;
  }
  magic_ = proposed + 1;
}

}  // namespace sarnix::columnar
