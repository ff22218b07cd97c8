#pragma once
// The per-term, per-segment document cursor: documents in increasing order,
// their term frequencies and positions, with skipping through the skip data.
//
// Opening postings for a term (what a field's index reader does with a
// TermInfo): read_postings below. Damaged postings give an error when they
// are opened; a packed block found damaged later ends the cursor early
// (TERMINATED_DOC) and leaves its DataCorruption in error(), which callers
// check once the cursor is exhausted.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix-common/file_slice.h"
#include "sarnix-common/scratch_list.h"
#include "sarnix-common/sorted_search.h"
#include "sarnix/core/error.h"
#include "sarnix/positions/position_reader.h"
#include "sarnix/postings/block_segment_postings.h"
#include "sarnix/query/doc_set.h"
#include "sarnix/schema/field_type.h"
#include "sarnix/termdict/term_info.h"

namespace sarnix {

class SegmentPostings final : public DocSet {
 public:
  // A cursor over no documents.
  SegmentPostings() = default;
  // Stands on the first document of `block` (positions read from `positions`).
  SegmentPostings(BlockSegmentPostings block, std::optional<PositionReader> positions);

  DocId advance() override;
  // The first document >= target; the current one when it already is;
  // TERMINATED_DOC for a target beyond it. Skips whole blocks through the
  // skip data and decodes only the block reached.
  DocId seek(DocId target) override {
    // Inline fast path: the target lies in the decoded block, which is
    // searched from the current entry on without decoding anything.
    if (block_.loaded()) {
      const DocId* docs = block_.doc_buffer();
      if (docs[cur_] >= target) return docs[cur_];
      if (docs[block_codec::kBlockLen - 1] >= target) {
        cur_ = search_block_from(docs, cur_ + 1, target);
        return docs[cur_];
      }
    }
    return seek_other_block(target);
  }
  // seek for callers whose targets mostly lie a few entries past the
  // current one, or on it, in no foreseeable mix (a dense list probed for
  // a sparser one's documents): the same answer, without asking apart
  // whether the current entry already reaches the target, a branch such
  // callers mispredict about a third of the time.
  DocId seek_ahead(DocId target) {
    if (block_.loaded()) {
      const DocId* docs = block_.doc_buffer();
      if (docs[block_codec::kBlockLen - 1] >= target) {
        cur_ = search_block_from(docs, cur_, target);
        return docs[cur_];
      }
    }
    return seek_other_block(target);
  }
  size_t fill_buffer(DocBatch& buffer) override;
  DocId doc() const override {
    block_.load_block();
    return block_.doc_buffer()[cur_];
  }
  // The term's document frequency.
  uint32_t size_hint() const override { return block_.doc_freq(); }
  uint32_t count_including_deleted() override;

  // The current document's term frequency (1 when frequencies are not read).
  uint32_t term_freq() const {
    block_.load_block();
    return block_.freq_buffer()[cur_];
  }
  // term_freq() without unpacking the block's frequencies when they are
  // still packed: for a document met alone in its block.
  uint32_t term_freq_alone() const {
    block_.load_block();
    return block_.freq_at(cur_);
  }
  // From now on a term that holds no positions at all is DataCorruption for
  // a document that its postings hold, as positions past the data are: for
  // readers of text terms (phrases), whose every occurrence has a position.
  // Without it such a term reads as holding none (a document-only term).
  // `max_shift`: the most its caller adds to the positions it reads (the
  // offset it reads them with included); a position that would then pass
  // 2^32 - 1 is DataCorruption too, so that no shifted list wraps.
  void require_positions(uint32_t max_shift = 0) {
    positions_required_ = true;
    if (positions_) positions_->allow_shift(max_shift);
  }
  // From now on every read of a document's positions (whole, at hand, by a
  // cursor) gives a position that a document repeats once: for a phrase, a
  // word at one position is one occurrence there, however many tokens put
  // it there. term_freq() still counts every token.
  void collapse_repeated_positions() {
    if (positions_) positions_->collapse_repeats();
  }
  // Replaces `out` with the current document's positions, each plus
  // `offset` (repeats collapsed, above). Empty when no positions were
  // opened, frequencies are not read, or the term holds none (unless
  // required, above). Positions beyond the term's data, or that would pass
  // 2^32 - 1 (go down) or the shift allowed above, are DataCorruption.
  Result<void> positions_with_offset(uint32_t offset, std::vector<uint32_t>& out);
  // The same written to the front of `out`, which grows to the term
  // frequency when shorter and is never shrunk; returns how many: the term
  // frequency (less the repeats collapsed), or 0 in the cases above. Reads
  // no earlier document's positions: they are stepped over by the sum of
  // their frequencies, and whole position blocks by their widths.
  // (The range is found as current_positions() does, written out: this is
  // the hot path of short documents, and the compiler keeps it tighter.)
  Result<uint32_t> positions_into(uint32_t offset, std::vector<uint32_t>& out) {
    if (!positions_ || block_.freq_reading_mode() != FreqReadingMode::ReadFreq ||
        (positions_->num_deltas() == 0 && !positions_required_)) {
      return 0u;
    }
    block_.load_block();
    if (block_.doc_buffer()[cur_] == TERMINATED_DOC) return 0u;
    const uint32_t count = block_.freq_buffer()[cur_];
    const uint64_t first = block_.skip_reader().position_offset() + freqs_before_current();
    const uint64_t total = positions_->num_deltas();
    if (first > total || count > total - first) return std::unexpected(positions_beyond_data(first, count, total));
    if (out.size() < count) common::resize_scratch(out, count);
    auto read = positions_->read_positions(first, offset, std::span<uint32_t>(out.data(), count));
    if (!read) return std::unexpected(std::move(read.error()));
    return static_cast<uint32_t>(*read);
  }
  // Starts `cursor` on the current document's positions, each plus
  // `offset`, and returns the term frequency (0 in the cases positions_into
  // gives 0). Positions beyond the term's data are DataCorruption, and so
  // are those that would pass 2^32 - 1 as the cursor reads them. The
  // cursor reads through this postings' position reader: it is used before
  // the postings move on, and the document's positions are read once.
  Result<uint32_t> position_cursor(uint32_t offset, DocPositionCursor& cursor) {
    auto range = current_positions();
    if (!range) return std::unexpected(std::move(range.error()));
    if (range->count != 0) cursor.start(*positions_, range->first, range->count, offset);
    return range->count;
  }
  // The current document's positions plus `offset` into out[0 .. n), n
  // returned (as positions_into), when its term frequency is at most
  // `capacity` and they are in the position block decoded last and within
  // their limit; -1 otherwise (positions_into reads them then, or reports
  // the damage). out holds `capacity` values; those past n may be
  // overwritten.
  int positions_at_hand(uint32_t offset, uint32_t* out, uint32_t capacity) {
    if (!positions_ || block_.freq_reading_mode() != FreqReadingMode::ReadFreq) return -1;
    block_.load_block();
    if (block_.doc_buffer()[cur_] == TERMINATED_DOC) return -1;
    const uint32_t count = block_.freq_buffer()[cur_];
    if (count > capacity) return -1;
    const uint64_t first = block_.skip_reader().position_offset() + freqs_before_current();
    return positions_->cached_positions(first, offset, out, count, capacity);
  }
  // The current document's only position plus `offset`, when its term
  // frequency is 1 and the position is at hand as above.
  bool single_position(uint32_t offset, uint32_t& out) { return positions_at_hand(offset, &out, 1) == 1; }
  // positions_with_offset with offset 0.
  Result<void> positions(std::vector<uint32_t>& out) { return positions_with_offset(0, out); }

  // The index of the first of docs[from..128) that is >= target, given that
  // docs[127] >= target and the entries increase (the TERMINATED_DOC padding
  // included): the next eight entries are counted first, as seeks in dense
  // intersections and WAND mostly move a few entries, then the whole block
  // is searched without branches (entries before `from` are below target).
  static size_t search_block_from(const DocId* docs, size_t from, DocId target) {
    constexpr size_t kWindow = 8;
    if (from + kWindow <= block_codec::kBlockLen) {
      uint32_t below = 0;
      for (size_t i = 0; i < kWindow; ++i) below += docs[from + i] < target ? 1u : 0u;
      if (below < kWindow) return from + below;
      from += kWindow - 1;
    } else if (docs[from] >= target) {
      return from;
    }
    return search_block_beyond(docs, from, target);
  }
  // search_block_from past its first eight entries, docs[from] below target.
  static size_t search_block_beyond(const DocId* docs, size_t from, DocId target);

  // Calls visit(doc, term_freq) for each document from the current one up
  // to `last`, then stands on the next document; when that is in a later
  // block, on the start of that block without decoding it.
  template <class F>
  void for_each_until(DocId last, F&& visit) {
    walk_until<true>(last, visit);
  }
  // for_each_until calling visit(doc) alone: frequencies not yet unpacked
  // stay packed.
  template <class F>
  void for_each_doc_until(DocId last, F&& visit) {
    walk_until<false>(last, [&](DocId doc, uint32_t) { visit(doc); });
  }

  // Block-max pruning: moves the skip reader over blocks ending below
  // `target` without decoding (call seek before advance afterwards).
  void shallow_seek(DocId target) {
    if (block_.shallow_seek(target)) cur_ = 0;
  }
  // BlockSegmentPostings::find_packed and packed_freq on the current
  // block: the cursor does not move (a later seek moves it on as usual).
  std::optional<std::pair<size_t, DocId>> find_packed(DocId target) { return block_.find_packed(target); }
  uint32_t packed_freq(size_t entry) const { return block_.packed_freq(entry); }
  // The block postings (current block's maxima, last document, ...).
  const BlockSegmentPostings& block_cursor() const { return block_; }
  // For callers that walk the decoded block themselves: the current entry's
  // index in block_cursor().doc_buffer(), and standing on another entry of
  // the same decoded block (below 128; its document not TERMINATED_DOC).
  size_t block_entry() const { return cur_; }
  void set_block_entry(size_t entry) { cur_ = entry; }
  // The damage that ended the cursor early, if any.
  const std::optional<EngineError>& error() const { return block_.error(); }

 private:
  // for_each_until, the frequencies read only when kFreqs (0 otherwise).
  template <bool kFreqs, class F>
  void walk_until(DocId last, F&& visit) {
    for (;;) {
      block_.load_block();
      const DocId* docs = block_.doc_buffer();
      const uint32_t* freqs = kFreqs ? block_.freq_buffer() : nullptr;
      const size_t len = block_.block_len();
      size_t i = cur_;
      for (; i < len && docs[i] <= last; ++i) visit(docs[i], kFreqs ? freqs[i] : 0u);
      if (i < len || len < block_codec::kBlockLen) {
        cur_ = i;  // the tail's used-up entries stand on its TERMINATED_DOC padding
        return;
      }
      const DocId block_last = docs[block_codec::kBlockLen - 1];
      block_.shallow_seek(block_last + 1);
      cur_ = 0;
      if (block_last >= last) return;
    }
  }

  // The current document's positions among the term's deltas: the first
  // one's number and how many (0 in the cases positions_into gives 0, or
  // when the cursor has ended); beyond the data, DataCorruption.
  struct PositionsRange {
    uint64_t first;
    uint32_t count;
  };
  Result<PositionsRange> current_positions() {
    if (!positions_ || block_.freq_reading_mode() != FreqReadingMode::ReadFreq ||
        (positions_->num_deltas() == 0 && !positions_required_)) {
      return PositionsRange{0, 0};
    }
    block_.load_block();
    if (block_.doc_buffer()[cur_] == TERMINATED_DOC) return PositionsRange{0, 0};
    const uint32_t count = block_.freq_buffer()[cur_];
    const uint64_t first = block_.skip_reader().position_offset() + freqs_before_current();
    const uint64_t total = positions_->num_deltas();
    if (first > total || count > total - first) return std::unexpected(positions_beyond_data(first, count, total));
    return PositionsRange{first, count};
  }
  // seek when the target is beyond the decoded block or no block is decoded.
  DocId seek_other_block(DocId target);
  // The sum of the frequencies of the decoded block's entries before the
  // current one, from the block's running sums, summed once per block.
  uint64_t freqs_before_current() {
    if (freq_sums_block_ != block_.decode_count()) sum_block_freqs();
    return freq_sums_[cur_];
  }
  void sum_block_freqs();
  static EngineError positions_beyond_data(uint64_t first, uint32_t count, uint64_t total);

  mutable BlockSegmentPostings block_;
  size_t cur_ = 0;
  std::optional<PositionReader> positions_;
  bool positions_required_ = false;  // require_positions()
  // freq_sums_[i]: the sum of the frequencies before entry i of the block
  // of decode number `freq_sums_block_`, so that each document's first
  // position is found without adding the block's frequencies again (made
  // when positions are first read).
  uint64_t freq_sums_block_ = UINT64_MAX;
  std::unique_ptr<uint64_t[]> freq_sums_;
};

// Opens a term's postings as a field's index reader does:
//   info: the term's TermInfo;
//   postings_data: the field's ".idx" section after its 8-byte token count;
//   positions_data: the field's ".pos" section (ignored unless positions are read);
//   field_option: the field's record option; wanted: what the caller reads,
//     limited by the field's (positions only when both are "position");
//   doc_limit: the segment's max_doc (documents at or above it are damage).
// A range beyond the data is DataCorruption; other errors as
// BlockSegmentPostings::open and PositionReader::open.
Result<SegmentPostings> read_postings(const TermInfo& info, const common::FileSlice& postings_data,
                                      const common::FileSlice& positions_data, RecordOption field_option,
                                      RecordOption wanted, DocId doc_limit = TERMINATED_DOC);

// The block-wise reader of the same postings, for callers that only collect
// documents block by block (next_block until a block of 0 documents).
Result<BlockSegmentPostings> read_block_postings(const TermInfo& info, const common::FileSlice& postings_data,
                                                 RecordOption field_option, RecordOption wanted,
                                                 DocId doc_limit = TERMINATED_DOC);

// The term's positions range of the field's ".pos" section, opened.
Result<PositionReader> read_positions(const TermInfo& info, const common::FileSlice& positions_data);

}  // namespace sarnix
