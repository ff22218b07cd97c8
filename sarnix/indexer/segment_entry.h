#pragma once
// One segment as the segment updater holds it: its meta, the deletes applied
// when it was finished and its place in the delete queue.

#include <optional>

#include "sarnix-common/bitset.h"
#include "sarnix/index/segment_meta.h"
#include "sarnix/indexer/delete_queue.h"

namespace sarnix {

// Copying an entry shares its meta, copies its alive bits and its cursor
// (which then moves on its own).
struct SegmentEntry {
  SegmentMeta meta;
  // Deletes applied when the segment was finished, if any.
  std::optional<common::BitSet> alive_bitset;
  // Every delete before the cursor has been applied to the segment.
  DeleteCursor delete_cursor;
};

}  // namespace sarnix
