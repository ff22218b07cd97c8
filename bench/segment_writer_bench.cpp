// Building one segment from 100,000 generated transcript lines (the search
// tool's schema: "kind" and "path" raw, "text" with positions, all stored),
// and opening it: documents and text megabytes per second, indexing memory
// per document, and the time to open the segment's reader.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/reader/segment_reader.h"

namespace {

using namespace sarnix;

// Number of lines generated and indexed. Each segment build adds one document per line.
constexpr size_t kLines = 100'000;

// lines and paths run in parallel, one entry per document. text_bytes sums the lengths of the
// lines.
struct Corpus {
  SchemaPtr schema;
  Field kind = 0, path = 0, text = 0;
  std::vector<std::string> lines;
  std::vector<std::string> paths;
  size_t text_bytes = 0;
};

// Spoken-style lines over a vocabulary with a long tail, about 90 bytes each.
const Corpus& corpus() {
  // Built once, with seed 42. The 20,000 rare words have 2 to 4 syllables (2 + i % 3), drawn at
  // random, so some words may repeat.
  static const Corpus c = [] {
    Corpus c;
    SchemaBuilder builder;
    c.kind = builder.add_field("kind", FieldType::text(TextOptions{
                                           TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false}));
    c.path = builder.add_field("path", FieldType::text(TextOptions{
                                           TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false}));
    c.text = builder.add_field("text", FieldType::text(TextOptions{
                                           TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false}));
    c.schema = builder.build();
    std::mt19937 rng(42);
    const std::vector<std::string> common = {"the", "we", "i", "to", "and", "so", "that", "is", "it", "you",
                                             "a", "of", "yeah", "okay", "think", "just", "like", "on", "for", "in"};
    std::vector<std::string> rare;
    const char* syllables[] = {"ka", "lo", "mi", "tor", "ven", "sa", "ri", "pel", "qu", "an", "del", "ost"};
    for (int i = 0; i < 20'000; ++i) {
      std::string w;
      for (int s = 0; s < 2 + i % 3; ++s) w += syllables[rng() % 12];
      rare.push_back(w);
    }
    // Rare words are picked by a geometric index with mean about 1,249, capped at 19,999, so low
    // indexes dominate and the rest form a long tail.
    std::geometric_distribution<int> tail(0.0008);
    for (size_t i = 0; i < kLines; ++i) {
      std::string line;
      // Each line has 8 to 21 words. Each word is common or rare with equal chance, and one
      // separator in nine is a comma.
      const int words = 8 + static_cast<int>(rng() % 14);
      for (int w = 0; w < words; ++w) {
        if (!line.empty()) line += rng() % 9 == 0 ? ", " : " ";
        line += rng() % 2 ? common[rng() % common.size()] : rare[std::min<int>(tail(rng), 19'999)];
      }
      line += ".";
      c.text_bytes += line.size();
      c.lines.push_back(std::move(line));
      c.paths.push_back("Meetings/2025/standup-" + std::to_string(i / 400) + "/transcript.jsonl");
    }
    return c;
  }();
  return c;
}

// A temporary folder removed with its content when dropped.
struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "segbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Each call makes a new, empty folder, which is removed when the pointer is reset or dropped.
std::unique_ptr<BenchDir> fresh_dir() { return std::make_unique<BenchDir>(); }

Index make_index(const std::filesystem::path& path, const SchemaPtr& schema = corpus().schema) {
  auto mmap = MmapDirectory::open(path);
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  return *Index::create(std::move(*managed), schema);
}

// Adds every line and finalizes; gives the memory use before finalizing.
size_t build_segment(Index& index, Segment segment) {
  const Corpus& c = corpus();
  auto writer = SegmentWriter::create(2'000'000'000, segment);
  if (!writer) std::abort();
  for (size_t i = 0; i < c.lines.size(); ++i) {
    std::vector<FieldValue> doc = {{c.kind, OwnedValue::from_str("transcript")},
                                   {c.path, OwnedValue::from_str(c.paths[i])},
                                   {c.text, OwnedValue::from_str(c.lines[i])}};
    if (!writer->add_document(i, std::move(doc))) std::abort();
  }
  const size_t memory = writer->memory_usage();
  if (!std::move(*writer).finalize()) std::abort();
  (void)index;
  return memory;
}

void BM_BuildSegment(benchmark::State& state) {
  // Referencing the corpus first makes sure it is generated before the clock starts.
  const Corpus& c = corpus();  // generated before the clock starts
  size_t memory = 0;
  for (auto _ : state) {
    // Timing is paused while the directory and index are set up and torn down, so only adding
    // documents and finalizing are measured.
    state.PauseTiming();
    auto dir = fresh_dir();
    Index index = make_index(dir->path);
    Segment segment = index.new_segment();
    state.ResumeTiming();
    memory = build_segment(index, segment);
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  // An iteration-invariant rate multiplies by the iteration count and divides by the total time,
  // giving documents per second across all runs.
  state.counters["docs_per_s"] = benchmark::Counter(static_cast<double>(kLines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["text_MB_per_s"] =
      benchmark::Counter(static_cast<double>(c.text_bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  // Taken from the last iteration.
  state.counters["mem_bytes_per_doc"] = static_cast<double>(memory) / kLines;
}
// A fixed three iterations, since each one builds a full segment.
BENCHMARK(BM_BuildSegment)->Unit(benchmark::kMillisecond)->Iterations(3);

// Documents of numbers, dates, bytes and a JSON object (nested keys, an
// array, short texts and numbers inside), all indexed: the writer's path
// for values that are not text fields.
struct TypedSchema {
  // Field handles filled in by typed_schema.
  SchemaPtr schema;
  Field when = 0, size = 0, delta = 0, score = 0, digest = 0, attrs = 0;
};

// Built once, on the first call.
const TypedSchema& typed_schema() {
  static const TypedSchema t = [] {
    TypedSchema t;
    SchemaBuilder builder;
    t.when = builder.add_field("when", FieldType::date(DateOptions{true, true, false, false}));
    t.size = builder.add_field("size", FieldType::u64(NumericOptions{true, true, false, false, false}));
    t.delta = builder.add_field("delta", FieldType::i64(NumericOptions{true, true, false, false, false}));
    t.score = builder.add_field("score", FieldType::f64(NumericOptions{true, true, false, false, false}));
    t.digest = builder.add_field("digest", FieldType::bytes(BytesOptions{true, true, false, false}));
    JsonObjectOptions json;
    json.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
    t.attrs = builder.add_field("attrs", FieldType::json_object(json));
    t.schema = builder.build();
    return t;
  }();
  return t;
}

// Document i of the typed corpus; values repeat as they do in real data.
std::vector<FieldValue> typed_document(size_t i) {
  const TypedSchema& t = typed_schema();
  const Corpus& c = corpus();
  OwnedValue::Object room;
  // Values repeat on short cycles: building alternates by i % 3, floor runs from -2 to 4, seats
  // from 4 to 23, and speaker has 40 values.
  room.emplace("building", OwnedValue::from_str(i % 3 == 0 ? "north" : "south"));
  room.emplace("floor", OwnedValue::from_i64(static_cast<int64_t>(i % 7) - 2));
  room.emplace("seats", OwnedValue::from_u64(4 + i % 20));
  OwnedValue::Object attrs;
  attrs.emplace("room", OwnedValue::from_object(std::move(room)));
  attrs.emplace("speaker", OwnedValue::from_str("speaker " + std::to_string(i % 40)));
  // The summary is the first 40 characters of line i, so the text corpus must already exist.
  attrs.emplace("summary", OwnedValue::from_str(c.lines[i].substr(0, 40)));
  // The tags array mixes a string and a number.
  attrs.emplace("tags", OwnedValue::from_array({OwnedValue::from_str("standup"), OwnedValue::from_u64(i % 5)}));
  OwnedValue::Bytes digest(16);
  // The 16 digest bytes are a fixed function of i and the byte position, each below 251.
  for (size_t b = 0; b < digest.size(); ++b) digest[b] = static_cast<uint8_t>((i * 31 + b * 7) % 251);
  std::vector<FieldValue> doc;
  // Dates step forward by 60,000,000,000 units per document.
  doc.emplace_back(t.when, OwnedValue::from_date(common::DateTime{static_cast<int64_t>(i) * 60'000'000'000}));
  // size cycles through 0 to 4999, delta through -150 to 150, and score through 0 to 124.875 in
  // steps of 0.125.
  doc.emplace_back(t.size, OwnedValue::from_u64(i % 5000));
  doc.emplace_back(t.delta, OwnedValue::from_i64(static_cast<int64_t>(i % 301) - 150));
  doc.emplace_back(t.score, OwnedValue::from_f64(static_cast<double>(i % 1000) / 8.0));
  doc.emplace_back(t.digest, OwnedValue::from_bytes(std::move(digest)));
  doc.emplace_back(t.attrs, OwnedValue::from_object(std::move(attrs)));
  return doc;
}

void BM_BuildTypedSegment(benchmark::State& state) {
  // Forces the corpus to be generated before timing, because typed_document reads its lines.
  corpus();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = fresh_dir();
    Index index = make_index(dir->path, typed_schema().schema);
    Segment segment = index.new_segment();
    state.ResumeTiming();
    auto writer = SegmentWriter::create(2'000'000'000, segment);
    if (!writer) std::abort();
    for (size_t i = 0; i < kLines; ++i) {
      // Documents are built inside the timed region, so building the values counts toward the
      // time.
      if (!writer->add_document(i, typed_document(i))) std::abort();
    }
    if (!std::move(*writer).finalize()) std::abort();
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(kLines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildTypedSegment)->Unit(benchmark::kMillisecond)->Iterations(3);

// The segment is built once, outside the loop. with_max_doc gives its description the document
// count, and each iteration times opening the reader and the text field's inverted index.
void BM_OpenSegment(benchmark::State& state) {
  auto dir = fresh_dir();
  Index index = make_index(dir->path);
  Segment segment = index.new_segment();
  build_segment(index, segment);
  const Segment written = segment.with_max_doc(kLines);
  for (auto _ : state) {
    auto reader = SegmentReader::open(written);
    if (!reader) std::abort();
    auto text = reader->inverted_index(corpus().text);
    if (!text) std::abort();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_OpenSegment)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
