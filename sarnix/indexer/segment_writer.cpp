/*
 * Collects the documents of one new segment in memory and writes the segment's files when it is
 * finished. `add_document` checks that a document still fits the memory room, records its opstamp
 * and sort key, then feeds the fast fields, the postings and field norms (through
 * `index_document`) and the doc store, in that order. `finalize` consumes the writer. It settles
 * the document order of a sorted index, writes the field norms and reads them back for the
 * postings, and serializes postings field by field in sorted term order. It then writes the fast
 * fields, rewrites the store in the new order and returns the opstamps in final doc order.
 */
#include "sarnix/indexer/segment_writer.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "sarnix-common/big_endian.h"
#include "sarnix-common/io_error.h"
#include "sarnix/fastfield/writer.h"
#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/fieldnorm/fieldnorm_writer.h"
#include "sarnix/indexer/doc_id_mapping.h"
#include "sarnix/indexer/document_cost.h"
#include "sarnix/indexer/segment_serializer.h"
#include "sarnix/postings/postings_writer.h"
#include "sarnix/schema/term.h"
#include "sarnix/store/reader.h"
#include "sarnix/tokenizer/facet_token_stream.h"
#include "sarnix/tokenizer/pre_tokenized.h"

namespace sarnix {
namespace {

// The sort field of a sorted index, as the writer records its keys.
struct SortKeys {
  Field field = 0;
  ValueType type = ValueType::U64;
  // Seconds unless the field has date options, in which case `create` copies the field's own
  // precision.
  DatePrecision precision = DatePrecision::Seconds;
  // One key per added document, in the order the documents were added; `finalize` derives the new
  // document order from them.
  std::vector<uint64_t> keys;
};

// Appends to a term key the value bytes of `value` in a field of `type`
// (numbers, bools and dates as their order-keeping images, dates cut to
// whole seconds toward zero, bytes and IP addresses as they are); false
// for a value of another kind.
bool append_term_value(ValueType type, const OwnedValue& value, std::vector<uint8_t>& key) {
  // Only the numeric kinds, bools and dates fill the image, which is appended after the switch;
  // bytes and IP addresses append themselves and return early.
  std::optional<uint64_t> image;
  switch (type) {
    case ValueType::U64:
      if (const uint64_t* v = value.as_u64()) image = *v;
      break;
    case ValueType::I64:
      if (const int64_t* v = value.as_i64()) image = i64_to_u64(*v);
      break;
    case ValueType::F64:
      if (const double* v = value.as_f64()) image = f64_to_u64(*v);
      break;
    case ValueType::Bool:
      if (const bool* v = value.as_bool()) image = *v ? 1 : 0;
      break;
    case ValueType::Date:
      if (const common::DateTime* v = value.as_date()) {
        // Term keys always use whole seconds, whatever precision the field declares for its sort
        // keys.
        image = i64_to_u64(truncate_date_nanos(v->nanos, DatePrecision::Seconds));
      }
      break;
    case ValueType::Bytes:
      if (const OwnedValue::Bytes* v = value.as_bytes()) {
        key.insert(key.end(), v->begin(), v->end());
        return true;
      }
      return false;
    case ValueType::IpAddr:
      if (const Ipv6Addr* v = value.as_ip_addr()) {
        key.insert(key.end(), v->octets.begin(), v->octets.end());
        return true;
      }
      return false;
    // Str, Facet and Json values never come here; `index_document` indexes them through their own
    // paths.
    default: return false;
  }
  // A value of the wrong kind leaves the image empty; the caller turns the false into a schema
  // error.
  if (!image) return false;
  append_term_u64(key, *image);
  return true;
}

std::string expected_kind_error(ValueType type, const std::string& field_name) {
  return std::string("Expected a ") + value_type_name(type) + " for field " + common::quote_debug(field_name);
}

}  // namespace

// Picks the largest 2^k for k in 10..19 with 8·2^k below a third of the budget, and never less
// than 1024. For example, a budget of 3,000,000 gives a third of 1,000,000; 8·65,536 = 524,288
// fits but 8·131,072 = 1,048,576 does not, so the result is 65,536. Any budget whose third is at
// most 8,192 keeps 1,024.
size_t term_map_capacity_for_budget(uint64_t budget) {
  const uint64_t third = budget / 3;
  size_t capacity = size_t{1} << 10;
  for (uint32_t k = 10; k <= 19; ++k) {
    if (8 * (uint64_t{1} << k) < third) capacity = size_t{1} << k;
  }
  return capacity;
}

// All per-segment writing state, held behind a unique_ptr so the writer moves cheaply and
// `finalize` can take the whole of it.
struct SegmentWriter::State {
  Segment segment;
  SegmentSerializer serializer;
  PerFieldPostingsWriter postings_writers;
  // One chain per schema field, indexed by field id in `index_document`.
  std::vector<AnalyzerChain> analyzers;
  IndexingArenas arenas;
  FieldNormsWriter fieldnorms_writer;
  FastFieldsWriter fast_field_writer;
  JsonPathWriter json_path_writer;
  // One opstamp per document, indexed by the doc id it had when added.
  std::vector<Opstamp> doc_opstamps;
  // Holds the 5-byte key header (4-byte big-endian field, 1 type code) followed by the value bytes
  // of the term being built.
  std::vector<uint8_t> term_buffer;
  // The next doc id; it is only advanced once every part of `add_document` has succeeded.
  uint32_t max_doc = 0;
  // Bytes appended to the postings lists so far (an upper bound on what
  // their blocks hold), to bound the postings arena's growth.
  uint64_t postings_bytes = 0;
  std::optional<SortKeys> sort_keys;
  Token facet_token;
  // Scratch of index_document, kept across documents.
  std::vector<uint32_t> value_order;
  JsonPathCursors json_cursors;

  Result<void> index_document(DocId doc, std::span<const FieldValue> document);
};

SegmentWriter::SegmentWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SegmentWriter::SegmentWriter(SegmentWriter&&) noexcept = default;
SegmentWriter& SegmentWriter::operator=(SegmentWriter&&) noexcept = default;
SegmentWriter::~SegmentWriter() = default;

// Fails before allocating anything when the budget is below the per-thread minimum, then sizes the
// term map from the budget.
Result<SegmentWriter> SegmentWriter::create(uint64_t memory_budget, Segment segment) {
  if (memory_budget < kMinPerThreadMemoryBudget) {
    return std::unexpected(EngineError::invalid_argument(
        "per thread memory budget (=" + std::to_string(memory_budget) +
        ") is too small. Raise the memory budget or lower the number of threads."));
  }
  const size_t capacity = term_map_capacity_for_budget(memory_budget);
  auto serializer = SegmentSerializer::create(segment, false);
  if (!serializer) return std::unexpected(std::move(serializer.error()));
  const Schema& schema = *segment.schema();
  PerFieldPostingsWriter postings_writers(schema);
  std::vector<AnalyzerChain> analyzers;
  analyzers.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    // Fields without text indexing options, and every non-text field, use the "default" chain; a
    // chain that cannot be found fails creation.
    std::string name = "default";
    const ValueType type = entry.field_type.value_type();
    if (type == ValueType::Str || type == ValueType::Json) {
      if (const TextFieldIndexing* indexing = entry.field_type.indexing_options()) name = indexing->tokenizer;
    }
    auto chain = segment.index().tokenizers().get(name);
    if (!chain) return std::unexpected(EngineError::schema_error("Error getting tokenizer for field: " + entry.name));
    analyzers.push_back(std::move(*chain));
  }
  IndexingArenas arenas(capacity);
  FieldNormsWriter fieldnorms_writer(schema);
  auto fast = FastFieldsWriter::from_schema(schema, segment.index().fast_field_tokenizer());
  if (!fast) return std::unexpected(std::move(fast.error()));
  std::optional<SortKeys> sort_keys;
  if (const auto& sort = segment.settings().sort_by_field) {
    if (auto field = schema.get_field(sort->field)) {
      const FieldEntry& entry = schema.get_field_entry(*field);
      const ValueType type = entry.field_type.value_type();
      // Sort keys are kept only for a numeric or date field that is also fast; otherwise
      // `finalize` keeps every document in place.
      const bool numeric = type == ValueType::U64 || type == ValueType::I64 || type == ValueType::F64 ||
                           type == ValueType::Date;
      if (numeric && entry.is_fast()) {
        SortKeys keys;
        keys.field = *field;
        keys.type = type;
        if (const DateOptions* date = entry.field_type.date_options()) keys.precision = date->precision;
        sort_keys = std::move(keys);
      }
    }
  }
  // Positional initialization follows the member order of State: opstamps, term buffer, max_doc,
  // postings bytes, sort keys, facet token, value order, JSON cursors. Reordering the members
  // means changing this list too.
  auto state = std::make_unique<State>(State{
      segment, std::move(*serializer), std::move(postings_writers), std::move(analyzers), std::move(arenas),
      std::move(fieldnorms_writer), std::move(*fast), JsonPathWriter(), {}, {}, 0, 0, std::move(sort_keys), Token{}, {}, {}});
  state->doc_opstamps.reserve(1000);
  return SegmentWriter(std::move(state));
}

Result<void> SegmentWriter::add_document(Opstamp opstamp, std::vector<FieldValue> document) {
  State& s = *state_;
  const Schema& schema = *s.segment.schema();
  // A snapshot of the current room: term map pages, term count, postings bytes and fast field
  // memory. The document is checked against it before anything is recorded.
  const IndexingRoom room{s.arenas.term_map.arena().num_pages(), s.arenas.term_map.len(), s.postings_bytes,
                          s.fast_field_writer.memory_usage()};
  if (auto fits = check_document_fits(schema, document, room); !fits) return fits;

  const DocId doc = s.max_doc;
  s.doc_opstamps.push_back(opstamp);
  if (s.sort_keys) {
    // A document without the field, or whose value yields no key, gets the type's key for a
    // missing value.
    uint64_t key = index_sort_key_of_missing(s.sort_keys->type);
    for (const auto& [field, value] : document) {
      if (field != s.sort_keys->field) continue;
      if (auto k = index_sort_key(s.sort_keys->type, value, s.sort_keys->precision)) key = *k;
      // Only the first value of the sort field counts, even when it yields no key.
      break;
    }
    s.sort_keys->keys.push_back(key);
  }
  if (auto fast = s.fast_field_writer.add_document(document); !fast) return std::unexpected(std::move(fast.error()));
  if (auto indexed = s.index_document(doc, document); !indexed) return indexed;
  if (auto stored = s.serializer.store_writer().add_stored_document(document, schema); !stored) {
    return std::unexpected(EngineError(std::move(stored.error())));
  }
  s.max_doc = doc + 1;
  return {};
}

Result<void> SegmentWriter::State::index_document(DocId doc, std::span<const FieldValue> document) {
  const Schema& schema = *segment.schema();
  // Value indices grouped by field, values of one field in document order.
  std::vector<uint32_t>& order = value_order;
  order.resize(document.size());
  std::iota(order.begin(), order.end(), 0u);
  auto by_field = [&](uint32_t a, uint32_t b) { return document[a].first < document[b].first; };
  // The grouping must be stable so a field's values keep document order. Fields [3, 1, 3] give the
  // order [1, 0, 2]: the field-1 value first, then both field-3 values as given.
  if (order.size() <= 32) {
    // Insertion sort is stable and needs no buffer: documents have few values.
    for (size_t k = 1; k < order.size(); ++k) {
      const uint32_t moving = order[k];
      size_t j = k;
      for (; j > 0 && by_field(moving, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = moving;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), by_field);
  }
  size_t i = 0;
  while (i < order.size()) {
    const Field field = document[order[i]].first;
    size_t end = i;
    while (end < order.size() && document[order[end]].first == field) ++end;
    const std::span<const uint32_t> group(order.data() + i, end - i);
    i = end;
    // Values for fields outside the schema, and values of non-indexed fields, are skipped without
    // error.
    if (field >= schema.num_fields()) continue;
    const FieldEntry& entry = schema.get_field_entry(field);
    if (!entry.is_indexed()) continue;
    const ValueType type = entry.field_type.value_type();
    PostingsWriter& writer = postings_writers.get_for_field(field);
    term_buffer.clear();
    common::append_uint_be(term_buffer, field, 4);
    term_buffer.push_back(value_type_code(type));
    // The token count before this field, so the postings bound below grows only by this document's
    // new occurrences.
    const uint64_t total_before = writer.total_num_tokens();
    switch (type) {
      case ValueType::Str: {
        // One cursor for all values of the field, so positions continue across values and
        // `num_tokens` totals them for the field norm.
        FieldPositionCursor cursor;
        for (uint32_t idx : group) {
          const OwnedValue& value = document[idx].second;
          std::unique_ptr<TokenStream> stream;
          std::optional<PreTokenizedStream> pre_stream;
          if (const std::string* text = value.as_str()) {
            stream = analyzers[field].token_stream(*text);
          } else if (const PreTokenizedString* pre = value.as_pre_tokenized()) {
            // Fed in ascending position, so that a term's positions in the
            // document ascend; the stored value keeps the order it was given.
            pre_stream.emplace(*pre);
            pre_stream->order_by_position();
          } else {
            // A Str field silently skips values that are neither text nor pre-tokenized, unlike
            // the other kinds, which fail.
            continue;
          }
          // Each value must start from the bare 5-byte header; `index_text` has to leave the
          // buffer as it found it.
          if (term_buffer.size() != 5) common::assertion_failed("assertion failed: term_buffer.is_empty()");
          TokenStream& tokens = stream ? *stream : static_cast<TokenStream&>(*pre_stream);
          if (auto r = writer.index_text(doc, tokens, term_buffer, arenas, cursor); !r) return r;
        }
        // One norm per field and document: the token count summed over all of the field's values.
        if (entry.has_fieldnorms()) fieldnorms_writer.record(doc, field, cursor.num_tokens);
        break;
      }
      case ValueType::Facet: {
        for (uint32_t idx : group) {
          const Facet* facet = document[idx].second.as_facet();
          if (!facet) return std::unexpected(EngineError::schema_error(expected_kind_error(type, entry.name)));
          // Each facet gets a fresh cursor and the shared token is reset; facet fields record no
          // field norm.
          FieldPositionCursor cursor;
          facet_token.reset();
          FacetTokenStream stream(facet->encoded(), facet_token);
          if (auto r = writer.index_text(doc, stream, term_buffer, arenas, cursor); !r) return r;
        }
        break;
      }
      case ValueType::Json: {
        // The path writer and cursors are cleared per field, so JSON paths and positions never
        // carry over from another field or document.
        json_path_writer.clear();
        const JsonObjectOptions* options = entry.field_type.json_object_options();
        json_path_writer.set_expand_dots(options && options->expand_dots_enabled);
        json_cursors.reset();
        JsonIndexingContext ctx{doc, json_path_writer, term_buffer, analyzers[field], writer, arenas, json_cursors};
        for (uint32_t idx : group) {
          const OwnedValue::Object* object = document[idx].second.as_object();
          if (!object) return std::unexpected(EngineError::schema_error(expected_kind_error(type, entry.name)));
          if (auto r = index_json_object_entries(*object, ctx); !r) return r;
        }
        break;
      }
      default: {
        // The key is built in place after the field's header.
        uint32_t count = 0;
        for (uint32_t idx : group) {
          if (!append_term_value(type, document[idx].second, term_buffer)) {
            return std::unexpected(EngineError::schema_error(expected_kind_error(type, entry.name)));
          }
          // Every value is subscribed at position 0; the buffer is cut back to the header before
          // the result is checked, so it is clean even on failure.
          auto subscribed = writer.subscribe(doc, 0, term_buffer, arenas);
          term_buffer.resize(Term::kHeaderLen);
          if (!subscribed) return subscribed;
          ++count;
        }
        // The norm here is the number of values, for example 3 for three numbers in one document.
        if (entry.has_fieldnorms()) fieldnorms_writer.record(doc, field, count);
        break;
      }
    }
    // At most 16 list bytes per occurrence.
    postings_bytes += 16 * (writer.total_num_tokens() - total_before);
  }
  return {};
}

// The sum of the arenas, field norms, fast fields and store buffer; the serializer's written files
// are not counted.
size_t SegmentWriter::memory_usage() const {
  const State& s = *state_;
  return s.arenas.bytes_in_use() + s.fieldnorms_writer.memory_usage() + s.fast_field_writer.bytes_in_use() +
         s.serializer.store_writer().memory_usage();
}

uint32_t SegmentWriter::max_doc() const { return state_->max_doc; }

const Segment& SegmentWriter::segment() const { return state_->segment; }

namespace {

// The term items of the segment, sorted by field, ordered path id and bytes.
std::vector<TermItem> collect_term_items(const Schema& schema, const IndexingArenas& arenas,
                                         std::span<const uint32_t> unordered_to_ordered) {
  // Key layout: 4-byte field, 1 type byte, then for JSON a 4-byte unordered path id before the
  // term bytes.
  std::vector<TermItem> items;
  items.reserve(arenas.term_map.len());
  for (const stacker::ArenaEntry entry : arenas.term_map.iter()) {
    const std::span<const uint8_t> key = entry.key;
    TermItem item;
    item.field = static_cast<Field>(common::read_uint_be(key.data(), 4));
    item.value_addr = entry.value_addr;
    const bool json = item.field < schema.num_fields() &&
                      schema.get_field_entry(item.field).field_type.value_type() == ValueType::Json;
    if (json) {
      const auto unordered = static_cast<uint32_t>(common::read_uint_be(key.data() + 5, 4));
      // Unordered path ids become ordered ones, so sorting by id also sorts by path text.
      item.ordered_path_id = unordered_to_ordered[unordered];
      // `term_bytes` points into the arena, so the items are only valid while the arenas live.
      item.term_bytes = key.subspan(9);
    } else {
      item.term_bytes = key.subspan(5);
    }
    items.push_back(item);
  }
  std::sort(items.begin(), items.end(), [](const TermItem& a, const TermItem& b) {
    if (a.field != b.field) return a.field < b.field;
    if (a.ordered_path_id != b.ordered_path_id) return a.ordered_path_id < b.ordered_path_id;
    return std::lexicographical_compare(a.term_bytes.begin(), a.term_bytes.end(), b.term_bytes.begin(),
                                        b.term_bytes.end());
  });
  return items;
}

}  // namespace

// Callable only on an rvalue; the state is moved out, so the writer cannot be used afterward.
Result<std::vector<Opstamp>> SegmentWriter::finalize() && {
  std::unique_ptr<State> owned = std::move(state_);
  State& s = *owned;
  const uint32_t n = s.max_doc;
  const Schema& schema = *s.segment.schema();
  // The norms are padded to all n documents before being serialized.
  s.fieldnorms_writer.pad_to_doc_count(n);

  // 1. The document order of a sorted index.
  std::optional<DocIdMapping> mapping;
  if (const auto& sort = s.segment.settings().sort_by_field) {
    // The sort field must still exist; `create` skipped it silently, but here its absence is an
    // error.
    if (!schema.get_field(sort->field)) {
      return std::unexpected(
          EngineError::invalid_argument("field to sort index by not found: " + common::quote_debug(sort->field)));
    }
    // Without a value column for the field every document keeps its place.
    std::vector<uint32_t> new_to_old;
    if (s.sort_keys) {
      // Descending order is passed as a flag; `order_by_sort_keys` gives, for each new doc id, its
      // old one.
      new_to_old = order_by_sort_keys(s.sort_keys->keys, sort->order == Order::Desc);
    } else {
      new_to_old.resize(n);
      std::iota(new_to_old.begin(), new_to_old.end(), 0u);
    }
    mapping = DocIdMapping::from_new_to_old(std::move(new_to_old));
  }
  // These stay empty for an unsorted index, telling each serializer to keep the document order.
  std::optional<std::span<const uint32_t>> new_to_old;
  std::optional<std::span<const uint32_t>> old_to_new;
  if (mapping) {
    new_to_old = mapping->new_to_old;
    old_to_new = mapping->old_to_new;
  }

  // 2. Field norms, then read back for the postings' block maxima.
  auto norms_file = s.serializer.take_field_norms_writer();
  if (!norms_file) common::assertion_failed("the field norms writer was taken twice");
  if (auto r = s.fieldnorms_writer.serialize(std::move(*norms_file), new_to_old); !r) return std::unexpected(r.error());
  // The norms are read back from the written file, so the postings see them already in the new
  // document order.
  auto norms_slice = s.segment.open_read(SegmentFileKind::FieldNorms);
  if (!norms_slice) return std::unexpected(EngineError(std::move(norms_slice.error())));
  auto norm_readers = FieldNormReaders::open(*norms_slice, n);
  if (!norm_readers) return std::unexpected(std::move(norm_readers.error()));

  // 3. Postings.
  {
    const std::vector<std::string>& paths = s.arenas.path_to_unordered_id.paths();
    std::vector<uint32_t> by_path(paths.size());
    std::iota(by_path.begin(), by_path.end(), 0u);
    // Paths sorted by text. For ["b", "a", "c"], by_path is [1, 0, 2], giving unordered_to_ordered
    // [1, 0, 2] and ordered paths ["a", "b", "c"].
    std::sort(by_path.begin(), by_path.end(), [&](uint32_t a, uint32_t b) { return paths[a] < paths[b]; });
    std::vector<uint32_t> unordered_to_ordered(paths.size());
    std::vector<std::string> ordered_paths;
    ordered_paths.reserve(paths.size());
    for (uint32_t ordered = 0; ordered < by_path.size(); ++ordered) {
      unordered_to_ordered[by_path[ordered]] = ordered;
      ordered_paths.push_back(paths[by_path[ordered]]);
    }
    const std::vector<TermItem> items = collect_term_items(schema, s.arenas, unordered_to_ordered);
    size_t i = 0;
    // Items are sorted by field first, so each field's terms form one run and each field is opened
    // and closed once.
    while (i < items.size()) {
      const Field field = items[i].field;
      size_t end = i;
      while (end < items.size() && items[end].field == field) ++end;
      auto norms = norm_readers->get_field(field);
      if (!norms) return std::unexpected(std::move(norms.error()));
      const PostingsWriter& writer = s.postings_writers.get_for_field(field);
      // Each field's serializer takes the field's total token count and its norms, and is closed
      // before the next field opens.
      auto field_serializer = s.serializer.postings_serializer().new_field(field, writer.total_num_tokens(), *norms);
      if (!field_serializer) return std::unexpected(std::move(field_serializer.error()));
      if (auto r = writer.serialize(std::span<const TermItem>(items).subspan(i, end - i), ordered_paths, old_to_new,
                                    s.arenas, *field_serializer);
          !r) {
        return std::unexpected(std::move(r.error()));
      }
      if (auto r = field_serializer->close(); !r) return std::unexpected(std::move(r.error()));
      i = end;
    }
  }
  // Frees the arena memory; this must come after the postings, since the term items point into it.
  s.arenas = IndexingArenas(1);

  // 4. Fast fields.
  if (auto r = s.fast_field_writer.serialize(s.serializer.fast_field_write(), s.fast_field_writer.num_docs(), old_to_new);
      !r) {
    return std::unexpected(EngineError(std::move(r.error())));
  }

  // 5. The final store of a sorted segment, copied from the temporary one.
  if (mapping) {
    Index index = s.segment.index();
    auto handle = index.directory().open_write_unsynced(s.segment.relative_path(SegmentFileKind::Store));
    if (!handle) return std::unexpected(EngineError(std::move(handle.error())));
    const IndexSettings& settings = s.segment.settings();
    auto store = StoreWriter::create(std::move(*handle), settings.docstore_compression, settings.docstore_blocksize,
                                     settings.docstore_compress_dedicated_thread);
    if (!store) return std::unexpected(EngineError(std::move(store.error())));
    StoreWriter temp = s.serializer.replace_store_writer(std::move(*store));
    if (auto r = temp.close(); !r) return std::unexpected(EngineError(std::move(r.error())));
    auto temp_slice = s.segment.open_read(SegmentFileKind::TempStore);
    if (!temp_slice) return std::unexpected(EngineError(std::move(temp_slice.error())));
    auto reader = StoreReader::open(*temp_slice, 1);
    if (!reader) return std::unexpected(EngineError(std::move(reader.error())));
    for (uint32_t old_doc : mapping->new_to_old) {
      auto bytes = reader->get_document_bytes(old_doc);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (auto r = s.serializer.store_writer().add_document_bytes(bytes->as_span()); !r) {
        return std::unexpected(EngineError(std::move(r.error())));
      }
    }
  }

  // Closing the serializer comes after every part has been written.
  if (auto r = std::move(s.serializer).close(); !r) return std::unexpected(std::move(r.error()));

  // Unsorted segments return opstamps in add order; sorted ones are reordered so that entry i
  // belongs to the document now at id i.
  if (!mapping) return std::move(s.doc_opstamps);
  std::vector<Opstamp> ordered;
  ordered.reserve(n);
  for (uint32_t old_doc : mapping->new_to_old) ordered.push_back(s.doc_opstamps[old_doc]);
  return ordered;
}

}  // namespace sarnix
