#pragma once
// Values and block addresses shared by the table writer, the block index and
// the readers.

#include <cstdint>
#include <string>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"

namespace sarnix::sstable {

// 0-based position of a key in its whole table.
using TermOrdinal = std::uint64_t;

// A half-open range [start, end) of u64 offsets.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The value of tables that store none.
struct VoidValue {
  bool operator==(const VoidValue&) const = default;
};

// What a table stores per key; readers must be told which.
enum class ValueKind { Void, Range };

// Where one block lies in the table (header included) and the ordinal of its
// first key.
struct BlockAddr {
  ByteRange byte_range;
  TermOrdinal first_ordinal = 0;
  bool operator==(const BlockAddr&) const = default;
};

// A block's key (its last key, or a shorter separator that is still at least
// every key of the block and below every key of later blocks) and address.
struct BlockMeta {
  std::vector<std::uint8_t> key;
  BlockAddr block_addr;
  bool operator==(const BlockMeta&) const = default;
};

// Key bytes after which a block is cut.
inline constexpr std::size_t kBlockLenThreshold = 4000;
// Most keys one block holds: each takes at least its header byte, so a
// block holds fewer than the threshold and then the key that passes it.
inline constexpr std::uint64_t kMaxKeysPerBlock = kBlockLenThreshold + 1;
// Fewest bytes a block takes: its length word, its flag and one body byte.
inline constexpr std::uint64_t kMinBlockLen = 6;
// Longest key a table takes: a term or column name of 65,535 bytes (all that
// the indexing arena keeps of one) plus the column key's 0 byte and type code.
inline constexpr std::size_t kMaxKeyLen = 65'535 + 2;
// Longest body a writer makes. Keys of a block: fewer than the threshold,
// then the key that passes it; each takes at least its header byte, at most
// a 21-byte header and kMaxKeyLen bytes. Values: a 10-byte count, then per
// key at most two 10-byte numbers (range tables store one, the block
// entries of old index regions two), plus one more pair.
inline constexpr std::uint64_t kMaxBodyLen =
    (kBlockLenThreshold + 21 + kMaxKeyLen) + 10 + 20 * (kBlockLenThreshold + 2);
// Bodies of at most this many bytes are never compressed.
inline constexpr std::size_t kMinCompressLen = 2048;
// Footer: u64 index offset, u64 term count, u32 version.
inline constexpr std::uint64_t kFooterLen = 20;
// Version written; version 2 is still read.
inline constexpr std::uint32_t kSSTableVersion = 3;

// The InvalidData error every reader gives for a table whose bytes do not
// decode.
common::IoError corruption_error();

// Writes the low `n` (0..=8) bytes of `value`, little-endian, to `sink`.
common::IoResult<void> write_le(common::ByteSink& sink, std::uint64_t value, unsigned n);

}  // namespace sarnix::sstable
