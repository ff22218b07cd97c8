/*
 * Builds the postings of a segment being indexed in memory and writes them out through a
 * FieldSerializer. Each term's entry in the arena hash map holds a small recorder whose first
 * member is a list in the postings arena. subscribe_with appends VInt document deltas and, by
 * kind, frequencies or position+1 values, with 0 closing a document's positions. At serialization,
 * decode_term reads the lists back and write_term_with hands the documents to the serializer,
 * either in list order or renumbered and sorted. JSON fields first rebuild each term's path
 * prefix. Token streams are read ahead through a ring so that term map memory is prefetched before
 * each token is recorded.
 */
#include "sarnix/postings/postings_writer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "sarnix-common/big_endian.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/vint.h"
#include "sarnix/schema/term.h"

namespace sarnix {
namespace {

using stacker::ArenaResult;
using stacker::ExpandableList;

// Recorder of kind DocId: only document deltas go to its list, and current_doc is the last
// document recorded, from which the next delta counts.
struct DocIdRecorder {
  ExpandableList list;
  uint32_t current_doc = 0;
};
// term_doc_freq counts distinct documents. A document's frequency is not stored here; on decoding
// it is the number of its positions.
struct TfAndPositionRecorder {
  ExpandableList list;
  uint32_t current_doc = 0;
  uint32_t term_doc_freq = 0;
};
// current_tf counts occurrences in current_doc and reaches the list only when a later document
// starts. The last document's count stays here, and decode_term takes it from the recorder.
struct TermFrequencyRecorder {
  ExpandableList list;
  uint32_t current_doc = 0;
  uint32_t current_tf = 0;
  uint32_t term_doc_freq = 0;
};
// The largest recorder is 24 bytes: prefetch_terms_ahead hints up to sizeof(TermFrequencyRecorder)
// bytes of any recorder, and prefetch_entry adds the recorder size to the key length.
static_assert(sizeof(DocIdRecorder) == 16);
static_assert(sizeof(TfAndPositionRecorder) == 20);
static_assert(sizeof(TermFrequencyRecorder) == 24);
// Every recorder starts with its list, so the list of any term map entry
// can be read without knowing the entry's recorder kind.
static_assert(offsetof(DocIdRecorder, list) == 0 && offsetof(TfAndPositionRecorder, list) == 0 &&
              offsetof(TermFrequencyRecorder, list) == 0);

// Hints the cache to load the end of the list `hash` most likely names in
// the term map: the next occurrence of that term is appended there.
void prefetch_list_end(const IndexingArenas& arenas, uint32_t hash) {
  // A missing value means there is nothing to prefetch. The prefetch is only a hint, so a guessed
  // address that misses changes no result.
  const auto value = arenas.term_map.likely_value_addr(hash);
  if (!value) return;
  const auto list = arenas.term_map.arena().read<ExpandableList>(*value);
  // The tail must be a real address on a page the postings arena has before data_at forms a
  // pointer from it.
  if (list.tail != stacker::kNullAddress && stacker::address_page(list.tail) < arenas.postings_arena.num_pages()) {
    __builtin_prefetch(arenas.postings_arena.data_at(list.tail));
  }
}

// A few VInts gathered before one append to a list.
struct SmallBuf {
  // 20 bytes hold the most one subscribe call gathers. That is the 0x80 separator or a frequency,
  // a document delta and a position: at most 11 bytes.
  std::array<uint8_t, 20> bytes;
  size_t len = 0;
  // Seven bits per byte, low bits first, with the high bit set on the last byte only. 300 gives
  // 0x2C then 0x82, and 0 gives the single byte 0x80, which position lists use as their separator.
  void vint(uint32_t v) {
    while (v >= 0x80) {
      bytes[len++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    }
    bytes[len++] = static_cast<uint8_t>(v | 0x80);
  }
  void byte(uint8_t b) { bytes[len++] = b; }
  std::span<const uint8_t> view() const { return {bytes.data(), len}; }
};

// One VInt of at most 5 bytes and 32 bits, read from a recorder's list.
inline uint32_t read_vint32(stacker::ExpandableListReader& reader) {
  uint32_t value = 0;
  // Lists are only ever written by the recorders above.
  if (!common::VInt::read_u32_from(reader, value)) [[unlikely]] common::assertion_failed("Corrupted data. Invalid VInt 32");
  return value;
}

// Scratch buffers of serialization, reused across the terms of a field.
struct DecodeScratch {
  // Position deltas of the document being written (streamed writing).
  std::vector<uint32_t> deltas;
  // Renumbered writing: one record per document, their position deltas
  // side by side in one flat array.
  struct Record {
    // doc is the document's number after renumbering. For position recorders, its tf position
    // deltas start at all_deltas[deltas_begin].
    uint32_t doc = 0;
    uint32_t tf = 0;
    size_t deltas_begin = 0;
  };
  std::vector<Record> records;
  std::vector<uint32_t> all_deltas;
};

template <RecorderKind K>
struct RecorderOf;
template <>
struct RecorderOf<RecorderKind::DocId> {
  using type = DocIdRecorder;
};
template <>
struct RecorderOf<RecorderKind::TermFrequency> {
  using type = TermFrequencyRecorder;
};
template <>
struct RecorderOf<RecorderKind::TfAndPosition> {
  using type = TfAndPositionRecorder;
};

// Records one occurrence of `key` in the term map with recorder kind K.
template <RecorderKind K>
Result<void> subscribe_with(DocId doc, uint32_t position, std::span<const uint8_t> key, uint32_t hash,
                            IndexingArenas& arenas) {
  using Rec = typename RecorderOf<K>::type;
  stacker::MemoryArena& postings = arenas.postings_arena;
  // The lambda gets the term's recorder, or nothing for a new term, and returns the updated
  // recorder for the map to store. Any list bytes are appended before it returns.
  auto updated = arenas.term_map.update_or_create_hashed<Rec>(key, hash, [&](std::optional<Rec> current) -> ArenaResult<Rec> {
    Rec rec = current ? *current : Rec{};
    SmallBuf buf;
    // A new term or a new document: the previous document's data is closed, then the delta from
    // the last document is appended. A new term counts from 0, so document 5 seen first writes 5.
    if (!current || rec.current_doc != doc) {
      if constexpr (K == RecorderKind::TermFrequency) {
        if (current) {
          // The finished document's count is written only once it is complete. For example, two
          // occurrences in document 3 then one in document 7 write 3, 2, 4 and leave 1 in
          // current_tf.
          buf.vint(rec.current_tf);
          rec.current_tf = 0;
        }
        ++rec.term_doc_freq;
      } else if constexpr (K == RecorderKind::TfAndPosition) {
        // 0x80 is VInt 0 and ends the previous document's positions. Positions are written plus
        // one, so they never read as 0.
        if (current) buf.byte(0x80);
        ++rec.term_doc_freq;
      }
      buf.vint(doc - rec.current_doc);
      rec.current_doc = doc;
    }
    if constexpr (K == RecorderKind::TermFrequency) {
      ++rec.current_tf;
    } else if constexpr (K == RecorderKind::TfAndPosition) {
      buf.vint(position + 1);
    }
    // DocId and TermFrequency recorders gather nothing for a repeat within the same document, so
    // the list is written only when there are bytes.
    if (buf.len > 0) {
      auto written = rec.list.write(postings, buf.view());
      if (!written) return std::unexpected(written.error());
    }
    return rec;
  });
  // An arena that cannot grow reaches the caller as an internal error carrying the arena's
  // message.
  if (!updated) [[unlikely]] {
    return std::unexpected(EngineError::internal_error("the indexing arena is full: " + updated.error().message()));
  }
  return {};
}

template <RecorderKind K>
Result<void> subscribe_with(DocId doc, uint32_t position, std::span<const uint8_t> key, IndexingArenas& arenas) {
  // Hashes the key itself. index_text_with computes the hash earlier, to prefetch with it, and
  // calls the five-argument form.
  return subscribe_with<K>(doc, position, key, stacker::SharedArenaHashMap::hash_key(key), arenas);
}

// Decodes the list of one term of kind K and hands each document to `sink`
// (doc, tf, position deltas) in list order. Gives the doc freq and frequency
// flag new_term wants.
template <RecorderKind K, class Sink>
void decode_term(const IndexingArenas& arenas, stacker::ArenaAddress value_addr, DecodeScratch& scratch,
                 Sink&& sink) {
  using Rec = typename RecorderOf<K>::type;
  const Rec rec = arenas.term_map.arena().read<Rec>(value_addr);
  stacker::ExpandableListReader reader(rec.list, arenas.postings_arena);
  uint32_t doc = 0;
  // Each round reads one document delta, then that kind's data for the document.
  while (!reader.at_end()) {
    doc += read_vint32(reader);
    if constexpr (K == RecorderKind::DocId) {
      sink(doc, 0, std::span<const uint32_t>());
    } else if constexpr (K == RecorderKind::TermFrequency) {
      // A TermFrequency list ends with the last document's delta while its count is still in the
      // recorder, so an exhausted reader means that document.
      const uint32_t tf = reader.at_end() ? rec.current_tf : read_vint32(reader);
      sink(doc, tf, std::span<const uint32_t>());
    } else {
      scratch.deltas.clear();
      uint32_t prev = 0;
      // Positions run up to a 0 separator, or to the list end for the last document. Each v is
      // position + 1 and is kept as the gap from the previous position, the first gap counting
      // from 0. Example: values 2, 5, 0 give positions 1 and 4, deltas 1 and 3, and tf 2.
      while (!reader.at_end()) {
        const uint32_t v = read_vint32(reader);
        if (v == 0) break;
        const uint32_t pos = v - 1;
        scratch.deltas.push_back(pos - prev);
        prev = pos;
      }
      sink(doc, static_cast<uint32_t>(scratch.deltas.size()), std::span<const uint32_t>(scratch.deltas));
    }
  }
}

template <RecorderKind K>
std::pair<uint32_t, bool> term_head(const IndexingArenas& arenas, stacker::ArenaAddress value_addr) {
  // DocId recorders keep no document count, so new_term gets 0 and no frequencies. The other kinds
  // give their term_doc_freq and true.
  if constexpr (K == RecorderKind::DocId) {
    return {0, false};
  } else {
    using Rec = typename RecorderOf<K>::type;
    return {arenas.term_map.arena().read<Rec>(value_addr).term_doc_freq, true};
  }
}

template <RecorderKind K>
Result<void> write_term_with(std::span<const uint8_t> term_key, const IndexingArenas& arenas,
                             stacker::ArenaAddress value_addr, std::optional<std::span<const uint32_t>> old_to_new,
                             DecodeScratch& scratch, FieldSerializer& serializer) {
  const auto head = term_head<K>(arenas, value_addr);
  // Every term is framed by new_term before its documents and close_term after them, on both paths
  // below.
  if (auto r = serializer.new_term(term_key, head.first, head.second); !r) return r;
  if (!old_to_new) {
    // In list order: the documents of a term were recorded in increasing order.
    decode_term<K>(arenas, value_addr, scratch, [&](uint32_t doc, uint32_t tf, std::span<const uint32_t> deltas) {
      serializer.write_doc(doc, tf, deltas);
    });
    return serializer.close_term();
  }
  // Renumbered writing gathers the documents in old order with their positions, sorts them by new
  // number and then writes them. all_deltas is filled in list order, so each record's deltas_begin
  // stays valid after the records are sorted.
  scratch.records.clear();
  scratch.all_deltas.clear();
  const std::span<const uint32_t> mapping = *old_to_new;
  decode_term<K>(arenas, value_addr, scratch, [&](uint32_t doc, uint32_t tf, std::span<const uint32_t> deltas) {
    scratch.records.push_back(DecodeScratch::Record{mapping[doc], tf, scratch.all_deltas.size()});
    scratch.all_deltas.insert(scratch.all_deltas.end(), deltas.begin(), deltas.end());
  });
  std::sort(scratch.records.begin(), scratch.records.end(),
            [](const DecodeScratch::Record& a, const DecodeScratch::Record& b) { return a.doc < b.doc; });
  for (const DecodeScratch::Record& r : scratch.records) {
    // Only position recorders gathered deltas. For the other kinds the span is empty, as
    // all_deltas is.
    const size_t count = K == RecorderKind::TfAndPosition ? r.tf : 0;
    serializer.write_doc(r.doc, r.tf, std::span<const uint32_t>(scratch.all_deltas).subspan(r.deltas_begin, count));
  }
  return serializer.close_term();
}

// Hints the cache to load what writing the terms after items[i] reads, which
// lies all over the arenas: the recorder of a term kRecorderAhead further
// on, and the first list block of the term kListAhead further on.
void prefetch_terms_ahead(const IndexingArenas& arenas, std::span<const TermItem> items, size_t i) {
  // Recorders are hinted farther ahead than list heads. A list head's address is read from the
  // recorder, which was hinted four steps before.
  constexpr size_t kRecorderAhead = 8;
  constexpr size_t kListAhead = 4;
  const stacker::MemoryArena& terms = arenas.term_map.arena();
  if (i + kRecorderAhead < items.size()) {
    const uint8_t* recorder = terms.data_at(items[i + kRecorderAhead].value_addr);
    __builtin_prefetch(recorder);
    // The second hint covers the recorder's last byte, in case a 24-byte recorder crosses a cache
    // line.
    __builtin_prefetch(recorder + sizeof(TermFrequencyRecorder) - 1);
  }
  if (i + kListAhead < items.size()) {
    // Reads the list straight from the recorder's address whatever its kind, since every recorder
    // begins with its list.
    const auto list = terms.read<ExpandableList>(items[i + kListAhead].value_addr);
    if (list.head != stacker::kNullAddress) __builtin_prefetch(arenas.postings_arena.data_at(list.head));
  }
}

Result<void> write_term(std::span<const uint8_t> term_key, RecorderKind kind, const IndexingArenas& arenas,
                        stacker::ArenaAddress value_addr, std::optional<std::span<const uint32_t>> old_to_new,
                        DecodeScratch& scratch, FieldSerializer& serializer) {
  switch (kind) {
    case RecorderKind::DocId:
      return write_term_with<RecorderKind::DocId>(term_key, arenas, value_addr, old_to_new, scratch, serializer);
    case RecorderKind::TermFrequency:
      return write_term_with<RecorderKind::TermFrequency>(term_key, arenas, value_addr, old_to_new, scratch,
                                                          serializer);
    case RecorderKind::TfAndPosition:
      return write_term_with<RecorderKind::TfAndPosition>(term_key, arenas, value_addr, old_to_new, scratch,
                                                          serializer);
  }
  return {};
}

class RecorderPostingsWriter final : public PostingsWriter {
 public:
  explicit RecorderPostingsWriter(RecorderKind kind) : kind_(kind) {}

  Result<void> subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term_key,
                         IndexingArenas& arenas) override {
    // Counted for every call, whether recording succeeds or not.
    ++total_num_tokens_;
    switch (kind_) {
      case RecorderKind::DocId: return subscribe_with<RecorderKind::DocId>(doc, position, term_key, arenas);
      case RecorderKind::TermFrequency:
        return subscribe_with<RecorderKind::TermFrequency>(doc, position, term_key, arenas);
      case RecorderKind::TfAndPosition:
        return subscribe_with<RecorderKind::TfAndPosition>(doc, position, term_key, arenas);
    }
    return {};
  }

  Result<void> serialize(std::span<const TermItem> items, std::span<const std::string> /*ordered_paths*/,
                         std::optional<std::span<const uint32_t>> old_to_new, const IndexingArenas& arenas,
                         FieldSerializer& serializer) const override {
    DecodeScratch scratch;
    for (size_t i = 0; i < items.size(); ++i) {
      prefetch_terms_ahead(arenas, items, i);
      const TermItem& item = items[i];
      if (auto r = write_term(item.term_bytes, kind_, arenas, item.value_addr, old_to_new, scratch, serializer); !r) {
        return r;
      }
    }
    return {};
  }

  Result<void> index_text(DocId doc, TokenStream& stream, std::vector<uint8_t>& term_buffer, IndexingArenas& arenas,
                          FieldPositionCursor& cursor) override {
    switch (kind_) {
      case RecorderKind::DocId: return index_text_with<RecorderKind::DocId>(doc, stream, term_buffer, arenas, cursor);
      case RecorderKind::TermFrequency:
        return index_text_with<RecorderKind::TermFrequency>(doc, stream, term_buffer, arenas, cursor);
      case RecorderKind::TfAndPosition:
        return index_text_with<RecorderKind::TfAndPosition>(doc, stream, term_buffer, arenas, cursor);
    }
    return {};
  }

  uint64_t total_num_tokens() const override { return total_num_tokens_; }
  RecorderKind kind() const { return kind_; }

 private:
  // A token read from the stream, waiting to be recorded.
  struct PendingToken {
    std::vector<uint8_t> key;  // field header and token text
    uint32_t position = 0;
    uint32_t hash = 0;
  };
  // How many tokens are read ahead of the one recorded: term map lookups
  // land on random slots, entries and list ends, so the slot of a token is
  // fetched kLookahead tokens, its entry kEntryAhead tokens and the end of
  // its list kListAhead tokens before it is recorded. Tokens are recorded
  // in stream order all the same.
  static constexpr size_t kLookahead = 16;
  static constexpr size_t kEntryAhead = 8;
  static constexpr size_t kListAhead = 4;

  // index_text for one recorder kind: the kind is chosen once per value,
  // not once per token.
  template <RecorderKind K>
  Result<void> index_text_with(DocId doc, TokenStream& stream, std::vector<uint8_t>& term_buffer,
                               IndexingArenas& arenas, FieldPositionCursor& cursor) {
    const size_t prefix = term_buffer.size();
    // base is where this value's positions start within the field. Token positions are added to
    // it.
    const uint64_t base = cursor.end_position;
    uint64_t max_end = base;
    uint32_t counted = 0;
    size_t first = 0;    // ring index of the oldest pending token
    size_t pending = 0;  // tokens read and not yet recorded
    // Records the oldest pending token and frees its slot. total_num_tokens_ counts every attempt,
    // while counted takes only successes and is added to cursor.num_tokens.
    auto record_oldest = [&]() -> Result<void> {
      PendingToken& token = pending_[first];
      first = (first + 1) % kLookahead;
      --pending;
      ++total_num_tokens_;
      auto recorded = subscribe_with<K>(doc, token.position, token.key, token.hash, arenas);
      if (recorded) ++counted;
      return recorded;
    };
    Result<void> result;
    while (stream.advance()) {
      const Token& token = stream.token();
      const size_t len = token.text.size();
      // Tokens longer than kMaxTokenLen are dropped and do not move max_end.
      if (len > kMaxTokenLen) continue;
      // Positions are numbered in 64 bits and never wrap into 32: where they
      // are recorded, a token past the last position is not (the document
      // check refuses such documents before they reach the writer).
      const bool fits = base <= kMaxTokenPosition && token.position <= kMaxTokenPosition - base;
      if constexpr (K == RecorderKind::TfAndPosition) {
        if (!fits) continue;
      }
      // A token that does not fit is placed at kMaxTokenPosition + 1 for max_end and stored as
      // kMaxTokenPosition. Only DocId and TermFrequency recorders get here with such a token, and
      // their lists hold no positions.
      const uint64_t position = fits ? base + token.position : uint64_t{kMaxTokenPosition} + 1;
      max_end = std::max(max_end, position + std::min<uint64_t>(token.position_length, UINT32_MAX));
      // When the ring is full, the oldest token is recorded before its slot is reused. Recording
      // therefore stays in stream order, 16 tokens behind the reading.
      if (pending == kLookahead) {
        result = record_oldest();
        if (!result) break;
      }
      PendingToken& next = pending_[(first + pending) % kLookahead];
      // resize keeps the slot's capacity from earlier tokens. The key is the caller's prefix from
      // term_buffer followed by the token text.
      next.key.resize(prefix + len);
      std::memcpy(next.key.data(), term_buffer.data(), prefix);
      if (len > 0) std::memcpy(next.key.data() + prefix, token.text.data(), len);
      next.position = static_cast<uint32_t>(std::min<uint64_t>(position, kMaxTokenPosition));
      next.hash = stacker::SharedArenaHashMap::hash_key(next.key);
      arenas.term_map.prefetch_slot(next.hash);
      ++pending;
      // The token entered 8 tokens ago, which will be recorded 8 tokens from now once the ring is
      // full, gets its entry fetched. The one entered 12 ago, 4 from recording, gets its list end.
      // With 16 pending, these are offsets 7 and 3 from the oldest.
      if (pending > kEntryAhead) {
        const PendingToken& ahead = pending_[(first + pending - 1 - kEntryAhead) % kLookahead];
        arenas.term_map.prefetch_entry(ahead.hash, ahead.key.size() + sizeof(typename RecorderOf<K>::type));
      }
      if (pending > kLookahead - kListAhead) {
        prefetch_list_end(arenas, pending_[(first + pending - 1 - (kLookahead - kListAhead)) % kLookahead].hash);
      }
    }
    while (result && pending > 0) result = record_oldest();
    // Sets the cursor one past the furthest token end, capped below 2^32. Tokens at 0, 1 and 2 of
    // length 1 from base 0 give max_end 3 and end_position 4, leaving position 3 unused before the
    // field's next value. A value without tokens still moves the cursor by 1.
    cursor.end_position = static_cast<uint32_t>(std::min<uint64_t>(max_end, UINT32_MAX - 1) + 1);
    cursor.num_tokens += counted;
    return result;
  }

  // Kept in the writer so the key vectors keep their capacity from value to value. first and
  // pending restart at 0 on each call, so stale slots are only overwritten.
  std::array<PendingToken, kLookahead> pending_;
  RecorderKind kind_;
  uint64_t total_num_tokens_ = 0;
};

class JsonPostingsWriter final : public PostingsWriter {
 public:
  // Text tokens use the field's recorder kind. Every other JSON value reaches subscribe and is
  // recorded by a DocId writer.
  explicit JsonPostingsWriter(RecorderKind text_kind) : text_writer_(text_kind), non_text_writer_(RecorderKind::DocId) {}

  Result<void> subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term_key,
                         IndexingArenas& arenas) override {
    return non_text_writer_.subscribe(doc, position, term_key, arenas);
  }

  Result<void> serialize(std::span<const TermItem> items, std::span<const std::string> ordered_paths,
                         std::optional<std::span<const uint32_t>> old_to_new, const IndexingArenas& arenas,
                         FieldSerializer& serializer) const override {
    std::vector<uint8_t> term_buffer;
    DecodeScratch scratch;
    size_t prefix_len = 0;
    std::optional<uint32_t> prev_path;
    for (size_t i = 0; i < items.size(); ++i) {
      prefetch_terms_ahead(arenas, items, i);
      const TermItem& item = items[i];
      // The prefix is rebuilt only when ordered_path_id differs from the previous item's.
      if (prev_path != item.ordered_path_id) {
        prev_path = item.ordered_path_id;
        // The prefix is five header bytes, then the path with NUL bytes turned into '0', then a 0
        // end byte. The header bytes are cut off below, so the serializer's key starts with the
        // path.
        term_buffer.assign({0, 0, 0, 0, 'j'});
        const std::string& path = ordered_paths[item.ordered_path_id];
        for (char c : path) term_buffer.push_back(c == '\0' ? static_cast<uint8_t>('0') : static_cast<uint8_t>(c));
        term_buffer.push_back(0);
        prefix_len = term_buffer.size();
      }
      term_buffer.resize(prefix_len);
      term_buffer.insert(term_buffer.end(), item.term_bytes.begin(), item.term_bytes.end());
      if (item.term_bytes.empty()) common::assertion_failed("The term has an invalid type code");
      RecorderKind kind;
      // The first term byte is the type code. Text terms use the text writer's kind and every
      // other code DocId, matching how their postings were recorded.
      switch (item.term_bytes[0]) {
        case 's': kind = text_writer_.kind(); break;
        case 'b': case 'd': case 'f': case 'h': case 'i': case 'j': case 'o': case 'p': case 'u':
          kind = RecorderKind::DocId;
          break;
        default: common::assertion_failed("The term has an invalid type code");
      }
      const std::span<const uint8_t> key = std::span<const uint8_t>(term_buffer).subspan(5);
      if (auto r = write_term(key, kind, arenas, item.value_addr, old_to_new, scratch, serializer); !r) {
        return r;
      }
    }
    return {};
  }

  Result<void> index_text(DocId doc, TokenStream& stream, std::vector<uint8_t>& term_buffer, IndexingArenas& arenas,
                          FieldPositionCursor& cursor) override {
    return text_writer_.index_text(doc, stream, term_buffer, arenas, cursor);
  }

  uint64_t total_num_tokens() const override {
    return text_writer_.total_num_tokens() + non_text_writer_.total_num_tokens();
  }

 private:
  RecorderPostingsWriter text_writer_;
  RecorderPostingsWriter non_text_writer_;
};

RecorderKind recorder_for_option(RecordOption option) {
  switch (option) {
    case RecordOption::Basic: return RecorderKind::DocId;
    case RecordOption::Freq: return RecorderKind::TermFrequency;
    case RecordOption::Position: return RecorderKind::TfAndPosition;
  }
  return RecorderKind::DocId;
}

}  // namespace

// Ids are given in order of first appearance (0, 1, 2, ...), and paths_[id] gives the path back. A
// repeated path returns its first id.
uint32_t PathToUnorderedId::get_or_allocate(std::string_view path) {
  auto it = ids_.find(path);
  if (it != ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(paths_.size());
  ids_.emplace(std::string(path), id);
  paths_.emplace_back(path);
  return id;
}

namespace {
// Slots of a fresh term map table (32 KiB).
constexpr size_t kInitialTermMapCapacity = size_t{1} << 12;
}  // namespace

// The table starts with at most 4096 slots, however large the requested capacity.
IndexingArenas::IndexingArenas(size_t term_map_capacity)
    : term_map(stacker::StandaloneArenaHashMap::with_capacity(std::min(term_map_capacity, kInitialTermMapCapacity))),
      postings_arena(stacker::MemoryArena::with_huge_pages()) {}

size_t IndexingArenas::bytes_in_use() const { return term_map.bytes_in_use() + postings_arena.bytes_in_use(); }

std::unique_ptr<PostingsWriter> make_recorder_postings_writer(RecorderKind kind) {
  return std::make_unique<RecorderPostingsWriter>(kind);
}

std::unique_ptr<PostingsWriter> make_json_postings_writer(RecorderKind text_kind) {
  return std::make_unique<JsonPostingsWriter>(text_kind);
}

// Only text and JSON fields can record frequencies or positions, chosen by their indexing's record
// option. Any other field, or one without text indexing options, records documents only.
RecorderKind recorder_kind_for_field(const FieldEntry& entry) {
  const ValueType type = entry.field_type.value_type();
  if (type != ValueType::Str && type != ValueType::Json) return RecorderKind::DocId;
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  return indexing ? recorder_for_option(indexing->record) : RecorderKind::DocId;
}

// Creates one writer per schema field, in the order of schema.fields(). JSON fields get the JSON
// writer, which splits text from other values.
PerFieldPostingsWriter::PerFieldPostingsWriter(const Schema& schema) {
  writers_.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    const RecorderKind kind = recorder_kind_for_field(entry);
    writers_.push_back(entry.field_type.value_type() == ValueType::Json ? make_json_postings_writer(kind)
                                                                         : make_recorder_postings_writer(kind));
  }
}

// Names the JSON value kinds that cannot be indexed, and gives nothing for every other kind.
std::optional<std::string_view> json_unsupported_kind_message(OwnedValue::Kind kind) {
  switch (kind) {
    case OwnedValue::Kind::Facet: return "not implemented: Facet support in dynamic fields is not yet implemented";
    case OwnedValue::Kind::Bytes: return "not implemented: Bytes support in dynamic fields is not yet implemented";
    case OwnedValue::Kind::IpAddr:
      return "not implemented: IP address support in dynamic fields is not yet implemented";
    case OwnedValue::Kind::PreTokStr:
      return "not implemented: Pre-tokenized string support in dynamic fields is not yet implemented";
    default: return std::nullopt;
  }
}

// The key is popped before the result is checked, so the path writer is back at the object's own
// path even after a failure.
Result<void> index_json_object_entries(const OwnedValue::Object& object, JsonIndexingContext& ctx) {
  for (const auto& [key, value] : object) {
    ctx.path_writer.push(key);
    auto r = index_json_value(value, ctx);
    ctx.path_writer.pop();
    if (!r) return r;
  }
  return {};
}

Result<void> index_json_value(const OwnedValue& value, JsonIndexingContext& ctx) {
  // The term key: field number and 'j' (kept by the caller), path id, type code.
  const size_t header = 5;
  // Rewrites the term after the header as the current path's 4-byte big-endian id, then the type
  // code, and returns the id. A path gets its id the first time it is met.
  auto start_term = [&](uint8_t code) {
    const uint32_t id = ctx.arenas.path_to_unordered_id.get_or_allocate(ctx.path_writer.as_str());
    ctx.term_buffer.resize(header);
    common::append_uint_be(ctx.term_buffer, id, 4);
    ctx.term_buffer.push_back(code);
    return id;
  };
  // Non-text values are recorded at position 0, with the value encoded by append_term_u64 after
  // the type code. The buffer is cut back to the header afterwards for the next value.
  auto subscribe_u64 = [&](uint8_t code, uint64_t v) -> Result<void> {
    start_term(code);
    append_term_u64(ctx.term_buffer, v);
    auto r = ctx.postings_writer.subscribe(ctx.doc, 0, ctx.term_buffer, ctx.arenas);
    ctx.term_buffer.resize(header);
    return r;
  };
  switch (value.kind()) {
    case OwnedValue::Kind::Null: return {};
    case OwnedValue::Kind::Object: return index_json_object_entries(*value.as_object(), ctx);
    // Array elements are indexed one after another under the array's own path.
    case OwnedValue::Kind::Array:
      for (const OwnedValue& element : *value.as_array()) {
        if (auto r = index_json_value(element, ctx); !r) return r;
      }
      return {};
    case OwnedValue::Kind::String: {
      const uint32_t id = start_term('s');
      // Each path id has its own position cursor, so positions keep counting across the string
      // values of one path within the document.
      FieldPositionCursor& cursor = ctx.cursors.at(id);
      auto stream = ctx.text_analyzer.token_stream(*value.as_str());
      auto r = ctx.postings_writer.index_text(ctx.doc, *stream, ctx.term_buffer, ctx.arenas, cursor);
      ctx.term_buffer.resize(header);
      return r;
    }
    case OwnedValue::Kind::U64: return subscribe_u64('u', *value.as_u64());
    // Signed, float and date values are mapped to u64 before encoding. Dates are first truncated
    // to whole seconds.
    case OwnedValue::Kind::I64: return subscribe_u64('i', i64_to_u64(*value.as_i64()));
    case OwnedValue::Kind::F64: return subscribe_u64('f', f64_to_u64(*value.as_f64()));
    case OwnedValue::Kind::DateTime: {
      const int64_t nanos = value.as_date()->nanos;
      return subscribe_u64('d', i64_to_u64(truncate_date_nanos(nanos, DatePrecision::Seconds)));
    }
    case OwnedValue::Kind::Bool: return subscribe_u64('o', *value.as_bool() ? 1 : 0);
    case OwnedValue::Kind::Facet:
    case OwnedValue::Kind::Bytes:
    case OwnedValue::Kind::IpAddr:
    case OwnedValue::Kind::PreTokStr:
      // The segment writer refuses such documents before they are indexed.
      common::assertion_failed(std::string(*json_unsupported_kind_message(value.kind())));
  }
  return {};
}

}  // namespace sarnix
