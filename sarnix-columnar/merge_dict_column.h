#pragma once
// Merging a dictionary-encoded (Str or Bytes) column across segments: one new
// dictionary of the terms that some row of the merged column can still use,
// a per-segment table from old to new term ordinals, and the ordinal column
// rewritten through it. Written as:
//
//   [dictionary: key-only sorted string table][column index][ordinal values]
//   [u32 LE column-index length][u32 LE dictionary length]

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-columnar/column.h"
#include "sarnix-columnar/merge_mapping.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"

namespace sarnix::columnar {

// Per segment, the new ordinal of every old term ordinal. An old ordinal that
// received no new one stays unmapped, and reading it is an error: it never
// silently becomes ordinal 0.
class TermOrdinalRemap {
 public:
  static constexpr std::uint64_t kUnmapped = ~std::uint64_t{0};

  // Appends a segment with `term_count` unmapped ordinals.
  void push_segment(std::uint64_t term_count) { remap_.emplace_back(term_count, kUnmapped); }
  // Sets the new ordinal of an old one; false when the old ordinal lies
  // beyond the segment's term count.
  bool set(std::uint32_t segment, std::uint64_t old_ordinal, std::uint64_t new_ordinal);
  // The new ordinal, or nothing when unmapped or out of range.
  std::optional<std::uint64_t> get(std::uint32_t segment, std::uint64_t old_ordinal) const;
  std::size_t num_segments() const { return remap_.size(); }

 private:
  std::vector<std::vector<std::uint64_t>> remap_;
};

// Merges the dictionary columns of one group. `indexes` holds one column
// index per segment (the term-ordinal column's, or Empty with the segment's
// row count); `columns` one optional column per segment. Errors: a source
// dictionary or stream that fails to read, a term count beyond what the
// dictionary's blocks can hold once decompressed, terms out of order, an
// ordinal beyond its segment's terms or one that kept no new ordinal (all
// InvalidData), and the sink's errors.
common::IoResult<void> merge_dict_column(std::span<const ColumnIndex> indexes,
                                         std::span<const std::optional<BytesColumn>> columns,
                                         const MergeMapping& mapping, common::ByteSink& sink);

}  // namespace sarnix::columnar
