// Postings codec: 128-value block encode and decode (scalar against the
// vector paths), walking and seeking a list of a million documents, and
// decoding positions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "sarnix/directory/composite_file.h"
#include "sarnix/postings/block_codec.h"
#include "sarnix/postings/segment_postings.h"
#include "sarnix/postings/serializer.h"

namespace {

using namespace sarnix;
namespace codec = block_codec;
using Block = std::array<uint32_t, codec::kBlockLen>;

// Random values of the given width (the width is reached).
Block random_block(unsigned bits) {
  // Seeding with the width gives each width the same block on every run, and a different block
  // from the other widths.
  std::mt19937 rng(bits);
  Block block{};
  // A shift by 32 would overflow a 32-bit value, so width 32 takes all ones directly; width 4, for
  // example, gives a mask of 0xF.
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
  for (uint32_t& v : block) v = rng() & mask;
  // One value is forced to the full mask, so the block's widest value needs exactly `bits` bits;
  // at 13 bits, block[5] is 0x1FFF whatever the generator drew.
  block[5] = mask;
  return block;
}

// Strictly increasing documents whose deltas need about `bits` bits.
Block random_docs(unsigned bits) {
  // The offset of 100 makes this stream differ from random_block's stream at the same width.
  std::mt19937 rng(bits + 100);
  Block block{};
  uint32_t doc = 1000;
  // Each gap is drawn from 1 to `span`; at 7 bits the gaps run from 1 to 128.
  const uint32_t span = uint32_t{1} << bits;
  for (uint32_t& v : block) {
    // Every gap is at least 1, so the documents strictly increase. Even at 12 bits, 128 gaps of at
    // most 4096 end near 525,000, far below the 32-bit limit.
    doc += 1 + rng() % span;
    v = doc;
  }
  return block;
}

using PackFn = size_t (*)(const uint32_t*, uint8_t, uint8_t*);
using UnpackFn = size_t (*)(const uint8_t*, uint8_t, uint32_t*);
using UnpackStrictFn = size_t (*)(const uint8_t*, uint32_t, uint8_t, uint32_t*);

// Taking the codec function as a template argument makes each path its own registered benchmark,
// with a direct call in the loop.
template <PackFn Pack>
void BM_BlockPack(benchmark::State& state) {
  const auto bits = static_cast<uint8_t>(state.range(0));
  const Block values = random_block(bits);
  // The buffer is sized for width 32, so every width in the argument list fits. The 16-byte
  // alignment serves the vector paths.
  alignas(16) uint8_t out[codec::packed_len(32)];
  for (auto _ : state) {
    // DoNotOptimize on the result, together with ClobberMemory, keeps the compiler from dropping
    // the pack or its writes to `out`.
    benchmark::DoNotOptimize(Pack(values.data(), bits, out));
    benchmark::ClobberMemory();
  }
  // Items are counted as values, so the reported rate is values per second, 128 per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * codec::kBlockLen);
}

template <UnpackFn Unpack>
void BM_BlockUnpack(benchmark::State& state) {
  const auto bits = static_cast<uint8_t>(state.range(0));
  const Block values = random_block(bits);
  alignas(16) uint8_t packed[codec::packed_len(32)];
  // Packing once with the scalar path gives every unpack path the same bytes, and only decoding is
  // timed.
  codec::scalar::pack(values.data(), bits, packed);
  alignas(16) uint32_t out[codec::kBlockLen];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Unpack(packed, bits, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * codec::kBlockLen);
}

template <UnpackStrictFn Unpack>
void BM_BlockUnpackStrict(benchmark::State& state) {
  const Block docs = random_docs(static_cast<unsigned>(state.range(0)));
  // The same base, 999, goes to num_bits_strict, pack_strict and the timed unpack. It lies below
  // the first document, which is at least 1001.
  const uint8_t bits = codec::scalar::num_bits_strict(docs.data(), 999);
  alignas(16) uint8_t packed[codec::packed_len(32)];
  codec::scalar::pack_strict(docs.data(), 999, bits, packed);
  alignas(16) uint32_t out[codec::kBlockLen];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Unpack(packed, 999, bits, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * codec::kBlockLen);
}

#define WIDTHS Arg(1)->Arg(4)->Arg(8)->Arg(13)->Arg(20)->Arg(32)
BENCHMARK(BM_BlockPack<codec::scalar::pack>)->WIDTHS;
BENCHMARK(BM_BlockUnpack<codec::scalar::unpack>)->WIDTHS;
// The strict arguments are gap widths passed to random_docs; the packed width comes from
// num_bits_strict.
BENCHMARK(BM_BlockUnpackStrict<codec::scalar::unpack_strict>)->Arg(2)->Arg(7)->Arg(12);
BENCHMARK(BM_BlockPack<codec::portable::pack>)->WIDTHS;
BENCHMARK(BM_BlockUnpack<codec::portable::unpack>)->WIDTHS;
BENCHMARK(BM_BlockUnpackStrict<codec::portable::unpack_strict>)->Arg(2)->Arg(7)->Arg(12);
#if defined(SARNIX_BLOCK_CODEC_HAS_SSE2)
BENCHMARK(BM_BlockPack<codec::sse2::pack>)->WIDTHS;
BENCHMARK(BM_BlockUnpack<codec::sse2::unpack>)->WIDTHS;
BENCHMARK(BM_BlockUnpackStrict<codec::sse2::unpack_strict>)->Arg(2)->Arg(7)->Arg(12);
#endif

// A file kept in memory.
class MemoryWriter final : public FinishableWrite {
 public:
  // The vector is shared, so corpus() can still read the bytes after the serializer, which owns
  // the writer, is closed.
  explicit MemoryWriter(std::shared_ptr<std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  common::IoResult<size_t> write(common::ByteSpan data) override {
    // Every byte is appended and the full size reported. Flush and terminate have nothing left to
    // do.
    bytes_->insert(bytes_->end(), data.begin(), data.end());
    return data.size();
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override { return {}; }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
};

struct Corpus {
  std::vector<DocId> docs;
  TermInfo info;
  common::FileSlice postings_data;
  common::FileSlice positions_data;
};

// One term of `count` documents (random gaps averaging about 8) with
// frequencies 1 to 4 and positions.
const Corpus& corpus() {
  // The corpus is built once, on the first call, and every benchmark below reads the same one.
  static const Corpus built = [] {
    constexpr size_t kCount = 1'000'000;
    Corpus c;
    std::mt19937 rng(7);
    DocId doc = 0;
    for (size_t i = 0; i < kCount; ++i) {
      // Gaps of 1 to 15 average 8, so the last of the million documents lands near 8,000,000.
      doc += 1 + rng() % 15;
      c.docs.push_back(doc);
    }
    SchemaBuilder builder;
    TextOptions text;
    text.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
    builder.add_field("body", FieldType::text(text));
    auto terms = std::make_shared<std::vector<uint8_t>>();
    auto postings = std::make_shared<std::vector<uint8_t>>();
    auto positions = std::make_shared<std::vector<uint8_t>>();
    InvertedIndexSerializer serializer(WriteHandle(std::make_unique<MemoryWriter>(terms)),
                                       WriteHandle(std::make_unique<MemoryWriter>(postings)),
                                       WriteHandle(std::make_unique<MemoryWriter>(positions)), builder.build());
    auto field = serializer.new_field(0, kCount * 3, std::nullopt);
    const uint8_t key[] = {'t'};
    (void)field->new_term(key, kCount, true);
    std::vector<uint32_t> deltas;
    for (DocId d : c.docs) {
      // Each document gets 1 to 4 positions, each with a position delta from 0 to 39.
      const uint32_t tf = 1 + rng() % 4;
      deltas.assign(tf, 0);
      for (uint32_t& delta : deltas) delta = rng() % 40;
      field->write_doc(d, tf, deltas);
    }
    (void)field->close_term();
    (void)field->close();
    (void)std::move(serializer).close();
    // The written bytes are copied into an owned slice, so the corpus does not depend on the
    // writers' vectors.
    auto slice_of = [](const std::vector<uint8_t>& bytes) {
      return common::FileSlice::from_bytes(common::OwnedBytes::copy_of(std::span<const uint8_t>(bytes)));
    };
    auto term_file = CompositeFile::open(slice_of(*terms));
    auto dict_section = *term_file->section(0);
    auto dictionary = TermDictionary::open(dict_section.slice_to(dict_section.len() - 4));
    c.info = **dictionary->lookup(key);
    c.postings_data = CompositeFile::open(slice_of(*postings))->section(0)->slice_from(8);
    c.positions_data = *CompositeFile::open(slice_of(*positions))->section(0);
    return c;
  }();
  return built;
}

// The term was written with positions; `wanted` picks what is read back. The result is
// dereferenced without a check.
SegmentPostings open_postings(RecordOption wanted) {
  const Corpus& c = corpus();
  return *read_postings(c.info, c.postings_data, c.positions_data, RecordOption::Position, wanted);
}

// Opening the postings: reading and checking the skip data, decoding the first block.
void BM_PostingsOpen(benchmark::State& state) {
  // Calling corpus() before the loop keeps the one-time build out of the timing.
  corpus();
  for (auto _ : state) {
    SegmentPostings postings = open_postings(RecordOption::Freq);
    benchmark::DoNotOptimize(postings.doc());
  }
}
BENCHMARK(BM_PostingsOpen)->Unit(benchmark::kMicrosecond);

void BM_PostingsAdvance(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    SegmentPostings postings = open_postings(RecordOption::Basic);
    uint64_t sum = 0;
    // The sum of document ids keeps the walk from being optimized away.
    for (DocId d = postings.doc(); d != TERMINATED_DOC; d = postings.advance()) sum += d;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.docs.size()));
}
BENCHMARK(BM_PostingsAdvance)->Unit(benchmark::kMillisecond);

void BM_PostingsFillBuffer(benchmark::State& state) {
  const Corpus& c = corpus();
  // One batch is reused across iterations.
  DocBatch batch;
  for (auto _ : state) {
    SegmentPostings postings = open_postings(RecordOption::Basic);
    size_t total = 0;
    // fill_buffer is called until it returns 0, which ends the list.
    for (size_t n; (n = postings.fill_buffer(batch)) > 0;) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.docs.size()));
}
BENCHMARK(BM_PostingsFillBuffer)->Unit(benchmark::kMillisecond);

// Seeks to random documents in increasing order, `state.range(0)` per walk
// over the million-document list; reports seeks per second.
void BM_PostingsSeek(benchmark::State& state) {
  const Corpus& c = corpus();
  const size_t seeks = static_cast<size_t>(state.range(0));
  std::mt19937 rng(11);
  std::vector<DocId> targets(seeks);
  // Targets run from 0 to the last document and are sorted, because the seeks move forward;
  // repeated targets are possible.
  for (DocId& t : targets) t = rng() % (c.docs.back() + 1);
  std::sort(targets.begin(), targets.end());
  for (auto _ : state) {
    // The second argument is cast to RecordOption, so 0 and 1 name its first two values.
    SegmentPostings postings = open_postings(static_cast<RecordOption>(state.range(1)));
    uint64_t sum = 0;
    // Summing the documents that seek returns keeps the seeks live.
    for (DocId t : targets) sum += postings.seek(t);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * seeks));
}
BENCHMARK(BM_PostingsSeek)
    ->Args({1'000, 0})
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({10'000, 1})
    ->Unit(benchmark::kMicrosecond);

// Reads the positions of every 7th document; reports positions per second.
void BM_PositionsDecode(benchmark::State& state) {
  std::vector<uint32_t> out;
  // `total` grows across all iterations, so items processed counts every decoded position.
  int64_t total = 0;
  for (auto _ : state) {
    SegmentPostings postings = open_postings(RecordOption::Position);
    size_t i = 0;
    for (DocId d = postings.doc(); d != TERMINATED_DOC; d = postings.advance(), ++i) {
      // Every 7th document is read, about 142,858 of the million per walk.
      if (i % 7 != 0) continue;
      (void)postings.positions(out);
      total += static_cast<int64_t>(out.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_PositionsDecode)->Unit(benchmark::kMillisecond);

}  // namespace

// BENCHMARK_MAIN supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
