/*
 * Formats a byte count for messages, switching to a decimal unit with two fraction digits from
 * 1000 bytes up.
 */
#include "sarnix-common/byte_amount.h"

#include <cstdio>

namespace sarnix::common {

std::string ByteAmount::text() const {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr struct {
    double factor;
    const char* unit;
  } kUnits[] = {{1e15, "PB"}, {1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "KB"}};
  const double value = static_cast<double>(bytes);
  // Units run largest first, so the first factor the count reaches wins: 1500 gives 1.50 KB.
  for (const auto& unit : kUnits) {
    if (value >= unit.factor) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.2f %s", value / unit.factor, unit.unit);
      return buffer;
    }
  }
  return std::to_string(bytes) + " B";
}

}  // namespace sarnix::common
