// The document store: writing one million small documents (about 120 bytes
// of word-like text each) with LZ4, on the writer's thread and on the
// compressor thread, in bytes of documents per second; and random
// get_document_bytes lookups with the block cache warm (every block looked
// up is cached) and cold (no cache, every lookup decompresses its block).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sarnix-common/file_slice.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/directory/write_handle.h"
#include "sarnix/store/reader.h"
#include "sarnix/store/writer.h"

namespace {

using sarnix::DocStoreCompression;

constexpr std::size_t kDocs = 1'000'000;

// A file in memory; nothing to make durable.
class VecWrite final : public sarnix::FinishableWrite {
 public:
  explicit VecWrite(std::vector<std::uint8_t>* out) : out_(out) {}
  sarnix::common::IoResult<std::size_t> write(sarnix::common::ByteSpan data) override {
    out_->insert(out_->end(), data.begin(), data.end());
    return data.size();
  }
  sarnix::common::IoResult<void> flush() override { return {}; }
  sarnix::common::IoResult<void> terminate() override { return {}; }

 private:
  std::vector<std::uint8_t>* out_;
};

const std::vector<std::string>& documents() {
  static const std::vector<std::string> docs = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
      std::string word;
      const int len = 2 + static_cast<int>(rng() % 9);
      for (int k = 0; k < len; ++k) word.push_back(static_cast<char>('a' + rng() % 26));
      words.push_back(word);
    }
    std::vector<std::string> out;
    out.reserve(kDocs);
    for (std::size_t d = 0; d < kDocs; ++d) {
      std::string doc = "meetings/2026/" + std::to_string(d) + ".md ";
      while (doc.size() < 80 + d % 80) doc += words[rng() % words.size()] + ' ';
      out.push_back(std::move(doc));
    }
    return out;
  }();
  return docs;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> write_store(bool dedicated) {
  std::vector<std::uint8_t> file;
  file.reserve(160u << 20);  // the whole store: no regrowth inside the timing
  auto writer = sarnix::StoreWriter::create(sarnix::WriteHandle(std::make_unique<VecWrite>(&file)),
                                            DocStoreCompression::Lz4, 16384, dedicated);
  for (const std::string& doc : documents()) (void)writer->add_document_bytes(bytes_of(doc));
  (void)writer->close();
  return file;
}

void BM_WriteMillionDocuments(benchmark::State& state) {
  const bool dedicated = state.range(0) != 0;
  std::size_t doc_bytes = 0;
  for (const std::string& doc : documents()) doc_bytes += doc.size();
  std::size_t file_bytes = 0;
  for (auto _ : state) file_bytes = write_store(dedicated).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc_bytes));
  state.counters["ratio"] = static_cast<double>(doc_bytes) / static_cast<double>(file_bytes);
  state.SetLabel(dedicated ? "compressor thread" : "same thread");
}
BENCHMARK(BM_WriteMillionDocuments)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

const sarnix::common::FileSlice& store_file() {
  static const sarnix::common::FileSlice file =
      sarnix::common::FileSlice::from_bytes(sarnix::common::OwnedBytes::from_vector(write_store(false)));
  return file;
}

// Warm: lookups spread over 100 blocks' worth of documents with a cache of
// 100 blocks. Cold: lookups over the whole store without a cache.
void BM_GetDocumentBytes(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  auto reader = sarnix::StoreReader::open(store_file(), warm ? 100 : 0).value();
  std::uint32_t span = static_cast<std::uint32_t>(kDocs);
  if (warm) {
    sarnix::CheckpointCursor cursor = reader.checkpoints();
    sarnix::Checkpoint last{};
    for (int i = 0; i < 100; ++i) last = *cursor.next();
    span = last.doc_end;
    for (std::uint32_t doc = 0; doc < span; doc += 10) (void)reader.get_document_bytes(doc);
  }
  std::mt19937 rng(7);
  std::vector<std::uint32_t> lookups(1 << 16);
  for (auto& doc : lookups) doc = rng() % span;
  std::size_t i = 0;
  for (auto _ : state) {
    auto bytes = reader.get_document_bytes(lookups[i++ & (lookups.size() - 1)]);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  auto counts = reader.cache_counts();
  state.counters["hit_rate"] = counts.hits + counts.misses == 0
                                   ? 0.0
                                   : static_cast<double>(counts.hits) / static_cast<double>(counts.hits + counts.misses);
  state.SetLabel(warm ? "warm cache" : "no cache");
}
BENCHMARK(BM_GetDocumentBytes)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
