#pragma once
// Exact division of u64 numbers by one divisor known ahead, through a
// precomputed multiplier: the encoders divide every value by the column's gcd.

#include <bit>
#include <cstdint>

namespace sarnix::columnar {

class FastDivider {
 public:
  // Precomputes the division by `divisor`, which must not be 0.
  explicit FastDivider(std::uint64_t divisor);

  // n / divisor, exactly.
  std::uint64_t divide(std::uint64_t n) const {
    if (shift_only_) return n >> shift_;
    const auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(magic_) * n) >> 64);
    if (!add_) return q >> shift_;
    return (((n - q) >> 1) + q) >> shift_;
  }
  // n % divisor, exactly.
  std::uint64_t remainder(std::uint64_t n) const { return n - divide(n) * divisor_; }
  std::uint64_t divisor() const { return divisor_; }

 private:
  std::uint64_t divisor_;
  std::uint64_t magic_ = 0;
  unsigned shift_ = 0;
  bool add_ = false;
  bool shift_only_ = false;
};

}  // namespace sarnix::columnar
