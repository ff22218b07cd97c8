#pragma once
// A real index in a temporary folder, filled one committed segment at a
// time through the segment writer. Header-only: the programs that test the
// query layer over stand-in segment readers must not link the real one.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sarnix-common/bitset.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/segment_writer.h"
#include "support/test_files.h"

namespace sarnix::test_support {

// Field 0 "body": text indexed with frequencies and norms ("default" tokenizer), stored.
SchemaPtr body_schema();

class TestIndex {
 public:
  // A new index over `schema` in a fresh folder.
  explicit TestIndex(SchemaPtr schema = body_schema());

  Index& index() { return *index_; }
  const std::filesystem::path& path() const { return dir_.path; }

  // Writes the documents (field 0's text each) as one new segment and
  // commits it after the segments already committed; `deleted` documents
  // are marked deleted in it. Returns the segment's meta.
  SegmentMeta add_segment(const std::vector<std::string>& texts, const std::vector<uint32_t>& deleted = {});
  // The same for whole documents.
  SegmentMeta add_document_segment(std::vector<std::vector<FieldValue>> docs,
                                   const std::vector<uint32_t>& deleted = {});
  // Commits `metas` as the whole segment list.
  void commit(std::vector<SegmentMeta> metas);
  // The committed segment list.
  std::vector<SegmentMeta> committed();

 private:
  TempDir dir_;
  std::unique_ptr<Index> index_;
  Opstamp opstamp_ = 0;
};

inline SchemaPtr body_schema() {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  text.stored = true;
  builder.add_field("body", FieldType::text(text));
  return builder.build();
}

inline TestIndex::TestIndex(SchemaPtr schema) {
  auto mmap = MmapDirectory::open(dir_.path);
  EXPECT_TRUE(mmap.has_value());
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  EXPECT_TRUE(managed.has_value());
  auto index = Index::create(std::move(*managed), std::move(schema));
  EXPECT_TRUE(index.has_value()) << index.error().display();
  index_ = std::make_unique<Index>(std::move(*index));
}

inline SegmentMeta TestIndex::add_segment(const std::vector<std::string>& texts, const std::vector<uint32_t>& deleted) {
  std::vector<std::vector<FieldValue>> docs;
  for (const std::string& text : texts) {
    std::vector<FieldValue> doc;
    doc.emplace_back(0, OwnedValue::from_str(text));
    docs.push_back(std::move(doc));
  }
  return add_document_segment(std::move(docs), deleted);
}

inline SegmentMeta TestIndex::add_document_segment(std::vector<std::vector<FieldValue>> docs,
                                                   const std::vector<uint32_t>& deleted) {
  Segment segment = index_->new_segment();
  auto writer = SegmentWriter::create(64 << 20, segment);
  EXPECT_TRUE(writer.has_value());
  for (auto& doc : docs) EXPECT_TRUE(writer->add_document(++opstamp_, std::move(doc)).has_value());
  const uint32_t max_doc = writer->max_doc();
  EXPECT_TRUE(std::move(*writer).finalize().has_value());
  SegmentMeta meta = segment.meta().with_max_doc(max_doc);
  if (!deleted.empty()) {
    common::BitSet bits = common::BitSet::new_full(max_doc);
    for (uint32_t d : deleted) bits.remove(d);
    meta = meta.with_delete_meta(static_cast<uint32_t>(deleted.size()), ++opstamp_);
    auto handle = index_->directory().open_write(meta.relative_path(SegmentFileKind::Delete));
    EXPECT_TRUE(handle.has_value());
    EXPECT_TRUE(handle->write_all(bits.serialize()).has_value());
    EXPECT_TRUE(handle->terminate().has_value());
  }
  std::vector<SegmentMeta> metas = committed();
  metas.push_back(meta);
  commit(std::move(metas));
  return meta;
}

inline void TestIndex::commit(std::vector<SegmentMeta> metas) {
  auto current = index_->load_metas();
  EXPECT_TRUE(current.has_value());
  current->segments = std::move(metas);
  current->opstamp = ++opstamp_;
  EXPECT_TRUE(save_metas(*current, index_->directory()).has_value());
}

inline std::vector<SegmentMeta> TestIndex::committed() {
  auto metas = index_->searchable_segment_metas();
  EXPECT_TRUE(metas.has_value());
  return metas ? *metas : std::vector<SegmentMeta>{};
}

}  // namespace sarnix::test_support
