#pragma once
// Reading a table's blocks one after another (BlockReader) and decoding the
// keys and values inside them (DeltaReader). Everything read is checked
// against the bytes present: damaged data gives an error, never a stray read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-sstable/block.h"

namespace sarnix::sstable {

// Largest output one byte of Zstandard input can stand for: the densest
// frame spends four bytes (block header and one repeated byte) per full
// 128 KiB block. No frame the writer makes expands further, so a stated size
// above it is a forgery and is never given room.
inline constexpr std::uint64_t kMaxZstdExpansion = 128 * 1024 / 4;

// The most keys the blocks at the front of `data` can hold once read: per
// block the fewer of kMaxKeysPerBlock and the bytes of its body (a stored
// payload as it is, a compressed one as large as it can decompress to), each
// key taking at least a byte. Blocks are walked by their length words only,
// up to the end marker or a block cut short, so no count that passes this is
// beyond what the bytes can produce.
std::uint64_t max_keys_of_blocks(std::span<const std::uint8_t> data);

class BlockReader {
 public:
  // Reads the blocks at the front of `data`.
  explicit BlockReader(common::OwnedBytes data);

  // Loads the next block's body: true, false at the end of the blocks (no
  // bytes left, or a length word of 0 or 1), or the error of a short or
  // undecodable block. A compressed body longer than any writer makes
  // (kMaxBodyLen) is a Zstandard error; memory that cannot be had while
  // decoding is "SSTable corruption".
  common::IoResult<bool> read_block();
  // The current block's body.
  std::span<const std::uint8_t> block() const { return block_; }
  // Read position within the body.
  std::size_t offset() const { return offset_; }
  // Moves the read position within the body.
  void set_offset(std::size_t offset) { offset_ = offset; }
  // Whether the position has reached the end of the body.
  bool block_done() const { return offset_ >= block_.size(); }

 private:
  common::IoResult<void> decompress(std::span<const std::uint8_t> payload);
  // Makes the body at least `size` bytes long, allocating no more than that.
  void grow_body(std::uint64_t size);

  common::OwnedBytes data_;
  std::uint64_t consumed_ = 0;
  std::vector<std::uint8_t> body_;
  std::span<const std::uint8_t> block_;
  std::size_t offset_ = 0;
};

// One key of a block as stored: the length of the prefix it keeps from the
// previous key, and the bytes it adds (a view into the body).
struct KeyDelta {
  std::uint64_t keep = 0;
  std::span<const std::uint8_t> added;
};

// Reads one key header and its added bytes at `pos` of `body`; moves `pos`
// past them. The kept length is not checked against any previous key.
common::IoResult<KeyDelta> read_key_delta(std::span<const std::uint8_t> body, std::size_t& pos);

// Decodes one key header and its added bytes at `pos` of `body` onto `key`
// (which holds the previous key); moves `pos` past them.
common::IoResult<void> decode_key_delta(std::span<const std::uint8_t> body, std::size_t& pos,
                                        std::vector<std::uint8_t>& key);

class DeltaReader {
 public:
  DeltaReader(common::OwnedBytes data, ValueKind kind);

  // Moves to the next key, loading the next block when the current one is
  // done: true, false at the end of the blocks, or a decoding error.
  common::IoResult<bool> advance();
  // The current key; valid until the next advance.
  std::span<const std::uint8_t> key() const { return key_; }
  // The current key's range (range tables; {0, 0} for void tables).
  ByteRange value() const { return value_; }

 private:
  common::IoResult<void> read_value_section();

  BlockReader reader_;
  ValueKind kind_;
  std::vector<ByteRange> ranges_;
  std::size_t value_index_ = 0;
  std::vector<std::uint8_t> key_;
  ByteRange value_;
};

}  // namespace sarnix::sstable
