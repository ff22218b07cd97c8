/*
 * Tests that SegmentReader opens a written segment together with its delete file and an optional
 * caller live set, and that it refuses on-disk data that does not match the segment. Each test
 * builds a fresh fixture with write_fixture, which writes one segment through SegmentWriter and
 * stamps its document count with with_max_doc. The tests then damage, replace or remove single
 * files in the temporary folder and reopen the segment. Damage is done in place by patch_file or
 * by copying a file from a second fixture, and the original bytes are written back so later steps
 * see an intact segment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/query/reader_access.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/term.h"
#include "support/index_folder.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::TempDir;

// Holds what a test touches after writing. dir is declared first, so it is destroyed after the
// index and segment that use its files; the three field handles are filled by write_fixture in
// schema order.
struct Fixture {
  TempDir dir;
  // Optional so the Fixture can exist before Index::create has succeeded; it is emplaced once the
  // index exists.
  std::optional<Index> index;
  std::optional<Segment> segment;  // the written segment, max_doc set
  Field body = 0, tag = 0, num = 0;
};

// A segment of `n` documents: "body" text with positions, "tag" raw text
// with frequencies, "num" an indexed u64.
std::unique_ptr<Fixture> write_fixture(uint32_t n) {
  auto f = std::make_unique<Fixture>();
  SchemaBuilder builder;
  f->body = builder.add_field("body", FieldType::text(TextOptions{
                                          TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false}));
  f->tag = builder.add_field(
      "tag", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Freq, true, "raw"}, true, {}, false}));
  f->num = builder.add_field("num", FieldType::u64(NumericOptions{true, true, true, true, false}));
  // The index lives in an MmapDirectory rooted at the fixture's temporary path, wrapped as a
  // ManagedDirectory; the dereferences below assume that open and wrap succeeded.
  auto mmap = MmapDirectory::open(f->dir.path);
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  auto index = Index::create(std::move(*managed), builder.build());
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions returning
  // void.
  EXPECT_TRUE(index);
  f->index.emplace(std::move(*index));
  Segment segment = f->index->new_segment();
  // The budget is far above the smallest one the writer accepts, so all n documents go into this
  // one segment.
  auto writer = SegmentWriter::create(10'000'000, segment);
  EXPECT_TRUE(writer);
  // The fixed seed 7 makes the body texts, and so every count the tests check, the same on each
  // run.
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"red", "green", "blue", "cyan", "black", "white"};
  for (uint32_t d = 0; d < n; ++d) {
    std::string text;
    for (int w = 0; w < 6; ++w) text += words[rng() % words.size()] + " ";
    // The opstamp passed is d itself. tag cycles through red, green and blue by d % 3 and num
    // through 0..3 by d % 4; for n = 10, "red" lands on documents 0, 3, 6 and 9.
    EXPECT_TRUE(writer->add_document(d, {{f->body, OwnedValue::from_str(text)},
                                         {f->tag, OwnedValue::from_str(words[d % 3])},
                                         {f->num, OwnedValue::from_u64(d % 4)}}));
  }
  EXPECT_TRUE(std::move(*writer).finalize());
  // The kept segment carries max_doc = n, the count that readers check every file against.
  f->segment.emplace(segment.with_max_doc(n));
  return f;
}

// Writes payload as the delete file that the given meta points to. A failing ASSERT here ends only
// this helper, not the calling test.
void write_delete_file(Fixture& f, const SegmentMeta& meta, const std::vector<uint8_t>& payload) {
  auto handle = f.index->directory().open_write(meta.relative_path(SegmentFileKind::Delete));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->write_all(payload));
  ASSERT_TRUE(handle->terminate());
}

TEST(SegmentReaderTest, DeletesAndCallerLiveSetIntersect) {
  auto f = write_fixture(10);
  // Deletes are stored as a serialized bitset of live documents: all 10 bits set, then 2, 5 and 7
  // cleared.
  common::BitSet alive = common::BitSet::new_full(10);
  for (uint32_t d : {2u, 5u, 7u}) alive.remove(d);
  // The meta records 3 deleted documents and delete opstamp 42. The count must be non-zero for the
  // delete file to be read at all, as NoDeleteFileIsReadWithoutDeletes shows.
  const SegmentMeta meta = f->segment->meta().with_delete_meta(3, 42);
  write_delete_file(*f, meta, alive.serialize());
  const Segment with_deletes = f->index->segment(meta);

  auto reader = SegmentReader::open(with_deletes);
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->max_doc(), 10u);
  // 10 documents less the 3 deleted.
  EXPECT_EQ(reader->num_docs(), 7u);
  EXPECT_EQ(reader->delete_opstamp(), std::optional<Opstamp>(42));
  EXPECT_FALSE(reader->is_alive(5));
  EXPECT_TRUE(reader->is_alive(6));
  // Non-null once deletes are loaded; EmptyFieldsAndCaching shows it is null for a segment without
  // them.
  ASSERT_NE(reader_alive_bitset(*reader), nullptr);

  common::BitSet mine = common::BitSet::new_full(10);
  mine.remove(1);
  mine.remove(2);
  // The caller's set clears 1 and 2. Combined with the file's 2, 5 and 7, the dead documents are
  // 1, 2, 5 and 7, so 10 - 4 = 6 stay alive; document 2, dead in both sets, is counted once.
  auto both = SegmentReader::open(with_deletes, common::LiveDocBits::from_bitset(mine));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->num_docs(), 6u);
  EXPECT_FALSE(both->is_alive(1));

  // A live set of another size does not describe this segment.
  auto other = SegmentReader::open(with_deletes, common::LiveDocBits::from_bitset(common::BitSet::new_full(11)));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), EngineErrorKind::DataCorruption);

  // Statistics count deleted documents: the document frequency stays.
  auto tag = reader->inverted_index(f->tag);
  ASSERT_TRUE(tag);
  // "red" is the tag of documents 0, 3, 6 and 9, which gives a document frequency of 4.
  EXPECT_EQ(*(*tag)->doc_freq(Term::from_field_text(f->tag, "red")), 4u);
}

TEST(SegmentReaderTest, NoDeleteFileIsReadWithoutDeletes) {
  auto f = write_fixture(4);
  // Deletes recorded with 0 documents: the (missing) file is not read.
  auto reader = SegmentReader::open(f->index->segment(f->segment->meta().with_delete_meta(0, 9)));
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->num_docs(), 4u);
  // Converts to false when no deletes were loaded, rather than yielding a full set.
  EXPECT_FALSE(reader->alive_bitset());
  // Recorded deletes whose file is missing fail to open.
  auto missing = SegmentReader::open(f->index->segment(f->segment->meta().with_delete_meta(1, 9)));
  ASSERT_FALSE(missing);
  // A non-zero recorded count with no file fails as OpenReadError, not DataCorruption, because the
  // file cannot be opened at all.
  EXPECT_EQ(missing.error().kind(), EngineErrorKind::OpenReadError);
}

TEST(SegmentReaderTest, DamagedDeleteFilesAreErrors) {
  auto f = write_fixture(10);
  const std::vector<std::vector<uint8_t>> payloads = {
      {1, 0},                                         // shorter than its u32
      {10, 0, 0, 0, 0xFF, 0xFF},                      // words cut short
      common::BitSet::new_full(100).serialize(),      // another segment's size
  };
  uint64_t opstamp = 1;
  for (const auto& payload : payloads) {
    const SegmentMeta meta = f->segment->meta().with_delete_meta(1, opstamp++);
    write_delete_file(*f, meta, payload);
    auto reader = SegmentReader::open(f->index->segment(meta));
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), EngineErrorKind::DataCorruption) << reader.error().display();
  }
}

// Overwrites bytes of a segment file in place (same size, footer kept).
void patch_file(const std::filesystem::path& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening with in|out does not truncate, so the write overwrites bytes in place and the file
  // keeps its size.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file);
  // The offset must lie inside the file; writing past the end would extend the file instead of
  // overwriting it.
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(SegmentReaderTest, WrongDictionaryTypeIsAnError) {
  auto f = write_fixture(5);
  auto reader = SegmentReader::open(*f->segment);
  ASSERT_TRUE(reader);
  // The byte range of body's part of the terms file. Its last four bytes are read as the
  // dictionary type.
  const auto section = reader->term_composite().section(f->body);
  ASSERT_TRUE(section);
  // {2, 0, 0, 0} read as a little-endian u32 is 2, so the check reports finding 2 where it
  // expected 1.
  patch_file(f->dir.path / f->segment->relative_path(SegmentFileKind::Terms), section->end() - 4, {2, 0, 0, 0});
  auto reopened = SegmentReader::open(*f->segment);
  // Opening still succeeds, because the dictionary type is checked only when a field's inverted
  // index is requested.
  ASSERT_TRUE(reopened);
  auto inv = reopened->inverted_index(f->body);
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().display(), "An IO error occurred: 'Unsuported dictionary type, expected 1, found 2'");
}

TEST(SegmentReaderTest, MissingPositionsFileFailsOnlyFieldsWithPostings) {
  auto f = write_fixture(5);
  // open() does not need the positions file. The failure appears only when body, the field indexed
  // with positions, is opened.
  std::filesystem::remove(f->dir.path / f->segment->relative_path(SegmentFileKind::Positions));
  auto reader = SegmentReader::open(*f->segment);
  ASSERT_TRUE(reader) << reader.error().display();
  auto inv = reader->inverted_index(f->body);
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().display(),
            "Data corrupted: 'Data corruption: Failed to open field \"body\"'s positions in the composite file. Has "
            "the schema been modified?.'");
}

// meta.json's max_doc sizes every query's bit sets and walks: a count the
// segment's files do not hold is refused when the segment is opened, not
// trusted (4294967295 made term-set queries allocate 512 MiB and "*" walk
// four billion documents; 199 let a fast-field range answer document 199).
TEST(SegmentReaderTest, MaxDocOfMetaJsonThatTheFilesDoNotHoldIsRefused) {
  // 200 documents are written, then meta.json is rewritten to list only this segment, so
  // Index::open finds exactly one committed segment.
  auto f = write_fixture(200);
  auto metas = f->index->load_metas();
  ASSERT_TRUE(metas);
  metas->segments = {f->segment->meta()};
  ASSERT_TRUE(save_metas(*metas, f->index->directory()));
  const std::filesystem::path meta_path = f->dir.path / "meta.json";
  const std::string original = test_support::read_file(meta_path);
  // The damage is a text substitution at the "max_doc": 200 entry. The ASSERT makes sure that
  // exact spelling is present before the test relies on it.
  const size_t at = original.find("\"max_doc\": 200");
  ASSERT_NE(at, std::string::npos);
  // Reopens the index from the folder each time so the rewritten meta.json is read again. EXPECT
  // is used because the lambda returns a value.
  auto open_committed = [&]() -> Result<SegmentReader> {
    auto index = Index::open(test_support::managed_folder(f->dir.path));
    EXPECT_TRUE(index) << index.error().display();
    auto committed = index->searchable_segment_metas();
    EXPECT_TRUE(committed && committed->size() == 1);
    return SegmentReader::open(index->segment(committed->front()));
  };
  // 199 and 201 are off by one each way, 4294967295 is the u32 maximum and 0 describes an empty
  // segment. Each is refused with the fast fields' 200 in the message.
  for (const std::string max_doc : {"199", "201", "4294967295", "0"}) {
    SCOPED_TRACE(max_doc);
    std::string damaged = original;
    damaged.replace(at, std::string("\"max_doc\": 200").size(), "\"max_doc\": " + max_doc);
    test_support::write_file(meta_path, damaged);
    auto reader = open_committed();
    ASSERT_FALSE(reader);
    ASSERT_EQ(reader.error().kind(), EngineErrorKind::DataCorruption);
    EXPECT_NE(reader.error().display().find("the fast fields hold 200 documents, the segment has " + max_doc),
              std::string::npos)
        << reader.error().display();
  }
  // Restoring the original bytes shows that the refusals came from the edited count alone.
  test_support::write_file(meta_path, original);
  auto intact = open_committed();
  ASSERT_TRUE(intact) << intact.error().display();
  EXPECT_EQ(intact->max_doc(), 200u);
}

// Each file that states its count of documents is held to max_doc: a valid
// file of another segment, of 150 documents, in place of this segment's 200.
TEST(SegmentReaderTest, FileOfAnotherDocumentCountIsRefused) {
  auto f = write_fixture(200);
  // A second fixture in its own folder, with 150 documents, supplies well-formed files of the
  // wrong size.
  auto other = write_fixture(150);
  struct Case {
    SegmentFileKind kind;
    const char* says;
  } cases[] = {
      {SegmentFileKind::FastFields, "the fast fields hold 150 documents, the segment has 200"},
      {SegmentFileKind::FieldNorms, "field norms of field 0 hold 150 documents, the segment has 200"},
      {SegmentFileKind::Store, "the document store holds 150 documents, the segment has 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // Each round replaces one kind of file and checks that the message names both counts. It then
    // writes the original back so the next kind is tested on its own.
    const std::filesystem::path path = f->dir.path / f->segment->relative_path(c.kind);
    const std::string original = test_support::read_file(path);
    std::filesystem::copy_file(other->dir.path / other->segment->relative_path(c.kind), path,
                               std::filesystem::copy_options::overwrite_existing);
    auto reader = SegmentReader::open(*f->segment);
    ASSERT_FALSE(reader);
    ASSERT_EQ(reader.error().kind(), EngineErrorKind::DataCorruption);
    EXPECT_NE(reader.error().display().find(c.says), std::string::npos) << reader.error().display();
    test_support::write_file(path, original);
  }
  // After all three restores the segment opens again.
  EXPECT_TRUE(SegmentReader::open(*f->segment));
}

// Segments whose files hold little still open: no fast fields, no stored
// fields, no field norms, documents without any value.
TEST(SegmentReaderTest, SegmentsWithoutColumnsStoresOrNormsOpen) {
  const TextOptions text_only{TextFieldIndexing{RecordOption::Freq, false, "default"}, false, {}, false};
  const TextOptions stored_only{std::nullopt, true, {}, false};
  const NumericOptions fast_only{false, false, true, false, false};
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    SchemaBuilder builder;
    if (variant == 0) builder.add_field("a", FieldType::text(text_only));
    if (variant == 1) builder.add_field("a", FieldType::text(stored_only));
    if (variant == 2) builder.add_field("a", FieldType::u64(fast_only));
    TempDir dir;
    auto index = Index::create(test_support::managed_folder(dir.path), builder.build());
    ASSERT_TRUE(index);
    Segment segment = index->new_segment();
    auto writer = SegmentWriter::create(10'000'000, segment);
    ASSERT_TRUE(writer);
    for (uint32_t d = 0; d < 6; ++d) {
      std::vector<FieldValue> doc;
      // Only even documents get a value, so documents 1, 3 and 5 hold nothing. Field 0 is "a", the
      // only field.
      if (d % 2 == 0) doc.emplace_back(0, variant == 2 ? OwnedValue::from_u64(d) : OwnedValue::from_str("word"));
      ASSERT_TRUE(writer->add_document(d, std::move(doc)));
    }
    ASSERT_TRUE(std::move(*writer).finalize());
    // The count of 6 includes the documents without values.
    auto reader = SegmentReader::open(segment.with_max_doc(6));
    ASSERT_TRUE(reader) << reader.error().display();
    EXPECT_EQ(reader->max_doc(), 6u);
  }
}

// Random damage to any segment file gives errors or wrong answers, never a
// crash: every term, posting, position and stored document is read.
TEST(SegmentReaderTest, DamagedFilesNeverCrash) {
  auto f = write_fixture(300);
  const std::vector<SegmentFileKind> kinds = {SegmentFileKind::Terms, SegmentFileKind::Postings,
                                              SegmentFileKind::Positions, SegmentFileKind::FieldNorms,
                                              SegmentFileKind::Store, SegmentFileKind::FastFields};
  std::mt19937 rng(99);
  for (SegmentFileKind kind : kinds) {
    const std::filesystem::path path = f->dir.path / f->segment->relative_path(kind);
    const std::string original = test_support::read_file(path);
    // The last 40 bytes are never chosen as offsets; when the file is no longer than 40 bytes, the
    // whole file can be.
    const uint64_t payload_len = original.size() > 40 ? original.size() - 40 : original.size();
    for (int round = 0; round < 25; ++round) {
      for (int k = 0; k < 3; ++k) {
        // Three random single-byte overwrites per round. Seed 99 makes the damage repeatable.
        patch_file(path, rng() % payload_len, {static_cast<uint8_t>(rng())});
      }
      auto reader = SegmentReader::open(*f->segment);
      // A failed open is an accepted outcome. When the segment does open, every reachable term,
      // posting, frequency, position, norm and stored document is read, capped at 1000 terms and
      // 5000 documents per list so that damaged lengths cannot loop for long.
      if (reader) {
        for (Field field : {f->body, f->tag, f->num}) {
          auto inv = reader->inverted_index(field);
          if (!inv) continue;
          auto stream = (*inv)->terms().range().into_stream();
          if (!stream) continue;
          std::vector<uint32_t> positions;
          for (int terms = 0; terms < 1000 && stream->advance(); ++terms) {
            auto postings = (*inv)->read_postings_from_terminfo(stream->term_info(), (*inv)->record_option());
            if (!postings) continue;
            for (int docs = 0; docs < 5000 && postings->doc() != TERMINATED_DOC; ++docs) {
              (void)postings->term_freq();
              (void)postings->positions(positions);
              postings->advance();
            }
          }
          auto norms = reader->fieldnorm_reader(field);
          if (norms && *norms) (void)(*norms)->norm_id(0);
        }
        if (auto store = reader->get_store_reader(2)) {
          for (DocId d = 0; d < 300; ++d) (void)store->get_document_bytes(d);
        }
      }
      // Each round restores the file, so damage does not build up across rounds.
      test_support::write_file(path, original);
    }
  }
}

}  // namespace
}  // namespace sarnix
