#pragma once
// The managed directory over a folder on disk, as the engine's tests open it.

#include <filesystem>

#include "sarnix/directory/managed_directory.h"

namespace sarnix::test_support {

// A managed directory over the memory-mapped folder `path` (which must exist).
ManagedDirectory managed_folder(const std::filesystem::path& path);

}  // namespace sarnix::test_support
