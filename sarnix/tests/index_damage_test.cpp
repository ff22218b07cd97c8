// Damaged index files: a small committed index (two segments, one with
// deletes) is copied, one byte of one file is overwritten or one file is cut
// short, and the copy is opened and searched as the search command does,
// then counted, walked and explained. Nothing that comes from the files may
// crash the process, read out of bounds or hang: every step either answers
// or gives an error. The files' checksums are never verified on read, so the
// damage reaches every reader.
//
// CI goes through a sample of each file's bytes; SARNIX_DAMAGE_STRIDE=1 (see
// scripts/index_damage_long.sh) goes through every byte with more values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sarnix/collector/top_score_collector.h"
#include "sarnix/query/query_parser/query_parser.h"
#include "sarnix/store/reader.h"
#include "sarnix/store/stored_value.h"
#include "support/query_index.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::QueryIndex;
using test_support::TempDir;

constexpr Field kBody = 0, kTag = 1, kCount = 2, kPrice = 3, kNote = 4;

// Every query shape the parser builds over these fields: terms, boolean
// clauses, phrases with and without slop, phrase prefixes, fuzzy terms,
// ranges over the term dictionary and over fast fields, term sets.
const std::vector<std::string> kQueries = {
    "w0",
    "w1 w2",
    "+w0 +w1",
    "w0 -w3",
    "+w1 +w2 +w4",
    "\"w0 w1\"",
    "\"w1 w0\"~2",
    "\"w0 w1 w2\"",
    "\"w0 w1 w2\"~3",
    "'w0 w1'*",
    "'w2 w'*",
    "w3~1",
    "w1*",
    "tag:red",
    "tag:IN [red blue]",
    "count:[10 TO 400]",
    "count:>100",
    "count:IN [1 7 42]",
    "price:[1.5 TO 20]",
    "note:w5",
    "+note:w6 +w0",
};

// Deterministic documents over a small Zipf-like vocabulary, enough of them
// for full postings blocks, skip data and block maxima.
std::vector<std::vector<FieldValue>> make_docs(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<double> weights;
  for (int r = 0; r < 40; ++r) weights.push_back(1.0 / (r + 1));
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  const char* tags[] = {"red", "blue", "green"};
  std::vector<std::vector<FieldValue>> docs;
  for (uint32_t d = 0; d < n; ++d) {
    std::string body, note;
    const int len = 3 + static_cast<int>(rng() % 20);
    for (int t = 0; t < len; ++t) body += "w" + std::to_string(word(rng)) + " ";
    for (int t = 0; t < 3; ++t) note += "w" + std::to_string(word(rng)) + " ";
    std::vector<FieldValue> doc;
    doc.emplace_back(kBody, OwnedValue::from_str(body));
    doc.emplace_back(kTag, OwnedValue::from_str(tags[rng() % 3]));
    doc.emplace_back(kCount, OwnedValue::from_u64(rng() % 500));
    doc.emplace_back(kPrice, OwnedValue::from_f64(static_cast<double>(rng() % 4000) / 100.0));
    doc.emplace_back(kNote, OwnedValue::from_str(note));
    docs.push_back(std::move(doc));
  }
  return docs;
}

SchemaPtr damage_schema() {
  SchemaBuilder builder;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
  body.stored = true;
  TextOptions tag;
  tag.indexing = TextFieldIndexing{RecordOption::Basic, false, "raw"};
  tag.stored = true;
  TextOptions note;
  note.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  builder.add_field("body", FieldType::text(body));
  builder.add_field("tag", FieldType::text(tag));
  builder.add_field("count", FieldType::u64(NumericOptions{true, false, true, true, false}));
  builder.add_field("price", FieldType::f64(NumericOptions{false, false, true, false, false}));
  builder.add_field("note", FieldType::text(note));
  return builder.build();
}

// What one pass over an index gave: per query, the ranked hits or the error.
using Outcome = std::map<std::string, std::string>;

// Opens the index in `folder` and runs every query as the search command
// does (top 10, stored documents read back, whole and as far as a hit
// shows them), then counts, walks and explains
// each. Errors end a query's step; they are part of the outcome.
Outcome search_everything(const fs::path& folder) {
  Outcome out;
  // Opened here, not through the test helper: a damaged file list makes
  // the wrapping fail, which the helper does not expect.
  auto directory = MmapDirectory::open(folder);
  if (!directory) return {{"", "directory"}};
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*directory)));
  if (!managed) return {{"", "managed: " + managed.error().display()}};
  auto index = Index::open(std::move(*managed));
  if (!index) return {{"", "open: " + index.error().display()}};
  auto reader = IndexReader::create(*index);
  if (!reader) return {{"", "reader: " + reader.error().display()}};
  const SearcherPtr searcher = reader->searcher();
  QueryParser parser(index->schema(), {kBody}, index->tokenizers());
  LeadingTexts shown({{kBody, 200}});
  for (const std::string& text : kQueries) {
    std::string& line = out[text];
    auto query = parser.parse_query(text);
    if (!query) {
      line = "parse: " + query.error().display();
      continue;
    }
    auto weight = (*query)->weight(ScoringMode::enabled(*searcher, *searcher));
    if (!weight) {
      line = "weight: " + weight.error().display();
      continue;
    }
    const TopScoreCollector collector(10, 0);
    std::vector<ScoredAddresses> per_segment;
    bool failed = false;
    for (uint32_t ord = 0; ord < searcher->segment_readers().size() && !failed; ++ord) {
      const SegmentReader& segment = searcher->segment_reader(ord);
      auto best = collector.collect_segment(**weight, ord, segment);
      if (!best) {
        line += "collect: " + best.error().display() + "; ";
        failed = true;
        break;
      }
      per_segment.push_back(std::move(*best));
      if (auto count = (*weight)->count(segment); count) {
        line += "count " + std::to_string(*count) + "; ";
      } else {
        line += "count: " + count.error().display() + "; ";
      }
      uint32_t walked = 0;
      auto walk = (*weight)->for_each(segment, [&](DocId doc, float) {
        ++walked;
        // Explaining a match repeats the scorer's reading of it.
        if (walked <= 3) {
          auto explained = (*weight)->explain(segment, doc);
          if (!explained) line += "explain: " + explained.error().display() + "; ";
        }
      });
      line += walk ? "walked " + std::to_string(walked) + "; " : "walk: " + walk.error().display() + "; ";
    }
    if (failed) continue;
    for (const auto& [score, address] : collector.merge_results(per_segment)) {
      line += std::to_string(address.segment_ord) + "/" + std::to_string(address.doc_id) + " ";
      auto bytes = searcher->store_reader(address.segment_ord).get_document_bytes(address.doc_id);
      if (!bytes) {
        line += "store: " + bytes.error().display() + "; ";
        continue;
      }
      auto values = deserialize_stored_document(bytes->as_span());
      if (!values) line += "stored: " + values.error().display() + "; ";
      auto read = searcher->store_reader(address.segment_ord).read_leading_texts(address.doc_id, shown);
      if (!read) line += "shown: " + read.error().display() + "; ";
    }
  }
  return out;
}

class IndexDamageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    index_ = new QueryIndex(damage_schema());
    index_->add_segment(make_docs(700, 1));
    index_->add_segment(make_docs(160, 2), {0, 5, 17, 100, 159});
  }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }

  // The index's files, the lock files aside.
  static std::vector<fs::path> files() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(index_->path())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.find(".lock") == std::string::npos) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A fresh copy of the index in `folder`.
  static void copy_index(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const fs::path& file : files()) fs::copy_file(file, folder / file.filename());
  }

  static QueryIndex* index_;
};

QueryIndex* IndexDamageTest::index_ = nullptr;

// The intact index answers every query, so that damage has something to break.
TEST_F(IndexDamageTest, IntactIndexAnswersEveryQuery) {
  const Outcome outcome = search_everything(index_->path());
  ASSERT_EQ(outcome.size(), kQueries.size()) << outcome.begin()->second;
  for (const auto& [query, line] : outcome) {
    EXPECT_EQ(line.find(": "), std::string::npos) << query << " -> " << line;
    EXPECT_NE(line.find("walked"), std::string::npos) << query << " -> " << line;
  }
}

TEST_F(IndexDamageTest, OverwrittenBytesNeverCrashTheSearch) {
  const auto sweep = test_support::DamageSweep::from_env(127);
  TempDir work;
  size_t runs = 0;
  for (const fs::path& original : files()) {
    const std::string bytes = test_support::read_file(original);
    // The last bytes hold the footer: every one of them is tried.
    for (size_t at : sweep.offsets(bytes.size(), 24)) {
      for (uint8_t value : sweep.values) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(test_support::DamageSweep::damaged(static_cast<uint8_t>(bytes[at]), value));
        if (damaged == bytes) continue;
        copy_index(work.path);
        test_support::write_file(work.path / original.filename(), damaged);
        const std::string what = original.filename().string() + " byte " + std::to_string(at) + " value " +
                                 std::to_string(static_cast<uint8_t>(damaged[at]));
        // A crash ends the process before any failure report: a long run
        // names each damage before trying it.
        if (sweep.trace) std::fprintf(stderr, "%s\n", what.c_str());
        SCOPED_TRACE(what);
        search_everything(work.path);
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, 0u);
}

TEST_F(IndexDamageTest, FilesCutShortNeverCrashTheSearch) {
  TempDir work;
  for (const fs::path& original : files()) {
    const std::string bytes = test_support::read_file(original);
    for (size_t keep : {size_t{0}, bytes.size() / 3, bytes.size() / 2, bytes.size() - std::min<size_t>(bytes.size(), 9),
                        bytes.size() - std::min<size_t>(bytes.size(), 1)}) {
      copy_index(work.path);
      test_support::write_file(work.path / original.filename(), std::string_view(bytes).substr(0, keep));
      SCOPED_TRACE(original.filename().string() + " cut to " + std::to_string(keep));
      search_everything(work.path);
    }
  }
}

}  // namespace
}  // namespace sarnix
