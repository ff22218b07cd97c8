#pragma once
// An immutable transducer over shared bytes, mapping strictly ordered byte
// keys to u64 outputs. Nodes are decoded in place; every position read is
// checked against the bytes, a node's inputs must strictly increase, and a
// transition's target always lies below its node's lowest byte, so every walk
// ends and yields keys in order. Damaged node data gives an I/O error
// of kind InvalidData rather than a wrong read.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-fst/error.h"

namespace sarnix::fst {

// Version written by the builder; versions 1 and 2 are read.
inline constexpr std::uint64_t kFstVersion = 2;
// Header (version, type) and trailer (key count, root address) sizes.
inline constexpr std::uint64_t kHeaderSize = 16;
inline constexpr std::uint64_t kTrailerSize = 16;
// Address meaning "not written yet" in the builder; never a node.
inline constexpr std::uint64_t kNoAddress = 1;
// Address given to a transition whose delta points below the data; decoding
// it fails, so damaged deltas surface as errors on the next step of a walk.
inline constexpr std::uint64_t kInvalidAddress = ~std::uint64_t{0};

// The 63 input bytes that one-transition nodes keep in their state byte.
inline constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";

// Position (1..=63) of a byte in the common-input table, or 0.
std::uint8_t common_index(std::uint8_t byte);
// The byte at position 1..=63 of the common-input table.
inline std::uint8_t common_input(std::uint8_t index) {
  return static_cast<std::uint8_t>(kCommonInputs[index - 1]);
}

// Bytes needed for v: 1 below 2^8 (0 included), ... up to 8.
inline unsigned pack_size(std::uint64_t v) {
  unsigned n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// Unsigned little-endian integer of n (0..=8) bytes.
inline std::uint64_t read_uint(const std::uint8_t* p, unsigned n) { return common::read_uint_le(p, n); }

// Appends the low n (0..=8) bytes of v, little-endian.
inline void write_uint(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  common::append_uint_le(out, v, n);
}

struct FstTransition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t target = 0;
  bool operator==(const FstTransition&) const = default;
};

enum class NodeKind : std::uint8_t { EmptyFinal, SingleToPrevious, SingleTransition, MultiTransition };

class FstNode {
 public:
  // Decodes the node at `address`, checking that all of it lies in `data` and
  // that its transitions' inputs strictly increase.
  static common::IoResult<FstNode> decode(std::span<const std::uint8_t> data, std::uint64_t version,
                                          std::uint64_t address);

  // The node's address (its state byte) and kind.
  std::uint64_t address() const { return address_; }
  NodeKind kind() const { return kind_; }
  // Offset of the node's lowest byte.
  std::uint64_t start() const { return start_; }
  // Number of transitions, final flag, final output (0 when none is stored)
  // and the pack-size byte (0 for nodes without one).
  unsigned ntrans() const { return ntrans_; }
  bool is_final() const { return final_; }
  std::uint64_t final_output() const { return final_output_; }
  std::uint8_t pack_sizes() const { return sizes_; }

  // Transition number i (i < ntrans()). A target that a damaged delta would
  // put below the data is kInvalidAddress.
  FstTransition transition(unsigned i) const;
  // Input byte of transition i (i < ntrans()).
  std::uint8_t input(unsigned i) const;
  // Number of the transition with input `byte`, if any (an index entry that
  // names a transition of another input counts as none).
  std::optional<unsigned> find_input(std::uint8_t byte) const;

 private:
  // decode's work into this node; false for damaged data.
  bool parse(std::span<const std::uint8_t> data, std::uint64_t version, std::uint64_t address);
  // find_input's answer as a plain number, -1 for none: an optional returned
  // through memory stalls the walk that reads it back.
  int find_index(std::uint8_t byte) const;
  // Transition i's target, its output added to `sum` (the walk's running
  // total, kept in a register rather than read back from a returned struct).
  std::uint64_t follow(unsigned i, std::uint64_t& sum) const;
  friend class Fst;
  std::uint64_t target_of(std::uint64_t delta) const {
    if (delta == 0) return 0;
    return delta > start_ ? kInvalidAddress : start_ - delta;
  }

  // Integer of n (0..=8) bytes at `offset`; one 8-byte load when the bytes allow.
  std::uint64_t read_at(std::uint64_t offset, unsigned n) const {
    if (offset + 8 <= len_) {
      const std::uint64_t word = common::load_u64_le(data_ + offset);
      return n >= 8 ? word : word & ((std::uint64_t{1} << (8 * n)) - 1);
    }
    return read_uint(data_ + offset, n);
  }

  const std::uint8_t* data_ = nullptr;
  std::uint64_t len_ = 0;
  std::uint64_t address_ = 0;
  std::uint64_t start_ = 0;
  // MultiTransition: position just above the input bytes (below the index).
  std::uint64_t top_ = 0;
  std::uint64_t final_output_ = 0;
  NodeKind kind_ = NodeKind::EmptyFinal;
  unsigned ntrans_ = 0;
  std::uint8_t sizes_ = 0;
  std::uint8_t tsize_ = 0;
  std::uint8_t osize_ = 0;
  std::uint8_t single_input_ = 0;
  bool final_ = true;
  bool has_index_ = false;
};

// Whether a node is final and its final output.
struct FinalOutput {
  bool is_final = false;
  std::uint64_t output = 0;
};

class Fst {
 public:
  // Checks length, version and root address; nothing else is read.
  static std::expected<Fst, RawFstError> open(common::OwnedBytes bytes);

  // Output of `key`, nothing when absent, or an error for damaged nodes.
  common::IoResult<std::optional<std::uint64_t>> get(std::span<const std::uint8_t> key) const;
  // Output of the smallest key >= probe, nothing when there is none.
  common::IoResult<std::optional<std::uint64_t>> first_output_at_or_after(
      std::span<const std::uint8_t> probe) const;
  // Final flag and final output of the node at `address` (address 0: final, 0).
  static common::IoResult<FinalOutput> final_output_at(std::uint64_t version, std::uint64_t address,
                                                       std::span<const std::uint8_t> bytes);

  // Decodes one node of this transducer.
  common::IoResult<FstNode> node(std::uint64_t address) const {
    return FstNode::decode(bytes_.as_span(), version_, address);
  }
  // Decodes the root node.
  common::IoResult<FstNode> root() const { return node(root_); }

  // The bytes and the values read from the header and trailer when opening.
  const common::OwnedBytes& bytes() const { return bytes_; }
  std::uint64_t version() const { return version_; }
  std::uint64_t type_word() const { return type_; }
  std::uint64_t key_count() const { return key_count_; }
  std::uint64_t root_address() const { return root_; }

 private:
  common::OwnedBytes bytes_;
  std::uint64_t version_ = kFstVersion;
  std::uint64_t type_ = 0;
  std::uint64_t key_count_ = 0;
  std::uint64_t root_ = 0;
};

}  // namespace sarnix::fst
