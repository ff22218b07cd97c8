// Waiting for merges: when the wait returns, every merge the commits started
// (and every merge those lead to) has ended and is in "meta.json".

#include <gtest/gtest.h>

#include <string>

#include "sarnix/index/index.h"
#include "sarnix/indexer/index_writer.h"
#include "support/index_folder.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::TempDir;

Index create_index(const std::filesystem::path& path) {
  SchemaBuilder builder;
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{}, true, {}, false}));
  auto index = Index::create(test_support::managed_folder(path), builder.build());
  EXPECT_TRUE(index);
  return std::move(*index);
}

TEST(IndexWriterWaitMergesTest, MergesHaveEndedWhenTheWaitReturns) {
  TempDir dir;
  Index index = create_index(dir.path);
  auto writer = IndexWriter::create_with_num_threads(index, kIndexWriterMemoryBudget, 1);
  ASSERT_TRUE(writer);
  // Eight commits of one segment each reach the policy's threshold: one merge.
  for (int commit = 0; commit < 8; ++commit) {
    for (int i = 0; i < 5; ++i) {
      Document document;
      document.emplace_back(Field{0}, OwnedValue::from_str("word " + std::to_string(commit)));
      ASSERT_TRUE(writer->add_document(std::move(document)));
    }
    ASSERT_TRUE(writer->commit());
  }
  writer->wait_merges();
  auto meta = index.load_metas();
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->segments.size(), 1u);
  EXPECT_EQ(meta->segments[0].num_docs(), 40u);
  // Nothing running: a second wait returns at once.
  writer->wait_merges();
}

TEST(IndexWriterWaitMergesTest, NoMergeReturnsAtOnce) {
  TempDir dir;
  Index index = create_index(dir.path);
  auto writer = IndexWriter::create_with_num_threads(index, kIndexWriterMemoryBudget, 1);
  ASSERT_TRUE(writer);
  writer->wait_merges();
  ASSERT_TRUE(writer->commit());
  writer->wait_merges();
  auto meta = index.load_metas();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->segments.empty());
}

}  // namespace
}  // namespace sarnix
