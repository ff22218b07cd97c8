#pragma once
// Recording the postings of a segment under construction in memory, and
// handing them to the field serializer when the segment is finished.
//
// Every term occurrence becomes a key of the term map (a hash map in the
// indexing arena) whose value is a small recorder; the recorder appends the
// term's documents, frequencies and positions to a byte list in the postings
// arena. Term keys in the term map:
//   non-JSON field: u32 BE field | type code | value bytes
//   JSON field:     u32 BE field | 'j' | u32 BE unordered path id | type code | value bytes
// Recorder values (stored unaligned, fields in this order):
//   DocIdRecorder          list header (12) | u32 current doc                          16 bytes
//   TfAndPositionRecorder  list header | u32 current doc | u32 term doc freq            20 bytes
//   TermFrequencyRecorder  list header | u32 current doc | u32 current tf | u32 doc freq 24 bytes
// List content (VInts, 7-bit groups, high bit on the last byte):
//   DocIdRecorder:         VInt(doc delta) per document
//   TermFrequencyRecorder: VInt(doc delta), VInt(tf) of the previous document
//                          when the next starts (the last tf stays in the value)
//   TfAndPositionRecorder: VInt(doc delta), VInt(position + 1) per occurrence,
//                          0x80 closing each document but the last
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sarnix-stacker/arena_hashmap.h"
#include "sarnix-stacker/expandable_list.h"
#include "sarnix-stacker/memory_arena.h"
#include "sarnix/core/error.h"
#include "sarnix/postings/serializer.h"
#include "sarnix/query/doc_set.h"
#include "sarnix/schema/json_path_writer.h"
#include "sarnix/schema/owned_value.h"
#include "sarnix/schema/schema.h"
#include "sarnix/tokenizer/analyzer_chain.h"
#include "sarnix/tokenizer/token.h"

namespace sarnix {

// Tokens whose text is longer than this are dropped without a word.
inline constexpr size_t kMaxTokenLen = 65530;

// The largest position a token can be recorded at: positions are kept plus
// one in 32 bits, and 0 marks the end of a document's positions.
inline constexpr uint32_t kMaxTokenPosition = UINT32_MAX - 1;

// Position bookkeeping of one field (or JSON path) within one document.
struct FieldPositionCursor {
  // Tokens indexed so far: the field norm source.
  uint32_t num_tokens = 0;
  // Where the next value's tokens start.
  uint32_t end_position = 0;
};

// JSON path bytes (segments separated by 0x01) to the ids 0, 1, 2, ... in
// order of first appearance in the segment.
class PathToUnorderedId {
 public:
  // The id of `path`, assigning the next one when the path is new.
  uint32_t get_or_allocate(std::string_view path);
  // The paths in order of their unordered ids.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  // Looks paths up by view: a known path costs no copy.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  std::unordered_map<std::string, uint32_t, PathHash, std::equal_to<>> ids_;
  std::vector<std::string> paths_;
};

// The memory of one segment under construction: the term map (keys and
// recorder values in its own arena), the postings arena holding the
// recorders' lists, and the JSON path table.
struct IndexingArenas {
  // An empty term map whose table starts at `term_map_capacity` slots, or
  // fewer when that is large, and an empty postings arena. The table
  // doubles as terms arrive: a segment of few distinct terms keeps a table
  // that fits the cache.
  explicit IndexingArenas(size_t term_map_capacity);
  // The term map's table and arena and the postings arena as far as the
  // segment's terms use them.
  size_t bytes_in_use() const;

  stacker::StandaloneArenaHashMap term_map;
  stacker::MemoryArena postings_arena;
  PathToUnorderedId path_to_unordered_id;
};

// One term of the segment, as finalization hands it to a postings writer.
struct TermItem {
  // The key without its field number and type code (non-JSON fields), or
  // without field number, 'j' and path id (JSON fields: it starts with the
  // value's type code). Borrowed from the term map's arena.
  std::span<const uint8_t> term_bytes;
  Field field = 0;
  // Rank of the JSON path in byte order (0 for non-JSON fields).
  uint32_t ordered_path_id = 0;
  // Where the term's recorder value lies in the term map's arena.
  stacker::ArenaAddress value_addr = stacker::kNullAddress;
};

// What a field records per term occurrence.
enum class RecorderKind : uint8_t { DocId, TermFrequency, TfAndPosition };

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;
  // Records one occurrence of the term `term_key` (the full term-map key) in
  // `doc` at `position`. Documents arrive in non-decreasing order. Fails
  // with InternalError only when an arena is full (the segment writer
  // refuses documents that could fill them, so this marks a broken bound).
  virtual Result<void> subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term_key,
                                 IndexingArenas& arenas) = 0;
  // Writes the field's terms, `items` sorted by (ordered path id, bytes),
  // to `serializer`; `ordered_paths[id]` is the path of an ordered id (JSON
  // fields); with `old_to_new`, documents are renumbered and each term's
  // documents are written in increasing new number. The field serializer's
  // error ends it.
  virtual Result<void> serialize(std::span<const TermItem> items, std::span<const std::string> ordered_paths,
                                 std::optional<std::span<const uint32_t>> old_to_new,
                                 const IndexingArenas& arenas, FieldSerializer& serializer) const = 0;
  // Subscribes every token of `stream`; `term_buffer` holds the key prefix
  // and is cut back to it afterwards. Tokens above kMaxTokenLen bytes are
  // dropped. The next value starts one position after this one's last token.
  virtual Result<void> index_text(DocId doc, TokenStream& stream, std::vector<uint8_t>& term_buffer,
                                  IndexingArenas& arenas, FieldPositionCursor& cursor) = 0;
  // Occurrences subscribed so far.
  virtual uint64_t total_num_tokens() const = 0;
};

// The writer of one recorder kind for a non-JSON field.
std::unique_ptr<PostingsWriter> make_recorder_postings_writer(RecorderKind kind);
// The writer of a JSON field: text values with `text_kind`, every other
// value with document numbers only.
std::unique_ptr<PostingsWriter> make_json_postings_writer(RecorderKind text_kind);
// The recorder kind a field's entry asks for (DocId for every field that is
// neither text nor JSON, and for those without indexing options).
RecorderKind recorder_kind_for_field(const FieldEntry& entry);

// One postings writer per schema field, in field order.
class PerFieldPostingsWriter {
 public:
  explicit PerFieldPostingsWriter(const Schema& schema);
  PostingsWriter& get_for_field(Field field) { return *writers_[field]; }
  const PostingsWriter& get_for_field(Field field) const { return *writers_[field]; }

 private:
  std::vector<std::unique_ptr<PostingsWriter>> writers_;
};

// The position cursors of one JSON field's values in one document, by
// unordered path id; kept from document to document, so that indexing a
// document's values allocates nothing once its paths were met.
class JsonPathCursors {
 public:
  // The cursor of path `id`, fresh when not used since the last reset.
  FieldPositionCursor& at(uint32_t id) {
    if (id >= cursors_.size()) cursors_.resize(size_t{id} + 1);
    used_.push_back(id);
    return cursors_[id];
  }
  // Makes every cursor fresh again.
  void reset() {
    for (uint32_t id : used_) cursors_[id] = FieldPositionCursor{};
    used_.clear();
  }

 private:
  std::vector<FieldPositionCursor> cursors_;
  std::vector<uint32_t> used_;  // ids handed out since the last reset (repeats allowed)
};

// What the JSON walk needs, for one document and one JSON field.
struct JsonIndexingContext {
  DocId doc = 0;
  // The path writer, positioned at the field's root.
  JsonPathWriter& path_writer;
  // The term key buffer, holding the field number and 'j'.
  std::vector<uint8_t>& term_buffer;
  AnalyzerChain& text_analyzer;
  PostingsWriter& postings_writer;
  IndexingArenas& arenas;
  // Cursors by unordered path id, for this document's values of the field.
  JsonPathCursors& cursors;
};

// The message of a value kind the JSON walk cannot index (facet, bytes, IP
// address, pre-tokenized text); nothing for every other kind.
std::optional<std::string_view> json_unsupported_kind_message(OwnedValue::Kind kind);

// Indexes each entry of `object` in ascending key order, one path segment
// per key. Facet, bytes, IP address and pre-tokenized values inside JSON stop
// the process ("not implemented: ..."): JSON read from text never holds them.
Result<void> index_json_object_entries(const OwnedValue::Object& object, JsonIndexingContext& ctx);
// Indexes one value at the current path (text with positions, every other
// value at position 0 as documents only; nulls nothing, arrays element-wise).
Result<void> index_json_value(const OwnedValue& value, JsonIndexingContext& ctx);

}  // namespace sarnix
