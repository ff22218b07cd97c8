/*
 * Tests the index handle end to end over a fresh temporary folder per test. A create writes
 * meta.json with default settings, the shared single-thread executor and four named tokenizers,
 * and refuses a folder that already holds an index. Open passes a missing or unreadable meta file
 * through as an error kind. Copies of a handle share schema, executor and segment inventory, and
 * see a segment only once save_metas has written it into meta.json. Segment files are named by id
 * and kind and must end in a valid footer to open, and mismatched segment generation maps abort
 * the process with a message.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// EXPECT_TRUE records a failed step without stopping, so each caller passes its own fresh TempDir
// path, which opens and wraps.
ManagedDirectory managed(const fs::path& path) {
  auto mmap = MmapDirectory::open(path);
  EXPECT_TRUE(mmap);
  auto wrapped = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  EXPECT_TRUE(wrapped);
  return std::move(*wrapped);
}

// Field order fixes the ids: "kind" becomes field 0 and "text" field 1, which CreateThenOpen
// checks after reopening.
SchemaPtr schema() {
  SchemaBuilder builder;
  builder.add_field("kind", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Basic, true, "raw"}, true, {}, false}));
  builder.add_field("text",
                    FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false}));
  return builder.build();
}

TEST(IndexHandleTest, CreateThenOpen) {
  TempDir dir;
  auto created = Index::create(managed(dir.path), schema());
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_TRUE(fs::exists(dir.path / "meta.json"));
  EXPECT_EQ(created->settings(), IndexSettings{});
  EXPECT_EQ(created->executor()->num_threads(), 1u);
  EXPECT_EQ(created->executor(), Executor::single_thread());
  // Each of these names is registered twice on a fresh index: once for indexed text and once for
  // fast fields.
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    EXPECT_TRUE(created->tokenizers().get(name)) << name;
    EXPECT_TRUE(created->fast_field_tokenizer().get(name)) << name;
  }

  // An existing index is never overwritten by a create.
  auto again = Index::create(managed(dir.path), schema());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), EngineErrorKind::IndexAlreadyExists);

  // Reopening reads back the schema that create wrote; with nothing committed yet, the searchable
  // segment list is empty rather than an error.
  auto opened = Index::open(managed(dir.path));
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(*opened->schema(), *schema());
  EXPECT_EQ(opened->schema()->get_field("text"), Field{1});
  auto segments = opened->searchable_segment_metas();
  ASSERT_TRUE(segments);
  EXPECT_TRUE(segments->empty());
}

TEST(IndexHandleTest, OpenFailuresPassThrough) {
  TempDir dir;
  // An empty folder has no meta.json, so open fails with OpenReadError, not DataCorruption.
  auto missing = Index::open(managed(dir.path));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), EngineErrorKind::OpenReadError);

  {
    // Valid JSON that lacks schema and opstamp is read but refused, so the error kind becomes
    // DataCorruption.
    std::ofstream(dir.path / "meta.json") << "{\"segments\": []}";
  }
  auto damaged = Index::open(managed(dir.path));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), EngineErrorKind::DataCorruption);
}

TEST(IndexHandleTest, CopiesShareStateAndSeeCommittedSegments) {
  TempDir dir;
  auto index = Index::create(managed(dir.path), schema());
  ASSERT_TRUE(index);
  // The copy shares state with the original: schema and executor compare equal as the same
  // pointers.
  const Index copy = *index;
  EXPECT_EQ(copy.schema(), index->schema());
  EXPECT_EQ(copy.executor(), index->executor());

  // A new segment is registered in the inventory all copies share.
  Segment segment = index->new_segment();
  // A fresh segment starts with max_doc 0 and no delete meta, and it is listed in the inventory at
  // once, before any commit.
  EXPECT_EQ(segment.meta().max_doc(), 0u);
  EXPECT_FALSE(segment.meta().deletes());
  bool listed = false;
  for (const SegmentMeta& meta : copy.inventory().all()) listed = listed || meta.id() == segment.id();
  EXPECT_TRUE(listed);

  // with_max_doc keeps the id and the temp-store flag. Once written to meta.json and read back,
  // the flag is false, because it is not carried through the file.
  Segment finished = segment.with_max_doc(3);
  EXPECT_EQ(finished.id(), segment.id());
  EXPECT_EQ(finished.meta().max_doc(), 3u);
  EXPECT_TRUE(finished.meta().keeps_temp_store());

  // Here a commit is a direct save_metas call. The copy then finds the segment by reading
  // meta.json from the shared directory.
  IndexMeta meta;
  meta.schema = index->schema();
  meta.segments.push_back(finished.meta());
  meta.opstamp = 4;
  ASSERT_TRUE(save_metas(meta, index->directory()));
  auto committed = copy.searchable_segment_metas();
  ASSERT_TRUE(committed) << committed.error().display();
  ASSERT_EQ(committed->size(), 1u);
  EXPECT_EQ((*committed)[0].id(), segment.id());
  EXPECT_EQ((*committed)[0].max_doc(), 3u);
  EXPECT_FALSE((*committed)[0].keeps_temp_store());
}

TEST(IndexHandleTest, SegmentOpenReadChecksTheFooter) {
  TempDir dir;
  auto index = Index::create(managed(dir.path), schema());
  ASSERT_TRUE(index);
  Segment segment = index->new_segment();
  // A segment's file path is its uuid string plus a suffix for each kind, here ".store".
  EXPECT_EQ(segment.relative_path(SegmentFileKind::Store), segment.id().uuid_string() + ".store");

  // terminate closes the file in a form that open_read accepts, and reading it back gives exactly
  // the payload.
  auto writer = index->directory().open_write(segment.relative_path(SegmentFileKind::Store));
  ASSERT_TRUE(writer);
  const std::string payload = "stored bytes";
  ASSERT_TRUE(writer->write_all(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size())));
  ASSERT_TRUE(writer->terminate());

  auto slice = segment.open_read(SegmentFileKind::Store);
  ASSERT_TRUE(slice) << slice.error().display();
  auto bytes = slice->read_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->as_span().begin(), bytes->as_span().end()), payload);

  // Nothing was written for postings, so opening that kind reports FileDoesNotExist.
  auto absent = segment.open_read(SegmentFileKind::Postings);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, OpenReadError::Kind::FileDoesNotExist);

  // A file without a valid footer is an error, never a crash.
  {
    std::ofstream(dir.path / segment.relative_path(SegmentFileKind::Terms)) << "no footer here";
  }
  EXPECT_FALSE(segment.open_read(SegmentFileKind::Terms));
}

TEST(IndexHandleDeathTest, SearcherGenerationMustMatch) {
  const SegmentId a = SegmentId::from_bytes({1});
  const SegmentId b = SegmentId::from_bytes({2});
  // The same ids and generations in another order pass, so the maps are compared as sets, not as
  // sequences.
  assert_same_segment_generation({{a, std::nullopt}, {b, 3}}, {{b, 3}, {a, std::nullopt}});
  // Only b's generation differs (3 against 4). The process dies, and the message starts with the
  // left-hand map.
  EXPECT_DEATH(assert_same_segment_generation({{a, std::nullopt}, {b, 3}}, {{a, std::nullopt}, {b, 4}}),
               "Set of segments referenced by this Searcher and its SearcherGeneration must match\n"
               "  left: \\{Seg\\(\"01000000\"\\): None, Seg\\(\"02000000\"\\): Some\\(3\\)\\}");
}

}  // namespace
}  // namespace sarnix
