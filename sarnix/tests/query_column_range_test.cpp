// The windowed column range doc set over columns written by the columnar
// writer, against the rows' values, with sequential and seeking cursors.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sarnix-columnar/columnar_reader.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix/query/column_range.h"

namespace sarnix {
namespace {

using columnar::Column;

// rows[r]: the values of row r (none, one or several).
Column<uint64_t> write_column(const std::vector<std::vector<uint64_t>>& rows) {
  // Registers one U64 column named "v", records each value of rows[r] under document r, serialises
  // rows.size() documents and reads the column back. A row with no values leaves its document
  // without one.
  columnar::ColumnarWriter writer;
  EXPECT_TRUE(writer.register_column("v", columnar::ColumnSpec::numerical(columnar::NumericalType::U64)));
  for (uint32_t r = 0; r < rows.size(); ++r) {
    for (uint64_t v : rows[r]) EXPECT_TRUE(writer.record_numerical(r, "v", columnar::NumericalValue::from_u64(v)));
  }
  common::VecSink sink;
  // The document count comes from rows, so trailing rows without values still count as documents.
  EXPECT_TRUE(writer.serialize(static_cast<uint32_t>(rows.size()), std::nullopt, sink));
  auto reader = columnar::ColumnarReader::open(
      common::FileSlice::from_bytes(common::OwnedBytes::from_vector(sink.take())));
  EXPECT_TRUE(reader);
  auto handles = (*reader)->read_columns("v");
  EXPECT_TRUE(handles && handles->size() == 1);
  auto column = handles->at(0).open_u64();
  EXPECT_TRUE(column);
  return std::move(*column);
}

// Document r matches if any of its values lies in the inclusive range [low, high]. The break lists
// it once however many values match, and low > high matches nothing.
std::vector<DocId> expected_docs(const std::vector<std::vector<uint64_t>>& rows, uint64_t low, uint64_t high) {
  std::vector<DocId> out;
  for (DocId r = 0; r < rows.size(); ++r) {
    for (uint64_t v : rows[r]) {
      if (v >= low && v <= high) {
        out.push_back(r);
        break;
      }
    }
  }
  return out;
}

std::vector<std::vector<uint64_t>> random_rows(std::mt19937& rng, size_t n, int max_values, int min_values) {
  std::vector<std::vector<uint64_t>> rows(n);
  for (auto& row : rows) {
    // Each row gets from min_values to max_values values inclusive, each below 1000.
    const int count = min_values + static_cast<int>(rng() % (max_values - min_values + 1));
    for (int i = 0; i < count; ++i) row.push_back(rng() % 1000);
  }
  return rows;
}

TEST(ColumnRangeDocSet, FullOptionalAndMultivaluedColumnsMatchTheirRows) {
  std::mt19937 rng(23);
  struct Shape {
    int min_values, max_values;
  };
  // Full (one value per row), optional (zero or one) and multivalued (zero to three) columns.
  for (Shape shape : {Shape{1, 1}, Shape{0, 1}, Shape{0, 3}}) {
    // Sizes on either side of 128, plus empty and several thousand rows.
    for (size_t n : {0u, 1u, 127u, 128u, 129u, 3000u}) {
      auto rows = random_rows(rng, n, shape.max_values, shape.min_values);
      if (n == 0) rows.clear();
      auto column = write_column(rows);
      // Ranges: every value, a band, a single point, and a reversed range that must match nothing.
      for (auto [low, high] : {std::pair<uint64_t, uint64_t>{0, 999}, {100, 200}, {500, 500}, {700, 600}}) {
        ColumnRangeDocSet<uint64_t> docset(column.index, column.values, low, high);
        std::vector<DocId> got;
        for (DocId d = docset.doc(); d != TERMINATED_DOC; d = docset.advance()) got.push_back(d);
        ASSERT_EQ(got, expected_docs(rows, low, high)) << n << " " << shape.max_values << " " << low;
        // The doc set gives no size estimate: its hint is 0 for every column and range.
        EXPECT_EQ(docset.size_hint(), 0u);
      }
    }
  }
}

TEST(ColumnRangeDocSet, SeeksSkipAheadAndReportEachDocumentOnce) {
  std::mt19937 rng(29);
  // A quarter of a million rows with up to three values each, so seeks can jump over long
  // stretches.
  auto rows = random_rows(rng, 250'000, 3, 0);
  auto column = write_column(rows);
  const auto all = expected_docs(rows, 10, 400);
  for (uint32_t max_step : {5u, 200u, 50'000u}) {
    ColumnRangeDocSet<uint64_t> docset(column.index, column.values, 10, 400);
    DocId target = 0;
    DocId previous = 0;
    bool first = true;
    while (true) {
      // Targets move forward by 1 to max_step, so small steps seek nearby and large ones skip
      // thousands of documents.
      target += 1 + rng() % max_step;
      const DocId landed = docset.seek(target);
      // A seek must land on the first matching document at or after the target.
      auto expected = std::lower_bound(all.begin(), all.end(), target);
      if (expected == all.end()) {
        ASSERT_EQ(landed, TERMINATED_DOC);
        break;
      }
      ASSERT_EQ(landed, *expected);
      // Advancing after a seek goes on in order.
      const DocId next = docset.advance();
      auto after = std::upper_bound(all.begin(), all.end(), landed);
      ASSERT_EQ(next, after == all.end() ? TERMINATED_DOC : *after);
      if (next == TERMINATED_DOC) break;
      ASSERT_TRUE(first || next > previous);
      previous = next;
      first = false;
      target = next;
    }
  }
}

TEST(ColumnRangeDocSet, IpAddressColumns) {
  columnar::ColumnarWriter writer;
  auto ip = [](uint8_t last) {
    columnar::Ipv6Address a{};
    // Bytes 10 and 11 set to 0xFF, with the rest zero except the last, form an IPv4-mapped address
    // ordered by its last byte.
    a[10] = 0xFF;
    a[11] = 0xFF;
    a[15] = last;
    return a;
  };
  for (uint32_t r = 0; r < 300; ++r) {
    // Rows divisible by 3 get no address, so the column is optional.
    if (r % 3 != 0) {
      EXPECT_TRUE(writer.record_ip_addr(r, "ip", ip(static_cast<uint8_t>(r % 256))));
    }
  }
  common::VecSink sink;
  ASSERT_TRUE(writer.serialize(300, std::nullopt, sink));
  auto reader = *columnar::ColumnarReader::open(common::FileSlice::from_bytes(common::OwnedBytes::from_vector(sink.take())));
  auto handles = *reader->read_columns("ip");
  auto typed = *handles.at(0).open();
  const auto* column = typed.get<Column<columnar::Ipv6Address>>();
  ASSERT_NE(column, nullptr);
  ColumnRangeDocSet<columnar::Ipv6Address> docset(column->index, column->values, ip(10), ip(14));
  std::vector<DocId> got;
  for (DocId d = docset.doc(); d != TERMINATED_DOC; d = docset.advance()) got.push_back(d);
  // Rows whose last byte is 10..14 and that are not multiples of 3. Rows 12, 267 and 270 have no
  // value, which leaves 10, 11, 13, 14, 266, 268 and 269.
  EXPECT_EQ(got, (std::vector<DocId>{10, 11, 13, 14, 266, 268, 269}));
}

// Every target past the last row, up to the largest 32-bit value, ends the
// cursor at TERMINATED_DOC, from a fresh cursor, one partly walked and one
// already exhausted, for full, optional and multivalued columns.
TEST(ColumnRangeDocSet, SeekPastTheLastRowEndsAtTerminated) {
  const std::vector<std::vector<std::vector<uint64_t>>> shapes = {
      {{1}, {5}, {2}, {7}},
      {{1}, {}, {5}, {}},
      {{1, 5}, {}, {2, 3, 9}, {5}},
  };
  constexpr DocId kMax = std::numeric_limits<DocId>::max();
  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    auto column = write_column(shapes[shape]);
    // 4 is one past the last row of each shape; the other targets go up to the largest DocId, past
    // TERMINATED_DOC.
    for (DocId target : {DocId{4}, TERMINATED_DOC, TERMINATED_DOC + 1, DocId{3'000'000'000}, kMax - 1, kMax}) {
      SCOPED_TRACE(std::to_string(shape) + " to " + std::to_string(target));
      ColumnRangeDocSet<uint64_t> fresh(column.index, column.values, 0, 10);
      EXPECT_EQ(fresh.seek(target), TERMINATED_DOC);
      EXPECT_EQ(fresh.advance(), TERMINATED_DOC);
      EXPECT_EQ(fresh.seek(target), TERMINATED_DOC);

      ColumnRangeDocSet<uint64_t> walked(column.index, column.values, 0, 10);
      // Row 2 has a value in [0, 10] in every shape, so the cursor stops there before the far
      // seek.
      EXPECT_EQ(walked.seek(2), 2u);
      EXPECT_EQ(walked.seek(target), TERMINATED_DOC);
      EXPECT_EQ(walked.doc(), TERMINATED_DOC);
    }
  }
}

}  // namespace
}  // namespace sarnix
