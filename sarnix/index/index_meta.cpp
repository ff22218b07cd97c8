/*
 * Reads and writes the JSON text of the committed index state. Reading parses the whole document
 * with StructReader chains, one small reader per nested object, each filling a local value and
 * copying it out only on success. Segments come back as plain records and become tracked
 * SegmentMetas only after the whole file has read. Writing builds an ordered JSON object in a
 * fixed key order and pretty-prints it. load_metas and save_metas wrap these with the directory's
 * atomic read and write.
 */
#include "sarnix/index/index_meta.h"

#include <array>

#include "sarnix-common/byte_view.h"
#include "sarnix-common/json_writer.h"
#include "sarnix-common/unicode.h"
#include "sarnix/directory/mmap_directory.h"

namespace sarnix {

namespace {

using common::FieldPresence;
using common::JsonStatus;
using common::JsonType;
using common::JsonValue;
using common::StructReader;
using ojson = nlohmann::ordered_json;

// The position of each name is the enum value: reading casts the matched index to Order and
// writing indexes by the enum, so this order must match the enum declaration.
constexpr std::array<std::string_view, 2> kOrders = {"Asc", "Desc"};
// Same rule as for orders: "none" is DocStoreCompression::None (0) and "lz4" is Lz4 (1).
constexpr std::array<std::string_view, 2> kCompressions = {"none", "lz4"};

// A segment object as read, before it becomes a tracked record.
struct InnerSegmentMeta {
  SegmentId segment_id = SegmentId::from_bytes({});
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
};

JsonStatus read_order(const JsonValue& value, Order& out) {
  if (value.type != JsonType::String) return std::unexpected(common::invalid_type(value, "enum Order"));
  // Example: "Desc" matches k = 1 and gives Order::Desc. A string matching neither name is an
  // unknown-variant error listing both names, and a non-string is an invalid-type error.
  for (size_t k = 0; k < kOrders.size(); ++k) {
    if (value.text == kOrders[k]) {
      out = static_cast<Order>(k);
      return {};
    }
  }
  return std::unexpected(common::unknown_variant(value, value.text, kOrders));
}

JsonStatus read_sort_by_field(const JsonValue& value, std::optional<IndexSortByField>& out) {
  // A JSON null means no sort field, the same as when the key is absent.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  IndexSortByField sort;
  // Both keys are required; out is set only after the whole object reads, so a failed read leaves
  // its previous value.
  auto status = StructReader("IndexSortByField")
                    .required("field", sort.field)
                    .field("order", FieldPresence::Required, [&](const JsonValue& v) { return read_order(v, sort.order); })
                    .read(value);
  if (!status) return status;
  out = std::move(sort);
  return {};
}

JsonStatus read_compression(const JsonValue& value, DocStoreCompression& out) {
  std::string text;
  if (auto st = common::read_into(value, text); !st) return st;
  // "zstd" gets its own message, which points at the zstd-compression feature, instead of the
  // generic unknown-variant error.
  if (text == "zstd") {
    return std::unexpected(common::JsonError::data(
        "unsupported variant `zstd`, please enable Sarnix's `zstd-compression` feature", value.after));
  }
  for (size_t k = 0; k < kCompressions.size(); ++k) {
    if (text == kCompressions[k]) {
      out = static_cast<DocStoreCompression>(k);
      return {};
    }
  }
  return std::unexpected(common::unknown_variant(value, text, kCompressions));
}

JsonStatus read_settings(const JsonValue& value, IndexSettings& out) {
  IndexSettings settings;
  // Every key is defaulted: a missing key keeps the IndexSettings initializer (for example
  // blocksize 16384 and compression Lz4), so an empty object yields the default settings.
  auto status =
      StructReader("IndexSettings")
          .field("sort_by_field", FieldPresence::Defaulted,
                 [&](const JsonValue& v) { return read_sort_by_field(v, settings.sort_by_field); })
          .field("docstore_compression", FieldPresence::Defaulted,
                 [&](const JsonValue& v) { return read_compression(v, settings.docstore_compression); })
          .defaulted("docstore_compress_dedicated_thread", settings.docstore_compress_dedicated_thread)
          .defaulted("docstore_blocksize", settings.docstore_blocksize)
          .read(value);
  if (!status) return status;
  out = std::move(settings);
  return {};
}

JsonStatus read_segment_id(const JsonValue& value, SegmentId& out) {
  // Non-strings, and strings of the wrong shape or with non-hex digits, get distinct errors, both
  // naming a formatted UUID string.
  if (value.type != JsonType::String) return std::unexpected(common::invalid_type(value, "a formatted UUID string"));
  auto id = parse_segment_id_text(value.text);
  if (!id) return std::unexpected(common::invalid_value(value, "a formatted UUID string"));
  out = *id;
  return {};
}

JsonStatus read_deletes(const JsonValue& value, std::optional<DeleteMeta>& out) {
  // A null deletes entry means the segment has no deleted documents.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  DeleteMeta deletes;
  auto status = StructReader("DeleteMeta")
                    .required("num_deleted_docs", deletes.num_deleted_docs)
                    .required("opstamp", deletes.opstamp)
                    .read(value);
  if (!status) return status;
  out = deletes;
  return {};
}

JsonStatus read_segment(const JsonValue& value, InnerSegmentMeta& out) {
  InnerSegmentMeta segment;
  // segment_id and max_doc are required; deletes is defaulted, so an absent key reads as no
  // deletes.
  auto status = StructReader("InnerSegmentMeta")
                    .field("segment_id", FieldPresence::Required,
                           [&](const JsonValue& v) { return read_segment_id(v, segment.segment_id); })
                    .required("max_doc", segment.max_doc)
                    .field("deletes", FieldPresence::Defaulted,
                           [&](const JsonValue& v) { return read_deletes(v, segment.deletes); })
                    .read(value);
  if (!status) return status;
  out = segment;
  return {};
}

JsonStatus read_segments(const JsonValue& value, std::vector<InnerSegmentMeta>& out) {
  if (value.type != JsonType::Array) return std::unexpected(common::invalid_type(value, "a sequence"));
  std::vector<InnerSegmentMeta> segments;
  segments.reserve(value.items.size());
  // The first bad item stops the read with that item's error and leaves out unchanged.
  for (const JsonValue& item : value.items) {
    InnerSegmentMeta segment;
    if (auto st = read_segment(item, segment); !st) return st;
    segments.push_back(segment);
  }
  out = std::move(segments);
  return {};
}

ojson settings_to_json(const IndexSettings& settings) {
  ojson out = ojson::object();
  // A missing sort field is omitted rather than written as null; reading treats an absent key as
  // none, so the value round-trips.
  if (settings.sort_by_field) {
    ojson sort = ojson::object();
    sort["field"] = settings.sort_by_field->field;
    sort["order"] = std::string(kOrders[static_cast<size_t>(settings.sort_by_field->order)]);
    out["sort_by_field"] = std::move(sort);
  }
  out["docstore_compression"] = std::string(kCompressions[static_cast<size_t>(settings.docstore_compression)]);
  // The flag is written only when false; an absent key reads back as its default true, so the
  // round trip keeps the value.
  if (!settings.docstore_compress_dedicated_thread) out["docstore_compress_dedicated_thread"] = false;
  out["docstore_blocksize"] = settings.docstore_blocksize;
  return out;
}

ojson segment_to_json(const SegmentMeta& segment) {
  ojson out = ojson::object();
  out["segment_id"] = segment_id_hyphenated(segment.id());
  out["max_doc"] = segment.max_doc();
  if (segment.deletes()) {
    ojson deletes = ojson::object();
    deletes["num_deleted_docs"] = segment.deletes()->num_deleted_docs;
    deletes["opstamp"] = segment.deletes()->opstamp;
    out["deletes"] = std::move(deletes);
  } else {
    // Unlike the sort field, a segment without deletes is written explicitly as null.
    out["deletes"] = nullptr;
  }
  return out;
}

EngineError meta_corruption(std::string comment) {
  return EngineError::data_corruption(meta_filepath(), std::move(comment));
}

}  // namespace

std::string segment_id_hyphenated(const SegmentId& id) {
  // Example: digits 0123456789abcdef0123456789abcdef split at 8, 12, 16 and 20 give
  // 01234567-89ab-cdef-0123-456789abcdef.
  const std::string digits = id.uuid_string();
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

std::optional<SegmentId> parse_segment_id_text(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (size_t k = 0; k < text.size(); ++k) {
      // Positions 8, 13, 18 and 23 must hold a hyphen and every other position must not; the 32
      // non-hyphen characters are collected as the digits.
      const bool hyphen_place = k == 8 || k == 13 || k == 18 || k == 23;
      if (hyphen_place != (text[k] == '-')) return std::nullopt;
      if (!hyphen_place) digits.push_back(text[k]);
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  // Hex validity is checked only here, for both input forms.
  return SegmentId::from_uuid_string(digits);
}

std::string index_meta_to_text(const IndexMeta& meta) {
  ojson out = ojson::object();
  out["index_settings"] = settings_to_json(meta.index_settings);
  ojson segments = ojson::array();
  for (const SegmentMeta& segment : meta.segments) segments.push_back(segment_to_json(segment));
  out["segments"] = std::move(segments);
  // An index meta without a schema is written with an empty array in the schema's place.
  out["schema"] = meta.schema ? schema_to_json(*meta.schema) : ojson::array();
  out["opstamp"] = meta.opstamp;
  // payload is omitted when absent; on reading it is optional, so an absent key stays none.
  if (meta.payload) out["payload"] = *meta.payload;
  std::string text;
  text.reserve(128);
  text += common::to_pretty_json(out);
  text.push_back('\n');
  return text;
}

Result<IndexMeta> index_meta_from_bytes(std::span<const uint8_t> bytes, const SegmentMetaInventory& inventory) {
  const std::string_view text = common::bytes_as_text(bytes);
  // UTF-8 is checked before parsing, so invalid bytes become a DataCorruption with their own
  // message rather than a parse error.
  if (!common::is_valid_utf8(text)) return std::unexpected(meta_corruption("Meta file does not contain valid utf8 file."));

  IndexSettings settings;
  std::vector<InnerSegmentMeta> segments;
  SchemaPtr schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
  // segments, schema and opstamp are required keys, payload is optional, and index_settings falls
  // back to the defaults when missing.
  auto status = common::read_json_document(text, [&](const JsonValue& value) {
    return StructReader("UntrackedIndexMeta")
        .field("index_settings", FieldPresence::Defaulted, [&](const JsonValue& v) { return read_settings(v, settings); })
        .field("segments", FieldPresence::Required, [&](const JsonValue& v) { return read_segments(v, segments); })
        .field("schema", FieldPresence::Required,
               [&](const JsonValue& v) -> JsonStatus {
                 auto read = schema_from_json(v);
                 if (!read) return std::unexpected(read.error());
                 schema = std::move(*read);
                 return {};
               })
        .required("opstamp", opstamp)
        .optional("payload", payload)
        .read(value);
  });
  if (!status) {
    // Any parse or shape error becomes one DataCorruption for meta.json whose comment holds the
    // reader's error and the full quoted file content.
    return std::unexpected(meta_corruption("Meta file cannot be deserialized. " + status.error().debug() +
                                           ". Content: " + common::debug_quote(text)));
  }

  IndexMeta meta;
  meta.index_settings = std::move(settings);
  meta.segments.reserve(segments.size());
  for (const InnerSegmentMeta& inner : segments) {
    // Each record becomes a tracked SegmentMeta through the inventory, in file order, and gets its
    // deleted count and opstamp when the file listed deletes.
    SegmentMeta segment = inventory.new_segment_meta(inner.segment_id, inner.max_doc);
    if (inner.deletes) segment = segment.with_delete_meta(inner.deletes->num_deleted_docs, inner.deletes->opstamp);
    meta.segments.push_back(std::move(segment));
  }
  meta.schema = std::move(schema);
  meta.opstamp = opstamp;
  meta.payload = std::move(payload);
  return meta;
}

Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory) {
  auto bytes = directory.atomic_read(meta_filepath());
  if (!bytes) return std::unexpected(EngineError(std::move(bytes.error())));
  return index_meta_from_bytes(*bytes, inventory);
}

Result<void> save_metas(const IndexMeta& meta, Directory& directory) {
  const std::string text = index_meta_to_text(meta);
  // The first sync runs before the write, so earlier changes to the folder are on disk before the
  // new meta.json replaces the old one.
  if (auto synced = directory.sync_directory(); !synced) return std::unexpected(EngineError(std::move(synced.error())));
  const std::span<const uint8_t> bytes = common::text_as_bytes(text);
  if (auto written = directory.atomic_write(meta_filepath(), bytes); !written) {
    return std::unexpected(EngineError(std::move(written.error())));
  }
  if (auto synced = directory.sync_directory(); !synced) return std::unexpected(EngineError(std::move(synced.error())));
  return {};
}

}  // namespace sarnix
