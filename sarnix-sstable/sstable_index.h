#pragma once
// The block index of a table: which block may hold a key, and where each
// block lies with the ordinal of its first key. Version 3 is written (a
// transducer of block keys plus a compact address store); version 2 indexes
// are still read. Tables of fewer than two blocks carry the empty index.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-fst/fst.h"
#include "sarnix-sstable/block.h"

namespace sarnix::sstable {

// Blocks per address group.
inline constexpr std::size_t kBlocksPerGroup = 128;
// Bytes of one group's meta.
inline constexpr std::size_t kGroupMetaLen = 36;

// Encodes block addresses, 128 per group: a straight line per group plus
// bit-packed deviations from it.
class BlockAddrStoreWriter {
 public:
  BlockAddrStoreWriter();
  // Appends one address; a full group is encoded at once.
  void push(const BlockAddr& addr);
  // Encodes the pending group (nothing when none is pending).
  void flush_block();
  // Encodes the last group, then writes u64 M, the metas and the residuals.
  common::IoResult<void> serialize(common::ByteSink& sink);

 private:
  std::vector<std::uint8_t> metas_;
  std::vector<std::uint8_t> residuals_;
  std::vector<BlockAddr> pending_;
};

// The decoding side of BlockAddrStoreWriter.
class BlockAddrStore {
 public:
  // Opens u64 M, M bytes of metas and the residuals; an error when M exceeds
  // the bytes or a complete meta has widths or an offset no writer makes.
  static common::IoResult<BlockAddrStore> open(common::OwnedBytes bytes);
  // The address of block `ordinal`, or nothing beyond the stored blocks.
  std::optional<BlockAddr> get(std::uint64_t ordinal) const;

 private:
  common::OwnedBytes metas_;
  common::OwnedBytes residuals_;
};

class SSTableIndexV3 {
 public:
  // Loads an index region without its trailing u64 transducer length.
  static common::IoResult<SSTableIndexV3> load(common::OwnedBytes bytes, std::uint64_t fst_len);
  // Block keys to block ordinals.
  const fst::Fst& fst() const { return fst_; }
  // Block ordinals to block addresses.
  const BlockAddrStore& store() const { return store_; }

 private:
  SSTableIndexV3(fst::Fst fst, BlockAddrStore store) : fst_(std::move(fst)), store_(std::move(store)) {}
  fst::Fst fst_;
  BlockAddrStore store_;
};

// Block keys are kept as stored, each as the prefix it keeps of the key
// before it plus its own added bytes, so memory grows with the region's
// bytes however long the keys get. Keys stored whole (those that keep
// nothing) are the points a lookup starts from.
class SSTableIndexV2 {
 public:
  // Loads an old index region: blocks whose keys are block keys and whose
  // values are the blocks' addresses.
  static common::IoResult<SSTableIndexV2> load(common::OwnedBytes bytes);
  // Number of blocks indexed.
  std::size_t num_blocks() const { return entries_.size(); }
  // Address of block `ordinal` (below num_blocks()).
  const BlockAddr& block_addr(std::size_t ordinal) const { return entries_[ordinal].addr; }
  // Key of block `ordinal` (below num_blocks()), rebuilt.
  std::vector<std::uint8_t> key(std::size_t ordinal) const;
  // Ordinal of the first block whose key is at least `key`, or nothing.
  std::optional<std::uint64_t> locate(std::span<const std::uint8_t> key) const;

 private:
  struct Entry {
    std::uint64_t keep = 0;
    std::uint64_t added_at = 0;  // in added_
    std::uint64_t added_len = 0;
    BlockAddr addr;
  };
  std::span<const std::uint8_t> added(const Entry& entry) const {
    return std::span<const std::uint8_t>(added_).subspan(entry.added_at, entry.added_len);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint8_t> added_;
  std::vector<std::size_t> whole_;  // entries whose key keeps nothing, in order
};

// A loaded index of any version.
class SSTableIndex {
 public:
  // The index of a table of at most one block: [0, index_offset), ordinal 0.
  static SSTableIndex empty(std::uint64_t index_offset);
  // Wraps a loaded index of either version.
  explicit SSTableIndex(SSTableIndexV2 v2) : index_(std::move(v2)) {}
  explicit SSTableIndex(SSTableIndexV3 v3) : index_(std::move(v3)) {}

  // Ordinal of the first block whose key is at least `key`; nothing when
  // the key is above every block key; an error for damaged transducer data.
  common::IoResult<std::optional<std::uint64_t>> locate_with_key(std::span<const std::uint8_t> key) const;
  // The address of that block, or nothing.
  common::IoResult<std::optional<BlockAddr>> get_block_with_key(std::span<const std::uint8_t> key) const;
  // The address of block `ordinal`, or nothing beyond the last block (the
  // empty index gives its one block whatever the ordinal).
  std::optional<BlockAddr> get_block(std::uint64_t ordinal) const;

 private:
  explicit SSTableIndex(BlockAddr single) : index_(single) {}
  std::variant<SSTableIndexV2, SSTableIndexV3, BlockAddr> index_;
};

// Writes the index region for these blocks: u64 0 for fewer than two,
// otherwise transducer, address store and u64 transducer length.
common::IoResult<void> write_index(common::ByteSink& sink, const std::vector<BlockMeta>& metas);

}  // namespace sarnix::sstable
