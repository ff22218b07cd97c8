#pragma once
// Reading field norms: one norm id per document of a segment, from a section
// of the ".fieldnorm" file, or one constant id for every document.

#include <cstdint>
#include <span>
#include <memory>
#include <optional>

#include "sarnix-common/file_slice.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/composite_file.h"
#include "sarnix/fieldnorm/norm_table.h"
#include "sarnix/query/doc_set.h"
#include "sarnix/schema/field_type.h"

namespace sarnix {

class FieldNormReader {
 public:
  // One id per document: byte d is document d's id.
  static FieldNormReader from_bytes(common::OwnedBytes bytes);
  // Every one of `doc_count` documents has the id of `length` (a floor) and
  // reports `length` itself as its norm length.
  static FieldNormReader constant(uint32_t doc_count, uint32_t length);

  // The id of a document. A document beyond the stored ids (only a damaged
  // or foreign file can lead a caller there) reads as id 0, never out of bounds.
  uint8_t norm_id(DocId doc) const {
    if (!bytes_) return constant_id_;
    return doc < bytes_->len() ? (*bytes_)[doc] : 0;
  }
  // length_for_norm_id(norm_id(doc)); the constant form gives its stored length.
  uint32_t norm_length(DocId doc) const {
    return bytes_ ? length_for_norm_id(norm_id(doc)) : constant_length_;
  }
  // Number of documents: the byte count, or the constant form's count.
  uint32_t doc_count() const;
  // The ids by document (byte d is document d's), empty for the constant form.
  std::span<const uint8_t> ids() const {
    return bytes_ ? std::span<const uint8_t>(bytes_->data(), bytes_->len()) : std::span<const uint8_t>();
  }
  // Whether this is the constant form.
  bool is_constant() const { return !bytes_.has_value(); }

 private:
  FieldNormReader() = default;
  std::optional<common::OwnedBytes> bytes_;
  uint32_t constant_doc_count_ = 0;
  uint8_t constant_id_ = 0;
  uint32_t constant_length_ = 0;
};

// A segment's opened ".fieldnorm" file.
class FieldNormReaders {
 public:
  // Opens the file as a composite file; its errors are IoError.
  static Result<FieldNormReaders> open(const common::FileSlice& file);
  // As open, and every section must hold exactly `max_doc` ids: get_field
  // gives DataCorruption for a section of another length.
  static Result<FieldNormReaders> open(const common::FileSlice& file, DocId max_doc);

  // The field's reader; nothing when the file has no section for it (the
  // field records no norms); IoError when the section cannot be read.
  Result<std::optional<FieldNormReader>> get_field(Field field) const;

 private:
  explicit FieldNormReaders(std::shared_ptr<const CompositeFile> file, std::optional<DocId> max_doc)
      : file_(std::move(file)), max_doc_(max_doc) {}
  std::shared_ptr<const CompositeFile> file_;
  std::optional<DocId> max_doc_;
};

}  // namespace sarnix
