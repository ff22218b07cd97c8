// Merging columnar files: grouping by name and category, number type choice
// and coercion, dictionary merges (term merger, new ordinals, terms that lose
// every alive row), damaged inputs refused, and a model-based property over
// random segments, deletes and row orders.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "sarnix-columnar/columnar_merge.h"
#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-columnar/converted_column_values.h"
#include "sarnix-columnar/merge_dict_column.h"
#include "sarnix-columnar/term_merger.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/byte_view.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"
#include "sarnix-sstable/sstable_writer.h"

namespace sarnix::columnar {
namespace {

using common::BitSet;
using common::FileSlice;
using common::IoResult;
using common::LiveDocBits;
using common::OwnedBytes;
using Reader = std::shared_ptr<const ColumnarReader>;

using ModelValue = std::variant<std::int64_t, std::uint64_t, double, bool, std::string, Ipv6Address, common::DateTime>;
using ModelRows = std::vector<std::vector<ModelValue>>;
using ModelColumns = std::map<std::pair<std::string, ColumnType>, ModelRows>;

// Copies the bytes into an owned buffer before opening. If the open fails, the test records a
// failure and the reader is nullptr, so later dereferences need the EXPECT to have passed.
Reader open_reader(const std::vector<std::uint8_t>& bytes) {
  auto reader = ColumnarReader::open(FileSlice::from_bytes(OwnedBytes::copy_of(bytes)));
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().display());
  return reader ? *reader : nullptr;
}

// The callback records every value before serialize runs. Serialize gets the row count given here,
// not one taken from the recorded rows.
Reader write_columnar(std::uint32_t num_rows, const std::function<void(ColumnarWriter&)>& record) {
  ColumnarWriter writer;
  record(writer);
  common::VecSink sink;
  EXPECT_TRUE(writer.serialize(num_rows, std::nullopt, sink));
  return open_reader(sink.bytes());
}

// Returns the merge's error unchanged, or the merged bytes reopened as a reader. A failure to
// reopen shows up only as a test failure and a null reader.
IoResult<Reader> merge(const std::vector<Reader>& readers, MergeMapping mapping,
                       const std::vector<RequiredColumn>& required = {}) {
  common::VecSink sink;
  auto merged = merge_columnar_readers(readers, required, std::move(mapping), sink);
  if (!merged) return std::unexpected(merged.error());
  return open_reader(sink.bytes());
}

// Row counts are taken in reader order, so segment i's rows follow those of segments 0..i-1 in the
// merged file.
MergeMapping stack_of(const std::vector<Reader>& readers) {
  std::vector<std::uint32_t> rows;
  for (const auto& reader : readers) rows.push_back(reader->num_rows());
  return MergeMapping::stacked(rows);
}

// The bitset is sized by max_value and holds only the listed rows. For example, alive(4, {0, 2})
// keeps rows 0 and 2 of a 4-row segment and marks 1 and 3 deleted.
LiveDocBits alive(std::uint32_t max_value, const std::vector<std::uint32_t>& rows) {
  BitSet bits = BitSet::with_max_value(max_value);
  for (std::uint32_t row : rows) bits.insert(row);
  return LiveDocBits::from_bitset(bits);
}

// Streams the whole dictionary in key order. A term's index in the result is therefore its
// ordinal, which the bytes overload of rows_of relies on. A failed advance records a test failure
// and ends the walk early.
std::vector<std::string> terms_of(const sstable::SSTableDictionary& dictionary) {
  std::vector<std::string> terms;
  auto stream = dictionary.range().into_stream();
  EXPECT_TRUE(stream);
  while (true) {
    auto more = stream->advance();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    terms.emplace_back(stream->key().begin(), stream->key().end());
  }
  return terms;
}

template <class T>
ModelRows rows_of(const Column<T>& column) {
  // One model row per column row. values is cleared each time because values_for_row adds to it.
  ModelRows rows(column.num_rows());
  std::vector<T> values;
  for (std::uint32_t row = 0; row < column.num_rows(); ++row) {
    values.clear();
    column.values_for_row(row, values);
    for (const T& v : values) rows[row].emplace_back(v);
  }
  return rows;
}

ModelRows rows_of(const BytesColumn& column) {
  // The terms are read once, then each row's ordinals become their text. terms.at throws on an
  // ordinal that the dictionary does not hold.
  const auto terms = terms_of(column.dictionary);
  ModelRows rows(column.term_ord_column.num_rows());
  std::vector<std::uint64_t> ords;
  for (std::uint32_t row = 0; row < rows.size(); ++row) {
    ords.clear();
    column.term_ord_column.values_for_row(row, ords);
    for (std::uint64_t ord : ords) rows[row].emplace_back(terms.at(ord));
  }
  return rows;
}

ModelRows rows_of(const TypedColumn& column) {
  return std::visit(
      [](const auto& c) -> ModelRows {
        using C = std::decay_t<decltype(c)>;
        // A text column is read through its inner bytes column. Every other alternative goes to
        // the template overload.
        if constexpr (std::is_same_v<C, StrColumn>) {
          return rows_of(c.bytes);
        } else {
          return rows_of(c);
        }
      },
      column.column);
}

// Every column of a file with the values of every row.
ModelColumns read_all(const ColumnarReader& reader) {
  ModelColumns columns;
  auto listed = reader.list_columns();
  EXPECT_TRUE(listed);
  for (const auto& entry : *listed) {
    auto column = entry.handle.open();
    EXPECT_TRUE(column) << column.error().display();
    // A key ends with the 0 separator and the type code, so dropping 2 bytes leaves the name. For
    // example, key 'a',0,1 gives "a".
    const std::string name(entry.key.begin(), entry.key.end() - 2);
    columns[{name, entry.handle.column_type()}] = rows_of(*column);
  }
  return columns;
}

// The keys of a file, in directory order.
std::vector<std::pair<std::string, ColumnType>> keys_of(const ColumnarReader& reader) {
  std::vector<std::pair<std::string, ColumnType>> keys;
  const auto listed = reader.list_columns();
  EXPECT_TRUE(listed);
  for (const auto& entry : *listed) {
    keys.emplace_back(std::string(entry.key.begin(), entry.key.end() - 2), entry.handle.column_type());
  }
  return keys;
}

// Text column "t" with one term per row.
Reader text_segment(const std::vector<std::string>& terms) {
  // Exactly one term per row, so row k's value is terms[k].
  return write_columnar(static_cast<std::uint32_t>(terms.size()), [&](ColumnarWriter& w) {
    for (std::uint32_t row = 0; row < terms.size(); ++row) ASSERT_TRUE(w.record_str(row, "t", terms[row]));
  });
}

ModelRows text_rows(const std::vector<std::vector<std::string>>& rows) {
  ModelRows out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (const auto& term : row) out.back().emplace_back(term);
  }
  return out;
}

TEST(TermMerger, GathersEqualTermsInSegmentOrder) {
  const std::vector<Reader> readers = {text_segment({"x", "y"}), text_segment({"y", "z"})};
  std::vector<sstable::SSTableDictionary> dictionaries;
  std::vector<sstable::SSTableStreamer> streamers;
  for (const auto& reader : readers) {
    auto column = (*reader->read_columns("t"))[0].open();
    dictionaries.push_back(column->get<StrColumn>()->bytes.dictionary);
  }
  for (const auto& dictionary : dictionaries) streamers.push_back(*dictionary.range().into_stream());
  streamers.push_back(sstable::SSTableStreamer::empty(sstable::ValueKind::Void));
  TermMerger merger(std::move(streamers));
  std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, std::uint64_t>>>> seen;
  // Each advance yields the next distinct key over all streamers in ascending order. The empty
  // third streamer only checks that an input with no terms takes no part.
  while (*merger.advance()) {
    // current_segments pairs each holder's segment index with the term's ordinal in that segment's
    // own dictionary.
    seen.emplace_back(std::string(merger.key().begin(), merger.key().end()), merger.current_segments());
  }
  using Holders = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<std::string, Holders>{"x", {{0, 0}}}));
  // "y" is ordinal 1 in segment 0 and ordinal 0 in segment 1, and both holders are reported under
  // one key.
  EXPECT_EQ(seen[1], (std::pair<std::string, Holders>{"y", {{0, 1}, {1, 0}}}));
  EXPECT_EQ(seen[2], (std::pair<std::string, Holders>{"z", {{1, 1}}}));
  EXPECT_FALSE(*merger.advance());
}

TEST(DictionaryMerge, StackedKeepsEveryTermWithSharedOrdinals) {
  const std::vector<Reader> readers = {text_segment({"x", "y"}), text_segment({"y", "z"})};
  // Without deletes, the dictionaries merge into the union of terms, x, y and z.
  auto merged = merge(readers, stack_of(readers));
  ASSERT_TRUE(merged) << merged.error().display();
  auto column = (*(*merged)->read_columns("t"))[0].open();
  const BytesColumn& bytes = column->get<StrColumn>()->bytes;
  EXPECT_EQ(terms_of(bytes.dictionary), (std::vector<std::string>{"x", "y", "z"}));
  // Remaps A: 0, 1 and B: 1, 2.
  std::vector<std::uint64_t> ords;
  // ords is not cleared between rows, so the four rows' ordinals are collected in row order.
  for (std::uint32_t row = 0; row < 4; ++row) bytes.term_ord_column.values_for_row(row, ords);
  EXPECT_EQ(ords, (std::vector<std::uint64_t>{0, 1, 1, 2}));
}

TEST(DictionaryMerge, ShuffledDropsTermsOnlyDeletedRowsUse) {
  // Segment 0 deletes its rows "b" and "e"; segment 1 (no deletes) holds "b"
  // as well, so "b" survives and segment 0's ordinal for it is registered.
  const std::vector<Reader> readers = {text_segment({"a", "b", "c", "e"}), text_segment({"d", "b"})};
  const std::vector<std::uint32_t> rows = {4, 2};
  // Segment 0 keeps rows 0 and 2 ("a" and "c"), and segment 1 keeps both rows. The merged file
  // counts 2 + 2 = 4 rows, and "e" has no alive row left.
  auto merged = merge(readers, MergeMapping::stacked_alive(rows, {alive(4, {0, 2}), std::nullopt}));
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ((*merged)->num_rows(), 4u);
  auto column = (*(*merged)->read_columns("t"))[0].open();
  EXPECT_EQ(terms_of(column->get<StrColumn>()->bytes.dictionary), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Rows follow stacked order: segment 0's survivors first, then segment 1's "d" and "b".
  EXPECT_EQ(rows_of(*column), text_rows({{"a"}, {"c"}, {"d"}, {"b"}}));

  // Stacked without deletes: every term of every dictionary stays.
  auto stacked = merge(readers, stack_of(readers));
  auto all = (*(*stacked)->read_columns("t"))[0].open();
  EXPECT_EQ(terms_of(all->get<StrColumn>()->bytes.dictionary),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// Terms "t00000" on: short and alike, so their dictionary blocks compress.
std::vector<std::string> numbered_terms(int first, int count) {
  std::vector<std::string> terms;
  for (int k = first; k < first + count; ++k) {
    std::string digits = std::to_string(k);
    // Zero-padded to five digits, so k = 42 gives "t00042" and the terms sort in numeric order.
    terms.push_back("t" + std::string(5 - digits.size(), '0') + digits);
  }
  return terms;
}

// Dictionaries of a few thousand short, repetitive terms are stored in
// compressed blocks and so hold more terms than bytes; they merge like any
// other, and a term count beyond what their blocks can hold is still refused.
TEST(DictionaryMerge, CompressedDictionariesMerge) {
  // a holds t00000..t02999 and b holds t02000..t04999, so the union is t00000..t04999. b is
  // shuffled so that its row order differs from its term order.
  std::vector<std::string> a_terms = numbered_terms(0, 3000);
  std::vector<std::string> b_terms = numbered_terms(2000, 3000);
  std::shuffle(b_terms.begin(), b_terms.end(), std::mt19937(5));
  auto write = [](const std::vector<std::string>& terms) {
    ColumnarWriter writer;
    for (std::uint32_t row = 0; row < terms.size(); ++row) {
      EXPECT_TRUE(writer.record_str(row, "t", terms[row]));
      EXPECT_TRUE(writer.record_bytes(row, "b", common::text_as_bytes(terms[row])));
    }
    common::VecSink sink;
    EXPECT_TRUE(writer.serialize(static_cast<std::uint32_t>(terms.size()), std::nullopt, sink));
    return sink.take();
  };
  const std::vector<std::uint8_t> a_bytes = write(a_terms);
  const Reader a = open_reader(a_bytes);
  const Reader b = open_reader(write(b_terms));
  for (const char* name : {"t", "b"}) {
    const auto column = (*a->read_columns(name))[0].open();
    const BytesColumn& bytes =
        column->get<StrColumn>() ? column->get<StrColumn>()->bytes : *column->get<BytesColumn>();
    // Confirms the case under test: more terms than data bytes can only come from compressed
    // blocks. This is checked for the text column "t" and for the bytes column "b".
    ASSERT_GT(bytes.dictionary.term_count(), bytes.dictionary.data().len()) << name;
  }

  auto rows_of_terms = [](std::initializer_list<const std::vector<std::string>*> parts) {
    std::vector<std::vector<std::string>> rows;
    for (const auto* part : parts) {
      for (const auto& term : *part) rows.push_back({term});
    }
    return text_rows(rows);
  };
  // The two rows of a that survive in the cases with deletes.
  const std::vector<std::string> a_alive = {a_terms[1], a_terms[2'999]};
  struct Case {
    const char* name;
    std::vector<Reader> readers;
    std::optional<std::vector<std::optional<LiveDocBits>>> alive;
    ModelRows rows;
    std::vector<std::string> terms;
  };
  const std::vector<std::string> union_terms = numbered_terms(0, 5000);
  // With deletes, the merged dictionary keeps only terms that still have a row. In the last case a
  // contributes t00001 and t02999, but t02999 is already in b, so the dictionary is t00001
  // followed by t02000..t04999.
  const Case cases[] = {
      {"itself", {a, a}, std::nullopt, rows_of_terms({&a_terms, &a_terms}), a_terms},
      {"another file", {a, b}, std::nullopt, rows_of_terms({&a_terms, &b_terms}), union_terms},
      {"itself, deletes", {a, a}, std::vector<std::optional<LiveDocBits>>{alive(3000, {1, 2'999}), std::nullopt},
       rows_of_terms({&a_alive, &a_terms}), a_terms},
      {"another file, deletes", {b, a},
       std::vector<std::optional<LiveDocBits>>{std::nullopt, alive(3000, {1, 2'999})},
       rows_of_terms({&b_terms, &a_alive}), [&] {
         std::vector<std::string> terms = numbered_terms(2000, 3000);
         terms.insert(terms.begin(), {a_terms[1]});
         return terms;
       }()},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> rows = {3000, 3000};
    // Cases without an alive list use the plain stack. Every case stacks two 3000-row segments.
    auto merged = merge(c.readers, c.alive ? MergeMapping::stacked_alive(rows, *c.alive) : stack_of(c.readers));
    ASSERT_TRUE(merged) << c.name << ": " << merged.error().display();
    for (const char* name : {"t", "b"}) {
      const auto column = (*(*merged)->read_columns(name))[0].open();
      ASSERT_TRUE(column) << c.name;
      const BytesColumn& bytes =
          column->get<StrColumn>() ? column->get<StrColumn>()->bytes : *column->get<BytesColumn>();
      EXPECT_EQ(terms_of(bytes.dictionary), c.terms) << c.name << " " << name;
      EXPECT_EQ(rows_of(bytes), c.rows) << c.name << " " << name;
    }
  }

  // A term count that the dictionary's footer overstates, within what the
  // table's open accepts but beyond what its blocks can hold. The first
  // column, "b", starts the file and its dictionary starts the column.
  const auto listed = *a->list_columns();
  const auto column_bytes = *listed.at(0).handle.file_slice().read_bytes();
  // The column's last 4 bytes give its dictionary length. The dictionary starts at file offset 0,
  // so that length is also its end offset in the file.
  const std::uint32_t dictionary_len = common::load_u32_le(column_bytes.data() + column_bytes.len() - 4);
  // Read from the last 20 bytes of the dictionary: first its 8-byte index offset, then 8 bytes of
  // term count at dictionary_len - 12.
  const std::uint64_t index_offset = common::load_u64_le(a_bytes.data() + dictionary_len - 20);
  // Index offset over the minimum block length gives a number of blocks, and that times the keys
  // per block gives the forged count.
  const std::uint64_t forged_count = index_offset / sstable::kMinBlockLen * sstable::kMaxKeysPerBlock;
  std::vector<std::uint8_t> forged = a_bytes;
  // Writes the forged count little-endian over the stored term count.
  for (int i = 0; i < 8; ++i) forged[dictionary_len - 12 + i] = static_cast<std::uint8_t>(forged_count >> (8 * i));
  const std::vector<Reader> readers = {open_reader(forged)};
  // The forged column still opens. The merge refuses it only when it checks the count against the
  // blocks.
  ASSERT_TRUE((*readers[0]->read_columns("b"))[0].open());
  auto merged = merge(readers, stack_of(readers));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), common::IoErrorKind::InvalidData);
  EXPECT_TRUE(merged.error().message().starts_with("Dictionary of segment 0 claims " + std::to_string(forged_count) +
                                                   " terms, its blocks hold at most "))
      << merged.error().message();
}

// A thousand columns of alike names: the directory's blocks are stored
// compressed, and the file opens, reads and merges as any other.
TEST(ColumnarMerge, DirectoryOfCompressedBlocksMerges) {
  const std::vector<std::string> names = numbered_terms(0, 1000);
  std::vector<std::uint8_t> bytes;
  {
    ColumnarWriter writer;
    for (std::uint32_t k = 0; k < names.size(); ++k) {
      // Column k has a value only on row k % 2 of the 2 rows. The names share a long prefix, which
      // makes the directory blocks compress.
      ASSERT_TRUE(writer.record_numerical(k % 2, "attr\x01" + names[k], NumericalValue::from_u64(k)));
    }
    common::VecSink sink;
    ASSERT_TRUE(writer.serialize(2, std::nullopt, sink));
    bytes = sink.take();
  }
  // The footer's first 8 bytes hold the directory length, and the directory ends where the footer
  // begins.
  const std::uint64_t directory_len = common::load_u64_le(bytes.data() + bytes.size() - kColumnarFooterLen);
  const std::size_t directory_start = bytes.size() - kColumnarFooterLen - directory_len;
  // Offset 4 skips the 4-byte length of the first block and lands on its flag.
  ASSERT_EQ(bytes[directory_start + 4], 1);  // the first block's flag: compressed
  const Reader reader = open_reader(bytes);
  const std::vector<Reader> readers = {reader, reader};
  auto merged = merge(readers, stack_of(readers));
  ASSERT_TRUE(merged) << merged.error().display();
  const ModelColumns columns = read_all(**merged);
  ASSERT_EQ(columns.size(), names.size());
  for (std::uint32_t k = 0; k < names.size(); ++k) {
    // The file is merged with itself, so there are 4 rows. Column k has its value on row k % 2 and
    // again on row 2 + k % 2, stored as I64.
    ModelRows rows(4);
    rows[k % 2].emplace_back(std::int64_t{k});
    rows[2 + k % 2].emplace_back(std::int64_t{k});
    EXPECT_EQ(columns.at({"attr\x01" + names[k], ColumnType::I64}), rows) << names[k];
  }
}

TEST(DictionaryMerge, GroupWithoutTermsWritesEmptyDictionary) {
  // A required text column that no segment holds.
  const std::vector<Reader> readers = {write_columnar(3, [](ColumnarWriter&) {})};
  // No segment holds "t", so the required column alone creates the group.
  auto merged = merge(readers, stack_of(readers), {{"t", ColumnType::Str}});
  ASSERT_TRUE(merged) << merged.error().display();
  auto column = (*(*merged)->read_columns("t"))[0].open();
  ASSERT_TRUE(column);
  EXPECT_TRUE(terms_of(column->get<StrColumn>()->bytes.dictionary).empty());
  // Every one of the 3 rows is empty, and the dictionary holds no term.
  EXPECT_EQ(rows_of(*column), ModelRows(3));
}

// A file whose reads from offset 0 fail: the table opens (footer and index
// lie at its end) but its blocks cannot be read.
class FailingBlocksHandle final : public common::FileHandle {
 public:
  explicit FailingBlocksHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t len() const override { return bytes_.len(); }
  std::string debug() const override { return "FailingBlocksHandle"; }
  // Only reads that start at offset 0, where the table's blocks begin, fail. All other reads
  // return the requested slice of the bytes.
  IoResult<OwnedBytes> read_bytes(std::uint64_t from, std::uint64_t to) const override {
    if (from == 0) return std::unexpected(common::IoError::with_message(common::IoErrorKind::Other, "disk gone"));
    return bytes_.slice(from, to);
  }

 private:
  OwnedBytes bytes_;
};

// Builds a bytes column by hand instead of through ColumnarWriter. The values are exactly ords
// under a full index, so the column has ords.size() rows, and an ord need not name an existing
// term. With failing set, the dictionary's block reads fail.
BytesColumn dictionary_column(const std::vector<std::string>& terms, const std::vector<std::uint64_t>& ords,
                              bool failing) {
  common::VecSink table;
  sstable::VoidSSTableWriter writer(table);
  for (const auto& term : terms) EXPECT_TRUE(writer.insert(common::text_as_bytes(term)));
  EXPECT_TRUE(writer.finish());
  const OwnedBytes bytes = OwnedBytes::copy_of(table.bytes());
  const FileSlice slice = failing ? FileSlice(std::make_shared<FailingBlocksHandle>(bytes)) : FileSlice::from_bytes(bytes);
  auto dictionary = sstable::SSTableDictionary::open(slice, sstable::ValueKind::Void);
  EXPECT_TRUE(dictionary) << dictionary.error().display();
  common::VecSink values;
  EXPECT_TRUE(serialize_u64_based_column_values(std::span<const std::uint64_t>(ords), kValueCodecs, values));
  return BytesColumn{*dictionary, Column<std::uint64_t>{ColumnIndex::full(),
                                                        *load_u64_based_column_values(OwnedBytes::copy_of(values.bytes()))}};
}

TEST(DictionaryMerge, FailingDictionaryStreamFailsTheMerge) {
  const std::vector<std::optional<BytesColumn>> columns = {dictionary_column({"a", "b"}, {0, 1}, false),
                                                           dictionary_column({"c"}, {0}, true)};
  const std::vector<ColumnIndex> indexes(2, ColumnIndex::full());
  const std::vector<std::uint32_t> rows = {2, 1};
  common::VecSink sink;
  auto merged = merge_dict_column(indexes, columns, MergeMapping::stacked(rows), sink);
  ASSERT_FALSE(merged);
  // The merge returns the stream's I/O error as it is, message included.
  EXPECT_EQ(merged.error().message(), "disk gone");
}

TEST(DictionaryMerge, OrdinalWithoutTermFailsInsteadOfBecomingZero) {
  const std::vector<std::uint32_t> rows = {2};
  const std::vector<ColumnIndex> indexes(1, ColumnIndex::full());
  for (bool shuffled : {false, true}) {
    // Row 1 refers to ordinal 3 of a dictionary that holds only ordinal 0.
    const std::vector<std::optional<BytesColumn>> columns = {dictionary_column({"a"}, {0, 3}, false)};
    const MergeMapping mapping =
        shuffled ? MergeMapping(MergeMapping::Shuffled{{{0, 1}, {0, 0}}, {alive(2, {0, 1})}}) : MergeMapping::stacked(rows);
    common::VecSink sink;
    auto merged = merge_dict_column(indexes, columns, mapping, sink);
    ASSERT_FALSE(merged) << shuffled;
    EXPECT_EQ(merged.error().kind(), common::IoErrorKind::InvalidData);
    // The message names the missing ordinal and its segment, for stacked and shuffled merges
    // alike.
    EXPECT_NE(merged.error().message().find("Term ordinal 3 of segment 0"), std::string::npos)
        << merged.error().message();
  }
}

// A dictionary whose terms do not strictly increase (one byte of its stored
// block changed) cannot be merged: the merged terms would not ascend either.
TEST(DictionaryMerge, TermsOutOfOrderFailTheMerge) {
  common::VecSink sink;
  ColumnarWriter writer;
  // Rows 0, 1 and 2 hold "a", "b" and "c".
  for (std::uint32_t row = 0; row < 3; ++row) ASSERT_TRUE(writer.record_str(row, "t", std::string(1, 'a' + row)));
  ASSERT_TRUE(writer.serialize(3, std::nullopt, sink));
  const std::vector<std::uint8_t> intact = sink.take();
  // The column's dictionary opens the file: block length, flag 0, then the
  // keys a, b, c, each a header 0x10 (keep 0, add 1) and its byte.
  const std::vector<std::uint8_t> keys = {0x10, 'a', 0x10, 'b', 0x10, 'c'};
  // Offset 5 skips the 4-byte block length and the flag byte, so 'a', 'b' and 'c' sit at offsets
  // 6, 8 and 10.
  ASSERT_TRUE(std::equal(keys.begin(), keys.end(), intact.begin() + 5));
  struct Case {
    const char* name;
    std::size_t at;
  };
  // Overwriting offset 8 gives a, a, c, a repeated term. Overwriting offset 10 gives a, b, a, a
  // falling term.
  for (const Case& c : {Case{"repeated term", 8}, Case{"falling term", 10}}) {
    std::vector<std::uint8_t> damaged = intact;
    damaged[c.at] = 'a';
    for (bool with_intact : {false, true}) {
      std::vector<Reader> readers = {open_reader(damaged)};
      // The damaged file is always last, so the error names segment 0 when it merges alone and
      // segment 1 when it follows the intact file.
      if (with_intact) readers.insert(readers.begin(), open_reader(intact));
      for (bool shuffled : {false, true}) {
        std::vector<std::optional<LiveDocBits>> alive_bits(readers.size());
        // In the shuffled runs only the damaged segment has deletes, and only its row 0 stays
        // alive. The out-of-order check still fails the merge.
        alive_bits.back() = alive(3, {0});
        const std::vector<std::uint32_t> rows(readers.size(), 3);
        auto merged = merge(readers, shuffled ? MergeMapping::stacked_alive(rows, alive_bits) : stack_of(readers));
        ASSERT_FALSE(merged) << c.name;
        EXPECT_EQ(merged.error().kind(), common::IoErrorKind::InvalidData) << c.name;
        EXPECT_EQ(merged.error().message(),
                  "Dictionary of segment " + std::to_string(readers.size() - 1) + " holds its terms out of order")
            << c.name;
      }
    }
  }
}

// A segment with numerical column "n" forced to `type`, one value per row.
Reader numbers(ColumnType type, const std::vector<NumericalValue>& values) {
  return write_columnar(static_cast<std::uint32_t>(values.size()), [&](ColumnarWriter& w) {
    // The column is registered with a fixed numerical type before any value, and every row gets
    // exactly one value.
    ASSERT_TRUE(w.register_column("n", ColumnSpec::numerical(static_cast<NumericalType>(type))));
    for (std::uint32_t row = 0; row < values.size(); ++row) ASSERT_TRUE(w.record_numerical(row, "n", values[row]));
  });
}

std::vector<NumericalValue> u64s(std::vector<std::uint64_t> vs) {
  std::vector<NumericalValue> out;
  for (auto v : vs) out.push_back(NumericalValue::from_u64(v));
  return out;
}
std::vector<NumericalValue> i64s(std::int64_t low, std::int64_t high) {
  std::vector<NumericalValue> out;
  // Both bounds are included, so i64s(-5, 5) gives 11 values.
  for (auto v = low; v <= high; ++v) out.push_back(NumericalValue::from_i64(v));
  return out;
}

TEST(ColumnarMerge, NumericalTypeChoice) {
  constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;
  struct Case {
    const char* label;
    std::vector<NumericalValue> u64_values;
    std::vector<NumericalValue> i64_values;
    ColumnType expected;
  };
  // The first case's largest u64 is 10 and fits an i64, so I64 holds the negatives. In the second,
  // 2^63 does not fit an i64 and no value is negative, so U64. In the third, neither fits, so F64.
  // In the fourth, 2^63 - 1 counts as not fitting an i64, so with -1 the result is again F64.
  const Case cases[] = {
      {"small u64 with negative i64", u64s({0, 1, 5, 10}), i64s(-5, 5), ColumnType::I64},
      {"u64 up to 2^63 with non-negative i64", u64s({0, kTwo63}), i64s(0, 5), ColumnType::U64},
      {"u64 up to 2^63 with negative i64", u64s({0, kTwo63}), i64s(-1, 5), ColumnType::F64},
      {"u64 max exactly 2^63-1 with negative i64", u64s({3, kMaxU64FittingI64}), i64s(-1, 1), ColumnType::F64},
  };
  for (const Case& c : cases) {
    const std::vector<Reader> readers = {numbers(ColumnType::U64, c.u64_values), numbers(ColumnType::I64, c.i64_values)};
    auto merged = merge(readers, stack_of(readers));
    ASSERT_TRUE(merged) << c.label << ": " << merged.error().display();
    EXPECT_EQ(keys_of(**merged), (std::vector<std::pair<std::string, ColumnType>>{{"n", c.expected}})) << c.label;
  }
  // Any F64 column makes the merge F64; values convert to the nearest f64.
  const std::vector<Reader> with_float = {numbers(ColumnType::I64, i64s(-2, 0)),
                                          numbers(ColumnType::F64, {NumericalValue::from_f64(0.5)})};
  auto merged = merge(with_float, stack_of(with_float));
  ASSERT_TRUE(merged);
  // i64 -2..0 become -2.0..0.0, followed by segment 1's 0.5.
  EXPECT_EQ(read_all(**merged).at({"n", ColumnType::F64}),
            (ModelRows{{-2.0}, {-1.0}, {0.0}, {0.5}}));
}

// The writer and the merge take 2^63 - 1 alike: as a value that does not fit
// an i64. Values written in one segment, or spread over segments and merged,
// or merged with themselves, give one column type.
TEST(ColumnarMerge, WriterAndMergeAgreeOnTheTypeAtTwoToThe63MinusOne) {
  struct Case {
    const char* label;
    std::vector<NumericalValue> values;
    ColumnType expected;
  };
  // 2^63 - 1 alone is U64. Adding -1 needs both signs and a value counted as too large for i64, so
  // F64. 2^63 - 2 fits an i64, so with -1 the column is I64.
  const Case cases[] = {
      {"2^63 - 1", {NumericalValue::from_u64(kMaxU64FittingI64)}, ColumnType::U64},
      {"2^63 - 1 and 5", {NumericalValue::from_u64(kMaxU64FittingI64), NumericalValue::from_u64(5)}, ColumnType::U64},
      {"2^63 - 1 and -1", {NumericalValue::from_u64(kMaxU64FittingI64), NumericalValue::from_i64(-1)}, ColumnType::F64},
      {"2^63 - 2 and -1", {NumericalValue::from_u64(kMaxU64FittingI64 - 1), NumericalValue::from_i64(-1)},
       ColumnType::I64},
  };
  // No registered type here, so the writer chooses the column type from the recorded values.
  auto dynamic = [](const std::vector<NumericalValue>& values) {
    return write_columnar(static_cast<std::uint32_t>(values.size()), [&](ColumnarWriter& w) {
      for (std::uint32_t row = 0; row < values.size(); ++row) ASSERT_TRUE(w.record_numerical(row, "n", values[row]));
    });
  };
  using Keys = std::vector<std::pair<std::string, ColumnType>>;
  for (const Case& c : cases) {
    const Reader whole = dynamic(c.values);
    EXPECT_EQ(keys_of(*whole), (Keys{{"n", c.expected}})) << c.label << ": written";
    const ModelRows rows = read_all(*whole).at({"n", c.expected});
    ModelRows twice = rows;
    twice.insert(twice.end(), rows.begin(), rows.end());
    std::vector<Reader> spread;
    for (const NumericalValue& value : c.values) spread.push_back(dynamic({value}));
    // Merging the whole file with itself must repeat its rows. Merging the one-value segments must
    // rebuild the whole file's rows in their order.
    const std::pair<std::vector<Reader>, ModelRows> merges[] = {{{whole, whole}, twice}, {spread, rows}};
    for (const auto& [readers, expected_rows] : merges) {
      auto merged = merge(readers, stack_of(readers));
      ASSERT_TRUE(merged) << c.label << ": " << merged.error().display();
      EXPECT_EQ(keys_of(**merged), (Keys{{"n", c.expected}})) << c.label << ": merged";
      EXPECT_EQ(read_all(**merged).at({"n", c.expected}), expected_rows) << c.label;
    }
  }
}

TEST(ColumnarMerge, RequiredTypeCoercion) {
  // A u64 column whose maximum is exactly 2^63 - 1 converts to a required I64.
  const std::vector<Reader> fits = {numbers(ColumnType::U64, u64s({1, kMaxU64FittingI64}))};
  // The u64 values 1 and 2^63 - 1 both fit an i64, so the required I64 type is met by conversion.
  auto merged = merge(fits, stack_of(fits), {{"n", ColumnType::I64}});
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(read_all(**merged).at({"n", ColumnType::I64}),
            (ModelRows{{std::int64_t{1}}, {static_cast<std::int64_t>(kMaxU64FittingI64)}}));

  // A required U64 meeting a negative I64 column fails, naming the column and
  // both types.
  const std::vector<Reader> negative = {numbers(ColumnType::I64, i64s(-1, 1))};
  // -1 has no u64 form, so the required U64 cannot be met.
  auto failed = merge(negative, stack_of(negative), {{"n", ColumnType::U64}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), common::IoErrorKind::InvalidInput);
  EXPECT_EQ(failed.error().message(), "Cannot coerce column `n` of type `I64` to `U64`");

  // Two required columns of one category with different types.
  auto conflict = merge(negative, stack_of(negative), {{"n", ColumnType::U64}, {"n", ColumnType::I64}});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(),
            "Required column conflicts with another required column of the same type category.");
  // The same required column twice is accepted.
  EXPECT_TRUE(merge(negative, stack_of(negative), {{"n", ColumnType::I64}, {"n", ColumnType::I64}}));
}

TEST(ColumnarMerge, CoercingANonNumericalColumnFails) {
  std::vector<std::optional<TypedColumn>> columns(1);
  // Only the column's type matters to the checks below, so its values are left null.
  columns[0] = TypedColumn{Column<bool>{ColumnIndex::full(), nullptr}};
  auto coerced = coerce_group("flag", ColumnType::DateTime, columns);
  ASSERT_FALSE(coerced);
  EXPECT_EQ(coerced.error().message(), "Cannot coerce column of type `Bool` to `DateTime`");
  std::vector<TypedColumn> not_numbers = {*columns[0]};
  // The merged numerical type is computed only over numerical columns, and a Bool column makes it
  // fail.
  EXPECT_EQ(merged_numerical_type(not_numbers).error().message(), "All columns re required to be numerical");
}

TEST(ColumnarMerge, GroupsByNameAndCategory) {
  const std::vector<Reader> readers = {
      write_columnar(1, [](ColumnarWriter& w) {
        ASSERT_TRUE(w.record_str(0, "k", "s"));
        ASSERT_TRUE(w.record_numerical(0, "m", NumericalValue::from_i64(-1)));
      }),
      write_columnar(1, [](ColumnarWriter& w) {
        const std::uint8_t b[] = {7};
        ASSERT_TRUE(w.record_bytes(0, "k", b));
        ASSERT_TRUE(w.record_str(0, "m", "text"));
      }),
  };
  auto merged = merge(readers, stack_of(readers));
  ASSERT_TRUE(merged);
  // Each (name, category) pair gets its own column, and for each name the keys sort by type code.
  EXPECT_EQ(keys_of(**merged), (std::vector<std::pair<std::string, ColumnType>>{
                                   {"k", ColumnType::Bytes}, {"k", ColumnType::Str}, {"m", ColumnType::I64},
                                   {"m", ColumnType::Str}}));
  const ModelColumns columns = read_all(**merged);
  // Each merged column has a value on the row from the segment that held it and nothing on the
  // other row.
  EXPECT_EQ(columns.at({"k", ColumnType::Str}), text_rows({{"s"}, {}}));
  EXPECT_EQ(columns.at({"m", ColumnType::I64}), (ModelRows{{std::int64_t{-1}}, {}}));
}

TEST(ColumnarMerge, ColumnsThatLoseEveryValueAreDropped) {
  // Segment 0: "full" on every row, "opt" on row 1 only; segment 1 nothing.
  auto segment = write_columnar(3, [](ColumnarWriter& w) {
    for (std::uint32_t row = 0; row < 3; ++row) ASSERT_TRUE(w.record_bool(row, "full", true));
    ASSERT_TRUE(w.record_bool(1, "opt", false));
    // "never" is registered but gets no value on any row.
    ASSERT_TRUE(w.register_column("never", ColumnSpec::of(ColumnKind::Bool)));
  });
  const std::vector<Reader> readers = {segment, write_columnar(2, [](ColumnarWriter&) {})};
  const std::vector<std::uint32_t> rows = {3, 2};

  // No segment-0 row alive: both columns go; the column without values too.
  auto none_alive = merge(readers, MergeMapping::stacked_alive(rows, {alive(3, {}), std::nullopt}));
  ASSERT_TRUE(none_alive);
  // The empty second segment holds no column, so no key is left. Its 2 rows still count.
  EXPECT_TRUE(keys_of(**none_alive).empty());
  EXPECT_EQ((*none_alive)->num_rows(), 2u);

  // Row 1 alive: both kept (the optional one by its present row).
  auto row_one = merge(readers, MergeMapping::stacked_alive(rows, {alive(3, {1}), std::nullopt}));
  ASSERT_TRUE(row_one);
  // The merged file has 3 rows, segment 0's row 1 followed by segment 1's two rows, and only the
  // first holds a value.
  EXPECT_EQ(read_all(**row_one).at({"opt", ColumnType::Bool}), (ModelRows{{false}, {}, {}}));
  // Row 2 alive: "opt" loses its only value.
  auto row_two = merge(readers, MergeMapping::stacked_alive(rows, {alive(3, {2}), std::nullopt}));
  ASSERT_TRUE(row_two);
  EXPECT_EQ(keys_of(**row_two), (std::vector<std::pair<std::string, ColumnType>>{{"full", ColumnType::Bool}}));

  // Stacked: any column with a value stays; the footer counts every row.
  auto stacked = merge(readers, stack_of(readers));
  ASSERT_TRUE(stacked);
  // "full" and "opt" stay because each has a value. "never" is dropped because it has none.
  EXPECT_EQ(keys_of(**stacked).size(), 2u);
  EXPECT_EQ((*stacked)->num_rows(), 5u);

  // A required column no segment holds is written under its type, valueless.
  auto required = merge(readers, stack_of(readers), {{"ghost", ColumnType::DateTime}});
  ASSERT_TRUE(required);
  // The required column spans all 5 stacked rows, each empty.
  EXPECT_EQ(read_all(**required).at({"ghost", ColumnType::DateTime}), ModelRows(5));
}

TEST(ColumnarMerge, MappingThatDoesNotFitTheSourcesIsRefused) {
  const std::vector<Reader> readers = {numbers(ColumnType::U64, u64s({1, 2}))};
  struct Case {
    const char* label;
    MergeMapping mapping;
  };
  Case cases[] = {
      {"row beyond the segment", MergeMapping(MergeMapping::Shuffled{{{0, 2}}, {std::nullopt}})},
      {"segment beyond the merge", MergeMapping(MergeMapping::Shuffled{{{1, 0}}, {std::nullopt}})},
      {"missing alive entry", MergeMapping(MergeMapping::Shuffled{{{0, 0}}, {}})},
      {"alive bitset too long", MergeMapping(MergeMapping::Shuffled{{{0, 0}}, {alive(9, {0})}})},
      {"stack of another size", MergeMapping::stacked(std::vector<std::uint32_t>{3})},
  };
  for (Case& c : cases) {
    auto merged = merge(readers, std::move(c.mapping));
    ASSERT_FALSE(merged) << c.label;
    // Each mapping fault is reported as InvalidInput, not InvalidData.
    EXPECT_EQ(merged.error().kind(), common::IoErrorKind::InvalidInput) << c.label;
  }
}

// Row counts whose sum passes 2^32 - 1 would wrap the merged row count.
TEST(ColumnarMerge, StackOfMoreRowsThanAFileCountsIsRefused) {
  // 0xFFFF'FFF0 + 0x20 = 2^32 + 0x10, which passes the u32 range of a file's row count.
  const std::vector<Reader> readers = {write_columnar(0xFFFF'FFF0, [](ColumnarWriter&) {}),
                                       write_columnar(0x20, [](ColumnarWriter&) {})};
  auto merged = merge(readers, stack_of(readers), {{"b", ColumnType::Bool}});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), common::IoErrorKind::InvalidInput);
  EXPECT_EQ(merged.error().message(), "Stacked merge of more rows than a columnar file counts");
}

// A columnar file of no column data whose directory holds one entry.
Reader file_with_directory_entry(std::vector<std::uint8_t> key, sstable::ByteRange range) {
  // The directory starts at offset 0 with nothing before it, so the data area is 0 bytes long and
  // any nonempty range lies outside it.
  common::VecSink directory;
  sstable::RangeSSTableWriter writer(directory);
  EXPECT_TRUE(writer.insert(key, range));
  EXPECT_TRUE(writer.finish());
  std::vector<std::uint8_t> bytes = directory.bytes();
  // The footer's directory length is the whole byte count so far, and the file claims 1 row.
  const auto footer = encode_columnar_footer(ColumnarFooter{bytes.size(), 1});
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  return open_reader(bytes);
}

TEST(ColumnarMerge, DamagedDirectoryEntriesFailTheMerge) {
  struct Case {
    std::vector<std::uint8_t> key;
    sstable::ByteRange range;
    const char* message;
  };
  // 'a' alone is too short to hold a separator and a code. Code 9 is past the eight known codes.
  // In 'a',0,0,4 the name 'a',0 holds a 0 byte. 'a','b',4 has no 0 byte before the code. Range
  // 0..40 runs past the empty data area.
  const Case cases[] = {
      {{'a'}, {0, 0}, "Column key too short"},
      {{'a', 0, 9}, {0, 0}, "Unknown column code `9`"},
      {{'a', 0, 0, 4}, {0, 0}, "Column name holds a 0 byte"},
      {{'a', 'b', 4}, {0, 0}, "Column key lacks the 0 byte before its type code"},
      {{'a', 0, 1}, {0, 40}, "Column range 0..40 lies outside the 0-byte data area"},
  };
  for (const Case& c : cases) {
    const std::vector<Reader> readers = {file_with_directory_entry(c.key, c.range)};
    auto merged = merge(readers, stack_of(readers));
    ASSERT_FALSE(merged) << c.message;
    EXPECT_EQ(merged.error().kind(), common::IoErrorKind::InvalidData);
    EXPECT_EQ(merged.error().message(), c.message);
  }

  // A full column of 3 values in a file whose footer claims 5 rows.
  ColumnarWriter writer;
  for (std::uint32_t row = 0; row < 3; ++row) ASSERT_TRUE(writer.record_bool(row, "b", true));
  common::VecSink sink;
  ASSERT_TRUE(writer.serialize(3, std::nullopt, sink));
  std::vector<std::uint8_t> bytes = sink.take();
  // The footer is the last 20 bytes and its row count begins 8 bytes in, so size - 12 is the low
  // byte of the row count, changed from 3 to 5.
  bytes[bytes.size() - 12] = 5;
  const std::vector<Reader> readers = {open_reader(bytes)};
  // Row 4 fits the forged 5-row file, so the mapping passes, and the column's 3 rows are what is
  // refused.
  auto merged = merge(readers, MergeMapping(MergeMapping::Shuffled{{{0, 4}}, {std::nullopt}}));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(), "Column of 3 rows in a columnar file of 5 rows");
}

// The bytes of the one column of a written file.
std::vector<std::uint8_t> only_column_bytes(const Reader& reader) {
  auto columns = reader->list_columns();
  EXPECT_TRUE(columns);
  EXPECT_EQ(columns->size(), 1u);
  // Reads the column's slice twice, once for each end of the copy.
  return std::vector<std::uint8_t>(columns->at(0).handle.file_slice().read_bytes()->as_span().begin(),
                                   columns->at(0).handle.file_slice().read_bytes()->as_span().end());
}

// A file of `num_rows` rows whose directory lists these keys, in this order,
// each over its own copy of a column's bytes.
Reader file_of_columns(const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>& columns,
                       std::uint32_t num_rows) {
  // Columns are laid back to back from offset 0, each directory range covers its own copy, and the
  // directory and footer follow.
  std::vector<std::uint8_t> bytes;
  common::VecSink directory;
  sstable::RangeSSTableWriter writer(directory);
  for (const auto& [key, column] : columns) {
    EXPECT_TRUE(writer.insert(key, sstable::ByteRange{bytes.size(), bytes.size() + column.size()}));
    bytes.insert(bytes.end(), column.begin(), column.end());
  }
  EXPECT_TRUE(writer.finish());
  bytes.insert(bytes.end(), directory.bytes().begin(), directory.bytes().end());
  const auto footer = encode_columnar_footer(ColumnarFooter{directory.bytes().size(), num_rows});
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  return open_reader(bytes);
}

// Directory entries that would give two columns one key in the merged file
// (where the directory writer stops the process), or lose one of two
// columns, are refused before anything is written.
TEST(ColumnarMerge, EntriesOfOneOutputKeyFailTheMerge) {
  const auto text = only_column_bytes(text_segment({"x", "y", "z"}));
  const auto number = only_column_bytes(numbers(ColumnType::U64, u64s({1, 2, 3})));
  using Key = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    Reader reader;
    std::vector<RequiredColumn> required;
    common::IoErrorKind kind;
    std::string message;
  };
  // Both names in the first case would become key 'a','0',0,4. Codes 0 and 1 are both numerical,
  // so the second case gives one category twice. In the third case the 0xFE and 0xFF names appear
  // identical in the message. In the fourth, required "a\0" and "a0" both become 'a','0',0,1. In
  // the fifth, required "a\0z" becomes 'a','0','z',0,4, which sorts after the file's "a0a".
  const Case cases[] = {
      {"names differing by a 0 byte against \"0\"",
       file_of_columns({{Key{'a', 0, 0, 4}, text}, {Key{'a', '0', 0, 4}, text}}, 3), {}, common::IoErrorKind::InvalidData,
       "Column name holds a 0 byte"},
      {"two number types of one name", file_of_columns({{Key{'a', 0, 0}, number}, {Key{'a', 0, 1}, number}}, 3), {},
       common::IoErrorKind::InvalidData, "Segment 0 holds two columns `a` of one type category"},
      {"names that read alike", file_of_columns({{Key{0xFE, 0, 4}, text}, {Key{0xFF, 0, 4}, text}}, 3), {},
       common::IoErrorKind::InvalidData, "Segment 0 holds two columns `\xEF\xBF\xBD` of one type category"},
      {"required names differing by a 0 byte", file_of_columns({}, 3),
       {{std::string("a\0", 2), ColumnType::U64}, {"a0", ColumnType::U64}}, common::IoErrorKind::InvalidInput,
       std::string("Columns `a\0` and `a0` do not map to increasing column keys", 58)},
      {"a required name out of key order", file_of_columns({{Key{'a', '0', 'a', 0, 4}, text}}, 3),
       {{std::string("a\0z", 3), ColumnType::Str}}, common::IoErrorKind::InvalidInput,
       std::string("Columns `a\0z` and `a0a` do not map to increasing column keys", 60)},
  };
  for (const Case& c : cases) {
    const std::vector<Reader> readers = {c.reader};
    common::VecSink sink;
    auto merged = merge_columnar_readers(readers, c.required, stack_of(readers), sink);
    ASSERT_FALSE(merged) << c.name;
    EXPECT_EQ(merged.error().kind(), c.kind) << c.name;
    EXPECT_EQ(merged.error().message(), c.message) << c.name;
    // Every refusal comes before any byte is written to the sink.
    EXPECT_TRUE(sink.bytes().empty()) << c.name;
  }
}

// One row holding 2^32 - 16 equal values, in a handful of bytes: the
// merged column of two such files would count more values than its start
// offsets can, and is refused before any walk over them.
TEST(ColumnarMerge, MoreValuesThanACountHoldsAreRefused) {
  constexpr std::uint32_t kValues = 0xFFFF'FFF0;
  common::VecSink index;
  // Start offsets {0, kValues} describe one row that holds all kValues values.
  const std::vector<std::uint32_t> starts = {0, kValues};
  const U32SpanValueSource source(starts);
  ASSERT_TRUE(serialize_column_index(ColumnIndexSource::multivalued(source), index));
  std::vector<std::uint8_t> column = index.bytes();
  const std::vector<std::uint8_t> values = {0x00, 0x87, 0x81, 0x80};  // bit-packed: 7s, gcd 1, amplitude 0
  column.insert(column.end(), values.begin(), values.end());
  // After the values come the value count as a vint and then the index length as a little-endian
  // u32, so the column ends with its index length.
  common::VInt::serialize_into_vec(kValues, column);
  const auto index_len = common::u32_le_bytes(static_cast<std::uint32_t>(index.bytes().size()));
  column.insert(column.end(), index_len.begin(), index_len.end());
  const std::vector<Reader> readers(2, file_of_columns({{{'n', 0, 1}, column}}, 1));
  ASSERT_EQ((*(*readers[0]->read_columns("n"))[0].open()).get<Column<std::uint64_t>>()->values->num_vals(), kValues);
  auto merged = merge(readers, stack_of(readers));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), common::IoErrorKind::InvalidData);
  // Two files give 2 × 4294967280 = 8589934560 values, past the 4294967295 a u32 offset holds.
  EXPECT_EQ(merged.error().message(), "Column `n` of the merged segments holds 8589934560 values, more than 32 bits count");
}

TEST(ConvertedColumnValues, ViewsConvertValuesBoundsAndRanges) {
  std::vector<std::uint64_t> stored;
  // Stores v × 3 for v from -300 to 299 in stored form, so 600 values run from -900 to 897 and
  // position p holds (p - 300) × 3.
  for (std::int64_t v = -300; v < 300; ++v) stored.push_back(U64Mapping<std::int64_t>::to_u64(v * 3));
  common::VecSink sink;
  ASSERT_TRUE(serialize_u64_based_column_values(std::span<const std::uint64_t>(stored), kValueCodecs, sink));
  const auto inner = *load_column_values<std::int64_t>(OwnedBytes::copy_of(sink.bytes()));
  const auto as_f64 = std::make_shared<I64ToF64Values>(inner);
  EXPECT_EQ(as_f64->min_value(), -900.0);
  EXPECT_EQ(as_f64->max_value(), 897.0);
  EXPECT_EQ(as_f64->num_vals(), 600u);
  std::vector<double> range(300);
  as_f64->get_range(150, range);
  // get_range over positions 150..449 matches get_val at each of them.
  for (std::uint32_t k = 0; k < range.size(); ++k) EXPECT_EQ(range[k], as_f64->get_val(150 + k));
  // Bounds go back by truncation toward zero: [-3.5, 3.9] asks for [-3, 3].
  std::vector<std::uint32_t> positions;
  as_f64->positions_in_value_range(-3.5, 3.9, 0, 600, positions);
  // Values -3, 0 and 3 are the only ones in [-3, 3], at positions 299, 300 and 301.
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{299, 300, 301}));
  // Stored form of i64: XOR 2^63, and back.
  const auto to_stored = std::make_shared<I64ToStoredValues>(inner);
  EXPECT_EQ(to_stored->get_val(0), stored[0]);
  positions.clear();
  to_stored->positions_in_value_range(stored[10], stored[12], 0, 600, positions);
  // The stored form keeps the order of the i64 values, so the range between stored[10] and
  // stored[12] matches exactly positions 10 to 12.
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{10, 11, 12}));

  // Out-of-range doubles clamp to the target's bounds, NaN gives 0, negatives clamp to 0 for u64,
  // and in-range values truncate toward zero, so -2.9 gives -2.
  EXPECT_EQ(conversion::saturating_trunc<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(conversion::saturating_trunc<std::int64_t>(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(conversion::saturating_trunc<std::int64_t>(std::nan("")), 0);
  EXPECT_EQ(conversion::saturating_trunc<std::uint64_t>(-5.0), 0u);
  EXPECT_EQ(conversion::saturating_trunc<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(conversion::saturating_trunc<std::int64_t>(-2.9), -2);
}

// ---- model-based property ----

struct SegmentPlan {
  // Row count the reader was written with. An empty alive means the segment has no deletes.
  std::uint32_t num_rows = 0;
  std::optional<LiveDocBits> alive;
  Reader reader;
};

// Converts a model value to the chosen merged type. Only i64 and u64 values change. For example,
// u64 5 becomes i64 5 and i64 -2 becomes -2.0 under F64, and every other alternative passes
// through unchanged.
ModelValue convert(const ModelValue& value, ColumnType target) {
  switch (target) {
    case ColumnType::I64:
      if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<std::int64_t>(*u);
      return value;
    case ColumnType::U64:
      if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<std::uint64_t>(*i);
      return value;
    case ColumnType::F64:
      if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
      if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
      return value;
    default: return value;
  }
}

ColumnTypeCategory category_of(ColumnType type) { return column_type_category(type); }

// The merged file the model expects: per (name, category), the columns that
// keep a value, one type for them, and every new row's converted values.
ModelColumns expected_merge(const std::vector<SegmentPlan>& segments, const std::vector<ModelColumns>& sources,
                            const std::vector<RowAddress>& new_rows) {
  // Each (name, category) gets one slot per segment. A slot holds the segment's column type only
  // if some alive row of that column has a value.
  std::map<std::pair<std::string, ColumnTypeCategory>, std::vector<std::optional<ColumnType>>> groups;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (const auto& [key, rows] : sources[s]) {
      bool any_value = false;
      bool alive_value = false;
      for (std::uint32_t row = 0; row < rows.size(); ++row) {
        if (rows[row].empty()) continue;
        any_value = true;
        if (!segments[s].alive || segments[s].alive->is_alive(row)) alive_value = true;
      }
      auto& group = groups[{key.first, category_of(key.second)}];
      // Each group is sized to the number of sources, so segments without the group keep an empty
      // slot.
      group.resize(sources.size());
      if (any_value && alive_value) group[s] = key.second;
    }
  }
  ModelColumns expected;
  for (const auto& [group_key, kept] : groups) {
    std::set<ColumnType> types;
    for (const auto& type : kept) {
      if (type) types.insert(*type);
    }
    // No segment keeps an alive value for this group, so it gets no column, as the test with
    // dropped columns expects.
    if (types.empty()) continue;
    ColumnType target = *types.begin();
    // Differing types of one category use the numerical rule. The fit checks look at every stored
    // value of a kept column, rows that are deleted as well.
    if (types.size() > 1) {
      bool fits_i64 = true;
      bool fits_u64 = true;
      for (std::size_t s = 0; s < kept.size(); ++s) {
        if (!kept[s]) continue;
        for (const auto& row : sources[s].at({group_key.first, *kept[s]})) {
          for (const auto& v : row) {
            if (const auto* i = std::get_if<std::int64_t>(&v); i && *i < 0) fits_u64 = false;
            // 2^63 - 1 itself counts as not fitting an i64, matching the writer and the merge at
            // that value.
            if (const auto* u = std::get_if<std::uint64_t>(&v); u && *u >= kMaxU64FittingI64) fits_i64 = false;
            if (std::holds_alternative<double>(v)) fits_i64 = fits_u64 = false;
          }
        }
      }
      // For example, u64 2^63 - 1 with i64 -1 fails both checks and gives F64, while u64 10 with
      // i64 -1 gives I64.
      target = fits_i64 ? ColumnType::I64 : (fits_u64 ? ColumnType::U64 : ColumnType::F64);
    }
    ModelRows rows;
    for (const RowAddress& address : new_rows) {
      rows.emplace_back();
      // A segment whose slot is empty adds an empty row for each of its new rows.
      const auto& type = kept[address.segment_ord];
      if (!type) continue;
      for (const auto& v : sources[address.segment_ord].at({group_key.first, *type})[address.row_id]) {
        rows.back().push_back(convert(v, target));
      }
    }
    expected[{group_key.first, target}] = std::move(rows);
  }
  return expected;
}

Reader random_segment(std::mt19937& rng, std::uint32_t num_rows) {
  // chance(p) is true with probability p, and pick(n) is uniform over 0..n-1, both drawn from the
  // caller's rng so a seed replays the same segment.
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // The terms include an empty string, so rows whose value is an empty term are covered.
  static const char* const kTerms[] = {"", "alpha", "beta", "gamma", "delta", "zeta\xff", "omega"};
  return write_columnar(num_rows, [&](ColumnarWriter& w) {
    const NumericalType number_type = static_cast<NumericalType>(pick(3));
    // In 70% of segments "num" is registered with one type. Otherwise each value picks its own
    // type and the writer chooses the column type.
    const bool forced = chance(0.7);
    if (forced) {
      ASSERT_TRUE(w.register_column("num", ColumnSpec::numerical(number_type)));
    }
    // Which columns this segment holds, and how many values per row each takes
    // (0: exactly one, 1: zero or one, 2: zero to three).
    const char* const names[] = {"num", "flag", "text", "blob", "ip", "when", "mixed"};
    int mode[7];
    bool present[7];
    for (int c = 0; c < 7; ++c) {
      // Each column is present with probability 0.75, and its count mode is drawn once per
      // segment.
      present[c] = chance(0.75);
      mode[c] = pick(3);
    }
    // "mixed" is bytes in some segments and text in others, so across segments it falls in
    // different categories.
    const bool mixed_as_bytes = chance(0.5);
    for (std::uint32_t row = 0; row < num_rows; ++row) {
      for (int c = 0; c < 7; ++c) {
        if (!present[c]) continue;
        const int count = mode[c] == 0 ? 1 : (mode[c] == 1 ? pick(2) : pick(4));
        for (int k = 0; k < count; ++k) {
          const std::string_view name = names[c];
          switch (c) {
            case 0: {
              NumericalType type = forced ? number_type : static_cast<NumericalType>(pick(3));
              NumericalValue value;
              if (type == NumericalType::I64) {
                // Mostly -5..5, with a 10% chance of -10^12.
                value = NumericalValue::from_i64(chance(0.1) ? -1'000'000'000'000LL : pick(11) - 5);
              } else if (type == NumericalType::U64) {
                // Mostly 0..10, with a 10% chance of 2^63 - 2, 2^63 - 1 or 2^63, around the i64
                // limit.
                value = NumericalValue::from_u64(chance(0.1) ? kMaxU64FittingI64 + pick(3) - 1 : pick(11));
              } else {
                // Multiples of 0.5 from -2.5 to 2.5, which a double holds exactly.
                value = NumericalValue::from_f64((pick(11) - 5) * 0.5);
              }
              ASSERT_TRUE(w.record_numerical(row, name, value));
              break;
            }
            case 1: ASSERT_TRUE(w.record_bool(row, name, chance(0.5))); break;
            case 2: ASSERT_TRUE(w.record_str(row, name, kTerms[pick(7)])); break;
            case 3: {
              // Three bytes with a 0 in the middle, so values hold a 0 byte inside.
              const std::uint8_t bytes[] = {static_cast<std::uint8_t>(pick(4)), 0, static_cast<std::uint8_t>(pick(3))};
              ASSERT_TRUE(w.record_bytes(row, name, bytes));
              break;
            }
            case 4: {
              Ipv6Address address{};
              address[15] = static_cast<std::uint8_t>(pick(5));
              // Last byte 0..4, and in 20% of addresses a first byte of 0xfe, which varies the
              // high end as well.
              address[0] = chance(0.2) ? 0xfe : 0;
              ASSERT_TRUE(w.record_ip_addr(row, name, address));
              break;
            }
            case 5:
              // Nanosecond timestamps from -3000 to 3000 in steps of 1000, negatives included.
              ASSERT_TRUE(w.record_datetime(row, name, common::DateTime::from_timestamp_nanos(pick(7) * 1000 - 3000)));
              break;
            case 6:
              if (mixed_as_bytes) {
                const std::uint8_t bytes[] = {static_cast<std::uint8_t>('a' + pick(3))};
                ASSERT_TRUE(w.record_bytes(row, name, bytes));
              } else {
                ASSERT_TRUE(w.record_str(row, name, kTerms[pick(7)]));
              }
              break;
          }
        }
      }
    }
  });
}

TEST(ColumnarMerge, MergedFileEqualsTheModel) {
  // Sixty fixed seeds, so a failure names the seed that replays it.
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int num_segments = 1 + pick(4);
    std::vector<SegmentPlan> segments(num_segments);
    std::vector<Reader> readers;
    std::vector<ModelColumns> sources;
    std::vector<std::uint32_t> row_counts;
    for (auto& segment : segments) {
      // A quarter of segments are empty. The rest have 0 to 39 rows.
      segment.num_rows = static_cast<std::uint32_t>(pick(4) == 0 ? 0 : pick(40));
      segment.reader = random_segment(rng, segment.num_rows);
      // Half the segments get deletes, each row removed with probability 0.3.
      if (pick(2) == 0) {
        BitSet bits = BitSet::new_full(segment.num_rows);
        for (std::uint32_t row = 0; row < segment.num_rows; ++row) {
          if (pick(10) < 3) bits.remove(row);
        }
        segment.alive = LiveDocBits::from_bitset(bits);
      }
      readers.push_back(segment.reader);
      sources.push_back(read_all(*segment.reader));
      row_counts.push_back(segment.num_rows);
    }
    std::vector<std::optional<LiveDocBits>> alive_rows;
    for (const auto& segment : segments) alive_rows.push_back(segment.alive);

    // The alive rows in stacked order.
    std::vector<RowAddress> new_rows;
    for (std::uint32_t s = 0; s < segments.size(); ++s) {
      for (std::uint32_t row = 0; row < segments[s].num_rows; ++row) {
        if (!segments[s].alive || segments[s].alive->is_alive(row)) new_rows.push_back({s, row});
      }
    }
    // The shuffled mapping takes the same alive rows in a random order. The model is built from
    // new_rows after the shuffle, so it follows whichever order the merge receives.
    const bool shuffled = pick(2) == 0;
    std::optional<MergeMapping> mapping;
    if (shuffled) {
      std::shuffle(new_rows.begin(), new_rows.end(), rng);
      mapping.emplace(MergeMapping::Shuffled{new_rows, alive_rows});
    } else {
      mapping.emplace(MergeMapping::stacked_alive(row_counts, alive_rows));
    }
    // The model uses the columns read back from each source, not the values the generator drew, so
    // it sees the types the writer chose.
    const ModelColumns expected = expected_merge(segments, sources, new_rows);

    auto merged = merge(readers, std::move(*mapping));
    ASSERT_TRUE(merged) << "seed " << seed << ": " << merged.error().display();
    EXPECT_EQ((*merged)->num_rows(), new_rows.size()) << "seed " << seed;
    const ModelColumns actual = read_all(**merged);
    // The sizes must match so that the merge produces no column beyond the model's.
    ASSERT_EQ(actual.size(), expected.size()) << "seed " << seed;
    for (const auto& [key, rows] : expected) {
      ASSERT_TRUE(actual.contains(key)) << "seed " << seed << " column " << key.first;
      EXPECT_EQ(actual.at(key), rows) << "seed " << seed << " column " << key.first << " shuffled " << shuffled;
    }
  }
}

}  // namespace
}  // namespace sarnix::columnar
