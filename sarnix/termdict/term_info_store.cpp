// Term-info store layout (little-endian):
//
//   u64 L            byte length of the block metas (39 per block)
//   u64 term count
//   L bytes          one TermInfoBlockMeta per block of 256 terms:
//                      0 u64 block_offset   8 u32 doc_freq
//                     12 u64 postings_start 20 u32 postings_len
//                     24 u64 positions_start 32 u32 positions_len
//                     36 u8 doc_freq_bits  37 u8 postings_bits  38 u8 positions_bits
//   bit area         per block, from block_offset (a byte boundary), LSB first:
//                      for terms 1..n-1: postings start - ref postings start,
//                                        positions start - ref positions start,
//                                        doc freq
//                      end record: last postings end - ref postings start,
//                                  last positions end - ref positions start
//                    then only the bytes that hold written bits.

#include "sarnix/termdict/term_info_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "sarnix-bitpacker/bitpacker.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-fst/fst.h"

namespace sarnix {

namespace {

using common::IoError;
using common::IoErrorKind;
using common::read_uint_le;
using common::append_uint_le;

std::uint32_t checked_len(std::uint64_t start, std::uint64_t end) {
  // A reversed range (end < start) is recorded as length 0 instead of wrapping around.
  const std::uint64_t len = end >= start ? end - start : 0;
  // The meta keeps each length in 4 bytes. A range of 2^32 bytes or more stops the program rather
  // than being truncated.
  if (len > std::numeric_limits<std::uint32_t>::max()) {
    common::assertion_failed("assertion failed: num_bytes <= u32::MAX as usize");
  }
  return static_cast<std::uint32_t>(len);
}

IoError corrupted(const std::string& what) {
  return IoError::with_message(IoErrorKind::InvalidData, "term info store is corrupted: " + what);
}

// The `width` (at most 56) bits at bit address `bit`, or nothing when they
// lie beyond `data`.
std::optional<std::uint64_t> read_bits(std::span<const std::uint8_t> data, std::uint64_t bit,
                                       std::uint8_t width) {
  // A zero-width field needs no bytes. It reads as 0 even from an empty area, which happens when
  // every value in a block equals its base.
  if (width == 0) return 0;
  // This is the number of whole bytes that cover bits [bit, bit + width). For example, bit 10 with
  // width 7 needs (10 + 7 + 7) / 8 = 3 bytes.
  if ((bit + width + 7) / 8 > data.size()) return std::nullopt;
  return bitpacker::BitUnpacker(width).get_at_bit(bit, data);
}

}  // namespace

void TermInfoBlockMeta::serialize(std::vector<std::uint8_t>& out) const {
  const TermInfo& r = ref_term_info;
  // There are 8 + 4 + 8 + 4 + 8 + 4 + 3 = 39 bytes in all. The field order must match the offsets
  // read in deserialize.
  append_uint_le(out, block_offset, 8);
  append_uint_le(out, r.doc_freq, 4);
  append_uint_le(out, r.postings_range.start, 8);
  append_uint_le(out, checked_len(r.postings_range.start, r.postings_range.end), 4);
  append_uint_le(out, r.positions_range.start, 8);
  append_uint_le(out, checked_len(r.positions_range.start, r.positions_range.end), 4);
  out.push_back(doc_freq_bits);
  out.push_back(postings_bits);
  out.push_back(positions_bits);
}

TermInfoBlockMeta TermInfoBlockMeta::deserialize(const std::uint8_t* p) {
  TermInfoBlockMeta m;
  m.block_offset = read_uint_le(p, 8);
  m.ref_term_info.doc_freq = static_cast<std::uint32_t>(read_uint_le(p + 8, 4));
  m.ref_term_info.postings_range.start = read_uint_le(p + 12, 8);
  // Ends are not stored. Each end is rebuilt here as start plus the stored u32 length.
  m.ref_term_info.postings_range.end = m.ref_term_info.postings_range.start + read_uint_le(p + 20, 4);
  m.ref_term_info.positions_range.start = read_uint_le(p + 24, 8);
  m.ref_term_info.positions_range.end = m.ref_term_info.positions_range.start + read_uint_le(p + 32, 4);
  m.doc_freq_bits = p[36];
  m.postings_bits = p[37];
  m.positions_bits = p[38];
  return m;
}

TermInfoStoreWriter::TermInfoStoreWriter() { block_.reserve(kTermInfoBlockSize); }

void TermInfoStoreWriter::push(const TermInfo& info) {
  block_.push_back(info);
  ++term_count_;
  // Packing the block as soon as it reaches 256 records keeps block_ at 256 records or fewer.
  if (block_.size() == kTermInfoBlockSize) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  // An empty buffer writes nothing. With zero terms, or a count that is an exact multiple of 256,
  // serialize therefore adds no extra meta.
  if (block_.empty()) return;
  const TermInfo& ref = block_.front();
  const TermInfo& last = block_.back();
  std::uint32_t max_doc_freq = 0;
  // The loop starts at index 1 because the first record's doc_freq is stored whole in the meta and
  // never packed.
  for (std::size_t i = 1; i < block_.size(); ++i) max_doc_freq = std::max(max_doc_freq, block_[i].doc_freq);
  // The widths come from the span between the reference start and the last end. Each packed start
  // delta fits only if no start in the block lies before the reference start or after the last
  // end.
  const std::uint64_t p = last.postings_range.end - ref.postings_range.start;
  const std::uint64_t q = last.positions_range.end - ref.positions_range.start;

  TermInfoBlockMeta meta;
  // packer.close ends each block on a byte boundary, so the current byte length of the area is the
  // new block's offset.
  meta.block_offset = bit_area_.size();
  meta.ref_term_info = ref;
  meta.doc_freq_bits = bitpacker::compute_num_bits(max_doc_freq);
  meta.postings_bits = bitpacker::compute_num_bits(p);
  meta.positions_bits = bitpacker::compute_num_bits(q);
  meta.serialize(metas_);

  bitpacker::BitPacker packer;
  for (std::size_t i = 1; i < block_.size(); ++i) {
    const TermInfo& t = block_[i];
    // The field order (postings, positions, doc_freq) is what get relies on when it reads at `at`,
    // `at + postings_bits` and so on.
    packer.write(t.postings_range.start - ref.postings_range.start, meta.postings_bits, bit_area_);
    packer.write(t.positions_range.start - ref.positions_range.start, meta.positions_bits, bit_area_);
    packer.write(t.doc_freq, meta.doc_freq_bits, bit_area_);
  }
  // Term i's end is read as term i+1's start. Only the last term needs an explicit end, so this
  // end record follows the n−1 packed records.
  packer.write(p, meta.postings_bits, bit_area_);
  packer.write(q, meta.positions_bits, bit_area_);
  packer.close(bit_area_);
  block_.clear();
}

common::IoResult<std::uint64_t> TermInfoStoreWriter::serialize(common::ByteSink& sink) {
  // Terms left in a partial block are packed here, so they count toward metas_ and bit_area_
  // before those are written.
  flush_block();
  std::vector<std::uint8_t> head;
  append_uint_le(head, metas_.size(), 8);
  append_uint_le(head, term_count_, 8);
  if (auto r = sink.write_all(head); !r) return std::unexpected(r.error());
  if (auto r = sink.write_all(metas_); !r) return std::unexpected(r.error());
  if (auto r = sink.write_all(bit_area_); !r) return std::unexpected(r.error());
  // The return value counts the 16-byte head as well. The builder writes it as the store length,
  // which open uses to locate the store.
  return head.size() + metas_.size() + bit_area_.size();
}

common::IoResult<TermInfoStore> TermInfoStore::open(common::OwnedBytes bytes) {
  if (bytes.len() < 16) {
    return std::unexpected(common::fill_whole_buffer_error());
  }
  const std::uint64_t meta_len = read_uint_le(bytes.data(), 8);
  const std::uint64_t term_count = read_uint_le(bytes.data() + 8, 8);
  // This subtraction cannot wrap, because the check above guarantees at least 16 bytes.
  const std::uint64_t rest = bytes.len() - 16;
  if (meta_len > rest) {
    return std::unexpected(corrupted("block metas of " + std::to_string(meta_len) +
                                     " bytes exceed the " + std::to_string(rest) + " bytes of the store"));
  }
  // Every block that the term count implies must have its meta.
  const std::uint64_t blocks = term_count / kTermInfoBlockSize + (term_count % kTermInfoBlockSize != 0);
  // Dividing meta_len, instead of multiplying blocks by 39, avoids overflow when the term count is
  // huge. Extra meta bytes are allowed.
  if (blocks > meta_len / kTermInfoBlockMetaSize) {
    return std::unexpected(corrupted(std::to_string(term_count) + " terms need " + std::to_string(blocks) +
                                     " block metas, only " + std::to_string(meta_len) + " bytes stored"));
  }
  TermInfoStore store;
  store.term_count_ = term_count;
  store.metas_ = bytes.slice(16, 16 + meta_len);
  store.bit_area_ = bytes.slice_from(16 + meta_len);
  return store;
}

common::IoResult<TermInfo> TermInfoStore::get(TermOrdinal ordinal) const {
  if (ordinal >= term_count_) {
    return std::unexpected(corrupted("term ordinal " + std::to_string(ordinal) + " is beyond the " +
                                     std::to_string(term_count_) + " terms"));
  }
  // For example, ordinal 600 is in block 2, with its meta at byte 78 and inner index 88.
  const std::uint64_t block = ordinal / kTermInfoBlockSize;
  const std::uint64_t meta_at = block * kTermInfoBlockMetaSize;
  // This repeats open's check for this block so that deserialize always gets its 39 bytes.
  if (meta_at + kTermInfoBlockMetaSize > metas_.len()) {
    return std::unexpected(corrupted("missing block meta for term ordinal " + std::to_string(ordinal)));
  }
  const TermInfoBlockMeta meta = TermInfoBlockMeta::deserialize(metas_.data() + meta_at);
  const std::uint64_t inner = ordinal % kTermInfoBlockSize;
  // The first term of each block comes whole from the meta. Its bit widths and the bit area are
  // never examined.
  if (inner == 0) return meta.ref_term_info;

  for (std::uint8_t bits : {meta.postings_bits, meta.positions_bits, meta.doc_freq_bits}) {
    // This enforces read_bits' 56-bit limit on every width the record uses.
    if (bits > 56) {
      return std::unexpected(corrupted("bit width " + std::to_string(bits) + " in the block of term ordinal " +
                                       std::to_string(ordinal) + " (at most 56)"));
    }
  }
  // subspan requires an offset no larger than the size. A block offset equal to the area's length
  // leaves an empty span, which only zero widths can read.
  if (meta.block_offset > bit_area_.len()) {
    return std::unexpected(corrupted("block offset " + std::to_string(meta.block_offset) +
                                     " lies beyond the bit area"));
  }
  const auto data = bit_area_.as_span().subspan(meta.block_offset);
  const std::uint64_t w = meta.record_bits();
  // Term inner is packed as record inner−1, and its end is the start of the next record. For
  // example, with widths 5, 4 and 3 (w = 12), term 2 starts at bit 12 and its end begins at bit
  // 24.
  const std::uint64_t at = (inner - 1) * w;
  const std::uint64_t next = inner * w;
  auto postings_start = read_bits(data, at, meta.postings_bits);
  auto positions_start = read_bits(data, at + meta.postings_bits, meta.positions_bits);
  auto doc_freq = read_bits(data, at + meta.postings_bits + meta.positions_bits, meta.doc_freq_bits);
  auto postings_end = read_bits(data, next, meta.postings_bits);
  auto positions_end = read_bits(data, next + meta.postings_bits, meta.positions_bits);
  // A 56-bit doc_freq field can exceed 32 bits, so larger values are rejected rather than
  // truncated.
  if (!postings_start || !positions_start || !doc_freq || !postings_end || !positions_end ||
      *doc_freq > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(corrupted("packed record of term ordinal " + std::to_string(ordinal) +
                                     " lies beyond the bit area"));
  }
  const TermInfo& ref = meta.ref_term_info;
  TermInfo info;
  info.doc_freq = static_cast<std::uint32_t>(*doc_freq);
  // Packed values are offsets from the reference starts. Adding the starts back gives absolute
  // byte positions.
  info.postings_range = {ref.postings_range.start + *postings_start, ref.postings_range.start + *postings_end};
  info.positions_range = {ref.positions_range.start + *positions_start,
                          ref.positions_range.start + *positions_end};
  return info;
}

}  // namespace sarnix
