/*
 * Implements the byte views the header declares. A view copies its owner's address and length when
 * it is built. The factory functions wrap a vector in a VecByteOwner. Slicing checks its bounds,
 * then keeps the same owner with a shifted address and a shorter length.
 */
#include "sarnix-common/owned_bytes.h"

#include <cstdio>
#include <cstdlib>

namespace sarnix::common {

// The stream is flushed by hand before abort, so the message is written before the process stops.
void assertion_failed(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

OwnedBytes::OwnedBytes(std::shared_ptr<const ByteOwner> owner) : owner_(std::move(owner)) {
  // A null owner leaves the default empty view: null data and length zero.
  if (owner_) {
    std::span<const uint8_t> bytes = owner_->bytes();
    data_ = bytes.data();
    len_ = bytes.size();
  }
}

OwnedBytes OwnedBytes::from_vector(std::vector<uint8_t> data) {
  return OwnedBytes(std::make_shared<const VecByteOwner>(std::move(data)));
}

OwnedBytes OwnedBytes::copy_of(std::span<const uint8_t> data) {
  return from_vector(std::vector<uint8_t>(data.begin(), data.end()));
}

OwnedBytes OwnedBytes::copy_of(std::string_view text) {
  return from_vector(std::vector<uint8_t>(text.begin(), text.end()));
}

OwnedBytes OwnedBytes::slice(uint64_t from, uint64_t to) const {
  // This check runs before the length check, so slice(5, 3) on a 2-byte view reports start 5 and
  // end 3 rather than the out-of-range end.
  if (from > to) {
    assertion_failed("slice index starts at " + std::to_string(from) + " but ends at " + std::to_string(to));
  }
  if (to > len_) {
    assertion_failed("range end index " + std::to_string(to) + " out of range for slice of length " +
                     std::to_string(len_));
  }
  // No bytes are copied: slice(2, 5) shares the owner and gives 3 bytes starting 2 past this
  // view's address.
  return OwnedBytes(owner_, data_ + from, to - from);
}

std::string OwnedBytes::debug() const {
  // Shows at most the first ten bytes so that large maps stay readable.
  constexpr uint64_t kShown = 10;
  std::string out = "OwnedBytes([";
  for (uint64_t i = 0; i < len_ && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(data_[i]);
  }
  out += "], len=" + std::to_string(len_) + ")";
  return out;
}

}  // namespace sarnix::common
