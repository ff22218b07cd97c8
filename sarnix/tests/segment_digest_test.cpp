// The bytes of a written segment are pinned: a fixed seeded corpus over
// every kind of indexed field is written into one segment (plain and sorted),
// and the size and CRC-32 of each of its files must equal the values the
// writer produced before its in-memory structures were reworked for speed.
// Any change to the term map, the recorders, the postings lists or the
// tokenizers that alters one output byte fails here.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/segment_writer.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::TempDir;

// Handles for the fixed schema, one field for each kind of indexed value.
struct DigestSchema {
  SchemaPtr schema;
  Field body, tags, kind, count, score, meta, topic, flag;
};

// The order of add_field calls fixes the field numbers, which are written into every term.
// Reordering them changes the pinned bytes.
DigestSchema make_schema() {
  SchemaBuilder builder;
  DigestSchema s;
  // Positions with fieldnorms and the default tokenizer. The other text fields cover freq with
  // raw, and basic with en_stem.
  s.body = builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"},
                                                                 true, {}, false}));
  s.tags = builder.add_field("tags", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Freq, true, "raw"},
                                                                 true, {}, false}));
  s.kind = builder.add_field("kind", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Basic, true, "en_stem"},
                                                                 false, {}, false}));
  s.count = builder.add_field("count", FieldType::u64(NumericOptions{true, true, true, true, false}));
  s.score = builder.add_field("score", FieldType::i64(NumericOptions{true, false, false, true, false}));
  // A JSON object indexed with positions but without fieldnorms, so nested keys and values enter
  // the term map.
  s.meta = builder.add_field("meta", FieldType::json_object(JsonObjectOptions{
                                         true, TextFieldIndexing{RecordOption::Position, false, "default"}, {}, false}));
  s.topic = builder.add_field("topic", FieldType::facet(FacetOptions{true}));
  s.flag = builder.add_field("flag", FieldType::boolean(NumericOptions{true, true, false, false, false}));
  s.schema = builder.build();
  return s;
}

// Words with a long tail, mixed case, non-ASCII letters and a few tokens
// too long to index, so the writer meets every path of its analysis.
std::string word(std::mt19937& rng) {
  // The list is built once and then shared across calls. Half of the words come from it, with
  // mixed case, non-ASCII letters and digits.
  static const std::vector<std::string> common = {"the", "We", "and", "so", "that", "is", "it", "okay",
                                                  "déjà", "ÉCOLE", "İstanbul", "running", "dogs", "42"};
  if (rng() % 2) return common[rng() % common.size()];
  const char* syllables[] = {"ka", "lo", "mi", "tor", "ven", "sa", "ri", "pel"};
  std::string w;
  // One word in fifty has 25 syllables, 50 to 75 bytes. The rest have one to four.
  const size_t n = rng() % 50 == 0 ? 25 : 1 + rng() % 4;
  for (size_t i = 0; i < n; ++i) w += syllables[rng() % 8];
  return w;
}

std::string text(std::mt19937& rng, size_t max_words) {
  std::string out;
  // Between zero and max_words words. One separator in five is a comma.
  for (size_t i = rng() % (max_words + 1); i > 0; --i) {
    if (!out.empty()) out += rng() % 5 == 0 ? ", " : " ";
    out += word(rng);
  }
  return out;
}

// The corpus depends on the exact sequence of rng draws. Adding, removing or reordering any draw
// changes every later document and the pinned digests.
std::vector<FieldValue> document(const DigestSchema& s, std::mt19937& rng) {
  std::vector<FieldValue> doc;
  for (size_t i = rng() % 3; i > 0; --i) doc.emplace_back(s.body, OwnedValue::from_str(text(rng, 30)));
  if (rng() % 2) doc.emplace_back(s.tags, OwnedValue::from_str("tag-" + std::to_string(rng() % 40)));
  if (rng() % 3) doc.emplace_back(s.kind, OwnedValue::from_str(text(rng, 3)));
  for (size_t i = rng() % 3; i > 0; --i) doc.emplace_back(s.count, OwnedValue::from_u64(rng() % 1000));
  if (rng() % 2) doc.emplace_back(s.score, OwnedValue::from_i64(static_cast<int64_t>(rng() % 200) - 100));
  if (rng() % 2) {
    // A nested object, so the JSON field writes paths two steps deep such as a.x and a.n.
    OwnedValue::Object inner{{"x", OwnedValue::from_str(text(rng, 4))}, {"n", OwnedValue::from_u64(rng() % 9)}};
    OwnedValue::Object object{{"a", OwnedValue::from_object(std::move(inner))},
                              {"t", OwnedValue::from_str(text(rng, 5))}};
    doc.emplace_back(s.meta, OwnedValue::from_object(std::move(object)));
  }
  if (rng() % 2) {
    doc.emplace_back(s.topic, OwnedValue::from_facet(*Facet::from_text("/area/" + std::to_string(rng() % 7))));
  }
  if (rng() % 2) doc.emplace_back(s.flag, OwnedValue::from_bool(rng() % 2 == 0));
  // The shuffle uses the same generator, so the order of fields within a document also varies but
  // stays reproducible.
  std::shuffle(doc.begin(), doc.end(), rng);
  return doc;
}

// File extension -> (size, CRC-32) of every file of the segment.
using Digest = std::map<std::string, std::pair<uint64_t, uint32_t>>;

// The budget is handed to the segment writer. The two tests use a small and a large one.
Digest write_and_digest(IndexSettings settings, uint64_t budget) {
  const DigestSchema s = make_schema();
  TempDir dir;
  auto mmap = MmapDirectory::open(dir.path);
  EXPECT_TRUE(mmap);
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  EXPECT_TRUE(managed);
  auto index = Index::create(std::move(*managed), s.schema, settings);
  EXPECT_TRUE(index) << index.error().display();
  Segment segment = index->new_segment();
  auto writer = SegmentWriter::create(budget, segment);
  EXPECT_TRUE(writer) << writer.error().display();
  // This seed fixes the whole corpus.
  std::mt19937 rng(20251212);
  // Opstamps run from 0 to 2999, one per document.
  for (Opstamp i = 0; i < 3000; ++i) {
    auto added = writer->add_document(i, document(s, rng));
    EXPECT_TRUE(added) << added.error().display();
  }
  // finalize takes the writer by value, so it cannot be used after this.
  auto finished = std::move(*writer).finalize();
  EXPECT_TRUE(finished) << finished.error().display();
  Digest digest;
  const std::string prefix = segment.id().uuid_string();
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    // Only files named with this segment's id prefix are digested. Each is keyed by the rest of
    // its name.
    if (!name.starts_with(prefix)) continue;
    const std::string bytes = test_support::read_file(entry.path());
    // zlib's crc32 with a starting value of 0 gives the plain CRC-32 of the file bytes.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    digest[name.substr(prefix.size())] = {bytes.size(), crc};
  }
  return digest;
}

// Prints the digest in the same initializer form as the expected tables below.
std::string show(const Digest& digest) {
  std::string out;
  for (const auto& [ext, value] : digest) {
    out += "{\"" + ext + "\", {" + std::to_string(value.first) + ", " + std::to_string(value.second) + "u}},\n";
  }
  return out;
}

TEST(SegmentDigestTest, PlainSegmentBytesArePinned) {
  // A small budget: the term map starts at 1,024 slots and grows many times.
  const Digest digest = write_and_digest(IndexSettings{}, 30'000);
  const Digest expected = {
      {".fast", {10205, 1614965055u}},
      {".fieldnorm", {15133, 4224941996u}},
      {".idx", {96186, 1568126698u}},
      {".pos", {49834, 1503593502u}},
      {".store", {300482, 1557987205u}},
      {".term", {48569, 3241210342u}},
  };
  EXPECT_EQ(digest, expected) << show(digest);
}

TEST(SegmentDigestTest, SortedSegmentBytesArePinned) {
  IndexSettings settings;
  // The documents are sorted by count, descending. Only this case leaves a .store.temp file in the
  // expected table.
  settings.sort_by_field = IndexSortByField{"count", Order::Desc};
  // A large budget, so growth of the term map plays a smaller part here than in the plain case.
  const Digest digest = write_and_digest(settings, 50'000'000);
  const Digest expected = {
      {".fast", {11705, 3242895274u}},
      {".fieldnorm", {15132, 1026303732u}},
      {".idx", {95400, 2363631347u}},
      {".pos", {49865, 2659311684u}},
      {".store", {296776, 4221445648u}},
      {".store.temp", {525557, 3281685809u}},
      {".term", {48546, 2099938278u}},
  };
  EXPECT_EQ(digest, expected) << show(digest);
}

}  // namespace
}  // namespace sarnix
