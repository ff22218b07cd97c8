#pragma once
// The handle of an opened index and the pairing of the index with one of
// its segments. Copies of an Index are cheap: they share the schema, the
// executor, the tokenizer registries, the segment inventory and the managed
// file list; only the wrapped directory handle is cloned.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sarnix-common/file_slice.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/index/segment_component.h"
#include "sarnix/index/segment_meta.h"
#include "sarnix/schema/schema.h"
#include "sarnix/index/executor.h"
#include "sarnix/tokenizer/tokenizer_manager.h"

namespace sarnix {

class Segment;

class Index {
 public:
  // The handle over a directory whose metadata was loaded (or just saved):
  // the meta's settings and schema, two default tokenizer registries and
  // the single-thread executor.
  static Index open_with_metas(ManagedDirectory directory, const IndexMeta& metas, SegmentMetaInventory inventory);
  // Loads "meta.json" into a new inventory and opens the index.
  static Result<Index> open(ManagedDirectory directory);
  // Saves a first "meta.json" (no segments, opstamp 0, no payload), syncs
  // the folder and opens the index. IndexAlreadyExists when the folder
  // already holds a "meta.json" (it is never overwritten).
  static Result<Index> create(ManagedDirectory directory, SchemaPtr schema, IndexSettings settings = {});

  const IndexSettings& settings() const { return settings_; }
  ManagedDirectory& directory() { return directory_; }
  const ManagedDirectory& directory() const { return directory_; }
  const SchemaPtr& schema() const { return schema_; }
  const std::shared_ptr<const Executor>& executor() const { return executor_; }
  // The registry for indexed text and JSON fields.
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  // The registry for fast-field text.
  const TokenizerManager& fast_field_tokenizer() const { return fast_tokenizers_; }
  const SegmentMetaInventory& inventory() const { return inventory_; }

  // "meta.json" as committed now, its segments registered in this index's inventory.
  Result<IndexMeta> load_metas() const;
  // The committed segments in the order of "meta.json".
  Result<std::vector<SegmentMeta>> searchable_segment_metas() const;
  // This index paired with `meta`.
  Segment segment(SegmentMeta meta) const;
  // A segment with a new random id, max_doc 0 and no deletes, registered in the inventory.
  Segment new_segment() const;

 private:
  Index(ManagedDirectory directory, SchemaPtr schema, IndexSettings settings, SegmentMetaInventory inventory);

  IndexSettings settings_;
  ManagedDirectory directory_;
  SchemaPtr schema_;
  std::shared_ptr<const Executor> executor_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_tokenizers_;
  SegmentMetaInventory inventory_;
};

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  const SchemaPtr& schema() const { return index_.schema(); }
  const IndexSettings& settings() const { return index_.settings(); }

  // The file name of a kind: the id's 32 digits and the kind's extension.
  std::filesystem::path relative_path(SegmentFileKind kind) const { return meta_.relative_path(kind); }
  // The file of that kind through the managed directory, footer checked and removed.
  std::expected<common::FileSlice, OpenReadError> open_read(SegmentFileKind kind) const;
  // The same segment with its document count set (see SegmentMeta::with_max_doc).
  Segment with_max_doc(uint32_t max_doc) const { return Segment(index_, meta_.with_max_doc(max_doc)); }

 private:
  Index index_;
  SegmentMeta meta_;
};

// Segment id to delete opstamp (none without deletes): what a searcher and
// its generation each record.
using SegmentGenerationMap = std::map<SegmentId, std::optional<Opstamp>>;

// A searcher is built over the segments of exactly one generation; a
// difference is a broken invariant of the reader code: the message "Set of
// segments referenced by this Searcher and its SearcherGeneration must
// match" and both maps are printed, and the process stops.
void assert_same_segment_generation(const SegmentGenerationMap& searcher, const SegmentGenerationMap& generation);

}  // namespace sarnix
