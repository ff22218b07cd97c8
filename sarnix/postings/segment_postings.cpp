/*
 * Reads one term's postings from a segment: the term's byte ranges are checked against the field's
 * postings and positions data, a block decoder is opened on the postings bytes, and
 * SegmentPostings walks it as a cursor. The cursor is the block decoder plus an index `cur_` into
 * the current 128-entry block; stepping, seeking, batch filling and counting all move that pair
 * together. Position data is opened only when the field records positions and the caller asks for
 * them.
 */
#include "sarnix/postings/segment_postings.h"

#include <algorithm>
#include <string>

namespace sarnix {

namespace {

using block_codec::kBlockLen;

// The slice [range) of `data`, or DataCorruption when it does not fit.
Result<common::FileSlice> slice_range(const common::FileSlice& data, const TermInfo::Range& range, const char* what) {
  // A reversed range or one ending past the data is refused, e.g. 10..40 on 32 bytes.
  if (range.start > range.end || range.end > data.len()) {
    return std::unexpected(EngineError::data_corruption_comment(
        std::string(what) + " range " + std::to_string(range.start) + ".." + std::to_string(range.end) +
        " beyond the field's " + std::to_string(data.len()) + " bytes"));
  }
  return data.slice(range.start, range.end);
}

}  // namespace

SegmentPostings::SegmentPostings(BlockSegmentPostings block, std::optional<PositionReader> positions)
    : block_(std::move(block)), positions_(std::move(positions)) {}

// The block is decoded here when needed; on the last entry (index 127) the cursor moves to the
// next block's first entry instead of stepping within the block.
DocId SegmentPostings::advance() {
  block_.load_block();
  if (cur_ == kBlockLen - 1) {
    cur_ = 0;
    block_.next_block();
  } else {
    ++cur_;
  }
  return block_.doc_buffer()[cur_];
}

DocId SegmentPostings::seek_other_block(DocId target) {
  // The block search needs a target no larger than the padding.
  target = std::min(target, TERMINATED_DOC);
  // A block not decoded yet stands on its first entry (cur_ is 0) and is
  // decoded only once the skip data says the target lies in it; a decoded
  // one (the current entry below the target) ends below it.
  if (block_.shallow_seek(target)) cur_ = 0;
  // The block is decoded only now, once the skip data has placed the target in it.
  block_.load_block();
  cur_ = search_block_from(block_.doc_buffer(), cur_, target);
  return block_.doc_buffer()[cur_];
}

// The result is the first of the 128 entries not below `target`, but at least `from + 1`; with
// `from` 5 and a first match at 9 it is 9.
size_t SegmentPostings::search_block_beyond(const DocId* docs, size_t from, DocId target) {
  static_assert(block_codec::kBlockLen == 128);
  // Undamaged blocks increase, so the whole block's answer lies past `from`.
  return std::max(common::first_not_below_128(docs, target), from + 1);
}

size_t SegmentPostings::fill_buffer(DocBatch& buffer) {
  size_t written = 0;
  while (written < kDocBatchLen) {
    if (doc() == TERMINATED_DOC) break;
    const size_t available = block_.block_len() > cur_ ? block_.block_len() - cur_ : 0;
    const size_t take = std::min(available, kDocBatchLen - written);
    std::copy_n(block_.doc_buffer() + cur_, take, buffer.begin() + written);
    written += take;
    // `cur_` lands on the last copied entry so that advance() steps past it, into the next block
    // when the copy reached the block's end: with `cur_` 120, block length 128 and room for 100, 8
    // are taken, `cur_` becomes 127, and advance() moves to the next block.
    cur_ += take - 1;
    advance();
  }
  return written;
}

uint32_t SegmentPostings::count_including_deleted() {
  if (doc() == TERMINATED_DOC) return 0;
  // Every remaining block's size is in the skip data: nothing is decoded.
  const uint32_t remaining = block_.skip_reader().remaining_docs() - static_cast<uint32_t>(cur_);
  block_.terminate();
  cur_ = 0;
  return remaining;
}

Result<void> SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) {
  auto read = positions_into(offset, out);
  // On failure `out` is emptied, so the caller never sees a partial list.
  if (!read) {
    out.clear();
    return std::unexpected(std::move(read.error()));
  }
  out.resize(*read);
  return {};
}

// Sums are exclusive prefix sums of the decoded block's frequencies, tagged with the decode count:
// frequencies 2, 3, 1 give 0, 2, 5.
void SegmentPostings::sum_block_freqs() {
  if (!freq_sums_) freq_sums_ = std::make_unique<uint64_t[]>(kBlockLen);
  freq_sums_block_ = block_.decode_count();
  const uint32_t* freqs = block_.freq_buffer();
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlockLen; ++i) {
    freq_sums_[i] = sum;
    sum += freqs[i];
  }
}

EngineError SegmentPostings::positions_beyond_data(uint64_t first, uint32_t count, uint64_t total) {
  return EngineError::data_corruption_comment("positions: document asks for deltas " + std::to_string(first) + " to " +
                                              std::to_string(first + count) + " of " + std::to_string(total));
}

Result<BlockSegmentPostings> read_block_postings(const TermInfo& info, const common::FileSlice& postings_data,
                                                 RecordOption field_option, RecordOption wanted, DocId doc_limit) {
  auto slice = slice_range(postings_data, info.postings_range, "postings");
  if (!slice) return std::unexpected(slice.error());
  // The term's whole postings slice is read into memory before decoding.
  auto bytes = slice->read_bytes();
  if (!bytes) return std::unexpected(EngineError(bytes.error()));
  return BlockSegmentPostings::open(info.doc_freq, std::move(*bytes), field_option,
                                    limit_record_option(field_option, wanted), doc_limit);
}

Result<PositionReader> read_positions(const TermInfo& info, const common::FileSlice& positions_data) {
  auto slice = slice_range(positions_data, info.positions_range, "positions");
  if (!slice) return std::unexpected(slice.error());
  return PositionReader::open(*slice);
}

Result<SegmentPostings> read_postings(const TermInfo& info, const common::FileSlice& postings_data,
                                      const common::FileSlice& positions_data, RecordOption field_option,
                                      RecordOption wanted, DocId doc_limit) {
  const RecordOption option = limit_record_option(field_option, wanted);
  auto block = read_block_postings(info, postings_data, field_option, option, doc_limit);
  if (!block) return std::unexpected(block.error());
  std::optional<PositionReader> positions;
  // Positions are opened only when both the field and the request keep them.
  if (option == RecordOption::Position) {
    auto reader = read_positions(info, positions_data);
    if (!reader) return std::unexpected(reader.error());
    positions = std::move(*reader);
  }
  return SegmentPostings(std::move(*block), std::move(positions));
}

}  // namespace sarnix
