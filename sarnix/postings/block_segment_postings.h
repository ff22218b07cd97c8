#pragma once
// Block-wise reading of one term's postings (layout in serializer.h): the
// skip reader walks the skip entries, and the block postings decode one
// block of up to 128 documents (and frequencies) at a time.
//
// Damaged data never leads to an abort or a read out of bounds: the skip
// data and the tail are checked when the postings are opened (errors are
// returned then), and each packed block is checked against its skip entry
// when it is decoded; a block that fails this ends the postings early and
// leaves the DataCorruption in error().

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/core/error.h"
#include "sarnix/postings/block_codec.h"
#include "sarnix/query/doc_set.h"
#include "sarnix/schema/field_type.h"

namespace sarnix {

// How a block postings reader treats term frequencies.
enum class FreqReadingMode : uint8_t {
  NoFreq,    // the term has none in its blocks
  SkipFreq,  // they are there but are not decoded
  ReadFreq,  // they are decoded
};

// The record option a reader gets: the wanted one, limited by the field's.
RecordOption limit_record_option(RecordOption field_option, RecordOption wanted);

// A stored block maximum: the norm id and term frequency of the document of
// the block that scores best (term frequency 4294967295 when stored as 255,
// meaning 255 or more).
struct BlockMax {
  uint8_t fieldnorm_id = 0;
  uint32_t term_freq = 0;
  friend bool operator==(const BlockMax&, const BlockMax&) = default;
};

class SkipReader {
 public:
  // Past the end: a tail of 0 documents.
  SkipReader() = default;
  // Over `entries` (exactly doc_freq/128 entries in the layout of `option`);
  // stands on the first block.
  SkipReader(std::span<const uint8_t> entries, uint32_t doc_freq, RecordOption option);

  // Moves to the next block: the next entry, the tail, or past the end.
  void advance();

  // Whether the current block is the VInt tail (or nothing, past the end).
  bool in_tail() const { return in_tail_; }
  // Documents of the current block: 128, or the tail's count.
  uint32_t block_len() const { return in_tail_ ? tail_len_ : uint32_t{block_codec::kBlockLen}; }
  // Last document of the current packed block; TERMINATED_DOC in the tail.
  DocId last_doc_in_block() const { return last_doc_in_block_; }
  DocId last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  // Offset of the current block in the postings data after the skip data.
  uint64_t byte_offset() const { return byte_offset_; }
  // Number of positions of all earlier blocks.
  uint64_t position_offset() const { return position_offset_; }
  // Documents from the current block to the end.
  uint32_t remaining_docs() const { return remaining_docs_; }
  // The current packed block's entry (0 for the tail; 0 frequency fields
  // for "basic" entries, which store no maxima).
  uint8_t doc_num_bits() const { return doc_num_bits_; }
  bool strict_delta() const { return strict_; }
  uint8_t tf_num_bits() const { return tf_num_bits_; }
  uint32_t tf_sum() const { return tf_sum_; }
  uint8_t block_max_fieldnorm_id() const { return block_max_fieldnorm_id_; }
  // The stored block-max term frequency; 255 reads as 4294967295.
  uint32_t block_max_term_freq() const { return block_max_term_freq_; }
  // The record option the entries were written with.
  RecordOption option() const { return option_; }

  // A packed block after the current one, as the reader reads it when it
  // stands there: its last document and its block-max pair.
  struct BlockAhead {
    DocId last_doc;
    uint8_t block_max_fieldnorm_id;
    uint32_t block_max_term_freq;
  };
  // How many packed blocks follow the current one (the tail not counted).
  size_t blocks_ahead() const;
  // Packed block `k` after the current one (k below blocks_ahead()); the
  // reader does not move.
  BlockAhead block_ahead(size_t k) const;

 private:
  void read_block_info();
  // The last document and block-max pair of the entry at `entry` ("basic"
  // entries store no pair: (0, 0)).
  BlockAhead read_entry(const uint8_t* entry) const;
  void enter_tail();

  const uint8_t* entries_ = nullptr;
  const uint8_t* entries_end_ = nullptr;
  RecordOption option_ = RecordOption::Basic;
  DocId last_doc_in_block_ = TERMINATED_DOC;
  DocId last_doc_in_previous_block_ = 0;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
  uint32_t remaining_docs_ = 0;
  bool in_tail_ = true;
  uint32_t tail_len_ = 0;
  uint8_t doc_num_bits_ = 0;
  bool strict_ = false;
  uint8_t tf_num_bits_ = 0;
  uint32_t tf_sum_ = 0;
  uint8_t block_max_fieldnorm_id_ = 0;
  uint32_t block_max_term_freq_ = 0;
};

// Bytes of one skip entry written with `option`: 5, 8 or 12.
inline size_t skip_entry_size(RecordOption option) {
  return option == RecordOption::Basic ? 5 : option == RecordOption::Freq ? 8 : 12;
}

// The skip reader runs once per block on every seek: defined here so that
// it inlines into the cursors.
inline SkipReader::SkipReader(std::span<const uint8_t> entries, uint32_t doc_freq, RecordOption option)
    : entries_(entries.data()), entries_end_(entries.data() + entries.size()), option_(option),
      remaining_docs_(doc_freq) {
  if (remaining_docs_ >= block_codec::kBlockLen) {
    in_tail_ = false;
    read_block_info();
  } else {
    enter_tail();
  }
}

inline void SkipReader::read_block_info() {
  const size_t size = skip_entry_size(option_);
  // The entries were counted against doc_freq when the postings were opened.
  if (static_cast<size_t>(entries_end_ - entries_) < size) common::assertion_failed("skip entry beyond the skip data");
  const uint8_t* entry = entries_;
  const BlockAhead block = read_entry(entry);
  last_doc_in_block_ = block.last_doc;
  doc_num_bits_ = entry[4] & 0x3F;
  strict_ = (entry[4] & 0x40) != 0;
  tf_num_bits_ = option_ == RecordOption::Basic ? 0 : entry[5];
  tf_sum_ = option_ == RecordOption::Position ? common::load_u32_le(entry + 6) : 0;
  block_max_fieldnorm_id_ = block.block_max_fieldnorm_id;
  block_max_term_freq_ = block.block_max_term_freq;
  entries_ += size;
}

inline SkipReader::BlockAhead SkipReader::read_entry(const uint8_t* entry) const {
  uint8_t fieldnorm_id = 0;
  uint8_t stored_tf = 0;
  switch (option_) {
    case RecordOption::Basic:
      break;
    case RecordOption::Freq:
      fieldnorm_id = entry[6];
      stored_tf = entry[7];
      break;
    case RecordOption::Position:
      fieldnorm_id = entry[10];
      stored_tf = entry[11];
      break;
  }
  return {common::load_u32_le(entry), fieldnorm_id, stored_tf == 255 ? UINT32_MAX : uint32_t{stored_tf}};
}

inline size_t SkipReader::blocks_ahead() const {
  return in_tail_ ? 0 : static_cast<size_t>(entries_end_ - entries_) / skip_entry_size(option_);
}

inline SkipReader::BlockAhead SkipReader::block_ahead(size_t k) const {
  return read_entry(entries_ + k * skip_entry_size(option_));
}

inline void SkipReader::enter_tail() {
  in_tail_ = true;
  tail_len_ = remaining_docs_;
  last_doc_in_block_ = TERMINATED_DOC;
  doc_num_bits_ = 0;
  strict_ = false;
  tf_num_bits_ = 0;
  tf_sum_ = 0;
  block_max_fieldnorm_id_ = 0;
  block_max_term_freq_ = 0;
}

inline void SkipReader::advance() {
  if (!in_tail_) {
    remaining_docs_ -= block_codec::kBlockLen;
    byte_offset_ += block_codec::packed_len(doc_num_bits_) + block_codec::packed_len(tf_num_bits_);
    position_offset_ += tf_sum_;
    last_doc_in_previous_block_ = last_doc_in_block_;
    if (remaining_docs_ >= block_codec::kBlockLen) {
      read_block_info();
    } else {
      enter_tail();
    }
  } else {
    remaining_docs_ = 0;
    last_doc_in_previous_block_ = last_doc_in_block_;
    last_doc_in_block_ = TERMINATED_DOC;
    tail_len_ = 0;
  }
}

class BlockSegmentPostings {
 public:
  // A reader over no documents.
  BlockSegmentPostings();
  // Opens a term's postings: `postings` is the term's postings range,
  // `doc_freq` its TermInfo count, `field_option` the field's record option,
  // `wanted` what the caller reads (frequencies only with freq or position),
  // `doc_limit` one past the largest valid document (the segment's max_doc).
  // Reads the skip data, checks it and the tail, and decodes the first block.
  // A skip-length VInt cut short is IoError ("Reach end of buffer while
  // reading VInt"); skip data, widths, offsets, documents or a tail that do
  // not fit the postings are DataCorruption.
  static Result<BlockSegmentPostings> open(uint32_t doc_freq, common::OwnedBytes postings, RecordOption field_option,
                                           RecordOption wanted, DocId doc_limit = TERMINATED_DOC);

  // Decodes the current block if it is not decoded yet.
  void load_block() {
    if (!loaded_) decode_block();
  }
  // The current block's documents and frequencies (after load_block); the
  // document buffer is padded with TERMINATED_DOC to 128 entries.
  std::span<const DocId> block_docs() const { return {buffers_->docs, block_len_}; }
  std::span<const uint32_t> block_freqs() const { return {freq_buffer(), block_len_}; }
  const DocId* doc_buffer() const { return buffers_->docs; }
  // A packed block's frequencies are unpacked on first use: loops that only
  // look for documents never pay for them.
  const uint32_t* freq_buffer() const {
    if (freqs_pending_) decode_freqs();
    return buffers_->freqs;
  }
  // Frequency of entry `entry` (below block_len()) of the loaded block, read
  // alone from the packed block while its frequencies are not unpacked: for
  // a document met alone in its block.
  uint32_t freq_at(size_t entry) const {
    return freqs_pending_ ? packed_freq_at(entry) : buffers_->freqs[entry];
  }
  uint32_t block_len() const { return block_len_; }
  // For a target at most the current block's last document (after
  // shallow_seek(target)): the entry of the block's first document at or
  // above the target, and that document, read from the packed block without
  // decoding it (load_block decodes it as before). Nothing where that does
  // not apply: a decoded block (search it), the tail, a block whose width
  // decoding checks for wrap-around, or one whose documents do not end at
  // its skip entry's last document (decoding reports that damage).
  std::optional<std::pair<size_t, DocId>> find_packed(DocId target);
  // Frequency of entry `entry` (below 128) of the current packed block, read
  // alone, decoded or not (1 when frequencies are not read).
  uint32_t packed_freq(size_t entry) const {
    return mode_ == FreqReadingMode::ReadFreq ? packed_freq_at(entry) : 1u;
  }
  // Moves to the next block and decodes it; a block of 0 documents means the end.
  void next_block();
  // Moves over whole blocks while their last document is below `target`,
  // decoding nothing; true when it moved (the block is then not decoded).
  // A target beyond TERMINATED_DOC moves past the end, as TERMINATED_DOC does.
  bool shallow_seek(DocId target) {
    // Past the end the last document is TERMINATED_DOC: a larger target
    // would never be reached.
    target = std::min(target, TERMINATED_DOC);
    if (skip_.last_doc_in_block() >= target) return false;
    do {
      skip_.advance();
    } while (skip_.last_doc_in_block() < target);
    loaded_ = false;
    return true;
  }

  // The current block's stored maximum; nothing for the tail, for entries
  // without frequencies, and for the pair (0, 0), which a block written
  // without field norms carries: callers then use the term's own bound.
  std::optional<BlockMax> block_max() const;
  // The raw stored maxima of the current block (0 where none is stored).
  uint8_t block_max_fieldnorm_id() const { return skip_.in_tail() ? 0 : skip_.block_max_fieldnorm_id(); }
  uint32_t block_max_term_freq() const { return skip_.in_tail() ? 0 : skip_.block_max_term_freq(); }
  // Last document of the current packed block; TERMINATED_DOC in the tail.
  DocId last_doc_in_block() const { return skip_.last_doc_in_block(); }

  uint32_t doc_freq() const { return doc_freq_; }
  FreqReadingMode freq_reading_mode() const { return mode_; }
  const SkipReader& skip_reader() const { return skip_; }
  // Whether the current block is decoded.
  bool loaded() const { return loaded_; }
  // Number of blocks decoded so far: tells callers that cache per-block
  // sums when the block buffers changed.
  uint64_t decode_count() const { return decode_count_; }
  // The damage that ended the postings early, if any.
  const std::optional<EngineError>& error() const { return error_; }
  // Ends the postings (past the end, no documents).
  void terminate();

 private:
  void decode_block();
  // Unpacks the frequencies of the decoded packed block.
  void decode_freqs() const;
  // freq_at while the frequencies are still packed.
  uint32_t packed_freq_at(size_t entry) const;
  // The current packed block's frequencies, after its documents.
  const uint8_t* packed_freqs() const;
  // The document before the current packed block's first, from which its
  // strict deltas count: the previous block's last, or "document -1"
  // (0xFFFFFFFF, so that u32 wrap-around gives the first document) for the first block.
  DocId strict_start() const {
    const DocId previous = skip_.last_doc_in_previous_block();
    return previous == 0 ? 0xFFFFFFFFu : previous;
  }
  void fail(std::string what);

  uint32_t doc_freq_ = 0;
  common::OwnedBytes bytes_;
  const uint8_t* data_ = nullptr;  // postings after the skip data
  uint64_t data_len_ = 0;
  SkipReader skip_;
  FreqReadingMode mode_ = FreqReadingMode::NoFreq;
  DocId doc_limit_ = TERMINATED_DOC;
  // The block buffers live on the heap: readers are opened and handed on by
  // value several times before their first query step, and moving 1 KiB of
  // buffers each time cost more than the rare term's whole walk.
  struct Buffers {
    alignas(16) DocId docs[block_codec::kBlockLen];
    alignas(16) uint32_t freqs[block_codec::kBlockLen];
  };
  std::unique_ptr<Buffers> buffers_ = std::make_unique_for_overwrite<Buffers>();
  // find_packed's last block (known by its last document: blocks of width
  // 0 share their byte offset): its values as packed (strict deltas), and
  // the document ending each run of 16, so that a second look-up in the
  // block adds up at most 16 values.
  struct Probe {
    static constexpr size_t kRun = 16;
    DocId block_last = TERMINATED_DOC;
    DocId run_last[block_codec::kBlockLen / kRun] = {};
    alignas(16) uint32_t deltas[block_codec::kBlockLen];
  };
  std::unique_ptr<Probe> probe_;  // made on first use
  uint32_t block_len_ = 0;
  bool loaded_ = false;
  // Whether the frequency buffer still waits for the frequencies of the decoded block.
  mutable bool freqs_pending_ = false;
  uint64_t decode_count_ = 0;
  std::optional<EngineError> error_;
};

}  // namespace sarnix
