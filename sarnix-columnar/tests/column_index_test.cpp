// Column indexes: stored bytes of each cardinality, rank, membership and
// select against a std::set model across block boundaries, multivalued
// selection, and damaged indexes refused at open.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sarnix-columnar/column_index.h"
#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serializes an optional index over num_rows rows with `rows` as the ascending present rows, and
// checks that the returned byte count matches what reached the sink.
Bytes optional_bytes(std::uint32_t num_rows, const std::vector<std::uint32_t>& rows) {
  common::VecSink sink;
  const U32SpanValueSource source(rows);
  auto written = serialize_column_index(ColumnIndexSource::optional(num_rows, source), sink);
  EXPECT_TRUE(written);
  EXPECT_EQ(*written, sink.bytes().size());
  return sink.take();
}

// Serializes a multivalued index: n + 1 ascending start offsets describe n rows, each row owning
// the values from its start to the next.
Bytes multivalued_bytes(const std::vector<std::uint32_t>& starts) {
  common::VecSink sink;
  const U32SpanValueSource source(starts);
  auto written = serialize_column_index(ColumnIndexSource::multivalued(source), sink);
  EXPECT_TRUE(written);
  EXPECT_EQ(*written, sink.bytes().size());
  return sink.take();
}

// A failed open still records a failure, and an empty index is returned so the test can go on.
ColumnIndex open(const Bytes& bytes) {
  auto index = ColumnIndex::open(OwnedBytes::copy_of(bytes));
  EXPECT_TRUE(index) << index.error().message();
  return index ? std::move(*index) : ColumnIndex::empty(0);
}

// Success yields "opened", so a case list can compare one string for either outcome.
std::string open_error(const Bytes& bytes) {
  auto index = ColumnIndex::open(OwnedBytes::copy_of(bytes));
  return index ? "opened" : index.error().message();
}

TEST(ColumnIndex, WorkedOptionalIndexes) {
  // An empty optional index gives every row rank 0 and no value.
  EXPECT_EQ(optional_bytes(0, {}), (Bytes{0x01, 0x80, 0x00, 0x00}));
  const ColumnIndex none = open({0x01, 0x80, 0x00, 0x00});
  EXPECT_EQ(none.optional_index()->rank(0), 0u);
  EXPECT_EQ(none.optional_index()->rank(12345), 0u);
  EXPECT_EQ(none.value_range_of_row(0), (RowValueRange{0, 0}));

  // Rows 3 and 70,000 of 100,000: 70,000 lies in the second 65,536-row block at offset 4,464. One
  // present row precedes it, so its rank is 1 and it owns value 1 (range {1, 2}); every later row
  // ranks 2, even past num_rows.
  const Bytes two = optional_bytes(100'000, {3, 70'000});
  EXPECT_EQ(two, (Bytes{0x01, 0x20, 0x0D, 0x86, 0x03, 0x00, 0x70, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                        0x00, 0x02, 0x00}));
  const ColumnIndex index = open(two);
  const OptionalIndex& optional = *index.optional_index();
  EXPECT_EQ(optional.rank(70'000), 1u);
  EXPECT_EQ(optional.rank(70'001), 2u);
  EXPECT_EQ(optional.rank(150'000), 2u);
  EXPECT_EQ(index.value_range_of_row(70'000), (RowValueRange{1, 2}));
  EXPECT_EQ(index.value_range_of_row(4), (RowValueRange{0, 0}));
  EXPECT_EQ(index.num_rows(0), 100'000u);
  EXPECT_EQ(index.cardinality(), Cardinality::Optional);

  // Block ids 0 and 5 with 600,000 rows: ten blocks, eight of them empty.
  std::vector<std::uint32_t> rows{1, 5 * 65'536 + 9};
  const ColumnIndex gaps = open(optional_bytes(600'000, rows));
  ASSERT_EQ(gaps.optional_index()->block_metas().size(), 10u);
  // Metas exist for the empty blocks too; the last one's rows_before counts both present rows,
  // which is how rank(599,999) in block 9 reaches 2.
  EXPECT_EQ(gaps.optional_index()->block_metas()[9].rows_before, 2u);
  EXPECT_EQ(gaps.optional_index()->rank(599'999), 2u);
}

// Sparse blocks cost 2 bytes per row, so 5,119 rows at multiples of 12 take 10,238 bytes. Dense
// blocks take 1,024 entries of 10 bytes (8-byte bitmap word plus 2-byte running count), 10,240
// bytes for 65,536 bits.
TEST(ColumnIndex, SparseAndDenseBlockSizes) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = 0; r < 5'119; ++r) rows.push_back(r * 12);
  // code, VInt 65536 (3 bytes), data, one meta, count
  EXPECT_EQ(optional_bytes(65'536, rows).size(), 1 + 3 + 10'238 + 4 + 2u);
  // The 5,120th row reaches the dense threshold, where both layouts would take 10,240 bytes.
  rows.push_back(65'535);
  const Bytes dense = optional_bytes(65'536, rows);
  EXPECT_EQ(dense.size(), 1 + 3 + 10'240 + 4 + 2u);
  // Offset 65535 is bit 63 of entry 1023.
  const std::size_t entry = 4 + 1'023 * 10;
  // Byte 7 of the word carries bit 63 in its high bit, so the words are stored little-endian.
  EXPECT_EQ(dense[entry + 7] & 0x80, 0x80);
  const ColumnIndex index = open(dense);
  EXPECT_TRUE(index.optional_index()->contains(65'535));
  EXPECT_EQ(index.optional_index()->block_metas()[0].kind, SetBlockKind::Dense);
  // 65,535 is the 5,120th present row, so its single value has rank 5,119.
  EXPECT_EQ(index.value_range_of_row(65'535), (RowValueRange{5'119, 5'120}));
}

// Builds ascending present rows block by block, each block drawing one of five densities capped at
// its own size; a block smaller than the wanted count is filled completely.
std::vector<std::uint32_t> random_rows(std::mt19937& rng, std::uint32_t num_rows) {
  // Per block a density: empty, sparse, just below and at the dense threshold,
  // or nearly full.
  std::vector<std::uint32_t> rows;
  for (std::uint32_t block = 0; block * 65'536 < num_rows; ++block) {
    const std::uint32_t kind = rng() % 5;
    const std::uint32_t first = block * 65'536;
    const std::uint32_t last = std::min(num_rows, first + 65'536);
    std::set<std::uint32_t> picked;
    // Kind 1 draws 1 to 300 rows; kinds 2 and 3 sit one below and at 5,120, the dense threshold.
    const std::uint32_t want[] = {0, static_cast<std::uint32_t>(1 + rng() % 300), 5'119, 5'120, 60'000};
    const std::uint32_t count = std::min(want[kind], last - first);
    while (picked.size() < count) picked.insert(first + rng() % (last - first));
    // Kind 2 also marks the block's last row so block ends get probed; if that row was not drawn
    // already, the block then holds 5,120 rows.
    if (kind == 2 && count > 0) picked.insert(last - 1);
    rows.insert(rows.end(), picked.begin(), picked.end());
  }
  return rows;
}

TEST(ColumnIndex, OptionalAgreesWithASetModel) {
  std::mt19937 rng(17);
  // One row, exactly one block, one block plus one row, and several blocks with a partial last
  // one.
  for (std::uint32_t num_rows : {1u, 65'536u, 65'537u, 300'000u}) {
    for (int round = 0; round < 3; ++round) {
      const std::vector<std::uint32_t> rows = random_rows(rng, num_rows);
      const std::set<std::uint32_t> model(rows.begin(), rows.end());
      const ColumnIndex index = open(optional_bytes(num_rows, rows));
      const OptionalIndex& optional = *index.optional_index();
      ASSERT_EQ(optional.num_non_null_rows(), rows.size());
      // Probes cover the first and last row, rows at and past num_rows, both sides of every block
      // border, random rows, and about one present row in 16.
      std::vector<std::uint32_t> probes{0, num_rows - 1, num_rows, num_rows + 5};
      for (std::uint32_t b = 1; b * 65'536 <= num_rows; ++b) {
        probes.push_back(b * 65'536 - 1);
        probes.push_back(b * 65'536);
      }
      for (int i = 0; i < 3000; ++i) probes.push_back(rng() % num_rows);
      for (std::uint32_t row : rows) {
        if (rng() % 16 == 0) probes.push_back(row);
      }
      for (std::uint32_t row : probes) {
        // The sorted row list answers ranks in logarithmic time.
        const auto rank = static_cast<std::uint32_t>(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
        // At or past num_rows the rank counts every present row.
        ASSERT_EQ(optional.rank(row), row >= num_rows ? rows.size() : rank) << row;
        ASSERT_EQ(optional.contains(row), model.count(row) == 1) << row;
        ASSERT_EQ(index.value_range_of_row(row),
                  (model.count(row) ? RowValueRange{rank, rank + 1} : RowValueRange{0, 0}));
      }
      // Ranks 0 to n - 1 select every present row, so the batch must turn into the row list
      // itself.
      std::vector<std::uint32_t> all(rows.size());
      for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
      index.select_batch_in_place(all, 0);
      ASSERT_EQ(all, rows);
      // A sparse ascending batch with repeats, through one cursor.
      std::vector<std::uint32_t> ranks;
      for (std::uint32_t i = 0; i < rows.size(); i += 1 + rng() % 4000) {
        ranks.push_back(i);
        if (rng() % 3 == 0) ranks.push_back(i);
      }
      std::vector<std::uint32_t> expected;
      for (std::uint32_t r : ranks) expected.push_back(rows[r]);
      // In an optional index a repeated rank yields its row again.
      index.select_batch_in_place(ranks, 0);
      ASSERT_EQ(ranks, expected);
    }
  }
}

// Only two rows are present, so ranks 2 and 7 select nothing and leave the batch.
TEST(ColumnIndex, RanksBeyondThePresentRowsAreDropped) {
  const ColumnIndex index = open(optional_bytes(10, {2, 4}));
  std::vector<std::uint32_t> ranks{0, 1, 2, 7};
  index.select_batch_in_place(ranks, 0);
  EXPECT_EQ(ranks, (std::vector<std::uint32_t>{2, 4}));
}

// Starts {0, 2, 2, 5} give row 0 values 0 and 1, row 1 none, and row 2 values 2 to 4. Selection
// maps each value rank to its row and keeps one entry per row: ranks 0 and 1 give row 0, ranks 2
// and 4 give row 2.
TEST(ColumnIndex, MultivaluedRangesAndSelection) {
  const ColumnIndex index = open(multivalued_bytes({0, 2, 2, 5}));
  EXPECT_EQ(index.cardinality(), Cardinality::Multivalued);
  EXPECT_EQ(index.num_rows(0), 3u);
  EXPECT_EQ(index.value_range_of_row(0), (RowValueRange{0, 2}));
  EXPECT_EQ(index.value_range_of_row(1), (RowValueRange{2, 2}));
  EXPECT_EQ(index.value_range_of_row(2), (RowValueRange{2, 5}));
  std::vector<std::uint32_t> ranks{0, 1, 2, 4};
  index.select_batch_in_place(ranks, 0);
  EXPECT_EQ(ranks, (std::vector<std::uint32_t>{0, 2}));
  ranks = {3, 4, 9};  // 9 lies past the last start offset
  // Starting from row 1, ranks 3 and 4 both fall in row 2 and yield it once.
  index.select_batch_in_place(ranks, 1);
  EXPECT_EQ(ranks, (std::vector<std::uint32_t>{2}));

  // One value per row: the linear codec stores the start offsets.
  std::vector<std::uint32_t> starts;
  for (std::uint32_t i = 0; i <= 600; ++i) starts.push_back(i);
  const Bytes linear = multivalued_bytes(starts);
  EXPECT_EQ(linear[1], static_cast<std::uint8_t>(CodecType::Linear));
  const ColumnIndex one_each = open(linear);
  EXPECT_EQ(one_each.value_range_of_row(599), (RowValueRange{599, 600}));
  std::vector<std::uint32_t> batch{5, 6, 300};
  // With one value per row each rank is its own row.
  one_each.select_batch_in_place(batch, 5);
  EXPECT_EQ(batch, (std::vector<std::uint32_t>{5, 6, 300}));
}

TEST(ColumnIndex, FullAndEmpty) {
  common::VecSink sink;
  // The full index is one byte long; rank r selects row r, and row r owns value r.
  EXPECT_EQ(serialize_column_index(ColumnIndexSource::full(), sink), 1u);
  EXPECT_EQ(sink.bytes(), Bytes{0x00});
  const ColumnIndex full = open(sink.bytes());
  std::vector<std::uint32_t> ranks{7, 9};
  full.select_batch_in_place(ranks, 0);
  EXPECT_EQ(ranks, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(full.value_range_of_row(4), (RowValueRange{4, 5}));
  EXPECT_EQ(full.num_rows(12), 12u);
  // An empty index selects nothing and gives no row a value.
  const ColumnIndex empty = ColumnIndex::empty(40);
  empty.select_batch_in_place(ranks, 0);
  EXPECT_TRUE(ranks.empty());
  EXPECT_EQ(empty.value_range_of_row(3), (RowValueRange{0, 0}));
  EXPECT_EQ(empty.num_rows(0), 0u);
}

// The second argument is the row selection starts from; its start offset, 2, exceeds the first
// rank 0, which the assertion rejects.
TEST(ColumnIndexDeathTest, MultivaluedSelectBeforeTheStartRow) {
  const ColumnIndex index = open(multivalued_bytes({0, 2, 2, 5}));
  std::vector<std::uint32_t> ranks{0};
  EXPECT_DEATH(index.select_batch_in_place(ranks, 2),
               "assertion failed: self.start_index_column.get_val\\(docid_start\\) <= ranks\\[0\\]");
}

// Each damaged byte string is refused at open with its own message: truncation, unknown codes,
// block ids out of order or beyond the rows, block data outside the buffer, and multivalued bytes
// without a codec or offsets.
TEST(ColumnIndex, DamagedIndexesAreRefusedAtOpen) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "Failed to deserialize column index. Empty buffer."},
      {"code 3", {0x03}, "Invalid data"},
      {"optional too short", {0x01, 0x80}, "Optional column index shorter than its block count"},
      {"num_rows runs out", {0x01, 0x00, 0x00, 0x00}, "Reach end of buffer while reading VInt"},
      {"metas past the data", {0x01, 0x81, 0x01, 0x00}, "Optional column index block metas run past the data"},
      {"ids equal", {0x01, 0x82, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
       "Optional column index block ids do not ascend"},
      {"ids descend", {0x01, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
       "Optional column index block ids do not ascend"},
      {"id beyond rows", {0x01, 0x8A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00},
       "Optional column index block 1 lies beyond its 10 rows"},
      {"sparse data outside", {0x01, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00},
       "Optional column index block 0 lies outside the block data"},
      {"dense data outside", {0x01, 0x00, 0x00, 0x84, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00},
       "Optional column index block 0 lies outside the block data"},
      {"multivalued without codec", {0x02}, "Failed to read codec type"},
      {"multivalued codec 3", {0x02, 0x03}, "Failed to read codec type"},
      {"multivalued no offsets", {0x02, 0x00, 0x80, 0x81, 0x80, 0x80}, "Multivalued column index without start offsets"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.bytes), c.message) << c.name;
}

// Blocks whose data disagrees with their meta or with the row count: every
// later rank, select or value range would read past the block or the values.
TEST(ColumnIndex, BlocksThatDisagreeWithTheirMetaAreRefused) {
  // Multiples of 3 below 18,000 give 6,000 rows in the only block of a 20,000-row index, above the
  // 5,120 dense threshold.
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = 0; r < 6'000; ++r) rows.push_back(r * 3);  // one dense block
  const Bytes dense = optional_bytes(20'000, rows);
  ASSERT_EQ(open_error(dense), "opened");
  const std::size_t data = 4;  // code and the 3-byte VInt 20000
  // Each dense entry is an 8-byte bitmap word followed by its 2-byte running count, so entry e's
  // count starts 8 bytes into its 10.
  auto entry_count = [&](std::size_t entry) { return data + entry * 10 + 8; };
  auto edit = [](Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  // Entry 281 holds the last five rows, 17985 to 17997.
  Bytes zeroed_word = dense;
  // Clearing entry 281's word drops its five rows, so the bitmap holds 5,995 while entry 282's
  // count still says 6,000.
  std::fill(zeroed_word.begin() + data + 281 * 10, zeroed_word.begin() + data + 281 * 10 + 8, 0);
  // The byte two past the dense data belongs to the block's meta; lowering it makes the meta claim
  // 5,999 rows.
  const std::size_t meta_count = data + kDenseBlockLen + 2;
  std::vector<std::uint32_t> past = rows;
  // The serializer writes row 20,001 into a 20,000-row index, so only open can refuse it.
  past.push_back(20'001);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // Each case breaks one fact that later rank, select and value-range code relies on: a running
  // count, a bitmap word, the meta count, or a row offset past the rows or out of order. In the
  // last case 70,000 rows leave block 1 with 4,464 rows, so offset 4,464 is one past its end.
  const std::vector<Case> cases = {
      // Before entry 5 lie the 107 multiples of 3 below 320.
      {"running count one higher", edit(dense, entry_count(5), static_cast<std::uint8_t>(dense[entry_count(5)] + 1)),
       "Optional column index block 0 counts 108 rows before entry 5, its bitmap 107"},
      {"running count pointing past the values", edit(dense, entry_count(1'000) + 1, 0xFF),
       "Optional column index block 0 counts 65392 rows before entry 1000, its bitmap 6000"},
      {"bitmap word zeroed", zeroed_word, "Optional column index block 0 counts 6000 rows before entry 282, its bitmap 5995"},
      {"meta count one lower", edit(dense, meta_count, static_cast<std::uint8_t>(dense[meta_count] - 1)),
       "Optional column index block 0 holds 6000 rows in its bitmap, its meta 5999"},
      {"dense row past the row count", optional_bytes(20'000, past),
       "Optional column index block 0 holds row offset 20001 past its 20000 rows"},
      {"sparse row past the row count", optional_bytes(10, {2, 12}),
       "Optional column index block 0 holds row offset 12 past its 10 rows"},
      {"sparse rows out of order", {0x01, 0x8A, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00},
       "Optional column index block 0 lists its rows out of order"},
      {"sparse row repeated", {0x01, 0x8A, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00},
       "Optional column index block 0 lists its rows out of order"},
      {"second block past the row count", optional_bytes(70'000, {3, 65'536 + 4'464}),
       "Optional column index block 1 holds row offset 4464 past its 4464 rows"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.bytes), c.message) << c.name;
}

// Truncates and flips bytes of a dense-plus-sparse optional index, a small sparse one and a
// multivalued one. Each result is opened; an optional index that opens must answer rank, contains
// and select over rows up to 160,000 without reading outside its bytes. Multivalued results are
// only opened. The sweep passes as long as nothing aborts.
TEST(ColumnIndex, CorruptionSweepNeverReadsOutside) {
  std::mt19937 rng(23);
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = 0; r < 6'000; ++r) rows.push_back(r * 3);  // one dense block
  // 70,000 and 140,001 land alone in blocks 1 and 2, which stay sparse.
  rows.push_back(70'000);                                              // one sparse block
  rows.push_back(140'001);
  const std::vector<Bytes> indexes = {optional_bytes(150'000, rows), optional_bytes(200, {1, 5, 199}),
                                      multivalued_bytes({0, 3, 3, 8, 9})};
  auto exercise = [&](const Bytes& bytes) {
    auto index = ColumnIndex::open(OwnedBytes::copy_of(bytes));
    if (!index) return;
    if (const auto* optional = index->optional_index()) {
      std::uint64_t sum = 0;
      for (std::uint32_t row = 0; row < 160'000; row += 97) sum += optional->rank(row) + optional->contains(row);
      std::vector<std::uint32_t> ranks;
      // Ranks step by 1 to 50 up to the claimed present-row count, which a damaged index may
      // misstate.
      for (std::uint32_t r = 0; r < optional->num_non_null_rows(); r += 1 + rng() % 50) ranks.push_back(r);
      index->select_batch_in_place(ranks, 0);
      // sum is unsigned, so this only keeps the rank and contains results in use.
      EXPECT_GE(sum, 0u);
    }
  };
  for (const Bytes& original : indexes) {
    // The stride holds the number of cuts near 300 whatever the index size.
    for (std::size_t cut = 0; cut < original.size(); cut += 1 + original.size() / 300) {
      exercise(Bytes(original.begin(), original.begin() + cut));
    }
    for (int flip = 0; flip < 200; ++flip) {
      Bytes damaged = original;
      // Flips land in the first or last 16 bytes, where the header and the trailing metas sit.
      const std::size_t at = rng() % std::min<std::size_t>(damaged.size(), 16);
      damaged[rng() % 2 ? at : damaged.size() - 1 - at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      exercise(damaged);
    }
  }
}

}  // namespace
}  // namespace sarnix::columnar
