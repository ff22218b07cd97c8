#pragma once
// The managed directory over a folder on disk, as the engine's tests open it.

#include <filesystem>
#include <memory>
#include <optional>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/index/index.h"
#include "support/test_files.h"

namespace sarnix::test_support {

// A managed directory over the memory-mapped folder `path` (which must exist).
ManagedDirectory managed_folder(const std::filesystem::path& path);

// A new index in a temporary folder that lives as long as the record.
struct TempIndex {
  TempDir dir;
  std::optional<Index> index;
};

// Creates an index with `schema` and `settings` in a fresh temporary folder.
std::unique_ptr<TempIndex> make_temp_index(SchemaPtr schema, IndexSettings settings = {});

}  // namespace sarnix::test_support
