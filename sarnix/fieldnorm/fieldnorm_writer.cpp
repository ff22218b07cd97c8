/*
 * Collects one norm id byte per document for each field that records norms, in buffers indexed by
 * field number, and writes them as sections of a composite file. record fills gaps with id 0 and
 * refuses to go backwards, pad_to_doc_count evens the buffers out at the end, and serialize writes
 * each buffer, optionally reordered, before closing the file.
 */
#include "sarnix/fieldnorm/fieldnorm_writer.h"

#include "sarnix-common/owned_bytes.h"
#include "sarnix/fieldnorm/norm_table.h"

namespace sarnix {

namespace {
constexpr size_t kInitialNormCapacity = 1000;
}  // namespace

std::vector<Field> fields_with_norms(const Schema& schema) {
  std::vector<Field> fields;
  for (Field field = 0; field < schema.num_fields(); ++field) {
    // Field numbers are visited in increasing order, so the list comes out sorted.
    if (schema.get_field_entry(field).has_fieldnorms()) fields.push_back(field);
  }
  return fields;
}

common::IoResult<void> FieldNormsFileWriter::write_field(Field field, std::span<const uint8_t> norm_ids) {
  return composite_.write_section(field, norm_ids);
}

common::IoResult<void> FieldNormsFileWriter::close() && { return std::move(composite_).close(); }

FieldNormsWriter::FieldNormsWriter(const Schema& schema) : buffers_(schema.num_fields()) {
  for (Field field : fields_with_norms(schema)) {
    buffers_[field].emplace();
    buffers_[field]->reserve(kInitialNormCapacity);
  }
}

void FieldNormsWriter::record(DocId doc, Field field, uint32_t length) {
  if (field >= buffers_.size() || !buffers_[field]) return;
  std::vector<uint8_t>& buffer = *buffers_[field];
  // A doc below the buffer's size was already recorded or padded. With three bytes held, recording
  // doc 5 pads docs 3 and 4 with 0 and puts the id at index 5, while recording doc 2 stops the
  // process.
  if (buffer.size() > doc) common::assertion_failed("Cannot register a given fieldnorm twice");
  buffer.resize(doc, 0);
  buffer.push_back(norm_id_for_length(length));
}

void FieldNormsWriter::pad_to_doc_count(DocId doc_count) {
  for (auto& buffer : buffers_) {
    if (buffer && buffer->size() < doc_count) buffer->resize(doc_count, 0);
  }
}

size_t FieldNormsWriter::memory_usage() const {
  size_t total = 0;
  for (const auto& buffer : buffers_) {
    if (buffer) total += buffer->size();
  }
  return total;
}

std::span<const uint8_t> FieldNormsWriter::norm_ids(Field field) const {
  if (field >= buffers_.size() || !buffers_[field]) return {};
  return *buffers_[field];
}

Result<void> FieldNormsWriter::serialize(FieldNormsFileWriter writer,
                                         std::optional<std::span<const uint32_t>> new_to_old) const {
  std::vector<uint8_t> remapped;
  for (Field field = 0; field < buffers_.size(); ++field) {
    if (!buffers_[field]) continue;
    std::span<const uint8_t> bytes = *buffers_[field];
    if (new_to_old) {
      // One scratch buffer serves every field. With new_to_old [2,0,1] and ids [a,b,c], the
      // section becomes [c,a,b].
      remapped.clear();
      remapped.reserve(new_to_old->size());
      for (uint32_t old_doc : *new_to_old) {
        if (old_doc >= bytes.size()) common::assertion_failed("document mapping names a document beyond the norms");
        remapped.push_back(bytes[old_doc]);
      }
      bytes = remapped;
    }
    if (auto written = writer.write_field(field, bytes); !written) return std::unexpected(EngineError(written.error()));
  }
  // Close runs only after every section is written, since it writes the section table; an error on
  // any field returns before it.
  if (auto closed = std::move(writer).close(); !closed) return std::unexpected(EngineError(closed.error()));
  return {};
}

}  // namespace sarnix
