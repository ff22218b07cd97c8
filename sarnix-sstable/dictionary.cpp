/*
 * Opens a table from its footer (index offset, key count, version) and loads the index region
 * between the blocks and the footer in its v2 or v3 form. To build a stream, each key bound is
 * looked up in the index. The lower bound's block gives the start, the upper bound's block gives
 * the end, and only those bytes are read, in one read.
 */
#include "sarnix-sstable/dictionary.h"

#include <algorithm>
#include <compare>
#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-sstable/block_reader.h"
#include "sarnix-fst/fst.h"

namespace sarnix::sstable {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

IoResult<SSTableIndex> load_index(const common::OwnedBytes& region, std::uint32_t version,
                                  std::uint64_t index_offset) {
  // A v2 region is parsed whole. A v3 region ends with the u64 length of its transducer.
  if (version == 2) {
    auto v2 = SSTableIndexV2::load(region);
    if (!v2) return std::unexpected(corruption_error());
    return SSTableIndex(std::move(*v2));
  }
  if (region.len() < 8) return std::unexpected(corruption_error());
  const std::uint64_t fst_len = common::read_uint_le(region.data() + region.len() - 8, 8);
  // A zero length means fewer than two blocks were written, so the whole data [0, index_offset)
  // stands as a single block of ordinal 0.
  if (fst_len == 0) return SSTableIndex::empty(index_offset);
  // The trailing length word is cut off here; the load checks that fst_len fits what is left.
  auto v3 = SSTableIndexV3::load(region.slice(0, region.len() - 8), fst_len);
  if (!v3) return std::unexpected(corruption_error());
  return SSTableIndex(std::move(*v3));
}

// Whether no key can lie between the two bounds.
bool is_inverted(const KeyBound& lower, const KeyBound& upper) {
  // An open side can never make the range empty.
  if (lower.is_unbounded() || upper.is_unbounded()) return false;
  const auto l = lower.key();
  const auto u = upper.key();
  const auto cmp = std::lexicographical_compare_three_way(l.begin(), l.end(), u.begin(), u.end());
  if (cmp > 0) return true;
  // Equal keys hold a key only when both sides include it: ge("b") with lt("b") is empty.
  return cmp == 0 && (lower.kind() == KeyBound::Kind::Excluded || upper.kind() == KeyBound::Kind::Excluded);
}

}  // namespace

IoResult<SSTableDictionary> SSTableDictionary::open(const common::FileSlice& table, ValueKind kind) {
  const std::uint64_t len = table.len();
  if (len < kFooterLen) {
    return std::unexpected(common::fill_whole_buffer_error());
  }
  auto footer = table.read_bytes_slice(len - kFooterLen, len);
  if (!footer) return std::unexpected(footer.error());
  // The footer holds a u64 index offset, a u64 key count and then a u32 version at byte 16.
  const std::uint64_t index_offset = common::read_uint_le(footer->data(), 8);
  const std::uint64_t term_count = common::read_uint_le(footer->data() + 8, 8);
  const auto version = static_cast<std::uint32_t>(common::read_uint_le(footer->data() + 16, 4));
  if (version != 2 && version != 3) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::Other, "Unsuported sstable version, expected one of [2, 3], found " + std::to_string(version)));
  }
  // The length check above keeps this subtraction from wrapping.
  if (index_offset > len - kFooterLen) return std::unexpected(corruption_error());
  // The key count may size a reader's work: it must fit the blocks there
  // is room for.
  if (term_count > index_offset / kMinBlockLen * kMaxKeysPerBlock) return std::unexpected(corruption_error());
  auto region = table.read_bytes_slice(index_offset, len - kFooterLen);
  if (!region) return std::unexpected(region.error());
  auto index = load_index(*region, version, index_offset);
  if (!index) return std::unexpected(index.error());
  return SSTableDictionary(table.slice(0, index_offset), std::make_shared<const SSTableIndex>(std::move(*index)),
                           term_count, kind);
}

SSTableStreamerBuilder SSTableDictionary::range() const { return SSTableStreamerBuilder(*this); }

IoResult<std::uint64_t> SSTableDictionary::max_term_count() const {
  auto bytes = data_.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  return max_keys_of_blocks(bytes->as_span());
}

// Each setter replaces that side's bound, so ge then gt keeps only the gt bound.
SSTableStreamerBuilder& SSTableStreamerBuilder::ge(std::span<const std::uint8_t> key) {
  lower_ = KeyBound::included(key);
  return *this;
}

SSTableStreamerBuilder& SSTableStreamerBuilder::gt(std::span<const std::uint8_t> key) {
  lower_ = KeyBound::excluded(key);
  return *this;
}

SSTableStreamerBuilder& SSTableStreamerBuilder::le(std::span<const std::uint8_t> key) {
  upper_ = KeyBound::included(key);
  return *this;
}

SSTableStreamerBuilder& SSTableStreamerBuilder::lt(std::span<const std::uint8_t> key) {
  upper_ = KeyBound::excluded(key);
  return *this;
}

IoResult<SSTableStreamer> SSTableStreamerBuilder::into_stream() const {
  // The builder holds a pointer, so the dictionary must outlive it.
  const SSTableDictionary& dict = *dictionary_;
  const ValueKind kind = dict.value_kind();
  if (is_inverted(lower_, upper_)) return SSTableStreamer::empty(kind);
  const SSTableIndex& index = dict.index();
  const std::uint64_t data_len = dict.data().len();

  std::uint64_t start = 0;
  std::optional<TermOrdinal> ordinal;
  if (!lower_.is_unbounded()) {
    auto block = index.get_block_with_key(lower_.key());
    if (!block) return std::unexpected(block.error());
    // No block for the lower bound leaves nothing to read.
    if (!*block) return SSTableStreamer::empty(kind);
    start = (*block)->byte_range.start;
    // The ordinal just before the block's first key: a block starting at ordinal 256 gives 255,
    // and block 0 leaves it unset.
    if ((*block)->first_ordinal > 0) ordinal = (*block)->first_ordinal - 1;
  }
  std::uint64_t end = data_len;
  if (!upper_.is_unbounded()) {
    auto block = index.get_block_with_key(upper_.key());
    if (!block) return std::unexpected(block.error());
    // An upper bound the index maps to no block leaves the end at the data length, so reading runs
    // to the end marker.
    if (*block) end = (*block)->byte_range.end;
  }
  // Bounds in order always give start <= end <= data length; anything else
  // comes from damaged addresses.
  if (start > end || end > data_len) return std::unexpected(corruption_error());
  auto bytes = dict.data().read_bytes_slice(start, end);
  if (!bytes) return std::unexpected(bytes.error());
  return SSTableStreamer(std::move(*bytes), kind, ordinal, lower_, upper_);
}

}  // namespace sarnix::sstable
