// Merged column indexes: cardinality of stacked and shuffled merges, the
// present rows and start offsets handed to the index writer, and the merged
// value streams.

#include <gtest/gtest.h>

#include <vector>

#include "sarnix-columnar/merge_mapping.h"
#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {
namespace {

using common::BitSet;
using common::LiveDocBits;

// The indexes in order (moved in one by one: copying an initializer list
// of variants trips the compiler's uninitialised-use analysis).
template <class... Indexes>
std::vector<ColumnIndex> indexes_of(Indexes... indexes) {
  std::vector<ColumnIndex> out;
  out.reserve(sizeof...(indexes));
  (out.push_back(std::move(indexes)), ...);
  return out;
}

// Serializes the source and reopens it from a copy, so the tests read indexes exactly as they
// would be loaded from storage.
ColumnIndex open_index(const ColumnIndexSource& source) {
  common::VecSink sink;
  EXPECT_TRUE(serialize_column_index(source, sink));
  auto index = ColumnIndex::open(OwnedBytes::copy_of(sink.bytes()));
  EXPECT_TRUE(index);
  return std::move(*index);
}

// rows lists the present row ids out of num_rows.
ColumnIndex optional_index(std::uint32_t num_rows, std::vector<std::uint32_t> rows) {
  const U32SpanValueSource source(rows);
  return open_index(ColumnIndexSource::optional(num_rows, source));
}

// starts are start offsets: row i holds values starts[i] up to starts[i+1], so {0, 2, 2, 5} gives
// rows with 2, 0 and 3 values.
ColumnIndex multivalued_index(std::vector<std::uint32_t> starts) {
  const U32SpanValueSource source(starts);
  return open_index(ColumnIndexSource::multivalued(source));
}

std::vector<std::uint64_t> collect(const ValueSource& source) {
  std::vector<std::uint64_t> out;
  // The source may hand out several chunks; they are joined in order.
  source.walk([&](std::span<const std::uint64_t> chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); });
  return out;
}

// Only the listed rows count as alive; the bitset is sized by max_value.
LiveDocBits alive(std::uint32_t max_value, std::vector<std::uint32_t> rows) {
  BitSet bits = BitSet::with_max_value(max_value);
  for (std::uint32_t row : rows) bits.insert(row);
  return LiveDocBits::from_bitset(bits);
}

// rows gives, for each new row, its old (segment, row) pair; alive_rows holds one optional bitset
// per segment.
MergeMapping shuffled(std::vector<RowAddress> rows, std::vector<std::optional<LiveDocBits>> alive_rows) {
  return MergeMapping(MergeMapping::Shuffled{std::move(rows), std::move(alive_rows)});
}

TEST(MergeMapping, NumRowsAndStackTotals) {
  const std::vector<std::uint32_t> rows = {3, 0, 4};
  const MergeMapping stack = MergeMapping::stacked(rows);
  // Totals are running sums of segment sizes: {3, 0, 4} gives {3, 3, 7}, so segment 2 holds 7 - 3
  // = 4 rows.
  EXPECT_EQ(stack.as_stacked()->row_totals, (std::vector<std::uint32_t>{3, 3, 7}));
  EXPECT_EQ(stack.num_rows(), 7u);
  EXPECT_EQ(stacked_segment_rows(*stack.as_stacked(), 1), 0u);
  EXPECT_EQ(stacked_segment_rows(*stack.as_stacked(), 2), 4u);
  EXPECT_EQ(MergeMapping::stacked({}).num_rows(), 0u);
  // A shuffled mapping has as many rows as its list has entries.
  EXPECT_EQ(shuffled({{1, 0}, {0, 2}}, {std::nullopt, std::nullopt}).num_rows(), 2u);
}

TEST(MergeMapping, StackWithDeletesListsOnlyAliveRowsInStackOrder) {
  const std::vector<std::uint32_t> rows = {3, 2};
  const MergeMapping plain = MergeMapping::stacked_alive(rows, {std::nullopt, std::nullopt});
  EXPECT_NE(plain.as_stacked(), nullptr);

  // A bitset on segment 0 keeps rows 0 and 2 of 3, then both rows of segment 1 follow: 4 rows in
  // total, and the mapping becomes shuffled.
  const MergeMapping with_deletes = MergeMapping::stacked_alive(rows, {alive(3, {0, 2}), std::nullopt});
  ASSERT_NE(with_deletes.as_shuffled(), nullptr);
  EXPECT_EQ(with_deletes.as_shuffled()->new_to_old_rows,
            (std::vector<RowAddress>{{0, 0}, {0, 2}, {1, 0}, {1, 1}}));
  EXPECT_EQ(with_deletes.num_rows(), 4u);
  EXPECT_NE(with_deletes.alive_bitset(0), nullptr);
  EXPECT_EQ(with_deletes.alive_bitset(1), nullptr);
}

TEST(MergeMapping, StackedFullAndEmptyIsOptional) {
  const std::vector<ColumnIndex> indexes = indexes_of(ColumnIndex::full(), ColumnIndex::empty(2));
  const std::vector<std::uint32_t> rows = {3, 2};
  const MergeMapping mapping = MergeMapping::stacked(rows);
  // The full segment covers rows 0 to 2 and the empty one adds 2 valueless rows, so 3 of 5 rows
  // are present.
  const MergedColumnIndex merged(indexes, mapping);
  ASSERT_EQ(merged.cardinality(), Cardinality::Optional);
  EXPECT_EQ(merged.source().num_rows, 5u);
  EXPECT_EQ(collect(*merged.source().values), (std::vector<std::uint64_t>{0, 1, 2}));
  // Walked twice, the same rows.
  EXPECT_EQ(collect(*merged.source().values), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(MergeMapping, StackedFullAndOptionalShiftsPresentRows) {
  const std::vector<ColumnIndex> indexes = indexes_of(ColumnIndex::full(), optional_index(3, {1}));
  const std::vector<std::uint32_t> rows = {2, 3};
  const MergeMapping mapping = MergeMapping::stacked(rows);
  // Segment 0's two rows come first, so the optional row 1 becomes 1 + 2 = 3.
  const MergedColumnIndex merged(indexes, mapping);
  ASSERT_EQ(merged.cardinality(), Cardinality::Optional);
  EXPECT_EQ(merged.source().num_rows, 5u);
  EXPECT_EQ(collect(*merged.source().values), (std::vector<std::uint64_t>{0, 1, 3}));
}

TEST(MergeMapping, StackedCardinalityIsTheMaximum) {
  const std::vector<std::uint32_t> rows = {2, 3};
  const MergeMapping mapping = MergeMapping::stacked(rows);
  const std::vector<ColumnIndex> full = indexes_of(ColumnIndex::full(), ColumnIndex::full());
  EXPECT_EQ(merged_cardinality(full, mapping), Cardinality::Full);
  const std::vector<ColumnIndex> no_rows = indexes_of(ColumnIndex::empty(0));
  // An index with no rows at all counts as Full.
  EXPECT_EQ(source_cardinality(no_rows[0]), Cardinality::Full);
  const std::vector<ColumnIndex> multi = indexes_of(ColumnIndex::full(), multivalued_index({0, 2, 2, 5}));
  EXPECT_EQ(merged_cardinality(multi, mapping), Cardinality::Multivalued);
  // With no indexes at all, the merge is Full.
  EXPECT_EQ(merged_cardinality({}, mapping), Cardinality::Full);
}

TEST(MergeMapping, ShuffledCardinalityIgnoresDeletedRows) {
  // Rows 0 and 2 hold one value each, row 1 two values and row 3 none; only
  // rows 0 and 2 are alive.
  const std::vector<ColumnIndex> indexes = indexes_of(multivalued_index({0, 1, 3, 4, 4}), ColumnIndex::full());
  // Only the one-value rows 0 and 2 survive and the full segment has no deleted rows, so every
  // merged row holds exactly one value.
  const MergeMapping mapping = shuffled({{0, 0}, {1, 0}, {0, 2}}, {alive(4, {0, 2}), std::nullopt});
  EXPECT_EQ(merged_cardinality(indexes, mapping), Cardinality::Full);

  // An optional column whose valueless rows are all deleted counts as Full.
  const std::vector<ColumnIndex> optional = indexes_of(optional_index(3, {0, 2}));
  EXPECT_EQ(merged_cardinality(optional, shuffled({{0, 0}, {0, 2}}, {alive(3, {0, 2})})), Cardinality::Full);
  // Nothing alive: Full.
  EXPECT_EQ(merged_cardinality(optional, shuffled({}, {alive(3, {})})), Cardinality::Full);
  // Without a bitset a source keeps its own cardinality, even when the list
  // skips its valueless rows.
  EXPECT_EQ(merged_cardinality(optional, shuffled({{0, 0}, {0, 2}}, {std::nullopt})), Cardinality::Optional);
}

TEST(MergeMapping, ShuffledPresentRowsAndStartOffsets) {
  const std::vector<ColumnIndex> indexes = indexes_of(optional_index(3, {0, 2}), multivalued_index({0, 2, 2, 5}));
  // New rows: (1,0) 2 values, (1,1) none, (1,2) 3 values, (0,1) absent, (0,2) one.
  const MergeMapping mapping = shuffled({{1, 0}, {1, 1}, {1, 2}, {0, 1}, {0, 2}}, {std::nullopt, std::nullopt});
  const MergedColumnIndex merged(indexes, mapping);
  ASSERT_EQ(merged.cardinality(), Cardinality::Multivalued);
  // Offsets trace as 0, +2 → 2, +0 → 2, +3 → 5, absent +0 → 5, +1 → 6.
  EXPECT_EQ(collect(*merged.source().values), (std::vector<std::uint64_t>{0, 2, 2, 5, 5, 6}));

  const std::vector<ColumnIndex> optional_only = indexes_of(optional_index(3, {0, 2}), ColumnIndex::full());
  // New row 0 is (0,1), which is absent; rows 1, 2 and 3 are present, coming from the full segment
  // and from optional rows 2 and 0.
  const MergeMapping order = shuffled({{0, 1}, {1, 0}, {0, 2}, {0, 0}}, {std::nullopt, std::nullopt});
  const MergedColumnIndex present(optional_only, order);
  ASSERT_EQ(present.cardinality(), Cardinality::Optional);
  EXPECT_EQ(present.source().num_rows, 4u);
  EXPECT_EQ(collect(*present.source().values), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(MergeMapping, StackedStartOffsets) {
  const std::vector<std::uint32_t> totals = {3, 6};
  const std::vector<ColumnIndex> full_then_multi = indexes_of(ColumnIndex::full(), multivalued_index({0, 2, 2, 5}));
  // The full segment gives 0, 1, 2; the multivalued offsets {0, 2, 2, 5} then shift by 3 to 3, 5,
  // 5, 8.
  EXPECT_EQ(collect(*stacked_start_offsets(full_then_multi, totals)),
            (std::vector<std::uint64_t>{0, 1, 2, 3, 5, 5, 8}));

  // An optional source present, absent, present: its ranks, then the count.
  const std::vector<ColumnIndex> optional = indexes_of(optional_index(3, {0, 2}));
  const std::vector<std::uint32_t> three = {3};
  // Rows 0 and 2 are present: offsets 0, 1, 1, then the count 2.
  EXPECT_EQ(collect(*stacked_start_offsets(optional, three)), (std::vector<std::uint64_t>{0, 1, 1, 2}));

  // Empty sources give zeros; a segment without rows adds nothing.
  const std::vector<ColumnIndex> mixed = indexes_of(ColumnIndex::empty(2), ColumnIndex::empty(0), multivalued_index({0, 3}));
  const std::vector<std::uint32_t> mixed_totals = {2, 2, 3};
  // empty(2) gives two zeros and empty(0) adds nothing; the one-row multivalued source adds 0 and
  // 3, with no shift because no values came before it.
  EXPECT_EQ(collect(*stacked_start_offsets(mixed, mixed_totals)), (std::vector<std::uint64_t>{0, 0, 0, 3}));
  EXPECT_TRUE(collect(*stacked_start_offsets({}, {})).empty());
}

TEST(MergeMapping, MergedValueStreamsFollowTheMapping) {
  auto values_of = [](std::vector<std::uint64_t> values) -> std::shared_ptr<const ColumnValues<std::uint64_t>> {
    common::VecSink sink;
    EXPECT_TRUE(serialize_u64_based_column_values(std::span<const std::uint64_t>(values), kValueCodecs, sink));
    // Loaded from a copy of the serialized bytes, like stored column values.
    return *load_u64_based_column_values(OwnedBytes::copy_of(sink.bytes()));
  };
  const std::vector<ColumnIndex> indexes = indexes_of(ColumnIndex::full(), ColumnIndex::empty(1), multivalued_index({0, 2, 3}));
  // The empty segment has no values, so its slot is nullptr.
  const std::vector<std::shared_ptr<const ColumnValues<std::uint64_t>>> values = {values_of({10, 11}), nullptr,
                                                                                  values_of({20, 21, 22})};
  const std::vector<std::uint32_t> totals = {2, 3, 5};
  const MergeMapping stack(MergeMapping::Stacked{totals});
  // Rows come in stacked order: 10 and 11 from segment 0, nothing from segment 1, then 20, 21 and
  // 22 from segment 2.
  EXPECT_EQ(collect(MergedValueStream(indexes, values, stack)), (std::vector<std::uint64_t>{10, 11, 20, 21, 22}));

  const MergeMapping order = shuffled({{2, 1}, {1, 0}, {0, 1}, {2, 0}}, {std::nullopt, std::nullopt, std::nullopt});
  const MergedValueStream stream(indexes, values, order);
  // (2,1) gives 22, (1,0) nothing, (0,1) gives 11 and (2,0) gives 20 and 21; a second walk has to
  // yield the same values.
  EXPECT_EQ(collect(stream), (std::vector<std::uint64_t>{22, 11, 20, 21}));
  EXPECT_EQ(collect(stream), (std::vector<std::uint64_t>{22, 11, 20, 21}));
}

}  // namespace
}  // namespace sarnix::columnar
