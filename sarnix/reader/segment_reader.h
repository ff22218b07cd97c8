#pragma once
// Read access to one committed segment: per field its term dictionary,
// postings and positions (FieldIndexReader, built on first use and cached),
// the fast fields, the field norms, the document store file and the live
// documents. Damaged files give error values, never a crash.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "sarnix-common/bitset.h"
#include "sarnix-common/file_slice.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/composite_file.h"
#include "sarnix/fastfield/readers.h"
#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/index/index.h"
#include "sarnix/postings/segment_postings.h"
#include "sarnix/schema/schema.h"
#include "sarnix/schema/term.h"
#include "sarnix/store/reader.h"
#include "sarnix/termdict/term_dictionary.h"

namespace sarnix {

// One field of one segment. Immutable, shared by reference count.
class FieldIndexReader {
 public:
  // A reader of a field without postings: no terms, total_num_tokens 0.
  static FieldIndexReader empty(RecordOption record_option);
  FieldIndexReader(TermDictionary terms, common::FileSlice postings, common::FileSlice positions,
                   RecordOption record_option, uint64_t total_num_tokens, DocId max_doc);

  const TermDictionary& terms() const { return terms_; }
  // The postings section after its 8-byte token count.
  const common::FileSlice& postings_data() const { return postings_; }
  // The whole positions section.
  const common::FileSlice& positions_data() const { return positions_; }
  RecordOption record_option() const { return record_option_; }
  // Tokens indexed in this field in this segment.
  uint64_t total_num_tokens() const { return total_num_tokens_; }

  // The TermInfo of a term (its dictionary key: the term bytes after the
  // 5-byte header), nothing when absent; damaged dictionaries are IoError.
  Result<std::optional<TermInfo>> get_term_info(const Term& term) const;
  // The term's document frequency in this segment (0 when absent).
  Result<uint32_t> doc_freq(const Term& term) const;
  // The postings of a TermInfo, reading what `wanted` asks for (limited by
  // the field's record option).
  Result<SegmentPostings> read_postings_from_terminfo(const TermInfo& info, RecordOption wanted) const;
  // The postings of a term, nothing when the segment lacks it.
  Result<std::optional<SegmentPostings>> read_postings(const Term& term, RecordOption wanted) const;
  // Block postings of a TermInfo (documents and frequencies only).
  Result<BlockSegmentPostings> read_block_postings_from_terminfo(const TermInfo& info, RecordOption wanted) const;

 private:
  TermDictionary terms_;
  common::FileSlice postings_;
  common::FileSlice positions_;
  RecordOption record_option_ = RecordOption::Basic;
  uint64_t total_num_tokens_ = 0;
  DocId max_doc_ = TERMINATED_DOC;
};

using FieldIndexReaderPtr = std::shared_ptr<const FieldIndexReader>;

class SegmentReader {
 public:
  // Opens the segment's files (.term, .store, .idx, .pos, .fast, .fieldnorm,
  // then the delete file when the meta records deletes) and intersects the
  // deletes with `live_docs` when given. A ".pos" that cannot be opened is
  // replaced by an empty composite file. Errors: OpenReadError of the
  // directory, IoError for files that do not parse, DataCorruption for fast
  // fields, field norms, a store, a delete file or a live set whose count of
  // documents is not the meta's max_doc.
  static Result<SegmentReader> open(const Segment& segment,
                                    std::optional<common::LiveDocBits> live_docs = std::nullopt);

  // The field's reader (cached), or an empty one for a field that is not
  // indexed or has no postings in this segment (not cached). DataCorruption
  // "Failed to open field \"{}\"'s term dictionary in the composite file.
  // Has the schema been modified?" (or "...'s positions ..."); IoError for
  // a bad dictionary type ("Unsuported dictionary type, expected 1, found
  // {}") or a section too short ("failed to fill whole buffer").
  Result<FieldIndexReaderPtr> inverted_index(Field field) const;

  // Documents, deleted ones included.
  uint32_t max_doc() const { return max_doc_; }
  // Live documents.
  uint32_t num_docs() const { return num_docs_; }
  // max_doc - num_docs.
  uint32_t num_deleted_docs() const { return max_doc_ - num_docs_; }
  bool has_deletes() const { return num_docs_ < max_doc_; }
  // The live documents, or nothing when none is deleted.
  const std::optional<common::LiveDocBits>& alive_bitset() const { return alive_bitset_; }
  // Whether a document is alive (always, without deletes).
  bool is_alive(DocId doc) const { return !alive_bitset_ || alive_bitset_->is_alive(doc); }
  const FastFieldReaders& fast_fields() const { return *fast_fields_; }
  const FieldNormReaders& fieldnorms_readers() const { return *fieldnorms_; }
  // The field's norms; nothing when the field records none. DataCorruption
  // when its section does not hold max_doc ids.
  Result<std::optional<FieldNormReader>> fieldnorm_reader(Field field) const;
  // The ".store" payload, unopened.
  const common::FileSlice& store_file() const { return store_file_; }
  // A store reader over store_file() with a cache of `cache_num_blocks` blocks.
  Result<StoreReader> get_store_reader(size_t cache_num_blocks) const;
  const SegmentId& segment_id() const { return segment_id_; }
  std::optional<Opstamp> delete_opstamp() const { return delete_opstamp_; }
  const SchemaPtr& schema() const { return schema_; }
  // The three composite files.
  const CompositeFile& term_composite() const { return *termdict_composite_; }
  const CompositeFile& postings_composite() const { return *postings_composite_; }
  const CompositeFile& positions_composite() const { return *positions_composite_; }

 private:
  SegmentReader() = default;
  struct Cache {
    mutable std::shared_mutex lock;
    std::unordered_map<Field, FieldIndexReaderPtr> readers;
  };
  std::optional<Opstamp> delete_opstamp_;
  std::shared_ptr<Cache> cache_;
  std::shared_ptr<const CompositeFile> termdict_composite_;
  std::shared_ptr<const CompositeFile> postings_composite_;
  std::shared_ptr<const CompositeFile> positions_composite_;
  std::shared_ptr<const FastFieldReaders> fast_fields_;
  std::shared_ptr<const FieldNormReaders> fieldnorms_;
  common::FileSlice store_file_;
  SchemaPtr schema_;
  SegmentId segment_id_ = SegmentId::from_bytes({});
  std::optional<common::LiveDocBits> alive_bitset_;
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
};

using SegmentReaderPtr = std::shared_ptr<const SegmentReader>;

}  // namespace sarnix
