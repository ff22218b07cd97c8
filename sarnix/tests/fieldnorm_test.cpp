/*
 * Tests the table that maps a length to a one-byte norm id, and the per-field norms writer and
 * readers. linear_norm_id is a reference that the binary search is compared against, and
 * norms_schema supplies fields with and without norms. The tests record lengths, pad to a document
 * count, serialize into an in-memory file and reopen it through FieldNormReaders. They then check
 * the stored ids, the section order under a document mapping, and the errors given for damaged
 * input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/fieldnorm/fieldnorm_writer.h"
#include "sarnix/fieldnorm/norm_table.h"
#include "support/memory_file.h"

namespace sarnix {
namespace {

using test_support::MemoryFile;

// Scans the whole sorted table and keeps the last index whose entry is at most the length, which
// is the floor id; for 41, entry 40 is 40 and entry 41 is 42, so the result is 40.
uint8_t linear_norm_id(uint32_t length) {
  uint8_t id = 0;
  for (size_t i = 0; i < NORM_LENGTHS.size(); ++i) {
    if (NORM_LENGTHS[i] <= length) id = static_cast<uint8_t>(i);
  }
  return id;
}

// Ids up to 40 equal their lengths, and the gaps widen after that. The table is sorted with no two
// equal entries, so each id stands for a distinct length.
TEST(NormTable, TellingRows) {
  const std::pair<int, uint32_t> rows[] = {{0, 0},     {40, 40},       {41, 42},         {48, 56},
                                           {49, 60},   {56, 88},       {64, 152},        {72, 280},
                                           {127, 30744}, {128, 32792}, {200, 16777240}, {254, 1879048216},
                                           {255, 2013265944}};
  for (auto [id, length] : rows) EXPECT_EQ(NORM_LENGTHS[id], length) << "id " << id;
  EXPECT_TRUE(std::is_sorted(NORM_LENGTHS.begin(), NORM_LENGTHS.end()));
  EXPECT_EQ(std::adjacent_find(NORM_LENGTHS.begin(), NORM_LENGTHS.end()), NORM_LENGTHS.end());
}

// A length between two entries takes the lower id, and anything from the last entry up to
// UINT32_MAX stays at 255.
TEST(NormTable, IdIsTheFloorOfTheLength) {
  const std::pair<uint32_t, int> examples[] = {{0, 0},       {40, 40},     {41, 40},     {42, 41},
                                               {43, 41},     {32791, 127}, {32792, 128}, {2013265943, 254},
                                               {2013265944, 255}, {4294967295u, 255}};
  for (auto [length, id] : examples) EXPECT_EQ(norm_id_for_length(length), id) << "length " << length;
}

// Checks every entry and its neighbours plus random lengths, seeded with 17 so every run tests the
// same values.
TEST(NormTable, BinarySearchEqualsLinearSearch) {
  std::vector<uint32_t> lengths;
  for (uint32_t entry : NORM_LENGTHS) {
    lengths.push_back(entry);
    lengths.push_back(entry + 1);
    if (entry > 0) lengths.push_back(entry - 1);
  }
  std::mt19937 rng(17);
  for (int i = 0; i < 20000; ++i) {
    lengths.push_back(rng());
    lengths.push_back(rng() % 100000);
  }
  lengths.push_back(UINT32_MAX);
  for (uint32_t length : lengths) {
    ASSERT_EQ(norm_id_for_length(length), linear_norm_id(length)) << "length " << length;
  }
  // For every id, length_for_norm_id returns exactly the table entry.
  for (int id = 0; id < 256; ++id) EXPECT_EQ(length_for_norm_id(static_cast<uint8_t>(id)), NORM_LENGTHS[id]);
}

// The trailing comments give each field's index; only title (0), count (3) and body (7) are
// expected to carry norms.
SchemaPtr norms_schema() {
  SchemaBuilder builder;
  TextOptions with_norms;
  with_norms.indexing = TextFieldIndexing{};
  TextOptions without_norms;
  without_norms.indexing = TextFieldIndexing{RecordOption::Freq, false, "default"};
  builder.add_field("title", FieldType::text(with_norms));           // 0: norms
  builder.add_field("raw", FieldType::text(without_norms));          // 1
  builder.add_field("stored", FieldType::text(TextOptions{}));       // 2: not indexed
  builder.add_field("count", FieldType::u64(NumericOptions{true, true, false, false, false}));  // 3: norms
  builder.add_field("flag", FieldType::boolean(NumericOptions{false, true, false, false, false}));  // 4
  builder.add_field("tags", FieldType::facet(FacetOptions{}));       // 5
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{};
  builder.add_field("attrs", FieldType::json_object(json));          // 6
  builder.add_field("body", FieldType::text(with_norms));            // 7: norms
  return builder.build();
}

TEST(FieldNorms, FieldsWithNormsFollowTheOptions) {
  EXPECT_EQ(fields_with_norms(*norms_schema()), (std::vector<Field>{0, 3, 7}));
}

TEST(FieldNorms, MissingDocumentsGetIdZeroAndRoundTrip) {
  auto schema = norms_schema();
  FieldNormsWriter writer(*schema);
  // record takes the document, the field and the length, in that order.
  writer.record(0, 0, 3);
  writer.record(2, 0, 41);      // document 1 had no value
  writer.record(1, 3, 32792);
  writer.record(1, 1, 5);       // no norms for this field: ignored
  // Fills the documents after the last record, here document 3, with id 0.
  writer.pad_to_doc_count(4);   // documents after the last record
  // Three fields with norms, four documents each; the room reserved ahead
  // does not count.
  EXPECT_EQ(writer.memory_usage(), 12u);
  // Document 0 gets id 3; document 1, never recorded, gets 0; document 2's length 41 floors to 40;
  // the padded document 3 gets 0.
  EXPECT_EQ(std::vector<uint8_t>(writer.norm_ids(0).begin(), writer.norm_ids(0).end()),
            (std::vector<uint8_t>{3, 0, 40, 0}));
  EXPECT_TRUE(writer.norm_ids(1).empty());

  MemoryFile file;
  ASSERT_TRUE(writer.serialize(FieldNormsFileWriter(file.write_handle())).has_value());
  EXPECT_TRUE(file.terminated());
  // Passing the document count lets the readers check each section's size against it.
  auto readers = FieldNormReaders::open(file.slice(), 4);
  ASSERT_TRUE(readers.has_value());
  auto title = readers->get_field(0);
  ASSERT_TRUE(title.has_value() && title->has_value());
  const FieldNormReader& norms = **title;
  EXPECT_EQ(norms.doc_count(), 4u);
  EXPECT_EQ(norms.norm_id(2), 40);
  EXPECT_EQ(norms.norm_length(2), 40u);  // 41 was floored
  auto count = readers->get_field(3);
  ASSERT_TRUE(count.has_value() && count->has_value());
  EXPECT_EQ((*count)->norm_id(1), 128);
  EXPECT_EQ((*count)->norm_id(0), 0);
  // A field without norms opens successfully but holds no reader.
  for (Field without : {1u, 2u, 4u, 5u, 6u}) {
    auto none = readers->get_field(without);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << "field " << without;
  }
}

// With new_to_old {2, 0, 1}, new document 0 takes old document 2's length 3, new 1 takes length 1
// and new 2 takes length 2.
TEST(FieldNorms, MappingReordersTheSections) {
  auto schema = norms_schema();
  FieldNormsWriter writer(*schema);
  for (DocId doc = 0; doc < 3; ++doc) writer.record(doc, 7, doc + 1);
  writer.pad_to_doc_count(3);
  MemoryFile file;
  const std::vector<uint32_t> new_to_old{2, 0, 1};
  ASSERT_TRUE(writer.serialize(FieldNormsFileWriter(file.write_handle()), new_to_old).has_value());
  auto readers = FieldNormReaders::open(file.slice());
  ASSERT_TRUE(readers.has_value());
  auto body = readers->get_field(7);
  ASSERT_TRUE(body.has_value() && body->has_value());
  EXPECT_EQ((*body)->norm_id(0), 3);
  EXPECT_EQ((*body)->norm_id(1), 1);
  EXPECT_EQ((*body)->norm_id(2), 2);
}

// Even with no field carrying norms, serialize succeeds and the file is terminated and holds the
// exact bytes expected.
TEST(FieldNorms, SchemaWithoutNormsStillWritesTheFile) {
  SchemaBuilder builder;
  builder.add_field("tags", FieldType::facet(FacetOptions{}));
  auto schema = builder.build();
  FieldNormsWriter writer(*schema);
  writer.pad_to_doc_count(5);
  MemoryFile file;
  ASSERT_TRUE(writer.serialize(FieldNormsFileWriter(file.write_handle())).has_value());
  EXPECT_EQ(file.bytes(), (std::vector<uint8_t>{0x80, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(file.terminated());
}

// A second length for the same document and field aborts with the message given.
TEST(FieldNormsDeathTest, RecordingADocumentTwiceStops) {
  auto schema = norms_schema();
  FieldNormsWriter writer(*schema);
  writer.record(3, 0, 1);
  EXPECT_DEATH(writer.record(3, 0, 2), "Cannot register a given fieldnorm twice");
}

// The constant form reports the floored id 40 but returns the exact length 41 it was given.
TEST(FieldNormReader, ConstantFormKeepsItsLength) {
  const FieldNormReader reader = FieldNormReader::constant(10, 41);
  EXPECT_TRUE(reader.is_constant());
  EXPECT_EQ(reader.doc_count(), 10u);
  EXPECT_EQ(reader.norm_id(7), 40);
  EXPECT_EQ(reader.norm_length(7), 41u);
}

TEST(FieldNormReader, DamagedFilesGiveErrorsNotCrashes) {
  // Too short for a composite file.
  EXPECT_FALSE(FieldNormReaders::open(common::FileSlice::from_bytes(common::OwnedBytes::copy_of("ab"))).has_value());
  // A section shorter than the segment: DataCorruption when the size is known,
  // and reads beyond it give id 0 rather than reading past the bytes.
  auto schema = norms_schema();
  FieldNormsWriter writer(*schema);
  writer.record(0, 0, 9);
  writer.pad_to_doc_count(2);
  MemoryFile file;
  ASSERT_TRUE(writer.serialize(FieldNormsFileWriter(file.write_handle())).has_value());
  // The section holds two documents while five are expected, so get_field returns DataCorruption.
  auto checked = FieldNormReaders::open(file.slice(), 5);
  ASSERT_TRUE(checked.has_value());
  auto short_section = checked->get_field(0);
  ASSERT_FALSE(short_section.has_value());
  EXPECT_EQ(short_section.error().kind(), EngineErrorKind::DataCorruption);
  auto unchecked = FieldNormReaders::open(file.slice());
  ASSERT_TRUE(unchecked.has_value());
  auto reader = unchecked->get_field(0);
  ASSERT_TRUE(reader.has_value() && reader->has_value());
  EXPECT_EQ((*reader)->norm_id(0), 9);
  // Document 1000 lies past the two stored ids and reads as id 0.
  EXPECT_EQ((*reader)->norm_id(1000), 0);
}

}  // namespace
}  // namespace sarnix
