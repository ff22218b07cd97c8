/*
 * Creates and owns the open component files of one segment being written. create first lists every
 * file the segment will use as managed, in one save. It then opens the store (temporary for a
 * sorted segment outside a merge), fast-field, field-norm and the three postings files, returning
 * the first error. Handles opened before a failure are released together with their Files object.
 * The accessors hand out the open writers; the store writer can be swapped and the norms writer
 * taken out. close consumes the serializer and finishes the files in a fixed order, stopping at
 * the first failure.
 */
#include "sarnix/indexer/segment_serializer.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace sarnix {

// Kept on the heap behind a unique_ptr, so moving a serializer moves one pointer. The optionals
// let each writer be emplaced after its file opens and taken out again later.
struct SegmentSerializer::Files {
  Segment segment;
  std::optional<StoreWriter> store_writer;
  std::optional<WriteHandle> fast_field_write;
  std::optional<FieldNormsFileWriter> field_norms_writer;
  std::optional<InvertedIndexSerializer> postings_serializer;
};

namespace {

// A segment's files are synced by the commit that first lists the segment
// (a segment merged away before that is never synced at all).
std::expected<WriteHandle, OpenWriteError> open_component(const Segment& segment, SegmentFileKind kind) {
  Index index = segment.index();
  return index.directory().open_write_unsynced(segment.relative_path(kind));
}

// A sorted segment is first stored in a temporary store, outside merges.
bool uses_temp_store(const Segment& segment, bool in_merge) {
  // Merges write the final store directly, whatever the sort setting.
  return segment.settings().sort_by_field && !in_merge;
}

}  // namespace

// Every file is listed before any of them exists, so that a crash leaves
// none the collector does not know.
Result<void> reserve_segment_files(std::span<const Segment> segments, bool in_merge) {
  // Nothing is saved for an empty span, which also keeps front() below from being called on an
  // empty span.
  if (segments.empty()) return {};
  std::vector<std::filesystem::path> paths;
  for (const Segment& segment : segments) {
    // Each segment lists six component files, plus the temporary store when it applies. For
    // example, two sorted segments outside a merge give 2 × 7 = 14 paths.
    for (SegmentFileKind kind : {SegmentFileKind::Store, SegmentFileKind::FastFields, SegmentFileKind::FieldNorms,
                                 SegmentFileKind::Terms, SegmentFileKind::Postings, SegmentFileKind::Positions}) {
      paths.push_back(segment.relative_path(kind));
    }
    if (uses_temp_store(segment, in_merge)) paths.push_back(segment.relative_path(SegmentFileKind::TempStore));
  }
  // The list for all segments is saved through the first segment's directory.
  Index index = segments.front().index();
  if (auto reserved = index.directory().reserve_managed(paths); !reserved) {
    return std::unexpected(EngineError(reserved.error()));
  }
  return {};
}

SegmentSerializer::SegmentSerializer(std::unique_ptr<Files> files) : files_(std::move(files)) {}
// The move operations and destructor are defaulted here because Files is an incomplete type in the
// header, and unique_ptr needs the complete type to destroy it.
SegmentSerializer::SegmentSerializer(SegmentSerializer&&) noexcept = default;
SegmentSerializer& SegmentSerializer::operator=(SegmentSerializer&&) noexcept = default;
SegmentSerializer::~SegmentSerializer() = default;

Result<SegmentSerializer> SegmentSerializer::create(Segment segment, bool in_merge) {
  // The segment moves into Files first. `seg` refers into that heap object, so it stays valid
  // while `files` is moved around.
  auto files = std::make_unique<Files>(Files{std::move(segment), {}, {}, {}, {}});
  const Segment& seg = files->segment;
  const IndexSettings& settings = seg.settings();
  // Listing comes before any open_component, so no file is created unlisted.
  if (auto reserved = reserve_segment_files(std::span(&seg, 1), in_merge); !reserved) {
    return std::unexpected(reserved.error());
  }
  if (uses_temp_store(seg, in_merge)) {
    // A sorted segment is first stored uncompressed and in document order
    // of arrival; finalization copies it in the sorted order.
    auto handle = open_component(seg, SegmentFileKind::TempStore);
    if (!handle) return std::unexpected(EngineError(std::move(handle.error())));
    // The temporary store uses no compression and a fixed block size of 16000 instead of the index
    // settings; only the dedicated-thread flag comes from the settings.
    auto store = StoreWriter::create(std::move(*handle), DocStoreCompression::None, 16000,
                                     settings.docstore_compress_dedicated_thread);
    if (!store) return std::unexpected(EngineError(std::move(store.error())));
    files->store_writer.emplace(std::move(*store));
  } else {
    auto handle = open_component(seg, SegmentFileKind::Store);
    if (!handle) return std::unexpected(EngineError(std::move(handle.error())));
    auto store = StoreWriter::create(std::move(*handle), settings.docstore_compression, settings.docstore_blocksize,
                                     settings.docstore_compress_dedicated_thread);
    if (!store) return std::unexpected(EngineError(std::move(store.error())));
    files->store_writer.emplace(std::move(*store));
  }
  // From here on, each early return destroys `files` and with it every writer already emplaced.
  auto fast = open_component(seg, SegmentFileKind::FastFields);
  if (!fast) return std::unexpected(EngineError(std::move(fast.error())));
  files->fast_field_write.emplace(std::move(*fast));
  auto norms = open_component(seg, SegmentFileKind::FieldNorms);
  if (!norms) return std::unexpected(EngineError(std::move(norms.error())));
  files->field_norms_writer.emplace(std::move(*norms));
  auto terms = open_component(seg, SegmentFileKind::Terms);
  if (!terms) return std::unexpected(EngineError(std::move(terms.error())));
  auto postings = open_component(seg, SegmentFileKind::Postings);
  if (!postings) return std::unexpected(EngineError(std::move(postings.error())));
  auto positions = open_component(seg, SegmentFileKind::Positions);
  if (!positions) return std::unexpected(EngineError(std::move(positions.error())));
  // All three postings handles must open before the serializer is built, because it takes them
  // together with the schema.
  files->postings_serializer.emplace(std::move(*terms), std::move(*postings), std::move(*positions), seg.schema());
  return SegmentSerializer(std::move(files));
}

const Segment& SegmentSerializer::segment() const { return files_->segment; }

StoreWriter& SegmentSerializer::store_writer() { return *files_->store_writer; }

const StoreWriter& SegmentSerializer::store_writer() const { return *files_->store_writer; }

StoreWriter SegmentSerializer::replace_store_writer(StoreWriter writer) {
  // The old writer is moved out and the optional is reset before the new one is emplaced. The
  // caller receives the old writer unclosed.
  StoreWriter old = std::move(*files_->store_writer);
  files_->store_writer.reset();
  files_->store_writer.emplace(std::move(writer));
  return old;
}

WriteHandle& SegmentSerializer::fast_field_write() { return *files_->fast_field_write; }

InvertedIndexSerializer& SegmentSerializer::postings_serializer() { return *files_->postings_serializer; }

std::optional<FieldNormsFileWriter> SegmentSerializer::take_field_norms_writer() {
  // After a take, the optional is empty, so a second take returns nothing and close skips the
  // norms file.
  std::optional<FieldNormsFileWriter> taken = std::move(files_->field_norms_writer);
  files_->field_norms_writer.reset();
  return taken;
}

Result<void> SegmentSerializer::close() && {
  // Moving files_ into a local means the Files object, and any writer still open, is destroyed
  // when close returns, whether it succeeds or fails.
  std::unique_ptr<Files> files = std::move(files_);
  if (files->field_norms_writer) {
    FieldNormsFileWriter norms = std::move(*files->field_norms_writer);
    files->field_norms_writer.reset();
    if (auto r = std::move(norms).close(); !r) return std::unexpected(EngineError(std::move(r.error())));
  }
  // The fast-field file is flushed before it is terminated, and a failure in either step stops the
  // close there.
  if (auto r = files->fast_field_write->flush(); !r) return std::unexpected(EngineError(std::move(r.error())));
  if (auto r = files->fast_field_write->terminate(); !r) return std::unexpected(EngineError(std::move(r.error())));
  // The postings serializer already returns a Result, so its error is passed through unchanged.
  if (auto r = std::move(*files->postings_serializer).close(); !r) return r;
  // The store writer is closed last, after norms, fast fields and postings have finished.
  if (auto r = files->store_writer->close(); !r) return std::unexpected(EngineError(std::move(r.error())));
  return {};
}

}  // namespace sarnix
