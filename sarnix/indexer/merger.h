#pragma once
// Merging committed segments into one new segment that holds all their live
// documents and nothing else: the document mapping, the field norms, the
// postings of every indexed field, the document store (whole blocks copied
// where possible), the fast fields, then the serializer is closed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sarnix-columnar/columnar_merge.h"
#include "sarnix-columnar/merge_mapping.h"
#include "sarnix-common/bitset.h"
#include "sarnix/core/error.h"
#include "sarnix/index/doc_address.h"
#include "sarnix/index/index.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/segment_serializer.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// The error of a merge told to stop.
inline constexpr const char* kMergeStopped = "Merge stopped: its result can no longer be used";

// Asked between the steps of a merge (fields, runs of terms and documents);
// true stops it. An empty check never stops.
using MergeStopCheck = std::function<bool()>;

// The document order of one merge.
struct MergeDocMapping {
  enum class Kind : uint8_t {
    Stacked,   // the readers' live documents, one reader after the other
    Shuffled,  // documents re-ordered by the index's sort field
  };
  // Entry i: the reader (segment_ord) and old number of new document i.
  std::vector<DocAddress> new_to_old;
  // Per reader its live documents, none when it has no deletes.
  std::vector<std::optional<common::LiveDocBits>> alive_bitsets;
  Kind kind = Kind::Stacked;
  // Stacked: whether some reader has deletes.
  bool has_deletes = false;

  // The columnar merge's row order. Only a stack without deletes is handed
  // over as a plain stack; a stack with deletes goes over as its row list,
  // so deleted rows never come back in the fast fields.
  columnar::MergeMapping to_columnar_mapping(std::span<const uint32_t> segment_num_rows) const;
};

// The columns the merged fast-field file must hold, in schema order: fast
// text fields and facets as Str, numbers and bools as themselves, dates as
// DateTime, bytes, IP addresses; JSON fields give none.
std::vector<columnar::RequiredColumn> required_fast_columns(const Schema& schema);

// A reader's sort column: per document the order-preserving u64 key of the
// field's first value, or the key of a missing value. FieldNotFound for a
// name the schema lacks; SchemaError "Fast field not available: '{}'" when
// the reader has no column for it; other errors pass through.
Result<std::shared_ptr<const columnar::ColumnValues<uint64_t>>> sort_column_of(const SegmentReader& reader,
                                                                               std::string_view field_name);

class IndexMerger {
 public:
  // Opens a reader per segment (with `live_docs[i]` intersected with its
  // own deletes when given) and orders them by the sort field's smallest
  // value when the index is sorted. InvalidArgument "The segment resulting
  // from this merge would have {} docs,which exceeds the limit {}." from
  // 2^31 live documents on; the errors of opening and of sort_column_of.
  static Result<IndexMerger> open(SchemaPtr schema, IndexSettings settings, std::span<const Segment> segments,
                                  std::span<const std::optional<common::LiveDocBits>> live_docs = {});

  // The readers in merge order (a reader's place is its segment_ord).
  const std::vector<SegmentReaderPtr>& readers() const { return readers_; }
  // Live documents of all readers: the merged segment's document count.
  uint32_t max_doc() const { return max_doc_; }

  // The document order of the merge (stacked unless the index is sorted and
  // the readers' value ranges overlap or are out of order).
  Result<MergeDocMapping> doc_mapping() const;

  // Writes the merged segment through `serializer` (created in merge mode)
  // and closes it; gives the merged segment's document count. Errors as the
  // steps give them (see merger.cpp); SystemError kMergeStopped as soon as
  // `stop` says so, the files written so far left to the caller.
  Result<uint32_t> write(SegmentSerializer serializer, const MergeStopCheck& stop = {}) const;

 private:
  IndexMerger(SchemaPtr schema, IndexSettings settings, std::vector<SegmentReaderPtr> readers, uint32_t max_doc)
      : schema_(std::move(schema)), settings_(std::move(settings)), readers_(std::move(readers)), max_doc_(max_doc) {}

  SchemaPtr schema_;
  IndexSettings settings_;
  std::vector<SegmentReaderPtr> readers_;
  uint32_t max_doc_ = 0;
};

}  // namespace sarnix
