#pragma once
// A fixed view of an index as committed at one moment: one segment reader
// and one document-store reader per committed segment, in the order of the
// committed segment list (the position is a DocAddress's segment ordinal),
// and the generation that names this set of segments. It is the corpus
// statistics provider of BM25 scoring.

#include <cstdint>
#include <memory>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/index/index.h"
#include "sarnix/query/bm25_statistics.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/store/reader.h"

namespace sarnix {

// The set of segments (id → delete opstamp) of one searcher, and the
// number the reader gave it.
struct SearcherGeneration {
  SegmentGenerationMap segments;
  uint64_t generation_id = 0;

  // The generation of these segment readers.
  static SearcherGeneration from_segment_readers(const std::vector<SegmentReaderPtr>& readers, uint64_t generation_id);
};

class Searcher final : public Bm25Statistics {
 public:
  // The segment readers and their store readers (same order) over `index`;
  // the readers' segments must be the generation's (a broken invariant otherwise).
  Searcher(Index index, std::vector<SegmentReaderPtr> segment_readers, std::vector<StoreReader> store_readers,
           std::shared_ptr<const SearcherGeneration> generation);

  const Index& index() const { return index_; }
  const SchemaPtr& schema() const { return index_.schema(); }
  const std::vector<SegmentReaderPtr>& segment_readers() const { return segment_readers_; }
  // The reader at a segment ordinal (ord < segment_readers().size()).
  const SegmentReader& segment_reader(uint32_t ord) const { return *segment_readers_[ord]; }
  // The document store of a segment ordinal.
  const StoreReader& store_reader(uint32_t ord) const { return store_readers_[ord]; }
  const SearcherGeneration& generation() const { return *generation_; }
  const std::shared_ptr<const SearcherGeneration>& shared_generation() const { return generation_; }

  // Sums over the segments in order; the first error of opening a field's
  // reader is returned. Deleted documents count.
  Result<uint64_t> total_num_tokens(Field field) const override;
  Result<uint64_t> total_num_docs() const override;
  Result<uint64_t> doc_freq(const Term& term) const override;

 private:
  Index index_;
  std::vector<SegmentReaderPtr> segment_readers_;
  std::vector<StoreReader> store_readers_;
  std::shared_ptr<const SearcherGeneration> generation_;
};

using SearcherPtr = std::shared_ptr<const Searcher>;

}  // namespace sarnix
