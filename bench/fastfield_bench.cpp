// Fast fields of one million documents with three columns (u64, f64, text):
// writing them (recording and serializing the columnar file), opening the
// file and its columns, and reading every value through the typed columns.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix/fastfield/writer.h"

namespace {

using namespace sarnix;

// Rows in every benchmark here: the documents written, the count passed to serialize, the rows of
// the optional columns and the bound of each read loop.
constexpr uint32_t kDocs = 1'000'000;

// Three fast fields added in the order count, score, tag; the documents refer to them as 0, 1 and
// 2 with matching value types.
SchemaPtr bench_schema() {
  SchemaBuilder builder;
  NumericOptions fast;
  fast.fast = true;
  builder.add_field("count", FieldType::u64(fast));
  builder.add_field("score", FieldType::f64(fast));
  TextOptions text;
  text.fast = FastFieldTextOptions::flag(true);
  builder.add_field("tag", FieldType::text(text));
  return builder.build();
}

std::vector<std::vector<FieldValue>> bench_documents() {
  std::mt19937_64 rng(42);
  std::vector<std::string> vocabulary;
  // A fixed seed makes the data the same on every run; the 1000 tags are drawn from 100000 values
  // and may repeat.
  for (int i = 0; i < 1000; ++i) vocabulary.push_back("tag-" + std::to_string(rng() % 100000));
  std::vector<std::vector<FieldValue>> docs(kDocs);
  // Every document gets all three fields, so every row of every column has a value.
  for (uint32_t doc = 0; doc < kDocs; ++doc) {
    docs[doc].emplace_back(0, OwnedValue::from_u64(rng() % 1'000'000));
    // Scores are multiples of 1/7 from 0 to 99999 / 7 ≈ 14285.57.
    docs[doc].emplace_back(1, OwnedValue::from_f64(static_cast<double>(rng() % 100'000) / 7.0));
    docs[doc].emplace_back(2, OwnedValue::from_str(vocabulary[rng() % vocabulary.size()]));
  }
  return docs;
}

const std::vector<std::vector<FieldValue>>& documents() {
  // Built once on first call and reused by every later call.
  static const auto docs = bench_documents();
  return docs;
}

std::vector<uint8_t> write_file(const Schema& schema) {
  // Records every document and serializes into memory with kDocs as the document count; both steps
  // are what BM_WriteFastFields times.
  auto writer = FastFieldsWriter::from_schema(schema, TokenizerManager::make_default());
  for (const auto& doc : documents()) (void)writer->add_document(doc);
  common::VecSink sink;
  (void)writer->serialize(sink, kDocs, std::nullopt);
  return sink.take();
}

void BM_WriteFastFields(benchmark::State& state) {
  const auto schema = bench_schema();
  // Builds the documents before timing starts, so the loop measures only the write.
  documents();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = write_file(*schema).size();
    benchmark::DoNotOptimize(bytes);
  }
  // Counts the file size of the last write once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocs);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
// Three fixed iterations, since each one writes a million documents.
BENCHMARK(BM_WriteFastFields)->Unit(benchmark::kMillisecond)->Iterations(3);

struct OpenedFile {
  // The serialized file, kept so BM_OpenColumnarAndColumns can open new readers over it.
  common::OwnedBytes bytes;
  std::shared_ptr<const columnar::ColumnarReader> reader;
};

const OpenedFile& opened_file() {
  // Written and opened once; the read benchmarks share this reader and time only reading.
  static const OpenedFile file = [] {
    auto bytes = common::OwnedBytes::from_vector(write_file(*bench_schema()));
    auto reader = columnar::ColumnarReader::open(common::FileSlice::from_bytes(bytes));
    return OpenedFile{bytes, *reader};
  }();
  return file;
}

void BM_OpenColumnarAndColumns(benchmark::State& state) {
  const auto& file = opened_file();
  // Each iteration opens a new reader and the first handle of each of the three columns.
  for (auto _ : state) {
    auto reader = columnar::ColumnarReader::open(common::FileSlice::from_bytes(file.bytes));
    for (const char* name : {"count", "score", "tag"}) {
      auto handles = (*reader)->read_columns(name);
      auto column = handles->at(0).open();
      benchmark::DoNotOptimize(column);
    }
  }
}
BENCHMARK(BM_OpenColumnarAndColumns)->Unit(benchmark::kMicrosecond);

// Optional columns of a million rows, opened one at a time: "dense" holds
// nine rows of ten (dense blocks), "sparse" one row of a hundred (sparse
// blocks). Opening checks every block against its meta.
const common::OwnedBytes& optional_columns_file() {
  // "dense" gets 900,000 rows (those not divisible by 10) and "sparse" 10,000 (rows 0, 100, 200
  // and so on), both over kDocs rows.
  static const common::OwnedBytes bytes = [] {
    columnar::ColumnarWriter writer;
    for (uint32_t row = 0; row < kDocs; ++row) {
      if (row % 10 != 0) (void)writer.record_numerical(row, "dense", columnar::NumericalValue::from_u64(row));
      if (row % 100 == 0) (void)writer.record_numerical(row, "sparse", columnar::NumericalValue::from_u64(row));
    }
    common::VecSink sink;
    (void)writer.serialize(kDocs, std::nullopt, sink);
    return common::OwnedBytes::from_vector(sink.take());
  }();
  return bytes;
}

void BM_OpenOptionalColumn(benchmark::State& state, const char* name) {
  // The reader and handle are set up once, so only opening the column is timed.
  auto reader = columnar::ColumnarReader::open(common::FileSlice::from_bytes(optional_columns_file()));
  const columnar::ColumnHandle handle = (*reader)->read_columns(name)->at(0);
  for (auto _ : state) {
    auto column = handle.open();
    benchmark::DoNotOptimize(column);
  }
}
BENCHMARK_CAPTURE(BM_OpenOptionalColumn, dense, "dense")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenOptionalColumn, sparse, "sparse")->Unit(benchmark::kMicrosecond);

template <class T>
void BM_ReadTypedColumn(benchmark::State& state, const char* name) {
  const auto& file = opened_file();
  auto typed = file.reader->read_columns(name)->at(0).open();
  const columnar::Column<T>* column = nullptr;
  // For uint64_t a text column is read through its term ordinal column, and a plain u64 column is
  // taken as it is.
  if constexpr (std::is_same_v<T, uint64_t>) {
    if (const auto* str = typed->template get<columnar::StrColumn>()) {
      column = &str->bytes.term_ord_column;
    } else {
      column = typed->template get<columnar::Column<T>>();
    }
  } else {
    column = typed->template get<columnar::Column<T>>();
  }
  for (auto _ : state) {
    T sum{};
    // first(row) is dereferenced for every row, which relies on every document having a value in
    // each column; the sum keeps the reads from being dropped.
    for (uint32_t row = 0; row < kDocs; ++row) sum += *column->first(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocs);
}
void BM_ReadU64Column(benchmark::State& state) { BM_ReadTypedColumn<uint64_t>(state, "count"); }
void BM_ReadF64Column(benchmark::State& state) { BM_ReadTypedColumn<double>(state, "score"); }
// Text values are read as the u64 ordinals of their terms.
void BM_ReadTextOrdinals(benchmark::State& state) { BM_ReadTypedColumn<uint64_t>(state, "tag"); }
BENCHMARK(BM_ReadU64Column)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadF64Column)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextOrdinals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
