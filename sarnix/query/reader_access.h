#pragma once
// The few things the query layer reads of a segment reader and a searcher.
// They are defined beside those classes; the query layer names the classes
// only by declaration.

#include <cstddef>
#include <cstdint>

#include "sarnix-common/bitset.h"

namespace sarnix {

class SegmentReader;
class Searcher;
class Schema;
class Bm25Statistics;

// The segment's document count, deleted documents included.
uint32_t reader_max_doc(const SegmentReader& reader);
// The segment's live documents, or null when it has no deletes.
const common::LiveDocBits* reader_alive_bitset(const SegmentReader& reader);

// How many segment readers the searcher holds.
size_t searcher_num_segments(const Searcher& searcher);
// The segment reader at ordinal `ord` (ord < searcher_num_segments()).
const SegmentReader& searcher_segment_reader(const Searcher& searcher, size_t ord);
// The schema of the searcher's index.
const Schema& searcher_schema(const Searcher& searcher);
// The searcher as its own corpus statistics provider.
const Bm25Statistics& searcher_statistics(const Searcher& searcher);

}  // namespace sarnix
