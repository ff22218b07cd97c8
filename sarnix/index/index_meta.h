#pragma once
// "meta.json": the committed state of an index (settings, segments, schema,
// the opstamp of the last commit and an optional payload), read whole and
// replaced whole through the directory's atomic operations.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix-common/json_reader.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/directory.h"
#include "sarnix/index/segment_meta.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// The stamp of every add, delete and commit; strictly increasing.
using Opstamp = uint64_t;

enum class Order : uint8_t { Asc, Desc };

struct IndexSortByField {
  std::string field;
  Order order = Order::Asc;

  friend bool operator==(const IndexSortByField&, const IndexSortByField&) = default;
};

// How document-store blocks are compressed.
enum class DocStoreCompression : uint8_t { None, Lz4 };

struct IndexSettings {
  std::optional<IndexSortByField> sort_by_field;
  DocStoreCompression docstore_compression = DocStoreCompression::Lz4;
  bool docstore_compress_dedicated_thread = true;
  uint64_t docstore_blocksize = 16384;

  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;  // in file order, registered in the inventory
  SchemaPtr schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
};

// The 36-character form: 8-4-4-4-12 lowercase hex digits.
std::string segment_id_hyphenated(const SegmentId& id);
// Reads the hyphenated form or the plain 32-digit form (either case).
std::optional<SegmentId> parse_segment_id_text(std::string_view text);

// The pretty text of "meta.json", keys in declaration order, ending in "\n".
std::string index_meta_to_text(const IndexMeta& meta);

// Reads the bytes of a "meta.json"; its segments are registered in
// `inventory` only when the whole file reads. Faults are DataCorruption
// for "meta.json".
Result<IndexMeta> index_meta_from_bytes(std::span<const uint8_t> bytes, const SegmentMetaInventory& inventory);

// Reads "meta.json" through the directory (a read failure is OpenReadError
// unchanged) and registers its segments in the inventory.
Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory);

// Syncs the folder, replaces "meta.json" atomically, then syncs the folder
// again so the rename itself is durable. Failures are IoError.
Result<void> save_metas(const IndexMeta& meta, Directory& directory);

}  // namespace sarnix
