// Column values over 10 million values per codec: random single reads through
// the column interface, random batched reads, and range filtering of all
// positions, in values per second. Random reads also run over 1 million
// values, whose packed bytes stay in cache, to tell memory latency from work.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sarnix-columnar/column_values.h"
#include "sarnix-columnar/column_values_encoders.h"
#include "sarnix-common/byte_sink.h"

namespace {

using sarnix::columnar::CodecType;
using sarnix::columnar::ColumnValues;

constexpr std::uint32_t kValues = 10'000'000;
constexpr std::uint32_t kReads = 1 << 20;

// Values that suit each codec: uniform 20-bit numbers for bit-packing, a
// noisy line for the linear codec, noisy lines that change every few thousand
// values for the blockwise codec.
std::vector<std::uint64_t> values_for(CodecType codec, std::uint32_t n) {
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> values(n);
  std::uint64_t base = 1'000'000;
  for (std::uint32_t i = 0; i < n; ++i) {
    switch (codec) {
      case CodecType::Bitpacked: values[i] = rng() & 0xFFFFF; break;
      case CodecType::Linear: values[i] = 5'000 + 7ull * i + rng() % 4'096; break;
      case CodecType::BlockwiseLinear:
        if (i % 3'000 == 0) base += rng() % 1'000'000;
        values[i] = base + 13ull * (i % 3'000) + rng() % 1'024;
        break;
    }
  }
  return values;
}

const std::shared_ptr<const ColumnValues<std::uint64_t>>& column_for(CodecType codec, std::uint32_t n = kValues) {
  static std::shared_ptr<const ColumnValues<std::uint64_t>> columns[3][2];
  auto& column = columns[static_cast<int>(codec)][n == kValues ? 0 : 1];
  if (!column) {
    const auto values = values_for(codec, n);
    sarnix::common::VecSink sink;
    const CodecType one[] = {codec};
    if (!sarnix::columnar::serialize_u64_based_column_values(values, one, sink)) std::abort();
    auto loaded = sarnix::columnar::load_u64_based_column_values(sarnix::common::OwnedBytes::from_vector(sink.take()));
    if (!loaded) std::abort();
    column = *loaded;
  }
  return column;
}

std::vector<std::uint32_t> random_positions(std::uint32_t n = kValues) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> positions(kReads);
  for (auto& p : positions) p = rng() % n;
  return positions;
}

void BM_RandomGet(benchmark::State& state) {
  const auto codec = static_cast<CodecType>(state.range(0));
  const auto n = static_cast<std::uint32_t>(state.range(1));
  const auto& column = column_for(codec, n);
  const auto positions = random_positions(n);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint32_t p : positions) sum += column->get_val(p);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kReads);
}

void BM_RandomGetVals(benchmark::State& state) {
  const auto codec = static_cast<CodecType>(state.range(0));
  const auto& column = column_for(codec);
  const auto positions = random_positions();
  std::vector<std::uint64_t> output(positions.size());
  for (auto _ : state) {
    column->get_vals(positions, output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kReads);
}

void BM_RangeFilter(benchmark::State& state) {
  const auto codec = static_cast<CodecType>(state.range(0));
  const auto& column = column_for(codec);
  // A range holding about a quarter of the values.
  const std::uint64_t low = column->min_value();
  const std::uint64_t high = low + (column->max_value() - low) / 4;
  std::vector<std::uint32_t> out;
  out.reserve(kValues);
  for (auto _ : state) {
    out.clear();
    column->positions_in_value_range(low, high, 0, kValues, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["matches"] = static_cast<double>(out.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kValues);
}

void codecs(benchmark::internal::Benchmark* b) {
  b->ArgName("codec");
  for (int codec = 0; codec < 3; ++codec) b->Arg(codec);
}

void codecs_and_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"codec", "values"});
  for (int codec = 0; codec < 3; ++codec) {
    for (std::int64_t n : {std::int64_t{kValues}, std::int64_t{1'000'000}}) b->Args({codec, n});
  }
}

}  // namespace

BENCHMARK(BM_RandomGet)->Apply(codecs_and_sizes);
BENCHMARK(BM_RandomGetVals)->Apply(codecs);
BENCHMARK(BM_RangeFilter)->Apply(codecs)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
