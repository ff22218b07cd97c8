#pragma once
// A real index in a temporary folder over a given schema, each segment
// written through the segment writer and committed, searched through an
// index reader. Header-only, so that only the programs that include it link
// the real read side.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sarnix/reader/index_reader.h"
#include "sarnix/reader/searcher.h"
#include "support/test_index.h"

namespace sarnix::test_support {

// A test index that is also searched.
class QueryIndex : public TestIndex {
 public:
  explicit QueryIndex(SchemaPtr schema) : TestIndex(std::move(schema)) {}

  // Writes the documents as one new committed segment; `deleted` are
  // marked deleted in it.
  void add_segment(std::vector<std::vector<FieldValue>> docs, const std::vector<uint32_t>& deleted = {}) {
    add_document_segment(std::move(docs), deleted);
  }

  // A searcher over the committed segments.
  SearcherPtr searcher() {
    auto reader = IndexReader::create(index());
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().display());
    return reader->searcher();
  }
};

}  // namespace sarnix::test_support
