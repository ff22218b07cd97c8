#pragma once
// Walking a table's keys in order between a lower and an upper key bound.

#include <cstdint>
#include <optional>
#include <span>

#include "sarnix-common/io_error.h"
#include "sarnix-fst/stream.h"
#include "sarnix-sstable/block.h"
#include "sarnix-sstable/block_reader.h"

namespace sarnix::sstable {

using fst::KeyBound;

class SSTableStreamer {
 public:
  // A stream over `blocks` (whole blocks read from the table); `ordinal` is
  // the ordinal just before the first key those blocks hold, if any.
  SSTableStreamer(common::OwnedBytes blocks, ValueKind kind, std::optional<TermOrdinal> ordinal, KeyBound lower,
                  KeyBound upper);
  // A stream that yields nothing.
  static SSTableStreamer empty(ValueKind kind);

  // Moves to the next key inside the bounds: true, false once the range is
  // exhausted (and on every later call), or the error of a block that cannot
  // be read or decoded; an error ends the stream and is given again by every
  // later call.
  [[nodiscard]] common::IoResult<bool> advance();
  // The current key; valid until the next advance.
  std::span<const std::uint8_t> key() const { return reader_.key(); }
  // The current key's ordinal in the whole table.
  TermOrdinal ordinal() const { return ordinal_.value_or(0); }
  // The current key's byte range (range tables; {0, 0} for void tables).
  ByteRange value() const { return reader_.value(); }

 private:
  DeltaReader reader_;
  std::optional<TermOrdinal> ordinal_;
  KeyBound lower_;
  KeyBound upper_;
  bool done_ = false;
  std::optional<common::IoError> error_;
};

}  // namespace sarnix::sstable
