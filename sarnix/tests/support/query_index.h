#pragma once
// A real index in a temporary folder over a given schema, each segment
// written through the segment writer and committed, searched through an
// index reader. Header-only, so that only the programs that include it link
// the real read side.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/reader/index_reader.h"
#include "sarnix/reader/searcher.h"
#include "support/test_files.h"

namespace sarnix::test_support {

class QueryIndex {
 public:
  explicit QueryIndex(SchemaPtr schema) {
    auto mmap = MmapDirectory::open(dir_.path);
    EXPECT_TRUE(mmap.has_value());
    auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
    EXPECT_TRUE(managed.has_value());
    auto index = Index::create(std::move(*managed), std::move(schema));
    EXPECT_TRUE(index.has_value()) << index.error().display();
    index_ = std::make_unique<Index>(std::move(*index));
  }

  // Writes the documents as one new committed segment; `deleted` are
  // marked deleted in it.
  void add_segment(std::vector<std::vector<FieldValue>> docs, const std::vector<uint32_t>& deleted = {}) {
    Segment segment = index_->new_segment();
    auto writer = SegmentWriter::create(64 << 20, segment);
    ASSERT_TRUE(writer.has_value());
    for (auto& doc : docs) ASSERT_TRUE(writer->add_document(++opstamp_, std::move(doc)).has_value());
    const uint32_t max_doc = writer->max_doc();
    ASSERT_TRUE(std::move(*writer).finalize().has_value());
    SegmentMeta meta = segment.meta().with_max_doc(max_doc);
    if (!deleted.empty()) {
      common::BitSet bits = common::BitSet::new_full(max_doc);
      for (uint32_t d : deleted) bits.remove(d);
      meta = meta.with_delete_meta(static_cast<uint32_t>(deleted.size()), ++opstamp_);
      auto handle = index_->directory().open_write(meta.relative_path(SegmentFileKind::Delete));
      ASSERT_TRUE(handle.has_value());
      ASSERT_TRUE(handle->write_all(bits.serialize()).has_value());
      ASSERT_TRUE(handle->terminate().has_value());
    }
    auto current = index_->load_metas();
    ASSERT_TRUE(current.has_value());
    current->segments.push_back(meta);
    current->opstamp = ++opstamp_;
    ASSERT_TRUE(save_metas(*current, index_->directory()).has_value());
  }

  // A searcher over the committed segments.
  SearcherPtr searcher() {
    auto reader = IndexReader::create(*index_);
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().display());
    return reader->searcher();
  }

  Index& index() { return *index_; }

 private:
  TempDir dir_;
  std::unique_ptr<Index> index_;
  Opstamp opstamp_ = 0;
};

}  // namespace sarnix::test_support
