#pragma once
// Recording one norm id per document and field while a segment is built, and
// writing them as the segment's ".fieldnorm" file:
//
//   a composite file with one section per field that records norms, keyed
//   (field, 0), in increasing field number; a section is one norm id byte per
//   document of the segment, document 0 first. Fields without norms have no
//   section (a segment without such fields still gets the file, with an
//   empty section table).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/directory/composite_file.h"
#include "sarnix/directory/write_handle.h"
#include "sarnix/query/doc_set.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// The fields that record norms, in increasing field number: text fields whose
// indexing has fieldnorms; numeric, bool, date, bytes and IP fields with both
// `indexed` and `fieldnorms`; never facets or JSON fields.
std::vector<Field> fields_with_norms(const Schema& schema);

// The writer of one ".fieldnorm" file.
class FieldNormsFileWriter {
 public:
  // Writes over the segment's ".fieldnorm" handle.
  explicit FieldNormsFileWriter(WriteHandle handle) : composite_(std::move(handle)) {}

  // Adds the section (field, 0) holding `norm_ids`, then flushes. A field
  // written twice is a broken caller (the composite file's assertion).
  common::IoResult<void> write_field(Field field, std::span<const uint8_t> norm_ids);
  // Writes the section table and finishes the file.
  common::IoResult<void> close() &&;

 private:
  CompositeFileWriter composite_;
};

class FieldNormsWriter {
 public:
  // A buffer (room for 1,000 documents) for each field of fields_with_norms.
  explicit FieldNormsWriter(const Schema& schema);

  // Records the length of `field` in document `doc`. Documents skipped since
  // the last record get id 0; recording a document twice stops the process
  // ("Cannot register a given fieldnorm twice"). Fields without norms are ignored.
  void record(DocId doc, Field field, uint32_t length);
  // Gives every buffer exactly `doc_count` bytes (missing documents get id 0).
  void pad_to_doc_count(DocId doc_count);
  // Norm ids recorded so far, padding included, in bytes (room reserved
  // ahead does not count).
  size_t memory_usage() const;
  // The ids recorded for a field so far; empty for a field without norms.
  std::span<const uint8_t> norm_ids(Field field) const;

  // Writes every buffer as a section in field order, then closes the file.
  // With `new_to_old` (a sorted segment's new-to-old document list), byte i
  // of a section is the id of old document new_to_old[i]. Errors are IoError.
  Result<void> serialize(FieldNormsFileWriter writer,
                         std::optional<std::span<const uint32_t>> new_to_old = std::nullopt) const;

 private:
  // Indexed by field number; nullopt for fields that record no norms.
  std::vector<std::optional<std::vector<uint8_t>>> buffers_;
};

}  // namespace sarnix
