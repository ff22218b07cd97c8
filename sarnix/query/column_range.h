#pragma once
// The documents of a fast-field column whose value lies in an inclusive
// range, read window by window: a window starts at 128 documents and doubles
// after each fetch up to 100,000, so a cursor advanced in order reads ever
// larger spans, while a cursor driven by far seeks (more than 127 documents
// from the previous seek) goes back to small windows and never reads the
// documents it jumps over.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sarnix-columnar/column_index.h"
#include "sarnix-columnar/column_values.h"
#include "sarnix-columnar/compact_space.h"
#include "sarnix/query/doc_set.h"

namespace sarnix {

inline constexpr uint32_t kColumnRangeFirstHorizon = 128;
inline constexpr uint32_t kColumnRangeMaxHorizon = 100000;

// T: uint64_t (numbers, bools, dates in their stored form) or a 16-byte
// IPv6 address.
template <class T>
class ColumnRangeDocSet final : public DocSet {
 public:
  // Values in [start, end] (none when start > end); fetches the first block.
  ColumnRangeDocSet(columnar::ColumnIndex index, std::shared_ptr<const columnar::ColumnValues<T>> values, T start,
                    T end);

  DocId advance() override;
  // A target more than 127 documents beyond the previous seek shrinks the
  // window back to 128 documents; documents below the target are skipped unread.
  DocId seek(DocId target) override;
  DocId doc() const override { return cursor_ < block_.size() ? block_[cursor_] : TERMINATED_DOC; }
  // Always 0: the doc set makes no estimate.
  uint32_t size_hint() const override { return 0; }

 private:
  uint32_t num_docs() const;
  void fetch_block();

  std::vector<uint32_t> block_;
  size_t cursor_ = 0;
  std::optional<uint32_t> last_seek_;
  columnar::ColumnIndex index_;
  std::shared_ptr<const columnar::ColumnValues<T>> values_;
  T start_;
  T end_;
  uint32_t next_fetch_start_ = 0;
  uint32_t horizon_ = kColumnRangeFirstHorizon;
};

extern template class ColumnRangeDocSet<uint64_t>;
extern template class ColumnRangeDocSet<columnar::Ipv6Address>;

}  // namespace sarnix
