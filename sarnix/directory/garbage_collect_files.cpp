#include "sarnix/directory/garbage_collect_files.h"

#include "sarnix/directory/mmap_directory.h"

namespace sarnix {

Result<GcReport> garbage_collect_files(const ManagedDirectory& directory, const SegmentMetaInventory& inventory) {
  ManagedDirectory copy = directory;
  return copy.garbage_collect([&inventory] {
    std::set<std::filesystem::path> living;
    // Asked only while the collection holds its locks, so segments that a
    // commit registers meanwhile are seen.
    for (const SegmentMeta& meta : inventory.all()) {
      for (auto& path : meta.list_files()) living.insert(std::move(path));
    }
    living.insert(meta_filepath());
    return living;
  });
}

}  // namespace sarnix
