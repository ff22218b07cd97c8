#pragma once
// Removal of the index files that no living segment needs any more, run after
// commits and merges.

#include "sarnix/directory/managed_directory.h"
#include "sarnix/index/segment_meta.h"

namespace sarnix {

// garbage_collect on a copy of `directory`, keeping the files of every
// segment record still alive in `inventory` and "meta.json".
Result<GcReport> garbage_collect_files(const ManagedDirectory& directory, const SegmentMetaInventory& inventory);

}  // namespace sarnix
