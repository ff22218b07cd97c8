/*
 * Produces the matching doc ids in increasing order, one window of rows at a time. Each window is
 * mapped through the column index to a span of value positions, the values there are filtered by
 * [start, end], and the surviving positions are turned into doc ids in block_. advance walks the
 * block and refetches when it runs out. seek pushes the next window's start forward so rows in
 * between are never read. fetch_block keeps fetching until a window yields a document or the rows
 * end.
 */
#include "sarnix/query/column_range.h"

#include <algorithm>
#include <variant>

namespace sarnix {

template <class T>
ColumnRangeDocSet<T>::ColumnRangeDocSet(columnar::ColumnIndex index,
                                        std::shared_ptr<const columnar::ColumnValues<T>> values, T start, T end)
    : index_(std::move(index)), values_(std::move(values)), start_(start), end_(end) {
  // Fetching here puts the first match in place, so doc() is valid before any advance.
  block_.reserve(32);
  fetch_block();
}

template <class T>
uint32_t ColumnRangeDocSet<T>::num_docs() const {
  return std::visit(
      [&](const auto& index) -> uint32_t {
        using I = std::decay_t<decltype(index)>;
        if constexpr (std::is_same_v<I, columnar::ColumnIndex::Empty>) {
          return index.num_rows;
        } else if constexpr (std::is_same_v<I, columnar::ColumnIndex::Full>) {
          // A full index has one value per row, so the value count is the row count.
          return values_->num_vals();
        } else if constexpr (std::is_same_v<I, columnar::OptionalIndex>) {
          return index.num_rows();
        } else {
          return index.num_rows();
        }
      },
      index_.variant());
}

template <class T>
void ColumnRangeDocSet<T>::fetch_block() {
  const uint32_t count = num_docs();
  do {
    const uint32_t window_start = next_fetch_start_;
    const uint32_t window_end =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{window_start} + horizon_, count));
    std::optional<uint32_t> last_doc;
    // The previous block's last document, kept to skip its repeat at the start of this block.
    if (!block_.empty()) last_doc = block_.back();
    block_.clear();
    cursor_ = 0;

    uint32_t span_start = 0, span_end = 0;
    std::visit(
        [&](const auto& index) {
          using I = std::decay_t<decltype(index)>;
          if constexpr (std::is_same_v<I, columnar::ColumnIndex::Full>) {
            span_start = window_start;
            span_end = window_end;
          } else if constexpr (std::is_same_v<I, columnar::OptionalIndex>) {
            span_start = index.rank(window_start);
            span_end = index.rank(window_end);
          } else if constexpr (std::is_same_v<I, columnar::MultivaluedIndex>) {
            if (count == 0) return;
            // The span also covers the document at the window's end, which
            // the next window reports again (skipped below).
            const uint32_t e = std::min(window_end, count - 1) + 1;
            // Clamping the start to e keeps start <= end. For example, with count 10 and window
            // 0..10, e = min(10, 9) + 1 = 10, and the span runs from entry 0 to entry 10.
            span_start = index.start_index_column->get_val(std::min(window_start, e));
            span_end = index.start_index_column->get_val(e);
          }
        },
        index_.variant());
    // An Empty index, a zero-row multivalued column or a window with no values leaves the span
    // empty, so the block stays empty.
    if (span_start < span_end) {
      values_->positions_in_value_range(start_, end_, span_start, span_end, block_);
      // The value positions in block_ are rewritten in place into doc ids, given the window's
      // first row.
      index_.select_batch_in_place(block_, window_start);
    }
    if (last_doc) {
      while (cursor_ < block_.size() && block_[cursor_] == *last_doc) ++cursor_;
    }
    next_fetch_start_ = window_end;
    // Once the window has reached the last row, this returns even with an empty block, and doc()
    // then gives TERMINATED_DOC.
    if (uint64_t{window_start} + horizon_ >= count) return;
    // Each further fetch doubles the window, 128, 256, 512 and so on, up to 100,000.
    horizon_ = std::min(horizon_ * 2, kColumnRangeMaxHorizon);
  } while (cursor_ >= block_.size());
}

template <class T>
DocId ColumnRangeDocSet<T>::advance() {
  // Steps past the current document; a cursor already past the block stays there.
  if (cursor_ < block_.size()) ++cursor_;
  if (cursor_ < block_.size()) return block_[cursor_];
  // A next start at or past the row count means every window has been read.
  if (next_fetch_start_ >= num_docs()) return TERMINATED_DOC;
  fetch_block();
  return doc();
}

template <class T>
DocId ColumnRangeDocSet<T>::seek(DocId target) {
  // A first seek or a jump of more than 127 resets the window to 128. A target below the previous
  // one wraps the unsigned difference and resets it too.
  if (!last_seek_ || target - *last_seek_ > 127) horizon_ = kColumnRangeFirstHorizon;
  // The current block is still walked first, but the next window starts at the target, skipping
  // the rows in between.
  if (target > next_fetch_start_) next_fetch_start_ = target;
  // The loop below ends only once the cursor reaches the target, which an
  // exhausted cursor (TERMINATED_DOC) never does for a target past it.
  target = std::min(target, TERMINATED_DOC);
  DocId current = doc();
  while (current < target) current = advance();
  last_seek_ = target;
  return current;
}

// Instantiations for the two value types that the header declares extern.
template class ColumnRangeDocSet<uint64_t>;
template class ColumnRangeDocSet<columnar::Ipv6Address>;

}  // namespace sarnix
