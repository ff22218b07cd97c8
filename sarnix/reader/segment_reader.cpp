/*
 * Opens one segment's files, checks that they agree with each other, and serves per-field
 * inverted-index readers. SegmentReader::open loads the term, store, postings, optional positions,
 * fast field and field norm files. It checks each file's stated document count against the meta's
 * max_doc, then combines the on-disk deletes with an optional caller-supplied live set.
 * inverted_index builds a FieldIndexReader lazily from the field's composite-file sections and
 * stores it in a lock-guarded cache that copies of the reader share. FieldIndexReader resolves
 * terms to TermInfos and decodes their postings.
 */
#include "sarnix/reader/segment_reader.h"

#include <mutex>
#include <string>
#include <utility>

#include "sarnix-common/io_error.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/query/reader_access.h"

namespace sarnix {
namespace {

using common::IoError;
using common::IoErrorKind;

// Used whenever a section is shorter than the fixed-size header or trailer the code reads from it.
EngineError fill_error() { return EngineError(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")); }

// The record option of an indexed field, nothing when it is not indexed.
std::optional<RecordOption> indexed_record_option(const FieldEntry& entry) {
  // Text and JSON fields take their option from their indexing options, and no indexing options
  // means not indexed. Facets always record Basic; any other type records Basic only when it is
  // indexed.
  const FieldType& type = entry.field_type;
  switch (type.value_type()) {
    case ValueType::Str:
    case ValueType::Json: {
      const TextFieldIndexing* indexing = type.indexing_options();
      if (!indexing) return std::nullopt;
      return indexing->record;
    }
    case ValueType::Facet: return RecordOption::Basic;
    default: return type.is_indexed() ? std::optional<RecordOption>(RecordOption::Basic) : std::nullopt;
  }
}

// The dictionary of a field without terms, opened once.
const TermDictionary& empty_term_dictionary() {
  // Opened once, on the first call, by function-local static initialization; a failure to open is
  // an assertion failure, not an error value.
  static const TermDictionary dict = [] {
    auto opened = TermDictionary::open(TermDictionary::empty_file());
    if (!opened) common::assertion_failed("the empty term dictionary does not open");
    return std::move(*opened);
  }();
  return dict;
}

}  // namespace

FieldIndexReader::FieldIndexReader(TermDictionary terms, common::FileSlice postings, common::FileSlice positions,
                                   RecordOption record_option, uint64_t total_num_tokens, DocId max_doc)
    : terms_(std::move(terms)),
      postings_(std::move(postings)),
      positions_(std::move(positions)),
      record_option_(record_option),
      total_num_tokens_(total_num_tokens),
      max_doc_(max_doc) {}

FieldIndexReader FieldIndexReader::empty(RecordOption record_option) {
  // Each empty reader gets a copy of the shared empty dictionary, empty slices, zero tokens and
  // max_doc 0.
  return FieldIndexReader(empty_term_dictionary(), common::FileSlice(), common::FileSlice(), record_option, 0, 0);
}

Result<std::optional<TermInfo>> FieldIndexReader::get_term_info(const Term& term) const {
  // A term of fewer than 5 bytes has no value after its header, so it is reported as absent
  // without a lookup; a 4-byte term gives nothing.
  if (term.as_bytes().size() < 5) return std::optional<TermInfo>();
  auto info = terms_.lookup(term.value_bytes());
  if (!info) return std::unexpected(EngineError(std::move(info.error())));
  return *info;
}

Result<uint32_t> FieldIndexReader::doc_freq(const Term& term) const {
  auto info = get_term_info(term);
  if (!info) return std::unexpected(std::move(info.error()));
  return *info ? (*info)->doc_freq : 0;
}

Result<SegmentPostings> FieldIndexReader::read_postings_from_terminfo(const TermInfo& info,
                                                                      RecordOption wanted) const {
  // The field's recorded option and max_doc go to the decoder together with the requested option.
  return sarnix::read_postings(info, postings_, positions_, record_option_, wanted, max_doc_);
}

Result<std::optional<SegmentPostings>> FieldIndexReader::read_postings(const Term& term, RecordOption wanted) const {
  auto info = get_term_info(term);
  if (!info) return std::unexpected(std::move(info.error()));
  // An absent term is an empty optional, not an error.
  if (!*info) return std::optional<SegmentPostings>();
  auto postings = read_postings_from_terminfo(**info, wanted);
  if (!postings) return std::unexpected(std::move(postings.error()));
  return std::optional<SegmentPostings>(std::move(*postings));
}

Result<BlockSegmentPostings> FieldIndexReader::read_block_postings_from_terminfo(const TermInfo& info,
                                                                                 RecordOption wanted) const {
  return sarnix::read_block_postings(info, postings_, record_option_, wanted, max_doc_);
}

Result<SegmentReader> SegmentReader::open(const Segment& segment, std::optional<common::LiveDocBits> live_docs) {
  // Directory open errors are wrapped as EngineError so that every step can return them the same
  // way.
  auto open_file = [&](SegmentFileKind kind) -> Result<common::FileSlice> {
    auto slice = segment.open_read(kind);
    if (!slice) return std::unexpected(EngineError(std::move(slice.error())));
    return std::move(*slice);
  };
  SegmentReader reader;
  reader.schema_ = segment.schema();
  auto terms = open_file(SegmentFileKind::Terms);
  if (!terms) return std::unexpected(std::move(terms.error()));
  auto term_composite = CompositeFile::open_shared(*terms);
  if (!term_composite) return std::unexpected(std::move(term_composite.error()));
  reader.termdict_composite_ = std::move(*term_composite);

  auto store = open_file(SegmentFileKind::Store);
  if (!store) return std::unexpected(std::move(store.error()));
  reader.store_file_ = std::move(*store);

  auto postings = open_file(SegmentFileKind::Postings);
  if (!postings) return std::unexpected(std::move(postings.error()));
  auto postings_composite = CompositeFile::open_shared(*postings);
  if (!postings_composite) return std::unexpected(std::move(postings_composite.error()));
  reader.postings_composite_ = std::move(*postings_composite);

  // Only the positions file is optional. Any open failure is swallowed and an empty composite is
  // stored instead, but a positions file that opens and fails to parse is still an error.
  if (auto positions = segment.open_read(SegmentFileKind::Positions)) {
    auto positions_composite = CompositeFile::open_shared(*positions);
    if (!positions_composite) return std::unexpected(std::move(positions_composite.error()));
    reader.positions_composite_ = std::move(*positions_composite);
  } else {
    reader.positions_composite_ = std::make_shared<const CompositeFile>(CompositeFile::empty());
  }

  auto fast = open_file(SegmentFileKind::FastFields);
  if (!fast) return std::unexpected(std::move(fast.error()));
  auto fast_readers = FastFieldReaders::open(*fast, reader.schema_);
  if (!fast_readers) return std::unexpected(EngineError(std::move(fast_readers.error())));
  reader.fast_fields_ = std::make_shared<const FastFieldReaders>(std::move(*fast_readers));

  const SegmentMeta& meta = segment.meta();
  // max_doc from the meta is the reference count for every check below. It must be set before the
  // norms are opened, because FieldNormReaders::open takes it.
  reader.max_doc_ = meta.max_doc();
  auto norms = open_file(SegmentFileKind::FieldNorms);
  if (!norms) return std::unexpected(std::move(norms.error()));
  auto norm_readers = FieldNormReaders::open(*norms, reader.max_doc_);
  if (!norm_readers) return std::unexpected(std::move(norm_readers.error()));
  reader.fieldnorms_ = std::make_shared<const FieldNormReaders>(std::move(*norm_readers));

  // Queries size their bit sets and walks by max_doc, which comes from
  // meta.json: it must be the count the segment's own files hold. Only
  // counts that their headers and footers state are read here.
  auto disagreement = [&](SegmentFileKind kind, const std::string& what, uint64_t count) {
    return EngineError::data_corruption(segment.relative_path(kind),
                                        what + " " + std::to_string(count) + " documents, the segment has " +
                                            std::to_string(reader.max_doc_));
  };
  // If the meta says 100 and the columnar holds 99 rows, open fails with DataCorruption on the
  // fast-field path: "the fast fields hold 99 documents, the segment has 100".
  const uint32_t fast_rows = reader.fast_fields_->columnar()->num_rows();
  if (fast_rows != reader.max_doc_) {
    return std::unexpected(disagreement(SegmentFileKind::FastFields, "the fast fields hold", fast_rows));
  }
  // Each field's norms are opened only so that their per-field count check runs; the readers are
  // discarded and only errors matter.
  for (Field field = 0; field < reader.schema_->num_fields(); ++field) {
    if (auto field_norms = reader.fieldnorms_->get_field(field); !field_norms) {
      return std::unexpected(std::move(field_norms.error()));
    }
  }
  // Only the count the store states is read; the store itself is opened later, through
  // get_store_reader.
  auto stored = StoreReader::stated_num_docs(reader.store_file_);
  if (!stored) return std::unexpected(EngineError(std::move(stored.error())));
  if (*stored != reader.max_doc_) {
    return std::unexpected(disagreement(SegmentFileKind::Store, "the document store holds", *stored));
  }

  std::optional<common::LiveDocBits> from_file;
  // The delete file is read only when the meta records deletes with a nonzero count; a deletes
  // record with zero deleted documents reads no file.
  if (meta.deletes() && meta.deletes()->num_deleted_docs != 0) {
    const std::filesystem::path path = segment.relative_path(SegmentFileKind::Delete);
    auto file = open_file(SegmentFileKind::Delete);
    if (!file) return std::unexpected(std::move(file.error()));
    auto bytes = file->read_bytes();
    if (!bytes) return std::unexpected(EngineError(std::move(bytes.error())));
    auto bits = common::LiveDocBits::open(std::move(*bytes));
    if (!bits) return std::unexpected(EngineError::data_corruption(path, "delete file: " + bits.error().display()));
    // The decoded bitset must cover exactly max_doc documents, or open reports DataCorruption on
    // the delete file's path.
    if (bits->max_value() != reader.max_doc_) {
      return std::unexpected(EngineError::data_corruption(
          path, "the delete file covers " + std::to_string(bits->max_value()) + " documents, the segment has " +
                    std::to_string(reader.max_doc_)));
    }
    from_file = std::move(*bits);
  }
  // A caller's live set has no file path, so a count mismatch is reported with a comment-only
  // DataCorruption.
  if (live_docs && live_docs->max_value() != reader.max_doc_) {
    return std::unexpected(EngineError::data_corruption_comment(
        "the live document set covers " + std::to_string(live_docs->max_value()) + " documents, the segment has " +
        std::to_string(reader.max_doc_)));
  }
  // Both inputs may be absent. When the result holds no set, no document is treated as deleted and
  // num_docs equals max_doc.
  auto alive = common::LiveDocBits::intersect(from_file, live_docs);
  if (!alive) return std::unexpected(EngineError::data_corruption_comment(alive.error().display()));
  reader.alive_bitset_ = std::move(*alive);
  reader.num_docs_ =
      reader.alive_bitset_ ? static_cast<uint32_t>(reader.alive_bitset_->num_alive_docs()) : reader.max_doc_;
  // A fresh cache is made for each open. Being behind a shared_ptr, it is shared by copies of this
  // reader.
  reader.cache_ = std::make_shared<Cache>();
  reader.segment_id_ = meta.id();
  // delete_opstamp stays empty when the meta has no deletes record, even though the cache and
  // counts are already set.
  if (meta.deletes()) reader.delete_opstamp_ = meta.deletes()->opstamp;
  return reader;
}

Result<FieldIndexReaderPtr> SegmentReader::inverted_index(Field field) const {
  {
    // Fast path: cached readers are found under a shared lock, so concurrent lookups do not block
    // each other.
    std::shared_lock lock(cache_->lock);
    auto it = cache_->readers.find(field);
    if (it != cache_->readers.end()) return it->second;
  }
  // A field id beyond the schema gives an empty Basic reader, not an error, and nothing is cached.
  if (field >= schema_->num_fields()) {
    return std::make_shared<const FieldIndexReader>(FieldIndexReader::empty(RecordOption::Basic));
  }
  const FieldEntry& entry = schema_->get_field_entry(field);
  const std::optional<RecordOption> option = indexed_record_option(entry);
  std::optional<common::FileSlice> postings_section = postings_composite_->section(field);
  // Unindexed fields and fields without a postings section get an empty reader with the field's
  // option, or Basic; these readers are rebuilt on every call.
  if (!option || !postings_section) {
    return std::make_shared<const FieldIndexReader>(FieldIndexReader::empty(option.value_or(RecordOption::Basic)));
  }
  std::optional<common::FileSlice> term_section = termdict_composite_->section(field);
  if (!term_section) {
    return std::unexpected(EngineError::data_corruption_comment(
        "Failed to open field " + common::quote_debug(entry.name) +
        "'s term dictionary in the composite file. Has the schema been modified?"));
  }
  std::optional<common::FileSlice> positions_section = positions_composite_->section(field);
  if (!positions_section) {
    return std::unexpected(EngineError::data_corruption_comment(
        "Failed to open field " + common::quote_debug(entry.name) +
        "'s positions in the composite file. Has the schema been modified?"));
  }
  // The term section ends with a 4-byte little-endian dictionary type. A 3-byte section fails with
  // fill_error before any split.
  if (term_section->len() < 4) return std::unexpected(fill_error());
  auto [dict_slice, type_slice] = term_section->split_from_end(4);
  auto type_bytes = type_slice.read_bytes();
  if (!type_bytes) return std::unexpected(EngineError(std::move(type_bytes.error())));
  const uint32_t dict_type = common::load_u32_le(type_bytes->as_span().data());
  if (dict_type != kTermDictionaryType) {
    return std::unexpected(EngineError(IoError::with_message(
        IoErrorKind::InvalidData, "Unsuported dictionary type, expected " + std::to_string(kTermDictionaryType) +
                                      ", found " + std::to_string(dict_type))));
  }
  auto dict = TermDictionary::open(dict_slice);
  if (!dict) return std::unexpected(EngineError(std::move(dict.error())));
  if (postings_section->len() < 8) return std::unexpected(fill_error());
  // The postings section starts with an 8-byte little-endian total token count, and the rest is
  // the postings data.
  auto [count_slice, postings_data] = postings_section->split(8);
  auto count_bytes = count_slice.read_bytes();
  if (!count_bytes) return std::unexpected(EngineError(std::move(count_bytes.error())));
  const uint64_t total_num_tokens = common::load_u64_le(count_bytes->as_span().data());
  // The reader is built outside any lock, so two threads can build the same field at once. The
  // later write replaces the earlier cache entry, and each caller still gets a complete reader.
  auto built = std::make_shared<const FieldIndexReader>(std::move(*dict), std::move(postings_data),
                                                        std::move(*positions_section), *option, total_num_tokens,
                                                        max_doc_);
  {
    std::unique_lock lock(cache_->lock);
    cache_->readers[field] = built;
  }
  return FieldIndexReaderPtr(built);
}

Result<std::optional<FieldNormReader>> SegmentReader::fieldnorm_reader(Field field) const {
  return fieldnorms_->get_field(field);
}

Result<StoreReader> SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  auto reader = StoreReader::open(store_file_, cache_num_blocks);
  if (!reader) return std::unexpected(EngineError(std::move(reader.error())));
  return std::move(*reader);
}

uint32_t reader_max_doc(const SegmentReader& reader) { return reader.max_doc(); }

const common::LiveDocBits* reader_alive_bitset(const SegmentReader& reader) {
  // The returned pointer points into the reader's own optional: it is null when nothing is deleted
  // and valid only while the reader lives.
  return reader.alive_bitset() ? &*reader.alive_bitset() : nullptr;
}

}  // namespace sarnix
