// Blocks of column values: the stored bytes of each codec, the codec choice,
// round trips of every codec and value type against a plain vector, range
// filtering against a naive filter, and damaged blocks refused at load.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "sarnix-columnar/column_values.h"
#include "sarnix-columnar/column_values_encoders.h"
#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serializes with the cheapest applicable candidate codec and returns the whole block, leading
// codec byte included.
Bytes encode(std::span<const std::uint64_t> values, std::span<const CodecType> candidates) {
  common::VecSink sink;
  auto written = serialize_u64_based_column_values(values, candidates, sink);
  EXPECT_TRUE(written.has_value()) << written.error().display();
  return sink.take();
}

// Forces one codec by offering it as the only candidate.
Bytes encode_with(std::span<const std::uint64_t> values, CodecType codec) {
  const CodecType one[] = {codec};
  return encode(values, one);
}

// Loads the block as u64 column values; on failure it records the error and gives nullptr.
std::shared_ptr<const ColumnValues<std::uint64_t>> load(const Bytes& bytes) {
  auto loaded = load_u64_based_column_values(OwnedBytes::copy_of(bytes));
  EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
  return loaded ? *loaded : nullptr;
}

// Parses only the codec reader, so the error comes from the block's own layout; "loaded" marks
// success.
std::string load_error(const Bytes& bytes) {
  auto loaded = load_codec_reader(OwnedBytes::copy_of(bytes));
  if (loaded) return "loaded";
  return loaded.error().message();
}

std::vector<std::uint64_t> iota(std::uint64_t n, std::uint64_t start = 0, std::uint64_t step = 1) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(start + i * step);
  return out;
}

TEST(ColumnValuesFormat, WorkedBlocks) {
  const CodecType packed_or_blockwise[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};
  const CodecType packed_or_linear[] = {CodecType::Bitpacked, CodecType::Linear};
  const std::uint64_t three[] = {10, 20, 30};
  // Bitpacking wins for 10, 20, 30: its block is 6 bytes, the codec byte plus the 5 its estimate
  // counts, against blockwise's 15.
  EXPECT_EQ(encode(three, packed_or_blockwise), (Bytes{0x00, 0x8A, 0x8A, 0x82, 0x83, 0x24}));
  // Even an empty column writes a full header.
  EXPECT_EQ(encode({}, packed_or_blockwise), (Bytes{0x00, 0x80, 0x81, 0x80, 0x80}));
  // Forced blockwise: one block fitted on (v - 10) / 10 = 0, 1, 2 exactly
  // (slope 2^32, intercept 0, width 0), so no residual bytes.
  EXPECT_EQ(encode_with(three, CodecType::BlockwiseLinear),
            (Bytes{0x02, 0x8A, 0x8A, 0x82, 0x83, 0x00, 0x00, 0x00, 0x00, 0x90, 0x80, 0x00, 0x07, 0x00, 0x00, 0x00}));
  const std::vector<std::uint64_t> sevens(1000, 7);
  // 1,000 equal values have amplitude 0, so only header bytes are written.
  EXPECT_EQ(encode(sevens, packed_or_blockwise), (Bytes{0x00, 0x87, 0x81, 0x80, 0x68, 0x87}));
  const auto counting = iota(512);
  const Bytes linear{0x01, 0x80, 0x81, 0x7F, 0x83, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x90, 0x80, 0x00};
  // 0 to 511 lies exactly on a line, so linear wins with 13 bytes after its codec byte.
  EXPECT_EQ(encode(counting, packed_or_linear), linear);
  auto values = load(linear);
  ASSERT_TRUE(values);
  for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(values->get_val(i), i);
  // 511 values: the linear codec does not apply, bit-packing is chosen.
  EXPECT_EQ(encode(iota(511), packed_or_linear)[0], 0x00);
}

// Feeds the same values to the statistics collector and to each estimator, then finalizes the
// estimators before asking for estimates.
TEST(ColumnValuesFormat, EstimatesOfWorkedValues) {
  StatsCollector collector;
  BitpackedEstimator packed;
  LinearEstimator linear;
  BlockwiseLinearEstimator blockwise;
  for (std::uint64_t v : iota(512)) {
    collector.collect(v);
    packed.collect(v);
    linear.collect(v);
  }
  packed.finalize();
  linear.finalize();
  const ColumnStats stats = collector.finalize();
  // 512 values up to 511 need 9 bits each, so 576 of the 582 bytes are packed values.
  EXPECT_EQ(packed.estimate(stats), 582u);
  // 13 bytes is the linear block of WorkedBlocks without its codec byte; the line fits exactly, so
  // there are no residual bytes.
  EXPECT_EQ(linear.estimate(stats), 13u);

  StatsCollector small;
  for (std::uint64_t v : {10, 20, 30}) {
    small.collect(v);
    blockwise.collect(v);
  }
  blockwise.finalize();
  const ColumnStats small_stats = small.finalize();
  // The fields are minimum, maximum, gcd of the distances from the minimum, and count, as the
  // cases below also bear out.
  EXPECT_EQ(small_stats, (ColumnStats{10, 30, 10, 3}));
  EXPECT_EQ(blockwise.estimate(small_stats), 15u);
  // Amplitude (30 - 10) / 10 = 2 needs 2 bits, and three values fit in one byte: 5 bytes in all.
  EXPECT_EQ(BitpackedEstimator().estimate(small_stats), 5u);
}

TEST(ColumnValuesFormat, LineOfFallingValues) {
  std::vector<std::uint64_t> falling;
  for (std::uint64_t v = 10000; falling.size() < 512; v -= 10) falling.push_back(v);
  const Line line = Line::train(falling);
  // The slope is scaled by 2^32 (a step of 1 is slope 2^32) and wraps for falling lines: ~(10 <<
  // 32) is -10·2^32 - 1, one unit below -10. So eval(i) = 10,000 - 10i - 1 for i ≥ 1, and every
  // residual after the first is 1, none negative.
  EXPECT_EQ(line.slope, ~(std::uint64_t{10} << 32));
  EXPECT_EQ(line.intercept, 10000u);
  EXPECT_EQ(line.eval(1), 9989u);
  EXPECT_EQ(falling[0] - line.eval(0), 0u);
  for (std::uint32_t i = 1; i < 512; ++i) ASSERT_EQ(falling[i] - line.eval(i), 1u) << i;
  // A jump of 2^32 or more gets no slope.
  const std::uint64_t wide[] = {0, 5, std::uint64_t{1} << 32};
  EXPECT_EQ(Line::train(wide).slope, 0u);
  const std::uint64_t one[] = {42};
  // A single value trains slope 0 and intercept 0.
  EXPECT_EQ(Line::train(one), (Line{0, 0}));
}

TEST(ColumnValuesFormat, StatisticsOfEdgeValues) {
  auto stats_of = [](std::initializer_list<std::uint64_t> values) {
    StatsCollector collector;
    for (std::uint64_t v : values) collector.collect(v);
    return collector.finalize();
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // With no values the gcd is 1, not 0.
  EXPECT_EQ(stats_of({}), (ColumnStats{0, 0, 1, 0}));
  EXPECT_EQ(stats_of({0, 1, kMax}), (ColumnStats{0, kMax, 1, 3}));
  // 0 and the maximum differ by the maximum, so that is the gcd, and the amplitude (max - 0) / max
  // = 1 needs 1 bit.
  EXPECT_EQ(stats_of({0, kMax}), (ColumnStats{0, kMax, kMax, 2}));
  EXPECT_EQ(stats_of({25, 15, 35, 5}), (ColumnStats{5, 35, 10, 4}));
  EXPECT_EQ(bitpacker::compute_num_bits(stats_of({0, kMax}).amplitude()), 1);
}

// 1,000 values make one full 512-value block and a 488-value tail block.
TEST(ColumnValuesFormat, BlockwiseTailBlockAndOneValueBlock) {
  std::vector<std::uint64_t> values;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; ++i) values.push_back(3 * (rng() % 100000));
  const Bytes bytes = encode_with(values, CodecType::BlockwiseLinear);
  auto reader = load_codec_reader(OwnedBytes::copy_of(bytes));
  ASSERT_TRUE(reader);
  const auto& blockwise = std::get<BlockwiseLinearReader>(*reader);
  ASSERT_EQ(blockwise.blocks().size(), 2u);
  // The first block's 512 residuals of num_bits bits take 64 · num_bits bytes, where the second
  // block's data begins.
  EXPECT_EQ(blockwise.blocks()[1].data_start_offset, 64u * blockwise.blocks()[0].unpacker.num_bits());
  auto column = load(bytes);
  for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(column->get_val(i), values[i]);

  // 513 values leave one value alone in the tail block, which gets the zero line.
  auto last = iota(513, 100, 2);
  last.back() = 4000;
  auto one_value = load_codec_reader(OwnedBytes::copy_of(encode_with(last, CodecType::BlockwiseLinear)));
  ASSERT_TRUE(one_value);
  const auto& tail = std::get<BlockwiseLinearReader>(*one_value).blocks()[1];
  EXPECT_EQ(tail.line, (Line{0, 0}));
  // Values are stored relative to the column minimum 100 and divided by the gcd 2, so the tail
  // value 4,000 needs the bits of 1,950.
  EXPECT_EQ(tail.unpacker.num_bits(), bitpacker::compute_num_bits((4000 - 100) / 2));
}

// Value generators over which every codec must round-trip.
std::vector<std::uint64_t> make_values(int kind, std::size_t n, std::mt19937_64& rng) {
  std::vector<std::uint64_t> out(n);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: out[i] = 77; break;                                  // constant
      case 1: out[i] = 1000 + 3 * i; break;                        // arithmetic
      case 2: out[i] = 12 * (rng() % 5000); break;                 // multiples of a gcd
      case 3: out[i] = 1'000'000 - 7 * i - rng() % 3; break;       // falling
      case 4: out[i] = rng(); break;                               // random
      case 5: out[i] = i % 97 == 5 ? rng() : 500 + i; break;       // outliers
      // Values cluster near 0 and near the maximum, so the amplitude spans nearly all 64 bits.
      case 6: out[i] = (rng() & 1) ? kMax - rng() % 4 : rng() % 4; break;  // extremes
      default: out[i] = (i * i) % 100003; break;
    }
  }
  return out;
}

// Checks a loaded block against the plain list: count, min and max, each value, a bulk read from
// 0, and six range filters against a naive scan.
void expect_round_trip(const std::vector<std::uint64_t>& values, const Bytes& bytes, std::mt19937_64& rng) {
  auto column = load(bytes);
  ASSERT_TRUE(column);
  ASSERT_EQ(column->num_vals(), values.size());
  if (!values.empty()) {
    EXPECT_EQ(column->min_value(), *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(column->max_value(), *std::max_element(values.begin(), values.end()));
  }
  for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(column->get_val(i), values[i]) << i;
  std::vector<std::uint64_t> range(values.size());
  column->get_range(0, range);
  EXPECT_EQ(range, values);
  for (int q = 0; q < 6 && !values.empty(); ++q) {
    std::uint64_t low = values[rng() % values.size()];
    std::uint64_t high = values[rng() % values.size()];
    // The sixth query swaps its bounds, so low may exceed high and then no position matches.
    if (q == 5) std::swap(low, high);  // also an inverted range
    if (q < 5 && low > high) std::swap(low, high);
    const auto start = static_cast<std::uint32_t>(rng() % (values.size() + 1));
    // end may run up to 9 past the values; the naive scan clips it to the count, and the filter
    // must do the same.
    const auto end = static_cast<std::uint32_t>(start + rng() % (values.size() + 10));
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p = start; p < std::min<std::uint64_t>(end, values.size()); ++p) {
      if (low <= values[p] && values[p] <= high) expected.push_back(p);
    }
    std::vector<std::uint32_t> found;
    column->positions_in_value_range(low, high, start, end, found);
    ASSERT_EQ(found, expected) << "low " << low << " high " << high << " positions " << start << ".." << end;
  }
}

// Counts sit around the 512-value line and block size, plus empty and single-value columns; each
// generator goes through every forced codec and through the chooser.
TEST(ColumnValuesFormat, EveryCodecRoundTripsEveryGenerator) {
  std::mt19937_64 rng(2024);
  const CodecType chooser[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};
  // 9000 values span several chunks of the batched range filter.
  for (std::size_t n : {0, 1, 511, 512, 513, 5000, 9000}) {
    for (int kind = 0; kind < 8; ++kind) {
      SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind));
      const auto values = make_values(kind, n, rng);
      expect_round_trip(values, encode_with(values, CodecType::Bitpacked), rng);
      expect_round_trip(values, encode_with(values, CodecType::BlockwiseLinear), rng);
      expect_round_trip(values, encode(values, chooser), rng);
      // Linear applies only from 512 values.
      if (n >= 512) expect_round_trip(values, encode_with(values, CodecType::Linear), rng);
    }
  }
}

TEST(ColumnValuesFormat, ChosenEstimateIsTheWrittenSize) {
  // Bit-packed and linear estimates count exactly the body they write.
  std::mt19937_64 rng(99);
  for (std::size_t n : {0, 1, 511, 512, 513, 5000}) {
    for (int kind = 0; kind < 8; ++kind) {
      const auto values = make_values(kind, n, rng);
      StatsCollector collector;
      BitpackedEstimator packed;
      LinearEstimator linear;
      for (std::uint64_t v : values) {
        collector.collect(v);
        linear.collect(v);
      }
      linear.finalize();
      const ColumnStats stats = collector.finalize();
      // The +1 is the codec byte ahead of the body the estimate counts.
      EXPECT_EQ(*packed.estimate(stats) + 1, encode_with(values, CodecType::Bitpacked).size());
      if (n < 512) {
        // Below 512 values the linear estimator gives no estimate.
        EXPECT_FALSE(linear.estimate(stats).has_value());
      } else {
        EXPECT_EQ(*linear.estimate(stats) + 1, encode_with(values, CodecType::Linear).size());
      }
    }
  }
}

// Linear alone cannot take 10 values, so serialization fails before anything reaches the sink.
TEST(ColumnValuesFormat, NoApplicableCodecWritesNothing) {
  const CodecType linear_only[] = {CodecType::Linear};
  common::VecSink sink;
  const auto few = iota(10);
  auto written = serialize_u64_based_column_values(few, linear_only, sink);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "No available applicable codec.");
  EXPECT_TRUE(sink.bytes().empty());
}

// U32SpanValueSource widens u32 start offsets. GeneratedValueSource calls its factory for a fresh
// Counter on each walk, so every pass sees 0, 5, …, 3,495 from the start.
TEST(ColumnValuesFormat, GeneratedAndU32SourcesWalkTwice) {
  const std::vector<std::uint32_t> starts{0, 2, 2, 5, 9};
  common::VecSink from_list;
  ASSERT_TRUE(serialize_u64_based_column_values(U32SpanValueSource(starts), kStartOffsetCodecs, from_list));
  struct Counter {
    std::uint64_t i = 0;
    std::optional<std::uint64_t> next() { return i < 700 ? std::optional<std::uint64_t>(i++ * 5) : std::nullopt; }
  };
  GeneratedValueSource generated([] { return Counter{}; });
  common::VecSink from_generator;
  ASSERT_TRUE(serialize_u64_based_column_values(generated, kStartOffsetCodecs, from_generator));
  // The offsets read back as u32 through the typed loader.
  auto offsets = load_column_values<std::uint32_t>(OwnedBytes::copy_of(from_list.bytes()));
  ASSERT_TRUE(offsets);
  for (std::uint32_t i = 0; i < starts.size(); ++i) EXPECT_EQ((*offsets)->get_val(i), starts[i]);
  auto multiples = load(from_generator.bytes());
  ASSERT_EQ(multiples->num_vals(), 700u);
  EXPECT_EQ(multiples->get_val(699), 699u * 5);
}

struct LoadFailure {
  const char* name;
  Bytes bytes;
  const char* message;
};

TEST(ColumnValuesFormat, DamagedBlocksAreRefusedAtLoad) {
  // Each case is refused at load with its own message: unknown codec byte, zero gcd, a cut header,
  // too few data bytes for the claimed count and width, bit widths the readers reject, and
  // blockwise metadata that runs short or past the block.
  const std::vector<LoadFailure> cases = {
      {"empty", {}, "Failed to read codec type"},
      {"codec 3", {0x03, 0x80, 0x81, 0x80, 0x80}, "Failed to read codec type"},
      {"gcd 0", {0x00, 0x80, 0x80, 0x80, 0x80}, "GCD of 0 is forbidden"},
      {"cut stats", {0x00, 0x80, 0x81, 0x80}, "Reach end of buffer while reading VInt"},
      {"packed data short", {0x00, 0x80, 0x81, 0x83, 0x88, 0xFF}, "Column values need 2 data bytes but hold 1"},
      {"huge row count", {0x00, 0x80, 0x81, 0x81, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F}, "Column values need 536870912 data bytes but hold 0"},
      {"linear no width", {0x01, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80}, "failed to fill whole buffer"},
      {"linear width 57", {0x01, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 57}, "Invalid bit width 57 in column values"},
      {"linear width 65", {0x01, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 65}, "Invalid bit width 65 in column values"},
      {"linear data short", {0x01, 0x80, 0x81, 0x80, 0x84, 0x80, 0x80, 8, 1, 2, 3}, "Column values need 4 data bytes but hold 3"},
      {"blockwise no length", {0x02, 0x80, 0x81, 0x80, 0x80, 0x00}, "Blockwise-linear column values lack their metadata length"},
      {"blockwise length too long", {0x02, 0x80, 0x81, 0x80, 0x80, 0x05, 0x00, 0x00, 0x00},
       "Blockwise-linear metadata length 5 exceeds the 0 bytes left"},
      {"blockwise too many rows", {0x02, 0x80, 0x81, 0x80, 0x01, 0x84, 0x80, 0x80, 0x00, 0x03, 0x00, 0x00, 0x00},
       "Blockwise-linear metadata too short for 2 blocks"},
      {"blockwise width 70", {0x02, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 70, 0x03, 0x00, 0x00, 0x00},
       "Invalid bit width 70 in column values"},
      {"blockwise residuals short", {0x02, 0x80, 0x81, 0x80, 0x82, 0xAA, 0x80, 0x80, 8, 0x03, 0x00, 0x00, 0x00},
       "Column values need 2 data bytes but hold 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.bytes), c.message) << c.name;
}

TEST(ColumnValuesFormat, CorruptionSweepNeverReadsOutside) {
  // Every cut and many flipped bytes of real blocks either fail to load or
  // load a reader whose every position reads inside the data.
  std::mt19937_64 rng(5);
  std::vector<Bytes> blocks;
  // Outliers force wide residuals, and 1,100 values make three blockwise blocks.
  const auto values = make_values(5, 1100, rng);
  blocks.push_back(encode_with(values, CodecType::Bitpacked));
  blocks.push_back(encode_with(values, CodecType::Linear));
  blocks.push_back(encode_with(values, CodecType::BlockwiseLinear));
  // A counting column gives a linear block whose line fits exactly.
  blocks.push_back(encode_with(iota(600), CodecType::Linear));
  auto exercise = [](const Bytes& bytes) {
    auto column = load_u64_based_column_values(OwnedBytes::copy_of(bytes));
    if (!column) return;
    std::uint64_t sum = 0;
    // At most 4,096 positions are read, so a damaged huge count stays quick.
    const std::uint32_t n = std::min<std::uint32_t>((*column)->num_vals(), 4096);
    for (std::uint32_t i = 0; i < n; ++i) sum += (*column)->get_val(i);
    std::vector<std::uint32_t> out;
    (*column)->positions_in_value_range(0, sum | 1, 0, n, out);
  };
  for (const Bytes& block : blocks) {
    // Every prefix of each block is tried.
    for (std::size_t cut = 0; cut < block.size(); ++cut) exercise(Bytes(block.begin(), block.begin() + cut));
    // Headers and metadata sit at both ends: most flips land there.
    for (int flip = 0; flip < 600; ++flip) {
      Bytes damaged = block;
      const std::size_t near = rng() % std::min<std::size_t>(damaged.size(), 80);
      // One flip in three hits any byte; the others hit the first or last 80 bytes.
      const std::size_t at = flip % 3 == 0 ? rng() % damaged.size() : flip % 3 == 1 ? near : damaged.size() - 1 - near;
      damaged[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      exercise(damaged);
    }
  }
}

TEST(ColumnValuesMapping, KeepsOrder) {
  // The mappings to u64 keep order, so filters over mapped values follow each type's own order;
  // -0.0 maps strictly below 0.0.
  const double doubles[] = {-std::numeric_limits<double>::infinity(), -1e300, -1.5, -0.0, 0.0, 1e-300, 2.5,
                            std::numeric_limits<double>::infinity()};
  for (std::size_t i = 0; i + 1 < std::size(doubles); ++i) {
    EXPECT_LT(U64Mapping<double>::to_u64(doubles[i]), U64Mapping<double>::to_u64(doubles[i + 1])) << i;
  }
  for (double d : doubles) {
    // Doubles come back bit for bit, -0.0 included.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(U64Mapping<double>::from_u64(U64Mapping<double>::to_u64(d))),
              std::bit_cast<std::uint64_t>(d));
  }
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // int64 is shifted, so its minimum maps to 0 and its maximum to the u64 maximum.
  EXPECT_EQ(U64Mapping<std::int64_t>::to_u64(kMin), 0u);
  EXPECT_EQ(U64Mapping<std::int64_t>::to_u64(kMax), std::numeric_limits<std::uint64_t>::max());
  EXPECT_LT(U64Mapping<std::int64_t>::to_u64(-1), U64Mapping<std::int64_t>::to_u64(0));
  EXPECT_EQ(U64Mapping<common::DateTime>::from_u64(U64Mapping<common::DateTime>::to_u64({-5})).nanos, -5);
  // Any nonzero stored value reads as true.
  EXPECT_TRUE(U64Mapping<bool>::from_u64(7));
  // A u32 keeps the low 32 bits: 2^32 + 9 reads as 9.
  EXPECT_EQ(U64Mapping<std::uint32_t>::from_u64((std::uint64_t{1} << 32) + 9), 9u);
}

// Writes values of T through the mapping and reads them back with codec
// `codec`, checking values and range filters against the plain list.
template <class T>
void typed_round_trip(const std::vector<T>& values, CodecType codec, std::mt19937_64& rng) {
  std::vector<std::uint64_t> stored;
  for (const T& v : values) stored.push_back(U64Mapping<T>::to_u64(v));
  auto column = load_column_values<T>(OwnedBytes::copy_of(encode_with(stored, codec)));
  ASSERT_TRUE(column);
  const auto& c = **column;
  ASSERT_EQ(c.num_vals(), values.size());
  // Values compare through their mapped u64, so -0.0 and 0.0 count as different, as they are
  // stored.
  auto same = [](const T& a, const T& b) {
    return U64Mapping<T>::to_u64(a) == U64Mapping<T>::to_u64(b);
  };
  for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_TRUE(same(c.get_val(i), values[i])) << i;
  for (int q = 0; q < 8; ++q) {
    T low = values[rng() % values.size()];
    T high = values[rng() % values.size()];
    // Bounds are ordered by their mapped values, which the filter compares.
    if (U64Mapping<T>::to_u64(high) < U64Mapping<T>::to_u64(low)) std::swap(low, high);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p = 0; p < values.size(); ++p) {
      const auto v = U64Mapping<T>::to_u64(values[p]);
      if (U64Mapping<T>::to_u64(low) <= v && v <= U64Mapping<T>::to_u64(high)) expected.push_back(p);
    }
    std::vector<std::uint32_t> found;
    c.positions_in_value_range(low, high, 0, c.num_vals(), found);
    ASSERT_EQ(found, expected);
  }
}

// 1,300 values of each type: enough for the linear codec and several blockwise blocks.
TEST(ColumnValuesMapping, EveryTypeOverEveryCodec) {
  std::mt19937_64 rng(11);
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  std::vector<bool> bools_list;
  std::vector<common::DateTime> dates;
  std::vector<std::uint32_t> u32s;
  std::vector<std::uint64_t> u64s;
  for (int i = 0; i < 1300; ++i) {
    ints.push_back(static_cast<std::int64_t>(rng() % 20001) - 10000);
    doubles.push_back((static_cast<double>(rng() % 2001) - 1000.0) / 8.0);
    bools_list.push_back(rng() % 3 == 0);
    // Whole seconds in nanoseconds, from -500 s up to 499 s.
    dates.push_back(common::DateTime{static_cast<std::int64_t>(rng() % 1000) * 1'000'000'000 - 500'000'000'000});
    u32s.push_back(static_cast<std::uint32_t>(rng()));
    u64s.push_back(rng() % 1000);
  }
  // Both zeros appear, so the mapping's split between them is exercised.
  doubles[3] = -0.0;
  doubles[4] = 0.0;
  for (CodecType codec : {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear}) {
    SCOPED_TRACE(static_cast<int>(codec));
    typed_round_trip(ints, codec, rng);
    typed_round_trip(doubles, codec, rng);
    typed_round_trip(std::vector<bool>(bools_list), codec, rng);
    typed_round_trip(dates, codec, rng);
    typed_round_trip(u32s, codec, rng);
    typed_round_trip(u64s, codec, rng);
  }
}

TEST(ColumnValuesMapping, RangesOfWorkedColumns) {
  // Range filters compare the stored u64 values with the mapped bounds.
  const std::vector<double> doubles{-1.5, -0.0, 0.0, 2.5};
  std::vector<std::uint64_t> stored;
  for (double d : doubles) stored.push_back(U64Mapping<double>::to_u64(d));
  auto column = *load_column_values<double>(OwnedBytes::copy_of(encode_with(stored, CodecType::Bitpacked)));
  std::vector<std::uint32_t> found;
  // Both zeros lie in -0.0..0.0, but 0.0..0.0 leaves out -0.0.
  column->positions_in_value_range(-0.0, 0.0, 0, 4, found);
  EXPECT_EQ(found, (std::vector<std::uint32_t>{1, 2}));
  found.clear();
  column->positions_in_value_range(0.0, 0.0, 0, 4, found);
  EXPECT_EQ(found, (std::vector<std::uint32_t>{2}));

  // Stored 5 reads as true but lies outside the stored bounds of true..true and of false..true, so
  // the filters skip position 2.
  const std::vector<std::uint64_t> bools{0, 1, 5, 0};
  auto flags = *load_column_values<bool>(OwnedBytes::copy_of(encode_with(bools, CodecType::Bitpacked)));
  EXPECT_TRUE(flags->get_val(2));
  found.clear();
  flags->positions_in_value_range(true, true, 0, 4, found);
  EXPECT_EQ(found, (std::vector<std::uint32_t>{1}));
  found.clear();
  flags->positions_in_value_range(false, true, 0, 4, found);
  EXPECT_EQ(found, (std::vector<std::uint32_t>{0, 1, 3}));

  const std::vector<std::uint64_t> tens{100, 110, 120, 130};
  auto numbers = load(encode_with(tens, CodecType::Bitpacked));
  struct Query {
    std::uint64_t low, high;
    std::vector<std::uint32_t> positions;
  };
  // 101..109 falls between values 10 apart; 0..50 and 131..900 lie wholly below and above the
  // column.
  for (const Query& q : {Query{95, 125, {0, 1, 2}}, Query{101, 109, {}}, Query{0, 50, {}}, Query{131, 900, {}}}) {
    found.clear();
    numbers->positions_in_value_range(q.low, q.high, 0, 4, found);
    EXPECT_EQ(found, q.positions) << q.low << ".." << q.high;
  }
  // Positions are appended after what the list already holds.
  found = {77};
  numbers->positions_in_value_range(100, 100, 0, 4, found);
  EXPECT_EQ(found, (std::vector<std::uint32_t>{77, 0}));

  const std::vector<std::int64_t> extremes{std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()};
  std::vector<std::uint64_t> stored_extremes;
  for (auto v : extremes) stored_extremes.push_back(U64Mapping<std::int64_t>::to_u64(v));
  // The int64 extremes map to 0 and the u64 maximum and come back as min_value and max_value.
  auto ints = *load_column_values<std::int64_t>(OwnedBytes::copy_of(encode_with(stored_extremes, CodecType::Bitpacked)));
  EXPECT_EQ(ints->min_value(), extremes[0]);
  EXPECT_EQ(ints->max_value(), extremes[1]);
}

TEST(ColumnValuesInterface, BatchesAndIterators) {
  // Values 5, 10, …, 3,000 at positions 0 to 599.
  auto column = load(encode_with(iota(600, 5, 5), CodecType::BlockwiseLinear));
  const std::uint32_t indexes[] = {599, 0, 17};
  std::uint64_t output[3];
  // Batch reads follow the order of the indexes given: 599 reads 3,000 and 17 reads 90.
  column->get_vals(indexes, output);
  EXPECT_EQ(output[0], 3000u);
  EXPECT_EQ(output[2], 90u);
  std::optional<std::uint64_t> optional_output[3];
  column->get_vals_opt(indexes, optional_output);
  EXPECT_EQ(optional_output[1], 5u);

  auto it = column->iter();
  EXPECT_EQ(it.len(), 600u);
  EXPECT_EQ(it.next(), 5u);
  // After next took position 0, nth(9) skips nine and returns position 10, value 55.
  EXPECT_EQ(it.nth(9), 55u);
  // 589 positions remain, so advance_by(1000) returns the 411 steps it could not take.
  EXPECT_EQ(it.advance_by(1000), 1000u - 589);
  EXPECT_EQ(it.next(), std::nullopt);
  auto empty = load(encode_with({}, CodecType::Bitpacked));
  EXPECT_EQ(empty->iter().len(), 0u);
  EXPECT_EQ(empty->iter().next(), std::nullopt);
  // as<> gives the reader as the named type when it is one, and null otherwise.
  EXPECT_NE((column->as<MappedReader<std::uint64_t, BlockwiseLinearReader>>()), nullptr);
  EXPECT_EQ((column->as<MappedReader<std::uint64_t, BitpackedReader>>()), nullptr);
}

TEST(ColumnValuesInterfaceDeathTest, ListsOfDifferentLengthsStop) {
  // get_vals needs lists of equal length; 5 indexes against 4 outputs abort.
  auto column = load(encode_with(iota(10), CodecType::Bitpacked));
  const std::uint32_t indexes[] = {0, 1, 2, 3, 4};
  std::uint64_t output[4];
  EXPECT_DEATH(column->get_vals(indexes, output), "assertion failed: indexes.len\\(\\) == output.len\\(\\)");
}

TEST(FastDivider, MatchesPlainDivision) {
  // Checks divide and remainder against / and % for small, huge and power-of-two divisors, the u64
  // maximum and one below it, and 200 random odd ones.
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> divisors{1, 2, 3, 7, 10, 12, 641, 1000000007, std::uint64_t{1} << 63,
                                      std::numeric_limits<std::uint64_t>::max(),
                                      std::numeric_limits<std::uint64_t>::max() - 1};
  // The shift spreads the divisors over all magnitudes, and | 1 keeps them odd and nonzero.
  for (int i = 0; i < 200; ++i) divisors.push_back((rng() >> (rng() % 64)) | 1);
  for (std::uint64_t d : divisors) {
    const FastDivider divider(d);
    for (int k = 0; k < 200; ++k) {
      // The first three numerators are the u64 maximum and the two values below it.
      const std::uint64_t n = k < 3 ? std::numeric_limits<std::uint64_t>::max() - k : rng() >> (rng() % 64);
      ASSERT_EQ(divider.divide(n), n / d) << n << " / " << d;
      ASSERT_EQ(divider.remainder(n), n % d);
    }
  }
}

}  // namespace
}  // namespace sarnix::columnar
