/*
 * Builds Index handles from a directory, either by loading the committed meta or by writing a
 * first one, pairs an index with segment metadata, and checks that a searcher and its generation
 * cover the same segments. Both open and create end in open_with_metas, which takes the settings
 * and schema from the meta. The inventory passed along is the one the meta's segments were
 * registered in.
 */
#include "sarnix/index/index.h"

#include <string>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/directory/mmap_directory.h"

namespace sarnix {

Index::Index(ManagedDirectory directory, SchemaPtr schema, IndexSettings settings, SegmentMetaInventory inventory)
    : settings_(std::move(settings)),
      directory_(std::move(directory)),
      schema_(std::move(schema)),
      executor_(Executor::single_thread()),
      tokenizers_(TokenizerManager::make_default()),
      fast_tokenizers_(TokenizerManager::make_default()),
      inventory_(std::move(inventory)) {}

Index Index::open_with_metas(ManagedDirectory directory, const IndexMeta& metas, SegmentMetaInventory inventory) {
  return Index(std::move(directory), metas.schema, metas.index_settings, std::move(inventory));
}

Result<Index> Index::open(ManagedDirectory directory) {
  SegmentMetaInventory inventory;
  // The inventory is filled while the meta is read, and that same inventory is then handed to the
  // new index.
  auto metas = sarnix::load_metas(directory, inventory);
  if (!metas) return std::unexpected(std::move(metas.error()));
  return open_with_metas(std::move(directory), *metas, std::move(inventory));
}

Result<Index> Index::create(ManagedDirectory directory, SchemaPtr schema, IndexSettings settings) {
  // An error while checking for an existing meta.json is returned as is, before anything is
  // written.
  auto exists = directory.exists(meta_filepath());
  if (!exists) return std::unexpected(EngineError(std::move(exists.error())));
  if (*exists) return std::unexpected(EngineError::index_already_exists());
  IndexMeta meta;
  meta.index_settings = std::move(settings);
  meta.schema = std::move(schema);
  if (auto saved = save_metas(meta, directory); !saved) return std::unexpected(std::move(saved.error()));
  SegmentMetaInventory inventory;
  // A fresh inventory is enough here because the meta just saved lists no segments.
  return open_with_metas(std::move(directory), meta, std::move(inventory));
}

Result<IndexMeta> Index::load_metas() const { return sarnix::load_metas(directory_, inventory_); }

Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  auto metas = load_metas();
  if (!metas) return std::unexpected(std::move(metas.error()));
  return std::move(metas->segments);
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

Segment Index::new_segment() const {
  return segment(inventory_.new_segment_meta(SegmentId::generate_random(), 0));
}

std::expected<common::FileSlice, OpenReadError> Segment::open_read(SegmentFileKind kind) const {
  // The segment's relative file name is resolved by the index's managed directory.
  return index_.directory().open_read(relative_path(kind));
}

namespace {

// {Seg("0a1b2c3d"): Some(7), Seg("..."): None}
std::string generation_debug(const SegmentGenerationMap& map) {
  std::string out = "{";
  for (const auto& [id, opstamp] : map) {
    // out starts as "{" (size 1), so a separator is added only from the second entry on; an empty
    // map prints {}.
    if (out.size() > 1) out += ", ";
    out += id.debug() + ": " + (opstamp ? "Some(" + std::to_string(*opstamp) + ")" : std::string("None"));
  }
  return out + "}";
}

}  // namespace

void assert_same_segment_generation(const SegmentGenerationMap& searcher, const SegmentGenerationMap& generation) {
  if (searcher == generation) return;
  common::assertion_failed(
      "assertion `left == right` failed: Set of segments referenced by this Searcher and its "
      "SearcherGeneration must match\n  left: " +
      generation_debug(searcher) + "\n right: " + generation_debug(generation));
}

}  // namespace sarnix
