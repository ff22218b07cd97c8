#include "support/index_folder.h"

#include <gtest/gtest.h>

#include <memory>

#include "sarnix/directory/mmap_directory.h"

namespace sarnix::test_support {

ManagedDirectory managed_folder(const std::filesystem::path& path) {
  auto mmap = MmapDirectory::open(path);
  EXPECT_TRUE(mmap) << path;
  auto wrapped = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  EXPECT_TRUE(wrapped) << path;
  return std::move(*wrapped);
}

}  // namespace sarnix::test_support
