/*
 * Builds each searcher's generation from its segment readers, checks at construction that the
 * readers match the generation they are given, and sums BM25 corpus statistics over the segments
 * in order. The free functions after the statistics are thin forwards that the query layer calls
 * to reach segment counts, readers, schema, statistics, field index data and norms.
 */
#include "sarnix/reader/searcher.h"

#include "sarnix/query/reader_access.h"

namespace sarnix {

SearcherGeneration SearcherGeneration::from_segment_readers(const std::vector<SegmentReaderPtr>& readers,
                                                            uint64_t generation_id) {
  SearcherGeneration generation;
  generation.generation_id = generation_id;
  // Each reader maps its segment id to its delete opstamp; a repeated segment id overwrites the
  // earlier entry, so the map can hold fewer entries than there are readers.
  for (const SegmentReaderPtr& reader : readers) generation.segments[reader->segment_id()] = reader->delete_opstamp();
  return generation;
}

Searcher::Searcher(Index index, std::vector<SegmentReaderPtr> segment_readers, std::vector<StoreReader> store_readers,
                   std::shared_ptr<const SearcherGeneration> generation)
    : index_(std::move(index)), segment_readers_(std::move(segment_readers)),
      store_readers_(std::move(store_readers)), generation_(std::move(generation)) {
  // The id 0 is a placeholder that is never compared: only the segment maps are checked, and a
  // mismatch fails the assertion instead of returning an error.
  assert_same_segment_generation(SearcherGeneration::from_segment_readers(segment_readers_, 0).segments,
                                 generation_->segments);
}

Result<uint64_t> Searcher::total_num_tokens(Field field) const {
  uint64_t total = 0;
  for (const SegmentReaderPtr& reader : segment_readers_) {
    auto field_reader = reader->inverted_index(field);
    // The first segment whose field reader fails aborts the sum; no partial total is returned.
    if (!field_reader) return std::unexpected(std::move(field_reader.error()));
    total += (*field_reader)->total_num_tokens();
  }
  return total;
}

Result<uint64_t> Searcher::total_num_docs() const {
  uint64_t total = 0;
  // max_doc includes deleted documents: segments with max_doc 10 and 5, three of them deleted,
  // give 15.
  for (const SegmentReaderPtr& reader : segment_readers_) total += reader->max_doc();
  return total;
}

Result<uint64_t> Searcher::doc_freq(const Term& term) const {
  uint64_t total = 0;
  for (const SegmentReaderPtr& reader : segment_readers_) {
    auto field_reader = reader->inverted_index(term.field());
    if (!field_reader) return std::unexpected(std::move(field_reader.error()));
    // A term absent from a segment adds 0, so only dictionary errors stop the sum.
    auto n = (*field_reader)->doc_freq(term);
    if (!n) return std::unexpected(std::move(n.error()));
    total += *n;
  }
  return total;
}

// The query layer's view of searchers and segment readers.

size_t searcher_num_segments(const Searcher& searcher) { return searcher.segment_readers().size(); }

const SegmentReader& searcher_segment_reader(const Searcher& searcher, size_t ord) {
  // The ordinal is narrowed to uint32_t and is not bounds-checked here; callers pass ordinals
  // below searcher_num_segments.
  return searcher.segment_reader(static_cast<uint32_t>(ord));
}

const Schema& searcher_schema(const Searcher& searcher) { return *searcher.schema(); }

// The searcher itself implements Bm25Statistics, so the returned reference is the searcher.
const Bm25Statistics& searcher_statistics(const Searcher& searcher) { return searcher; }

Result<std::shared_ptr<const FieldIndexReader>> reader_inverted_index(const SegmentReader& reader, Field field) {
  return reader.inverted_index(field);
}

FieldIndexView field_index_view(const FieldIndexReader& field_reader) {
  // The view stores raw pointers into field_reader, so it is only usable while that reader is
  // alive.
  return FieldIndexView{&field_reader.terms(), &field_reader.postings_data(), &field_reader.positions_data(),
                        field_reader.record_option(), field_reader.total_num_tokens()};
}

Result<std::optional<FieldNormReader>> reader_field_norms(const SegmentReader& reader, Field field) {
  return reader.fieldnorm_reader(field);
}

}  // namespace sarnix
