/*
 * Builds field norm readers either over one byte per document or as a constant. Also opens a
 * segment's norms file as a composite file whose section (field, 0) holds a field's bytes.
 * get_field reads that section whole and, for readers opened with max_doc, rejects a section whose
 * byte count differs.
 */
#include "sarnix/fieldnorm/fieldnorm_reader.h"

#include <string>

namespace sarnix {

FieldNormReader FieldNormReader::from_bytes(common::OwnedBytes bytes) {
  FieldNormReader reader;
  reader.bytes_ = std::move(bytes);
  return reader;
}

FieldNormReader FieldNormReader::constant(uint32_t doc_count, uint32_t length) {
  FieldNormReader reader;
  reader.constant_doc_count_ = doc_count;
  // The id is computed once here rather than on every lookup.
  reader.constant_id_ = norm_id_for_length(length);
  reader.constant_length_ = length;
  return reader;
}

uint32_t FieldNormReader::doc_count() const {
  // In the byte form, the count is simply the number of stored ids.
  return bytes_ ? static_cast<uint32_t>(bytes_->len()) : constant_doc_count_;
}

Result<FieldNormReaders> FieldNormReaders::open(const common::FileSlice& file) {
  auto composite = CompositeFile::open_shared(file);
  if (!composite) return std::unexpected(composite.error());
  return FieldNormReaders(std::move(*composite), std::nullopt);
}

Result<FieldNormReaders> FieldNormReaders::open(const common::FileSlice& file, DocId max_doc) {
  auto composite = CompositeFile::open_shared(file);
  if (!composite) return std::unexpected(composite.error());
  return FieldNormReaders(std::move(*composite), max_doc);
}

Result<std::optional<FieldNormReader>> FieldNormReaders::get_field(Field field) const {
  auto section = file_->section(field, 0);
  // A field with no section gives an empty optional, not an error.
  if (!section) return std::optional<FieldNormReader>();
  auto bytes = section->read_bytes();
  if (!bytes) return std::unexpected(EngineError(bytes.error()));
  // This check runs only for readers opened with max_doc; for example, a section of 999 ids under
  // max_doc 1000 gives DataCorruption.
  if (max_doc_ && bytes->len() != *max_doc_) {
    return std::unexpected(EngineError::data_corruption_comment(
        "field norms of field " + std::to_string(field) + " hold " + std::to_string(bytes->len()) +
        " documents, the segment has " + std::to_string(*max_doc_)));
  }
  return std::optional<FieldNormReader>(FieldNormReader::from_bytes(std::move(*bytes)));
}

}  // namespace sarnix
