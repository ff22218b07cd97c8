// A sorted string table (integers little-endian, offsets from the table's
// first byte; the table may sit inside a larger file):
//
//   +--------------------+ 0
//   | block 0            |   u32 length = payload + 1
//   | block 1            |   u8  flag: 1 = Zstandard, else stored
//   | ...                |   payload (length - 1 bytes): the body
//   +--------------------+
//   | u32 0              |   end marker (a length of 1 also ends)
//   +--------------------+ index offset
//   | block index        |   see sstable_index.cpp
//   +--------------------+
//   | u64 index offset   |
//   | u64 term count     |   footer, 20 bytes
//   | u32 version = 3    |
//   +--------------------+
//
// Body = value section, then key section, with no separator.
//   value section, void tables: empty
//   value section, byte-range tables (LEB128 numbers): count n = keys + 1,
//     first range's start, then n - 1 differences (each range's end minus
//     the number before it); range k is [x_k, x_k+1)
//   key section, per key: header, then the `add` bytes after the kept prefix
//     header = keep + 16 * add when both are below 16,
//              else 0x01, LEB128 keep, LEB128 add
//     (keep = prefix shared with the previous key of the block; the first key
//     of a block keeps 0; the short form 0x01 cannot occur)
//
// A body longer than 2048 bytes is compressed (one Zstandard frame, level 3)
// and kept so only when that is shorter.

#include "sarnix-sstable/sstable_writer.h"

#include <zstd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "sarnix-common/byte_list.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-sstable/sstable_index.h"

namespace sarnix::sstable {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

constexpr std::size_t kOutputBufferLen = 8192;
constexpr std::size_t kKeySectionRoom = 8000;
constexpr int kCompressionLevel = 3;

}  // namespace

// ---- value writers ----

void RangeValueWriter::write(const ByteRange& range) {
  if (range.end < range.start) {
    common::assertion_failed("assertion failed: range.start <= range.end");
  }
  if (numbers_.empty()) {
    numbers_.push_back(range.start);
  } else if (numbers_.back() != range.start) {
    common::assertion_failed("assertion failed: `(left == right)`\n  left: `" + std::to_string(numbers_.back()) +
                             "`,\n right: `" + std::to_string(range.start) + "`");
  }
  numbers_.push_back(range.end);
}

void RangeValueWriter::serialize_block(std::vector<std::uint8_t>& out) {
  write_leb128(numbers_.size(), out);
  if (!numbers_.empty()) {
    write_leb128(numbers_[0], out);
    for (std::size_t i = 1; i < numbers_.size(); ++i) write_leb128(numbers_[i] - numbers_[i - 1], out);
  }
  numbers_.clear();
}

// ---- delta writer ----

struct DeltaWriter::Compressor {
  ZSTD_CCtx* cctx = nullptr;
  Compressor() {
    cctx = ZSTD_createCCtx();
    if (cctx == nullptr) common::assertion_failed("failed to create a zstd compression context");
  }
  ~Compressor() { ZSTD_freeCCtx(cctx); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

DeltaWriter::DeltaWriter(common::ByteSink& destination)
    : buffered_(destination, kOutputBufferLen), counted_(buffered_) {
  keys_.reserve(kKeySectionRoom);
}

DeltaWriter::~DeltaWriter() = default;

void DeltaWriter::write_key_delta(std::span<const std::uint8_t> key, std::size_t keep) {
  const std::size_t add = key.size() - keep;
  if (keep < 16 && add < 16) {
    keys_.push_back(static_cast<std::uint8_t>(keep + 16 * add));
  } else {
    keys_.push_back(0x01);
    write_leb128(keep, keys_);
    write_leb128(add, keys_);
  }
  keys_.insert(keys_.end(), key.begin() + static_cast<std::ptrdiff_t>(keep), key.end());
}

IoResult<std::optional<ByteRange>> DeltaWriter::write_block() {
  const std::uint64_t start = counted_.count();
  const std::size_t total = values_.size() + keys_.size();
  // The length word holds the payload plus one.
  if (total >= std::numeric_limits<std::uint32_t>::max()) {
    common::assertion_failed("assertion failed: block length fits in u32");
  }
  // Length word (payload + 1), then the flag byte.
  auto write_header = [&](std::size_t payload_len, std::uint8_t flag) -> IoResult<void> {
    if (auto r = write_le(counted_, payload_len + 1, 4); !r) return r;
    return counted_.write_all(std::span<const std::uint8_t>(&flag, 1));
  };
  auto write_stored = [&]() -> IoResult<void> {
    if (auto r = write_header(total, 0); !r) return r;
    if (auto r = counted_.write_all(values_); !r) return r;
    return counted_.write_all(keys_);
  };
  IoResult<void> result;
  if (total <= kMinCompressLen) {
    result = write_stored();
  } else {
    values_.insert(values_.end(), keys_.begin(), keys_.end());
    keys_.clear();
    if (!compressor_) compressor_ = std::make_unique<Compressor>();
    compressed_.resize(ZSTD_compressBound(total));
    const std::size_t c =
        ZSTD_compressCCtx(compressor_->cctx, compressed_.data(), compressed_.size(), values_.data(), total,
                          kCompressionLevel);
    if (ZSTD_isError(c)) {
      values_.clear();
      return std::unexpected(IoError::with_message(IoErrorKind::Other, ZSTD_getErrorName(c)));
    }
    if (c < total) {
      result = write_header(c, 1);
      if (result) result = counted_.write_all(std::span<const std::uint8_t>(compressed_.data(), c));
    } else {
      result = write_stored();  // values_ now holds the whole body
    }
  }
  values_.clear();
  keys_.clear();
  if (!result) return std::unexpected(result.error());
  return ByteRange{start, counted_.count()};
}

// ---- writer steps ----

namespace detail {

IoError key_too_long_error(std::size_t len) {
  return IoError::with_message(IoErrorKind::InvalidInput, "a key of " + std::to_string(len) +
                                                              " bytes is longer than the " +
                                                              std::to_string(kMaxKeyLen) + " bytes a table takes");
}

void shorten_separator(std::vector<std::uint8_t>& left, std::span<const std::uint8_t> right) {
  if (!std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end())) {
    common::assertion_failed("assertion failed: &left[..] < right");
  }
  const auto mismatch = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
  const std::size_t common_len = static_cast<std::size_t>(mismatch.first - left.begin());
  if (common_len >= left.size()) return;  // left is a prefix of right
  // Bumping the first differing byte could reach right itself, so the cut
  // happens after the next byte that can still grow.
  for (std::size_t p = common_len + 1; p < left.size(); ++p) {
    if (left[p] != 0xFF) {
      ++left[p];
      left.resize(p + 1);
      return;
    }
  }
}

std::size_t check_increasing(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> key,
                             bool block_has_key) {
  if (!block_has_key) return 0;
  const auto mismatch = std::mismatch(previous.begin(), previous.end(), key.begin(), key.end());
  const std::size_t j = static_cast<std::size_t>(mismatch.first - previous.begin());
  // Within a block the previous key is a proper prefix of the key, or the key
  // is greater at the first differing byte; equal keys and an empty key
  // after another key are refused too.
  const bool increasing = j < key.size() && (j == previous.size() || previous[j] < key[j]);
  if (!increasing) {
    common::assertion_failed("Keys should be increasing. (" + common::byte_list(previous) + " > " +
                             common::byte_list(key) + ")");
  }
  return j;
}

IoResult<void> finish_table(DeltaWriter& writer, const std::vector<BlockMeta>& metas, std::uint64_t term_count) {
  common::CountedSink& out = writer.output();
  if (auto r = write_le(out, 0, 4); !r) return r;
  const std::uint64_t index_offset = out.count();
  if (auto r = write_index(out, metas); !r) return r;
  if (auto r = write_le(out, index_offset, 8); !r) return r;
  if (auto r = write_le(out, term_count, 8); !r) return r;
  if (auto r = write_le(out, kSSTableVersion, 4); !r) return r;
  return out.flush();
}

}  // namespace detail

}  // namespace sarnix::sstable
