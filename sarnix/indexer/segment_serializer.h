#pragma once
// The open component files of a segment being written: the document store
// (".store", or ".store.temp" for a sorted index outside a merge), ".fast",
// ".fieldnorm" and the postings files ".term", ".idx", ".pos", opened in
// this order and closed in the order norms, fast fields, postings, store.
// Their names (and the final ".store" of a sorted segment) are listed as
// managed in one save before any is created; closing does not sync them:
// the commit that first lists the segment does.
#include <memory>
#include <optional>
#include <span>

#include "sarnix/core/error.h"
#include "sarnix/directory/write_handle.h"
#include "sarnix/fieldnorm/fieldnorm_writer.h"
#include "sarnix/index/index.h"
#include "sarnix/postings/serializer.h"
#include "sarnix/store/writer.h"

namespace sarnix {

// Lists the files that segment serializers will create for `segments` as
// managed, in one save of the list (a file already listed is left as it is).
// `in_merge` as for SegmentSerializer::create. IoError when the list cannot
// be saved.
Result<void> reserve_segment_files(std::span<const Segment> segments, bool in_merge);

class SegmentSerializer {
 public:
  // Opens the segment's files. `in_merge`: always ".store" with the index's
  // store settings (the segment writer passes false, the merger true).
  // OpenWriteError when a file cannot be created; IoError when the store
  // writer cannot start its compressor thread.
  static Result<SegmentSerializer> create(Segment segment, bool in_merge);
  SegmentSerializer(SegmentSerializer&&) noexcept;
  SegmentSerializer& operator=(SegmentSerializer&&) noexcept;
  ~SegmentSerializer();

  const Segment& segment() const;
  // The store writer (the temporary one of a sorted segment until replaced).
  StoreWriter& store_writer();
  const StoreWriter& store_writer() const;
  // Puts `writer` in place of the current store writer and gives back the old one.
  StoreWriter replace_store_writer(StoreWriter writer);
  // The open ".fast" file.
  WriteHandle& fast_field_write();
  // The postings serializer of ".term", ".idx" and ".pos".
  InvertedIndexSerializer& postings_serializer();
  // The field norms file writer, or nothing when it was taken already.
  std::optional<FieldNormsFileWriter> take_field_norms_writer();
  // Closes norms (when still held), fast fields, postings, then the store;
  // the first failure is IoError and leaves the rest unfinished.
  Result<void> close() &&;

 private:
  struct Files;
  explicit SegmentSerializer(std::unique_ptr<Files> files);
  std::unique_ptr<Files> files_;
};

}  // namespace sarnix
