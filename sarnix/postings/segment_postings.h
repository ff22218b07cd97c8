#pragma once
// The per-term, per-segment document cursor: documents in increasing order,
// their term frequencies and positions, with skipping through the skip data.
//
// Opening postings for a term (what a field's index reader does with a
// TermInfo): read_postings below. Damaged postings give an error when they
// are opened; a packed block found damaged later ends the cursor early
// (TERMINATED_DOC) and leaves its DataCorruption in error(), which callers
// check once the cursor is exhausted.

#include <cstdint>
#include <optional>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix-common/file_slice.h"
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
  // The first document >= target; the current one when it already is. Skips
  // whole blocks through the skip data and decodes only the block reached.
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
  // Replaces `out` with the current document's positions, each plus
  // `offset`. Empty when no positions were opened or the term has none
  // (document-only terms). Positions beyond the term's data are DataCorruption.
  Result<void> positions_with_offset(uint32_t offset, std::vector<uint32_t>& out);
  // positions_with_offset with offset 0.
  Result<void> positions(std::vector<uint32_t>& out) { return positions_with_offset(0, out); }

  // The index of the first of docs[from..128) that is >= target, given that
  // docs[127] >= target and the entries increase (the TERMINATED_DOC padding
  // included): the next eight entries are counted first, as seeks in dense
  // intersections and WAND mostly move a few entries, then a branch-free
  // binary search covers the rest.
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
    const DocId* base = docs + from + 1;
    size_t len = block_codec::kBlockLen - from - 1;
    while (len > 1) {
      const size_t half = len / 2;
      base = base[half - 1] < target ? base + half : base;
      len -= half;
    }
    return static_cast<size_t>(base - docs);
  }

  // Calls visit(doc, term_freq) for each document from the current one up
  // to `last`, then stands on the next document; when that is in a later
  // block, on the start of that block without decoding it.
  template <class F>
  void for_each_until(DocId last, F&& visit) {
    for (;;) {
      block_.load_block();
      const DocId* docs = block_.doc_buffer();
      const uint32_t* freqs = block_.freq_buffer();
      const size_t len = block_.block_len();
      size_t i = cur_;
      for (; i < len && docs[i] <= last; ++i) visit(docs[i], freqs[i]);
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

  // Block-max pruning: moves the skip reader over blocks ending below
  // `target` without decoding (call seek before advance afterwards).
  void shallow_seek(DocId target) {
    if (block_.shallow_seek(target)) cur_ = 0;
  }
  // The block postings (current block's maxima, last document, ...).
  const BlockSegmentPostings& block_cursor() const { return block_; }
  // The damage that ended the cursor early, if any.
  const std::optional<EngineError>& error() const { return block_.error(); }

 private:
  // seek when the target is beyond the decoded block or no block is decoded.
  DocId seek_other_block(DocId target);

  mutable BlockSegmentPostings block_;
  size_t cur_ = 0;
  std::optional<PositionReader> positions_;
  // Sum of the frequencies before `freq_prefix_index_` in the block of
  // decode number `freq_prefix_block_`, so positions of successive
  // documents do not re-add the block's frequencies from its start.
  uint64_t freq_prefix_block_ = UINT64_MAX;
  size_t freq_prefix_index_ = 0;
  uint64_t freq_prefix_sum_ = 0;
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
