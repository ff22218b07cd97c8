#pragma once
// TermInfo records stored in blocks of 256: per block one reference record
// written whole in a fixed-size meta, the other records bit-packed relative
// to it, so any ordinal resolves with one meta read and a few 8-byte loads.

#include <cstdint>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/termdict/term_info.h"

namespace sarnix {

inline constexpr std::size_t kTermInfoBlockSize = 256;
inline constexpr std::size_t kTermInfoBlockMetaSize = 39;

// Header of one block (39 bytes, unaligned, little-endian).
struct TermInfoBlockMeta {
  std::uint64_t block_offset = 0;  // of the block's packed records in the bit area
  TermInfo ref_term_info;          // the block's first term
  std::uint8_t doc_freq_bits = 0;
  std::uint8_t postings_bits = 0;
  std::uint8_t positions_bits = 0;

  // Appends the 39-byte form.
  void serialize(std::vector<std::uint8_t>& out) const;
  // Reads the 39-byte form; `bytes` must hold at least 39 bytes.
  static TermInfoBlockMeta deserialize(const std::uint8_t* bytes);
  // Bits of one packed record.
  std::uint64_t record_bits() const {
    return std::uint64_t{doc_freq_bits} + postings_bits + positions_bits;
  }
};

class TermInfoStoreWriter {
 public:
  // No record yet; room for one block.
  TermInfoStoreWriter();
  // Adds the next term's record; a full block is packed at once.
  void push(const TermInfo& info);
  // Packs the buffered records (at least one) as one block.
  void flush_block();
  // Packs any incomplete block and writes: u64 meta length, u64 term count,
  // the metas, the bit area. Gives the number of bytes written.
  common::IoResult<std::uint64_t> serialize(common::ByteSink& sink);
  // Records pushed so far.
  std::uint64_t term_count() const { return term_count_; }

 private:
  std::vector<std::uint8_t> metas_;
  std::vector<std::uint8_t> bit_area_;
  std::vector<TermInfo> block_;
  std::uint64_t term_count_ = 0;
};

class TermInfoStore {
 public:
  // A store without terms.
  TermInfoStore() = default;
  // Parses the store bytes (u64 meta length, u64 term count, metas, bit
  // area); lengths that do not fit the bytes are InvalidData errors.
  static common::IoResult<TermInfoStore> open(common::OwnedBytes bytes);

  // The term count read from the store.
  std::uint64_t num_terms() const { return term_count_; }
  // The record of an ordinal; an ordinal beyond the count or damaged block
  // data gives an InvalidData error.
  common::IoResult<TermInfo> get(TermOrdinal ordinal) const;

 private:
  std::uint64_t term_count_ = 0;
  common::OwnedBytes metas_;
  common::OwnedBytes bit_area_;
};

}  // namespace sarnix
