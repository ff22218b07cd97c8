#pragma once
// Immutable byte views kept alive by a shared owner. Every engine read yields
// one; slicing shares the owner and never copies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sarnix::common {

// Whatever keeps a byte range alive: the range stays valid and unchanged for
// as long as the owner lives.
class ByteOwner {
 public:
  virtual ~ByteOwner() = default;
  // The owned bytes (address and length), stable for the owner's lifetime.
  virtual std::span<const uint8_t> bytes() const = 0;
};

// Owner of a heap byte vector; frees it when the last holder lets go.
class VecByteOwner final : public ByteOwner {
 public:
  explicit VecByteOwner(std::vector<uint8_t> data) : data_(std::move(data)) {}
  std::span<const uint8_t> bytes() const override { return data_; }

 private:
  std::vector<uint8_t> data_;
};

class OwnedBytes {
 public:
  // An empty view without an owner.
  OwnedBytes() = default;
  // A view over all bytes of `owner`.
  explicit OwnedBytes(std::shared_ptr<const ByteOwner> owner);
  // Takes the vector as the owner of a new view over all its bytes.
  static OwnedBytes from_vector(std::vector<uint8_t> data);
  // Copies the bytes into a new vector owner.
  static OwnedBytes copy_of(std::span<const uint8_t> data);
  // A copy of a text's bytes (handy for fixed inputs).
  static OwnedBytes copy_of(std::string_view text);
  // An empty view.
  static OwnedBytes empty() { return OwnedBytes(); }

  // Number of bytes in the view.
  uint64_t len() const { return len_; }
  // Whether the view holds no byte.
  bool is_empty() const { return len_ == 0; }
  // Address of the first byte (may be null when empty).
  const uint8_t* data() const { return data_; }
  // The bytes of the view.
  std::span<const uint8_t> as_span() const { return {data_, static_cast<size_t>(len_)}; }
  // Byte at position i; i < len() is the caller's invariant.
  uint8_t operator[](uint64_t i) const { return data_[i]; }

  // The view [from, to) on the same owner; from <= to <= len() or the process
  // stops with a range-index assertion (a caller's broken invariant).
  OwnedBytes slice(uint64_t from, uint64_t to) const;
  // The view [from, len()); same assertion as slice.
  OwnedBytes slice_from(uint64_t from) const { return slice(from, len_); }

  // "OwnedBytes([b0, b1, ...], len=N)" with at most the first ten bytes listed.
  std::string debug() const;

 private:
  OwnedBytes(std::shared_ptr<const ByteOwner> owner, const uint8_t* data, uint64_t len)
      : owner_(std::move(owner)), data_(data), len_(len) {}

  std::shared_ptr<const ByteOwner> owner_;
  const uint8_t* data_ = nullptr;
  uint64_t len_ = 0;
};

// Stops the process with "message" on standard error: for broken caller
// invariants only, never for anything input can reach.
[[noreturn]] void assertion_failed(const std::string& message);

}  // namespace sarnix::common
