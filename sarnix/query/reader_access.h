#pragma once
// The few things the query layer reads of a segment reader and a searcher.
// They are defined beside those classes; the query layer names the classes
// only by declaration.

#include <cstddef>
#include <cstdint>

#include <memory>
#include <optional>

#include "sarnix-common/bitset.h"
#include "sarnix-common/file_slice.h"
#include "sarnix/core/error.h"
#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/schema/field_type.h"

namespace sarnix {

class SegmentReader;
class Searcher;
class Schema;
class Bm25Statistics;
class FieldIndexReader;
class TermDictionary;

// What term queries read of one field of one segment.
struct FieldIndexView {
  const TermDictionary* terms;
  // The postings section after its 8-byte token count, and the positions section.
  const common::FileSlice* postings_data;
  const common::FileSlice* positions_data;
  RecordOption record_option;
  // Tokens indexed in the field in this segment.
  uint64_t total_num_tokens;
};

// The segment's document count, deleted documents included.
uint32_t reader_max_doc(const SegmentReader& reader);
// The segment's live documents, or null when it has no deletes.
const common::LiveDocBits* reader_alive_bitset(const SegmentReader& reader);
// The segment's index of one field (an empty one for a field it never saw),
// or the error of opening it.
Result<std::shared_ptr<const FieldIndexReader>> reader_inverted_index(const SegmentReader& reader, Field field);
// The parts of a field's index that term queries read; valid while the reader lives.
FieldIndexView field_index_view(const FieldIndexReader& field_reader);
// The field's norms in the segment: nothing when it records none, or the
// error of reading them.
Result<std::optional<FieldNormReader>> reader_field_norms(const SegmentReader& reader, Field field);

// How many segment readers the searcher holds.
size_t searcher_num_segments(const Searcher& searcher);
// The segment reader at ordinal `ord` (ord < searcher_num_segments()).
const SegmentReader& searcher_segment_reader(const Searcher& searcher, size_t ord);
// The schema of the searcher's index.
const Schema& searcher_schema(const Searcher& searcher);
// The searcher as its own corpus statistics provider.
const Bm25Statistics& searcher_statistics(const Searcher& searcher);

}  // namespace sarnix
