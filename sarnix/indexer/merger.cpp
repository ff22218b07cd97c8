/*
 * Builds one segment from several. open orders the readers and enforces the size cap, and
 * doc_mapping fixes each live document's new number. write then emits field norms, postings, the
 * document store and fast fields in that order, all through the mapping. Norms come before
 * postings because the norms file is read back and handed to each field's postings serializer. A
 * stacked mapping keeps reader order, so postings are written directly and stores may be copied
 * block-wise. A shuffled mapping interleaves readers by sort key, so each term's postings are
 * buffered and sorted.
 */
#include "sarnix/indexer/merger.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <tuple>

#include "sarnix-columnar/column.h"
#include "sarnix/fastfield/readers.h"
#include "sarnix/fieldnorm/fieldnorm_writer.h"
#include "sarnix/fieldnorm/norm_table.h"
#include "sarnix/indexer/doc_id_mapping.h"
#include "sarnix/postings/serializer.h"

namespace sarnix {

namespace {

// Marks an old document that has no new number in old_to_new, that is, a deleted one; its postings
// are dropped.
constexpr uint32_t kDeletedDoc = UINT32_MAX;
// From this many live documents on, a segment's numbers no longer fit.
constexpr uint64_t kMaxMergedDocs = uint64_t{1} << 31;
// A store is copied block by block from this many blocks on.
constexpr uint32_t kMinBlocksToStack = 6;

// The column types a sort field's values can be stored under: its own type,
// or for other kinds only numbers and dates (texts never sort an index).
std::vector<columnar::ColumnType> sort_column_types(ValueType type) {
  using columnar::ColumnType;
  switch (type) {
    case ValueType::U64: return {ColumnType::U64};
    case ValueType::I64: return {ColumnType::I64};
    case ValueType::F64: return {ColumnType::F64};
    case ValueType::Bool: return {ColumnType::Bool};
    case ValueType::Date: return {ColumnType::DateTime};
    default: return {ColumnType::I64, ColumnType::U64, ColumnType::F64, ColumnType::DateTime};
  }
}

// The smallest and largest key of a sort column over all its documents
// (missing values counted with their key); nothing for no document.
std::optional<std::pair<uint64_t, uint64_t>> key_bounds(const columnar::ColumnValues<uint64_t>& keys) {
  const uint32_t n = keys.num_vals();
  if (n == 0) return std::nullopt;
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  std::array<uint64_t, 256> chunk;
  // Keys are read 256 at a time into a stack buffer, and the last read is shorter: 600 keys are
  // read as 256, 256 and 88.
  for (uint32_t start = 0; start < n; start += chunk.size()) {
    const uint32_t len = std::min<uint32_t>(chunk.size(), n - start);
    keys.get_range(start, std::span<uint64_t>(chunk.data(), len));
    for (uint32_t k = 0; k < len; ++k) {
      low = std::min(low, chunk[k]);
      high = std::max(high, chunk[k]);
    }
  }
  return std::pair{low, high};
}

using SortColumns = std::vector<std::shared_ptr<const columnar::ColumnValues<uint64_t>>>;

// Returns one column per reader in the readers' order, so index r matches readers[r]; the first
// reader without a usable column aborts the call.
Result<SortColumns> sort_columns(const std::vector<SegmentReaderPtr>& readers, std::string_view field) {
  SortColumns columns;
  for (const auto& reader : readers) {
    auto column = sort_column_of(*reader, field);
    if (!column) return std::unexpected(std::move(column.error()));
    columns.push_back(std::move(*column));
  }
  return columns;
}

// The live documents of a reader in increasing order, appended as addresses.
void append_live_docs(const SegmentReader& reader, uint32_t segment_ord, std::vector<DocAddress>& out) {
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    if (reader.is_alive(doc)) out.push_back(DocAddress{segment_ord, doc});
  }
}

EngineError io_error(common::IoError error) { return EngineError(std::move(error)); }

// Documents copied one by one between two looks at the stop check.
constexpr uint32_t kDocsBetweenStopChecks = 1024;

// An empty std::function converts to false, so an unset check is never called.
bool should_stop(const MergeStopCheck& stop) { return stop && stop(); }

// Every stop point of the merge returns this same SystemError.
std::unexpected<EngineError> stopped() { return std::unexpected(EngineError::system_error(kMergeStopped)); }

// The merged field's token count: the readers' own counts, those of readers
// with deletes counted over their live documents.
Result<uint64_t> merged_token_count(const std::vector<SegmentReaderPtr>& readers,
                                    const std::vector<FieldIndexReaderPtr>& field_readers, Field field) {
  uint64_t total = 0;
  for (size_t r = 0; r < readers.size(); ++r) {
    const SegmentReader& reader = *readers[r];
    const uint64_t own = field_readers[r]->total_num_tokens();
    // A reader without deletes contributes its stored count whole.
    if (!reader.has_deletes()) {
      total += own;
      continue;
    }
    auto norms = reader.fieldnorm_reader(field);
    if (!norms) return std::unexpected(std::move(norms.error()));
    // With norms, live documents are tallied per norm id, and each id counts as NORM_LENGTHS[id]
    // tokens.
    if (*norms) {
      std::array<uint64_t, 256> histogram{};
      for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
        if (reader.is_alive(doc)) ++histogram[(*norms)->norm_id(doc)];
      }
      for (size_t id = 0; id < histogram.size(); ++id) total += histogram[id] * NORM_LENGTHS[id];
    } else if (reader.max_doc() != 0) {
      const double share = static_cast<double>(reader.num_docs()) / static_cast<double>(reader.max_doc());
      total += static_cast<uint64_t>(share * static_cast<double>(own));
    }
  }
  return total;
}

// The live documents of a term's postings in a reader with deletes.
Result<uint32_t> count_live_docs(const SegmentReader& reader, const FieldIndexReader& field_reader,
                                 const TermInfo& info) {
  // Only document numbers are needed, so the postings are read with Basic records.
  auto postings = field_reader.read_postings_from_terminfo(info, RecordOption::Basic);
  if (!postings) return std::unexpected(std::move(postings.error()));
  uint32_t live = 0;
  for (DocId doc = postings->doc(); doc != TERMINATED_DOC; doc = postings->advance()) {
    if (reader.is_alive(doc)) ++live;
  }
  // The cursor reports a read failure only through error(), so it is checked once the loop ends;
  // otherwise a failure would look like a shorter list.
  if (postings->error()) return std::unexpected(*postings->error());
  return live;
}

// Holds one surviving posting in shuffled mode, with its new number, until the term's postings are
// sorted by that number.
struct MergedDoc {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> position_deltas;
};

// Merges one indexed field's postings into `serializer`.
Result<void> merge_field_postings(const std::vector<SegmentReaderPtr>& readers,
                                  const std::vector<FieldIndexReaderPtr>& field_readers, RecordOption record,
                                  const std::vector<std::vector<uint32_t>>& old_to_new, bool stacked,
                                  FieldSerializer& serializer, const MergeStopCheck& stop) {
  using Streamer = decltype(std::declval<TermDictionary>().range().into_stream())::value_type;
  // Opens one term stream per reader; field_readers is indexed like readers, so stream r belongs
  // to reader r.
  std::vector<Streamer> streams;
  streams.reserve(readers.size());
  for (const auto& field_reader : field_readers) {
    auto stream = field_reader->terms().range().into_stream();
    if (!stream) return std::unexpected(io_error(std::move(stream.error())));
    streams.push_back(std::move(*stream));
  }
  // Min-heap of readers by (current term, reader position).
  auto greater = [&](uint32_t a, uint32_t b) {
    const auto ka = streams[a].key();
    const auto kb = streams[b].key();
    const auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
    // Ties go to the lower reader position. With push_heap/pop_heap this "greater" order keeps the
    // smallest term, then the lowest reader, at heap.front().
    return order != 0 ? order > 0 : a > b;
  };
  std::vector<uint32_t> heap;
  // Moves reader r to its next term and back into the heap. An exhausted stream leaves the heap
  // for good, and a stream error ends the merge.
  auto advance = [&](uint32_t r) -> Result<void> {
    if (streams[r].advance()) {
      heap.push_back(r);
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (streams[r].error()) {
      return std::unexpected(io_error(*streams[r].error()));
    }
    return {};
  };
  // Each stream is advanced once before its first key is read.
  for (uint32_t r = 0; r < streams.size(); ++r) {
    if (auto a = advance(r); !a) return a;
  }

  std::vector<uint32_t> current;
  std::vector<uint8_t> key;
  struct KeptPostings {
    uint32_t reader;
    SegmentPostings postings;
    bool has_freqs;
  };
  std::vector<KeptPostings> kept;
  std::vector<MergedDoc> shuffled_docs;
  std::vector<uint32_t> positions;
  while (!heap.empty()) {
    // The stop check runs once per distinct term.
    if (should_stop(stop)) return stopped();
    current.clear();
    std::pop_heap(heap.begin(), heap.end(), greater);
    current.push_back(heap.back());
    heap.pop_back();
    // The key is copied because the term is written only after every stream holding it has been
    // advanced past it.
    key.assign(streams[current[0]].key().begin(), streams[current[0]].key().end());
    // Pops every other reader whose current term equals this key, so all holders of the term are
    // handled together.
    while (!heap.empty() && std::ranges::equal(streams[heap.front()].key(), key)) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      current.push_back(heap.back());
      heap.pop_back();
    }
    // The readers holding the term, by their position in the merge.
    std::sort(current.begin(), current.end());

    kept.clear();
    uint64_t live_doc_freq = 0;
    // Visiting readers in merge order makes the new numbers written in stacked mode ascend across
    // readers.
    for (uint32_t r : current) {
      const TermInfo& info = streams[r].term_info();
      uint32_t live = info.doc_freq;
      // For a reader with deletes, doc_freq also counts deleted documents, so the live count is
      // taken from the postings. A reader whose documents for this term are all deleted is
      // skipped.
      if (readers[r]->has_deletes()) {
        auto counted = count_live_docs(*readers[r], *field_readers[r], info);
        if (!counted) return std::unexpected(std::move(counted.error()));
        live = *counted;
      }
      if (live == 0) continue;
      auto postings = field_readers[r]->read_postings_from_terminfo(info, record);
      if (!postings) return std::unexpected(std::move(postings.error()));
      // Terms of a positions field written as documents only (JSON values
      // that are not text) have no position: they carry no frequencies.
      bool documents_only = false;
      if (record == RecordOption::Position) {
        auto term_positions = read_positions(info, field_readers[r]->positions_data());
        if (!term_positions) return std::unexpected(std::move(term_positions.error()));
        // A positions-field term whose positions data holds no deltas was written as documents
        // only.
        documents_only = term_positions->num_deltas() == 0;
      }
      const bool has_freqs = postings->block_cursor().freq_reading_mode() != FreqReadingMode::NoFreq && !documents_only;
      kept.push_back(KeptPostings{r, std::move(*postings), has_freqs});
      live_doc_freq += live;
    }
    // The holders advance only after their term info and postings have been taken, because
    // term_info() belongs to the stream's current term.
    for (uint32_t r : current) {
      if (auto a = advance(r); !a) return a;
    }
    // A term with no live document in any reader is not written at all.
    if (kept.empty()) continue;

    // All kept readers must agree on frequencies, because the term is written with a single
    // has_freqs flag.
    const bool has_freqs = kept[0].has_freqs;
    for (const KeptPostings& other : kept) {
      if (other.has_freqs != has_freqs) {
        return std::unexpected(EngineError::data_corruption_comment("Term freqs are inconsistent across segments"));
      }
    }
    // live_doc_freq fits u32: it sums live documents, and open keeps the merge below 2^31 of them.
    if (auto r = serializer.new_term(key, static_cast<uint32_t>(live_doc_freq), has_freqs); !r) return r;

    const bool with_positions = has_freqs && record == RecordOption::Position;
    shuffled_docs.clear();
    for (KeptPostings& entry : kept) {
      SegmentPostings& postings = entry.postings;
      const std::vector<uint32_t>& new_numbers = old_to_new[entry.reader];
      for (DocId doc = postings.doc(); doc != TERMINATED_DOC; doc = postings.advance()) {
        // Drops postings of deleted documents and of numbers past the reader's max_doc.
        if (doc >= new_numbers.size() || new_numbers[doc] == kDeletedDoc) continue;
        // Without frequencies, the term frequency is written as 0.
        const uint32_t term_freq = has_freqs ? postings.term_freq() : 0;
        positions.clear();
        if (with_positions) {
          if (auto p = postings.positions(positions); !p) return p;
          // Each document must list exactly term_freq positions; otherwise the segment is reported
          // as corrupt.
          if (positions.size() != term_freq) {
            return std::unexpected(EngineError::data_corruption_comment(
                "a term has " + std::to_string(positions.size()) + " positions in a document for a frequency of " +
                std::to_string(term_freq)));
          }
          // Absolute positions become gaps from the previous one, in place: 3, 7, 12 becomes 3, 4,
          // 5.
          uint32_t previous = 0;
          for (uint32_t& position : positions) {
            const uint32_t delta = position - previous;
            previous = position;
            position = delta;
          }
        }
        // Stacked mode writes at once, since readers come in merge order and each reader's
        // postings ascend. Shuffled mode copies the deltas into a buffer and sorts the term's
        // postings before writing them.
        if (stacked) {
          serializer.write_doc(new_numbers[doc], term_freq, positions);
        } else {
          shuffled_docs.push_back(MergedDoc{new_numbers[doc], term_freq, positions});
        }
      }
      if (postings.error()) return std::unexpected(*postings.error());
    }
    if (!stacked) {
      std::sort(shuffled_docs.begin(), shuffled_docs.end(),
                [](const MergedDoc& a, const MergedDoc& b) { return a.doc < b.doc; });
      for (const MergedDoc& merged : shuffled_docs) {
        serializer.write_doc(merged.doc, merged.term_freq, merged.position_deltas);
      }
    }
    if (auto r = serializer.close_term(); !r) return r;
  }
  return serializer.close();
}

// A reader's store, refused when it does not hold exactly the segment's
// documents (a short store would silently shift every later document).
Result<StoreReader> open_store(const SegmentReader& reader, size_t cache_num_blocks) {
  auto store = reader.get_store_reader(cache_num_blocks);
  if (!store) return std::unexpected(std::move(store.error()));
  if (store->num_docs() != reader.max_doc()) {
    return std::unexpected(EngineError::data_corruption_comment(
        "the document store of segment " + reader.segment_id().debug() + " holds " +
        std::to_string(store->num_docs()) + " documents, the segment " + std::to_string(reader.max_doc())));
  }
  return store;
}

// Copies the live documents of the readers into the new store.
Result<void> merge_stores(const std::vector<SegmentReaderPtr>& readers, const MergeDocMapping& mapping,
                          DocStoreCompression writer_compression, StoreWriter& writer, const MergeStopCheck& stop) {
  // stop_now counts every copied document and polls the stop check only on each 1024th one (1024,
  // 2048, …).
  uint32_t copied = 0;
  auto stop_now = [&] { return ++copied % kDocsBetweenStopChecks == 0 && should_stop(stop); };
  // Shuffled: one iterator per reader over its live documents, with a 50-block cache because
  // consecutive new documents may jump between readers.
  if (mapping.kind == MergeDocMapping::Kind::Shuffled) {
    std::vector<DocumentBytesIter> documents;
    for (const auto& reader : readers) {
      auto store = open_store(*reader, 50);
      if (!store) return std::unexpected(std::move(store.error()));
      documents.push_back(store->iter_document_bytes(reader->alive_bitset()));
    }
    // new_to_old lists each reader's documents in increasing old order, so that reader's next
    // document is exactly the addressed one. An iterator that runs out early means the store and
    // the mapping disagree.
    for (const DocAddress& address : mapping.new_to_old) {
      if (stop_now()) return stopped();
      auto bytes = documents[address.segment_ord].next();
      if (!bytes) {
        return std::unexpected(EngineError::data_corruption_comment(
            "unexpected missing document in docstore on merge, doc address " + address.debug()));
      }
      // An item may carry a read error instead of bytes.
      if (!*bytes) return std::unexpected(std::move(bytes->error()));
      if (auto r = writer.add_document_bytes((*bytes)->as_span()); !r) return std::unexpected(io_error(r.error()));
    }
    return {};
  }
  // Stacked: readers are copied in merge order, which is the order of the new numbers; stop is
  // polled per reader and every 1024 documents.
  for (const auto& reader : readers) {
    if (should_stop(stop)) return stopped();
    auto store = open_store(*reader, 1);
    if (!store) return std::unexpected(std::move(store.error()));
    uint32_t blocks = 0;
    CheckpointCursor checkpoints = store->checkpoints();
    while (blocks <= kMinBlocksToStack && checkpoints.next()) ++blocks;
    // A whole store is appended as it is only when it has no deleted documents, at least 6 blocks
    // and the writer's compression; otherwise its live documents are re-added one by one.
    if (!reader->has_deletes() && blocks >= kMinBlocksToStack && store->compression() == writer_compression) {
      if (auto r = writer.stack_store(std::move(*store)); !r) return std::unexpected(io_error(r.error()));
      continue;
    }
    DocumentBytesIter documents = store->iter_document_bytes(reader->alive_bitset());
    while (auto bytes = documents.next()) {
      if (stop_now()) return stopped();
      if (!*bytes) return std::unexpected(std::move(bytes->error()));
      if (auto r = writer.add_document_bytes((*bytes)->as_span()); !r) return std::unexpected(io_error(r.error()));
    }
  }
  return {};
}

}  // namespace

columnar::MergeMapping MergeDocMapping::to_columnar_mapping(std::span<const uint32_t> segment_num_rows) const {
  // Without deletes, a stack needs only the per-reader row counts; any other case hands over the
  // full row list with each reader's live bits.
  if (kind == Kind::Stacked && !has_deletes) return columnar::MergeMapping::stacked(segment_num_rows);
  columnar::MergeMapping::Shuffled shuffled;
  shuffled.new_to_old_rows.reserve(new_to_old.size());
  for (const DocAddress& address : new_to_old) {
    shuffled.new_to_old_rows.push_back(columnar::RowAddress{address.segment_ord, address.doc_id});
  }
  shuffled.alive_rows = alive_bitsets;
  return columnar::MergeMapping(std::move(shuffled));
}

std::vector<columnar::RequiredColumn> required_fast_columns(const Schema& schema) {
  std::vector<columnar::RequiredColumn> required;
  for (const FieldEntry& entry : schema.fields()) {
    const ValueType type = entry.field_type.value_type();
    // Facets always need a Str column, even when the field is not marked fast, so this test comes
    // before the is_fast check.
    if (type == ValueType::Facet) {
      required.push_back({entry.name, columnar::ColumnType::Str});
      continue;
    }
    if (type == ValueType::Json || !entry.is_fast()) continue;
    switch (type) {
      case ValueType::Str: required.push_back({entry.name, columnar::ColumnType::Str}); break;
      case ValueType::U64: required.push_back({entry.name, columnar::ColumnType::U64}); break;
      case ValueType::I64: required.push_back({entry.name, columnar::ColumnType::I64}); break;
      case ValueType::F64: required.push_back({entry.name, columnar::ColumnType::F64}); break;
      case ValueType::Bool: required.push_back({entry.name, columnar::ColumnType::Bool}); break;
      case ValueType::Date: required.push_back({entry.name, columnar::ColumnType::DateTime}); break;
      case ValueType::Bytes: required.push_back({entry.name, columnar::ColumnType::Bytes}); break;
      case ValueType::IpAddr: required.push_back({entry.name, columnar::ColumnType::IpAddr}); break;
      // Other value types get no column.
      default: break;
    }
  }
  return required;
}

Result<std::shared_ptr<const columnar::ColumnValues<uint64_t>>> sort_column_of(const SegmentReader& reader,
                                                                               std::string_view field_name) {
  // The field is looked up in the reader's own schema.
  auto field = reader.schema()->get_field(field_name);
  if (!field) return std::unexpected(std::move(field.error()));
  const ValueType type = reader.schema()->get_field_entry(*field).field_type.value_type();
  const std::vector<columnar::ColumnType> types = sort_column_types(type);
  auto column = reader.fast_fields().u64_column_of_types(field_name, std::span<const columnar::ColumnType>(types));
  if (!column) return std::unexpected(std::move(column.error()));
  // A reader without a column of any accepted type gives a schema error.
  if (!*column) return std::unexpected(EngineError::schema_error(FastFieldNotAvailable{std::string(field_name)}.message()));
  // Each document takes its first value, and a document without one takes
  // index_sort_key_of_missing(type), so every document has a key.
  return std::make_shared<columnar::ColumnFirstOrDefault>(std::move((*column)->first),
                                                          index_sort_key_of_missing(type));
}

Result<IndexMerger> IndexMerger::open(SchemaPtr schema, IndexSettings settings, std::span<const Segment> segments,
                                      std::span<const std::optional<common::LiveDocBits>> live_docs) {
  std::vector<SegmentReaderPtr> readers;
  uint64_t num_docs = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    // live_docs may be shorter than segments; segments past its end open with no extra live
    // filter.
    std::optional<common::LiveDocBits> live = i < live_docs.size() ? live_docs[i] : std::nullopt;
    auto reader = SegmentReader::open(segments[i], std::move(live));
    if (!reader) return std::unexpected(std::move(reader.error()));
    // Only live documents count toward the merged size.
    num_docs += reader->num_docs();
    readers.push_back(std::make_shared<const SegmentReader>(std::move(*reader)));
  }
  // In a sorted index, readers are ordered by their smallest key, ascending or descending. A
  // reader with no keys counts as 0, and the stable sort keeps segment order among equal minimums.
  if (settings.sort_by_field) {
    auto columns = sort_columns(readers, settings.sort_by_field->field);
    if (!columns) return std::unexpected(std::move(columns.error()));
    std::vector<uint64_t> minimums;
    for (const auto& column : *columns) {
      const auto bounds = key_bounds(*column);
      minimums.push_back(bounds ? bounds->first : 0);
    }
    std::vector<size_t> order(readers.size());
    std::iota(order.begin(), order.end(), size_t{0});
    const bool descending = settings.sort_by_field->order == Order::Desc;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return descending ? minimums[a] > minimums[b] : minimums[a] < minimums[b];
    });
    std::vector<SegmentReaderPtr> ordered;
    for (size_t i : order) ordered.push_back(readers[i]);
    readers = std::move(ordered);
  }
  // The check runs after every reader is open; below 2^31 the sum fits the u32 document count.
  if (num_docs >= kMaxMergedDocs) {
    return std::unexpected(EngineError::invalid_argument(
        "The segment resulting from this merge would have " + std::to_string(num_docs) +
        " docs,which exceeds the limit " + std::to_string(kMaxMergedDocs) + "."));
  }
  return IndexMerger(std::move(schema), std::move(settings), std::move(readers), static_cast<uint32_t>(num_docs));
}

Result<MergeDocMapping> IndexMerger::doc_mapping() const {
  MergeDocMapping mapping;
  for (const auto& reader : readers_) {
    // The bitsets and the deletes flag are gathered for either kind and are used by
    // to_columnar_mapping.
    mapping.alive_bitsets.push_back(reader->alive_bitset());
    if (reader->has_deletes()) mapping.has_deletes = true;
  }
  mapping.new_to_old.reserve(max_doc_);

  std::optional<SortColumns> columns;
  bool descending = false;
  if (settings_.sort_by_field) {
    descending = settings_.sort_by_field->order == Order::Desc;
    auto found = sort_columns(readers_, settings_.sort_by_field->field);
    if (!found) return std::unexpected(std::move(found.error()));
    // Stacking keeps the order when each reader's range follows the last.
    std::optional<std::pair<uint64_t, uint64_t>> previous;
    bool in_order = true;
    for (const auto& column : *found) {
      const auto bounds = key_bounds(*column);
      if (!bounds) continue;
      // Ascending, each reader's smallest key must be at least the previous reader's largest;
      // descending mirrors this. [1,5] then [5,9] stays stacked, while [1,5] then [4,9] forces a
      // shuffle. Bounds include deleted documents, and readers without keys are passed over.
      if (previous) {
        in_order = descending ? previous->first >= bounds->second : bounds->first >= previous->second;
      }
      if (!in_order) break;
      previous = bounds;
    }
    // The columns are kept only when a shuffle is needed, so their absence selects the stacked
    // mapping.
    if (!in_order) columns = std::move(*found);
  }

  if (!columns) {
    mapping.kind = MergeDocMapping::Kind::Stacked;
    for (uint32_t r = 0; r < readers_.size(); ++r) append_live_docs(*readers_[r], r, mapping.new_to_old);
    return mapping;
  }

  // A k-way merge of the readers' live documents by key; equal keys go in
  // reader order, and a reader's documents keep their own order.
  mapping.kind = MergeDocMapping::Kind::Shuffled;
  struct Head {
    uint64_t key;
    uint32_t reader;
    DocId doc;
  };
  // Returns the reader's first live document at or after `from`, with its key; a document past the
  // column's values takes key 0.
  auto next_live = [&](uint32_t r, DocId from) -> std::optional<Head> {
    const SegmentReader& reader = *readers_[r];
    for (DocId doc = from; doc < reader.max_doc(); ++doc) {
      if (!reader.is_alive(doc)) continue;
      const auto& keys = *(*columns)[r];
      const uint64_t key = doc < keys.num_vals() ? keys.get_val(doc) : 0;
      return Head{key, r, doc};
    }
    return std::nullopt;
  };
  // Heap order: the head that must come later sinks.
  auto later = [&](const Head& a, const Head& b) {
    // Descending puts larger keys first; equal keys favour the lower reader.
    if (a.key != b.key) return descending ? a.key < b.key : a.key > b.key;
    return a.reader > b.reader;
  };
  std::vector<Head> heap;
  for (uint32_t r = 0; r < readers_.size(); ++r) {
    // The heap holds at most one head per reader: its earliest unmerged live document.
    if (auto head = next_live(r, 0)) heap.push_back(*head);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  // Ascending, reader 0 with keys 3, 8 and reader 1 with key 5 give (0,0), (1,0), (0,1).
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Head head = heap.back();
    heap.pop_back();
    mapping.new_to_old.push_back(DocAddress{head.reader, head.doc});
    // Replacing the popped head with that reader's next live document keeps each reader's
    // documents in their old order.
    if (auto next = next_live(head.reader, head.doc + 1)) {
      heap.push_back(*next);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  return mapping;
}

Result<uint32_t> IndexMerger::write(SegmentSerializer serializer, const MergeStopCheck& stop) const {
  const Schema& schema = *schema_;
  // The stop check is polled before each numbered step.
  if (should_stop(stop)) return stopped();
  // 1. Document mapping.
  auto mapping = doc_mapping();
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  const bool stacked = mapping->kind == MergeDocMapping::Kind::Stacked;

  // 2. Field norms, one byte per new document.
  if (should_stop(stop)) return stopped();
  // When the serializer supplies a norms writer, each field with norms gets one id per new
  // document, copied from its old document in mapping order; every reader must have norms for that
  // field.
  if (auto norms_file = serializer.take_field_norms_writer()) {
    std::vector<uint8_t> norm_ids;
    for (const Field field : fields_with_norms(schema)) {
      std::vector<FieldNormReader> sources;
      for (const auto& reader : readers_) {
        auto norms = reader->fieldnorm_reader(field);
        if (!norms) return std::unexpected(std::move(norms.error()));
        if (!*norms) {
          return std::unexpected(EngineError::schema_error("Field norm not found for field " +
                                                           schema.get_field_name(field) +
                                                           ". Was the field set to record norm during indexing?"));
        }
        sources.push_back(std::move(**norms));
      }
      norm_ids.clear();
      for (const DocAddress& address : mapping->new_to_old) {
        norm_ids.push_back(sources[address.segment_ord].norm_id(address.doc_id));
      }
      if (auto r = norms_file->write_field(field, norm_ids); !r) return std::unexpected(io_error(r.error()));
    }
    if (auto r = std::move(*norms_file).close(); !r) return std::unexpected(io_error(r.error()));
  }

  // 3. The new norms, read back for the postings.
  auto norms_slice = serializer.segment().open_read(SegmentFileKind::FieldNorms);
  if (!norms_slice) return std::unexpected(EngineError(std::move(norms_slice.error())));
  auto new_norms = FieldNormReaders::open(*norms_slice, max_doc_);
  if (!new_norms) return std::unexpected(std::move(new_norms.error()));

  // 4. Postings.
  std::vector<std::vector<uint32_t>> old_to_new(readers_.size());
  // Inverts the mapping: every old number starts as kDeletedDoc and live ones get their new
  // number. For example, new_to_old (1,0), (0,2) sets old_to_new[1][0] = 0 and old_to_new[0][2] =
  // 1.
  for (size_t r = 0; r < readers_.size(); ++r) old_to_new[r].assign(readers_[r]->max_doc(), kDeletedDoc);
  for (uint32_t new_doc = 0; new_doc < mapping->new_to_old.size(); ++new_doc) {
    const DocAddress& address = mapping->new_to_old[new_doc];
    old_to_new[address.segment_ord][address.doc_id] = new_doc;
  }
  for (Field field = 0; field < schema.num_fields(); ++field) {
    if (should_stop(stop)) return stopped();
    // Norms are fetched before the indexed check, so a failure there ends the merge even for a
    // field that is not indexed.
    auto norms = new_norms->get_field(field);
    if (!norms) return std::unexpected(std::move(norms.error()));
    const FieldEntry& entry = schema.get_field_entry(field);
    if (!entry.is_indexed()) continue;
    std::vector<FieldIndexReaderPtr> field_readers;
    for (const auto& reader : readers_) {
      auto field_reader = reader->inverted_index(field);
      if (!field_reader) return std::unexpected(std::move(field_reader.error()));
      field_readers.push_back(std::move(*field_reader));
    }
    // The merged token count is given to the field serializer before any term is written.
    auto total_tokens = merged_token_count(readers_, field_readers, field);
    if (!total_tokens) return std::unexpected(std::move(total_tokens.error()));
    auto field_serializer = serializer.postings_serializer().new_field(field, *total_tokens, *norms);
    if (!field_serializer) return std::unexpected(std::move(field_serializer.error()));
    if (auto r = merge_field_postings(readers_, field_readers, field_record_option(entry), old_to_new, stacked,
                                      *field_serializer, stop);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  // 5. Document store.
  if (auto r = merge_stores(readers_, *mapping, serializer.segment().settings().docstore_compression,
                            serializer.store_writer(), stop);
      !r) {
    return std::unexpected(std::move(r.error()));
  }

  // 6. Fast fields.
  if (should_stop(stop)) return stopped();
  // The columnar merge takes each reader's row count and the mapping turned into columnar rows.
  std::vector<std::shared_ptr<const columnar::ColumnarReader>> columnars;
  std::vector<uint32_t> segment_rows;
  for (const auto& reader : readers_) {
    columnars.push_back(reader->fast_fields().columnar());
    segment_rows.push_back(columnars.back()->num_rows());
  }
  const std::vector<columnar::RequiredColumn> required = required_fast_columns(schema);
  if (auto r = columnar::merge_columnar_readers(columnars, required, mapping->to_columnar_mapping(segment_rows),
                                                serializer.fast_field_write());
      !r) {
    return std::unexpected(io_error(r.error()));
  }

  // 7. Close.
  if (should_stop(stop)) return stopped();
  // close consumes the serializer; the returned count is the live total fixed by open.
  if (auto r = std::move(serializer).close(); !r) return std::unexpected(std::move(r.error()));
  return max_doc_;
}

}  // namespace sarnix
