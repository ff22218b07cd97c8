#pragma once
// The bridge from documents to the columnar writer: which fields have
// columns, the column name of every value (the field name, or the field name
// and a JSON path), the column kind of every value, how text becomes values
// and how dates are cut to their field's precision.
//
// Two ways in: `record_field_value` takes one (row, field, value) at a time
// and leaves row numbering to the caller; `add_document` takes a whole
// document and numbers documents itself. A segment sorted by a field is
// written in the old-to-new row order that `serialize` takes (the segment
// writer orders the rows by their sort keys).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix/core/error.h"
#include "sarnix/schema/json_path_writer.h"
#include "sarnix/schema/owned_value.h"
#include "sarnix/schema/schema.h"
#include "sarnix/store/stored_value.h"
#include "sarnix/tokenizer/analyzer_chain.h"
#include "sarnix/tokenizer/tokenizer_manager.h"

namespace sarnix {

// Levels of a JSON value below its field that still get recorded: the
// entries of the top object are level 1.
inline constexpr uint32_t kJsonFastFieldDepth = 20;

// A value that was not recorded, why, and under which column name; the rest
// of its document was recorded.
struct SkippedValue {
  Field field = 0;
  std::string column_name;
  std::string message;
};

class FastFieldsWriter {
 public:
  // The writer of a new segment: per-field tables, and a column registered
  // for every fast field but JSON fields. A fast option naming a tokenizer
  // that `fast_field_tokenizers` lacks fails with InvalidArgument
  // "Tokenizer \"name\" not found".
  static Result<FastFieldsWriter> from_schema(const Schema& schema, const TokenizerManager& fast_field_tokenizers);

  // Records one value of one field of a row (fields without a column record
  // nothing). Values that cannot be recorded are appended to `skipped` and
  // the rest goes on; fails only when the indexing arena is full.
  Result<void> record_field_value(uint32_t row, Field field, const OwnedValue& value,
                                  std::vector<SkippedValue>& skipped);

  // Records every value of a document, in document order, as row num_docs(),
  // then counts the document. Gives the values it skipped; fails only when
  // the indexing arena is full (the document still counts).
  Result<std::vector<SkippedValue>> add_document(std::span<const FieldValue> document);

  // Documents added through add_document.
  uint32_t num_docs() const { return num_docs_; }

  // Bytes held by the columnar writer's tables and arenas.
  size_t memory_usage() const { return columnar_writer_.memory_usage(); }
  // The same as far as the recorded values use them.
  size_t bytes_in_use() const { return columnar_writer_.bytes_in_use(); }

  // Writes the columnar file; see ColumnarWriter::serialize.
  common::IoResult<void> serialize(common::ByteSink& sink, uint32_t num_docs,
                                   std::optional<std::span<const uint32_t>> old_to_new_row_ids);

  // The columnar writer the values go to.
  columnar::ColumnarWriter& columnar_writer() { return columnar_writer_; }
  const columnar::ColumnarWriter& columnar_writer() const { return columnar_writer_; }

 private:
  FastFieldsWriter() = default;

  // Records a text (split by the field's tokenizer when it has one).
  Result<void> record_text(uint32_t row, Field field, const std::string& column, std::string_view text,
                           std::vector<SkippedValue>& skipped);
  // Records one value below a JSON field, with the path writer's current path.
  Result<void> record_json_value(uint32_t row, Field field, const OwnedValue& value, uint32_t allowance,
                                 std::vector<SkippedValue>& skipped);
  Result<void> record_json_entries(uint32_t row, Field field, const OwnedValue::Object& object, uint32_t allowance,
                                   std::vector<SkippedValue>& skipped);
  // Turns a refusal into a skipped value, and a full arena into the error.
  Result<void> check(columnar::RecordResult<> recorded, Field field, std::string_view column,
                     std::vector<SkippedValue>& skipped);

  columnar::ColumnarWriter columnar_writer_;
  std::vector<std::optional<std::string>> field_column_names_;
  std::vector<std::optional<AnalyzerChain>> field_tokenizers_;
  std::vector<DatePrecision> field_date_precisions_;
  std::vector<bool> field_expand_dots_;
  JsonPathWriter path_writer_;
  uint32_t num_docs_ = 0;
};

}  // namespace sarnix
