/*
 * Encodes unsigned LEB128: 300 appends 0xAC then 0x02, low seven bits first.
 */
#include "sarnix-sstable/leb128.h"

namespace sarnix::sstable {

void write_leb128(std::uint64_t value, std::vector<std::uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace sarnix::sstable
