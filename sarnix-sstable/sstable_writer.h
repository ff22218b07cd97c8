#pragma once
// Writing a sorted string table: strictly increasing keys, delta-encoded in
// blocks of about 4000 key bytes, then the block index and the footer. The
// layout is drawn at the top of sstable_writer.cpp.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/counting_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix-sstable/block.h"
#include "sarnix-sstable/leb128.h"

namespace sarnix::sstable {

// Value writer of tables without values: the value section is empty.
class VoidValueWriter {
 public:
  using Value = VoidValue;
  static constexpr ValueKind kKind = ValueKind::Void;
  void write(const VoidValue&) {}
  // Appends the current block's value section and starts a new block.
  void serialize_block(std::vector<std::uint8_t>&) {}
};

// Value writer of byte-range tables: the first range's start and every
// range's end, stored as a count, a first number and differences.
class RangeValueWriter {
 public:
  using Value = ByteRange;
  static constexpr ValueKind kKind = ValueKind::Range;
  RangeValueWriter() { numbers_.reserve(128); }
  // Records one key's range; it must start where the previous one ended.
  void write(const ByteRange& range);
  // Appends the current block's value section and starts a new block.
  void serialize_block(std::vector<std::uint8_t>& out);

 private:
  std::vector<std::uint64_t> numbers_;
};

// The current block's keys and the output of the table.
class DeltaWriter {
 public:
  // Borrows `destination`; the output counter starts at 0.
  explicit DeltaWriter(common::ByteSink& destination);
  ~DeltaWriter();
  DeltaWriter(const DeltaWriter&) = delete;
  DeltaWriter& operator=(const DeltaWriter&) = delete;

  // Appends one key's header and its last `key.size() - keep` bytes.
  void write_key_delta(std::span<const std::uint8_t> key, std::size_t keep);
  // Bytes in the current block's key section.
  std::size_t key_section_len() const { return keys_.size(); }
  // Whether the current block holds no key yet.
  bool block_is_empty() const { return keys_.empty(); }

  // Writes the current block, if it holds a key, and gives its byte range.
  template <class VW>
  common::IoResult<std::optional<ByteRange>> flush_block(VW& values) {
    if (keys_.empty()) return std::nullopt;
    values.serialize_block(values_);
    return write_block();
  }

  // The counting output over the buffered destination.
  common::CountedSink& output() { return counted_; }
  // Bytes of the table written so far.
  std::uint64_t offset() const { return counted_.count(); }

 private:
  common::IoResult<std::optional<ByteRange>> write_block();

  common::BufferedSink buffered_;
  common::CountedSink counted_;
  std::vector<std::uint8_t> keys_;
  std::vector<std::uint8_t> values_;
  std::vector<std::uint8_t> compressed_;
  struct Compressor;
  std::unique_ptr<Compressor> compressor_;
};

namespace detail {
// The error of a key longer than kMaxKeyLen.
common::IoError key_too_long_error(std::size_t len);
// Insert step on a new block: cuts the previous block's key `left` to a
// short separator below `right`; stops the process unless left < right.
void shorten_separator(std::vector<std::uint8_t>& left, std::span<const std::uint8_t> right);
// Length of the prefix shared with the previous key of the block; stops the
// process unless `key` is greater than `previous` (when the block has a key).
std::size_t check_increasing(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> key,
                             bool block_has_key);
// Writes the end marker, the block index and the footer, then flushes.
common::IoResult<void> finish_table(DeltaWriter& writer, const std::vector<BlockMeta>& metas,
                                    std::uint64_t term_count);
}  // namespace detail

// One table; `VW` is VoidValueWriter or RangeValueWriter. The destination is
// borrowed and must outlive the writer; it holds the table once finish succeeds.
template <class VW>
class SSTableWriter {
 public:
  using Value = typename VW::Value;

  explicit SSTableWriter(common::ByteSink& destination)
      : delta_(std::make_unique<DeltaWriter>(destination)) {
    previous_key_.reserve(50);
  }

  // Adds one key; keys must be strictly increasing over the table (else the
  // process stops). A key longer than kMaxKeyLen is refused (InvalidInput)
  // and changes nothing. Gives the destination's error when a block is written.
  common::IoResult<void> insert(std::span<const std::uint8_t> key, const Value& value) {
    if (key.size() > kMaxKeyLen) return std::unexpected(detail::key_too_long_error(key.size()));
    if (delta_->block_is_empty() && !block_metas_.empty()) {
      detail::shorten_separator(block_metas_.back().key, key);
    }
    const std::size_t keep = detail::check_increasing(previous_key_, key, !delta_->block_is_empty());
    previous_key_.assign(key.begin(), key.end());
    delta_->write_key_delta(key, keep);
    values_.write(value);
    ++term_count_;
    if (delta_->key_section_len() > kBlockLenThreshold) {
      auto written = delta_->flush_block(values_);
      if (!written) return std::unexpected(written.error());
      if (*written) close_block(**written);
    }
    return {};
  }

  // Adds one key of a table without values.
  common::IoResult<void> insert(std::span<const std::uint8_t> key)
    requires std::same_as<Value, VoidValue>
  {
    return insert(key, VoidValue{});
  }

  // Writes the last block, the end marker, the index and the footer, and
  // flushes the destination. Call once; gives the first I/O error.
  common::IoResult<void> finish() {
    auto written = delta_->flush_block(values_);
    if (!written) return std::unexpected(written.error());
    if (*written) close_block(**written);
    return detail::finish_table(*delta_, block_metas_, term_count_);
  }

  // Keys inserted so far.
  std::uint64_t term_count() const { return term_count_; }
  // The blocks written so far.
  const std::vector<BlockMeta>& block_metas() const { return block_metas_; }

 private:
  void close_block(const ByteRange& range) {
    block_metas_.push_back(BlockMeta{previous_key_, BlockAddr{range, first_ordinal_}});
    first_ordinal_ = term_count_;
    previous_key_.clear();
  }

  std::unique_ptr<DeltaWriter> delta_;
  VW values_;
  std::vector<std::uint8_t> previous_key_;
  std::vector<BlockMeta> block_metas_;
  std::uint64_t term_count_ = 0;
  TermOrdinal first_ordinal_ = 0;
};

using VoidSSTableWriter = SSTableWriter<VoidValueWriter>;
using RangeSSTableWriter = SSTableWriter<RangeValueWriter>;

}  // namespace sarnix::sstable
