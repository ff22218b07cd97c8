// Bit unpacking throughput: single-value reads and the batch range filter.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sarnix-bitpacker/bitpacker.h"

namespace {

using sarnix::bitpacker::BitPacker;
using sarnix::bitpacker::BitUnpacker;

// 2^20 = 1,048,576 values per packed buffer; every benchmark below counts this many items per
// iteration.
constexpr std::uint32_t kValues = 1 << 20;

// Seeds the generator with the width, so each width gets its own fixed data on every run. The mask
// keeps the low `width` bits, with 64 handled apart because shifting 1ull by 64 is undefined.
// close() writes out the last partly filled bytes.
std::vector<std::uint8_t> packed(unsigned width) {
  std::mt19937_64 rng(width);
  const std::uint64_t mask = width == 64 ? ~0ull : (1ull << width) - 1;
  std::vector<std::uint8_t> out;
  BitPacker packer;
  for (std::uint32_t i = 0; i < kValues; ++i) packer.write(rng() & mask, static_cast<std::uint8_t>(width), out);
  packer.close(out);
  return out;
}

void BM_UnpackGet(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const auto data = packed(width);
  const BitUnpacker unpacker(static_cast<std::uint8_t>(width));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < kValues; ++i) sum += unpacker.get(i, data);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kValues);
}

void BM_UnpackRangeFilter(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const auto data = packed(width);
  const BitUnpacker unpacker(static_cast<std::uint8_t>(width));
  std::vector<std::uint32_t> out;
  // Half the largest value of the width, so about half of the uniform values match; e.g. width 5
  // gives 31 / 2 = 15, matching 0..15. Width 0 gives 0.
  const std::uint64_t high = width == 0 ? 0 : ((1ull << width) - 1) / 2;
  for (auto _ : state) {
    unpacker.positions_in_value_range(0, high, 0, kValues, data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kValues);
}

void BM_Unpack32Batches(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const auto data = packed(width);
  std::vector<std::uint32_t> out(kValues);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i + 32 <= kValues; i += 32) {
      // Every 32 values of `width` bits fill 4 * width bytes, so batch i starts at byte i / 8 *
      // width; e.g. i = 64, width 5 starts at byte 40.
      sarnix::bitpacker::unpack32(static_cast<std::uint8_t>(width), data.data() + i / 8 * width, out.data() + i);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kValues);
}

BENCHMARK(BM_UnpackGet)->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(16)->Arg(32)->Arg(56)->Arg(64);
BENCHMARK(BM_UnpackRangeFilter)->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(16)->Arg(32)->Arg(40);
BENCHMARK(BM_Unpack32Batches)->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(16)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
