#pragma once
// Building one new segment from documents: postings, norms and fast fields
// in memory, stored documents straight into the store writer, all written
// out by finalize.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/index/index.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/store/stored_value.h"

namespace sarnix {

// Budgets below this fail SegmentWriter::create.
inline constexpr uint64_t kMinPerThreadMemoryBudget = 24579;

// The term map capacity for a per-thread budget: the largest 2^k,
// 10 <= k <= 19, with 8 * 2^k < budget / 3.
size_t term_map_capacity_for_budget(uint64_t budget);

class SegmentWriter {
 public:
  // A writer of `segment` (document count 0) within `memory_budget` bytes.
  // InvalidArgument "per thread memory budget (={}) is too small. Raise the
  // memory budget or lower the number of threads."; the serializer's errors;
  // SchemaError "Error getting tokenizer for field: {}"; InvalidArgument
  // "Tokenizer \"{}\" not found" for a fast-field tokenizer.
  static Result<SegmentWriter> create(uint64_t memory_budget, Segment segment);
  SegmentWriter(SegmentWriter&&) noexcept;
  SegmentWriter& operator=(SegmentWriter&&) noexcept;
  ~SegmentWriter();

  // Adds the next document (numbered max_doc()) stamped `opstamp`.
  // A document that could not fit the indexing arenas (or with a text of
  // 2^32 bytes or more) is refused before anything of it is recorded, with
  // InvalidArgument starting "Document too large": the writer is unchanged
  // and takes the next document. Other errors: SchemaError "Expected a {}
  // for field {}" for a value of the wrong kind in a typed field, IoError
  // from the store writer, InternalError when an arena fills regardless;
  // after those the writer must be dropped.
  Result<void> add_document(Opstamp opstamp, std::vector<FieldValue> document);
  // Bytes of data the segment holds, counted against the budget: the term
  // map and postings arena, the fast-field writer's tables and arenas, the
  // norm buffers and the store writer's current block and offsets, each as
  // far as it is used (tables sized and pages reserved ahead of the data
  // do not count until the data reaches them).
  size_t memory_usage() const;
  // Documents added so far.
  uint32_t max_doc() const;
  const Segment& segment() const;

  // Writes every file of the segment and gives the doc opstamps in the
  // segment's final document order. InvalidArgument "field to sort index by
  // not found: \"{}\"" for an unknown sort field; I/O failures as IoError,
  // OpenWriteError or OpenReadError. A sorted index whose sort field has no
  // value column in this segment keeps the insertion order.
  Result<std::vector<Opstamp>> finalize() &&;

 private:
  struct State;
  explicit SegmentWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sarnix
