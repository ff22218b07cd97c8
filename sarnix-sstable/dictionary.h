#pragma once
// An opened sorted string table: its blocks, its block index and its term
// count, read between key bounds through streams.

#include <cstdint>
#include <memory>
#include <span>

#include "sarnix-common/file_slice.h"
#include "sarnix-common/io_error.h"
#include "sarnix-sstable/block.h"
#include "sarnix-sstable/sstable_index.h"
#include "sarnix-sstable/streamer.h"

namespace sarnix::sstable {

class SSTableStreamerBuilder;

// Immutable and cheap to copy: copies share the index and the file.
class SSTableDictionary {
 public:
  // Opens the table that fills `table`, whose values are of `kind`. Errors:
  // "failed to fill whole buffer" (shorter than the footer), "SSTable
  // corruption" (an index or offset that does not load, or more keys than
  // the blocks have room for), "Unsuported sstable
  // version, expected one of [2, 3], found N", and the slice's read errors.
  static common::IoResult<SSTableDictionary> open(const common::FileSlice& table, ValueKind kind);

  // A stream builder over the whole table; bounds can be narrowed.
  SSTableStreamerBuilder range() const;

  // Number of keys, from the footer.
  std::uint64_t term_count() const { return term_count_; }
  // The value kind the table was opened with.
  ValueKind value_kind() const { return kind_; }
  // The blocks and the end marker: [0, index offset) of the table.
  const common::FileSlice& data() const { return data_; }
  // The loaded block index.
  const SSTableIndex& index() const { return *index_; }
  // The most keys the table's blocks can hold once read (max_keys_of_blocks
  // of its data), for a caller that sizes memory by the term count; reads
  // the blocks' length words. Errors: the data's read error.
  common::IoResult<std::uint64_t> max_term_count() const;

 private:
  SSTableDictionary(common::FileSlice data, std::shared_ptr<const SSTableIndex> index, std::uint64_t term_count,
                    ValueKind kind)
      : data_(std::move(data)), index_(std::move(index)), term_count_(term_count), kind_(kind) {}

  common::FileSlice data_;
  std::shared_ptr<const SSTableIndex> index_;
  std::uint64_t term_count_ = 0;
  ValueKind kind_ = ValueKind::Void;
};

// Bounds of a stream to be built; borrows its dictionary until into_stream.
class SSTableStreamerBuilder {
 public:
  // Both bounds unbounded.
  explicit SSTableStreamerBuilder(const SSTableDictionary& dictionary) : dictionary_(&dictionary) {}

  // Keys at least / above / at most / below `key`.
  SSTableStreamerBuilder& ge(std::span<const std::uint8_t> key);
  SSTableStreamerBuilder& gt(std::span<const std::uint8_t> key);
  SSTableStreamerBuilder& le(std::span<const std::uint8_t> key);
  SSTableStreamerBuilder& lt(std::span<const std::uint8_t> key);

  // Reads, in one read, the blocks the range may touch and gives the stream;
  // a range that holds no key (inverted, or starting past the last block)
  // gives an empty stream without reading. Errors: the data's read error, or
  // "SSTable corruption" for block addresses outside the data.
  common::IoResult<SSTableStreamer> into_stream() const;

 private:
  const SSTableDictionary* dictionary_;
  KeyBound lower_ = KeyBound::unbounded();
  KeyBound upper_ = KeyBound::unbounded();
};

}  // namespace sarnix::sstable
