/*
 * Opens test folders as managed directories over memory-mapped folders and creates indexes in
 * fresh temporary folders, reporting failures through gtest.
 */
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

std::unique_ptr<TempIndex> make_temp_index(SchemaPtr schema, IndexSettings settings) {
  auto t = std::make_unique<TempIndex>();
  auto index = Index::create(managed_folder(t->dir.path), std::move(schema), settings);
  EXPECT_TRUE(index) << index.error().display();
  // The index is declared after dir in the record, so it is destroyed before its folder.
  t->index.emplace(std::move(*index));
  return t;
}

}  // namespace sarnix::test_support
