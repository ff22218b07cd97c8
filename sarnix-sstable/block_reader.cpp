#include "sarnix-sstable/block_reader.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>

#include "sarnix-common/little_endian.h"
#include "sarnix-sstable/leb128.h"

namespace sarnix::sstable {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

// A window of 16 MiB is eight times what compression level 3 ever uses; a
// frame header asking for more is refused before the decoder allocates it.
constexpr int kMaxWindowLog = 24;
// Output room first given to a compressed block; it grows as output comes.
constexpr std::uint64_t kInitialBodyRoom = 64 * 1024;

IoError zstd_error(std::size_t code) {
  return IoError::with_message(IoErrorKind::Other, ZSTD_getErrorName(code));
}

IoError zstd_error(ZSTD_ErrorCode code) {
  return IoError::with_message(IoErrorKind::Other, ZSTD_getErrorString(code));
}

}  // namespace

namespace {

struct Decompressor {
  ZSTD_DCtx* dctx = nullptr;
  Decompressor() {
    dctx = ZSTD_createDCtx();
    if (dctx == nullptr) common::assertion_failed("failed to create a zstd decompression context");
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kMaxWindowLog);
  }
  ~Decompressor() { ZSTD_freeDCtx(dctx); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

}  // namespace

std::uint64_t max_keys_of_blocks(std::span<const std::uint8_t> data) {
  std::uint64_t keys = 0;
  std::uint64_t at = 0;
  while (data.size() - at >= 5) {
    const auto length_word = static_cast<std::uint32_t>(common::read_uint_le(data.data() + at, 4));
    if (length_word <= 1) break;
    const std::uint64_t payload_len = length_word - 1;
    if (data.size() - at - 5 < payload_len) break;
    const bool compressed = data[at + 4] == 1;
    const std::uint64_t body_cap =
        compressed ? std::min(payload_len * kMaxZstdExpansion, kMaxBodyLen) : payload_len;
    keys += std::min(body_cap, kMaxKeysPerBlock);
    at += 5 + payload_len;
  }
  return keys;
}

BlockReader::BlockReader(common::OwnedBytes data) : data_(std::move(data)) {}

IoResult<bool> BlockReader::read_block() {
  block_ = {};
  offset_ = 0;
  const std::uint64_t remaining = data_.len() - consumed_;
  if (remaining == 0) return false;
  if (remaining < 4) {
    return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to read block_len"));
  }
  const auto length_word = static_cast<std::uint32_t>(common::read_uint_le(data_.data() + consumed_, 4));
  if (length_word <= 1) {
    // The end marker: later calls stay at the end instead of reading on into
    // whatever follows the blocks.
    consumed_ = data_.len();
    return false;
  }
  consumed_ += 4;
  if (consumed_ == data_.len()) return std::unexpected(corruption_error());
  const std::uint8_t flag = data_[consumed_];
  const std::uint64_t payload_len = length_word - 1;
  if (data_.len() - consumed_ - 1 < payload_len) {
    return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to read block content"));
  }
  const std::span<const std::uint8_t> payload(data_.data() + consumed_ + 1, payload_len);
  consumed_ += 1 + payload_len;
  if (flag == 1) {
    if (auto done = decompress(payload); !done) return std::unexpected(done.error());
  } else {
    // Stored blocks are read in place: the bytes live as long as data_.
    block_ = payload;
  }
  return true;
}

void BlockReader::grow_body(std::uint64_t size) {
  if (body_.size() >= size) return;
  // Exactly the room asked for: a vector's own growth could double it.
  body_.reserve(static_cast<std::size_t>(size));
  body_.resize(static_cast<std::size_t>(size));
}

IoResult<void> BlockReader::decompress(std::span<const std::uint8_t> payload) {
  // Creating a context costs more than decompressing a block, and a point
  // lookup opens a new reader each time. A block is decompressed whole
  // within this call, so all readers of a thread share the thread's context.
  thread_local Decompressor decompressor;
  ZSTD_DCtx* dctx = decompressor.dctx;
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);

  // The frame's stated size is only a claim: room never exceeds what the
  // payload could expand to nor what a writer makes, and memory is added as
  // output really arrives.
  std::uint64_t room = ZSTD_decompressBound(payload.data(), payload.size());
  if (room == ZSTD_CONTENTSIZE_ERROR) room = kMaxBodyLen;
  room = std::min({room, payload.size() * kMaxZstdExpansion, kMaxBodyLen});
  std::uint64_t size = std::min<std::uint64_t>(room, std::max<std::uint64_t>(kInitialBodyRoom, 8 * payload.size()));
  try {
    grow_body(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(corruption_error());
  }

  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  ZSTD_outBuffer out{body_.data(), static_cast<std::size_t>(size), 0};
  while (true) {
    if (out.pos == out.size) {
      if (out.size >= room) return std::unexpected(zstd_error(ZSTD_error_dstSize_tooSmall));
      size = std::min<std::uint64_t>(room, 2 * static_cast<std::uint64_t>(out.size));
      try {
        grow_body(size);
      } catch (const std::bad_alloc&) {
        return std::unexpected(corruption_error());
      }
      out.dst = body_.data();
      out.size = size;
    }
    const std::size_t ret = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(ret)) return std::unexpected(zstd_error(ret));
    if (ret == 0) {
      if (in.pos == in.size) break;
      continue;  // another frame follows
    }
    if (in.pos == in.size && out.pos < out.size) {
      // The decoder wants more input than the payload holds.
      return std::unexpected(zstd_error(ZSTD_error_srcSize_wrong));
    }
  }
  block_ = std::span<const std::uint8_t>(body_.data(), out.pos);
  return {};
}

IoResult<KeyDelta> read_key_delta(std::span<const std::uint8_t> body, std::size_t& pos) {
  if (pos >= body.size()) return std::unexpected(corruption_error());
  const std::uint8_t header = body[pos++];
  std::uint64_t keep = 0;
  std::uint64_t add = 0;
  if (header == 0x01) {
    auto k = read_leb128(body, pos);
    if (!k) return std::unexpected(corruption_error());
    auto a = read_leb128(body, pos);
    if (!a) return std::unexpected(corruption_error());
    keep = *k;
    add = *a;
  } else {
    keep = header & 0x0F;
    add = header >> 4;
  }
  if (add > body.size() - pos) return std::unexpected(corruption_error());
  const KeyDelta delta{keep, body.subspan(pos, static_cast<std::size_t>(add))};
  pos += static_cast<std::size_t>(add);
  return delta;
}

IoResult<void> decode_key_delta(std::span<const std::uint8_t> body, std::size_t& pos,
                                std::vector<std::uint8_t>& key) {
  auto delta = read_key_delta(body, pos);
  if (!delta) return std::unexpected(delta.error());
  if (delta->keep > key.size()) return std::unexpected(corruption_error());
  key.resize(static_cast<std::size_t>(delta->keep));
  key.insert(key.end(), delta->added.begin(), delta->added.end());
  return {};
}

DeltaReader::DeltaReader(common::OwnedBytes data, ValueKind kind) : reader_(std::move(data)), kind_(kind) {}

IoResult<void> DeltaReader::read_value_section() {
  ranges_.clear();
  value_index_ = 0;
  if (kind_ != ValueKind::Range) return {};
  const auto body = reader_.block();
  std::size_t pos = 0;
  auto count = read_leb128(body, pos);
  if (!count) return std::unexpected(corruption_error());
  if (*count >= 1) {
    auto first = read_leb128(body, pos);
    if (!first) return std::unexpected(corruption_error());
    // Every stored number takes at least a byte, so the body bounds the list.
    ranges_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count - 1, body.size() - pos)));
    std::uint64_t previous = *first;
    for (std::uint64_t i = 1; i < *count; ++i) {
      auto delta = read_leb128(body, pos);
      if (!delta) return std::unexpected(corruption_error());
      const std::uint64_t next = previous + *delta;
      if (next < previous) return std::unexpected(corruption_error());
      ranges_.push_back(ByteRange{previous, next});
      previous = next;
    }
  }
  reader_.set_offset(pos);
  return {};
}

IoResult<bool> DeltaReader::advance() {
  if (reader_.block_done()) {
    auto loaded = reader_.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return false;
    if (auto values = read_value_section(); !values) return std::unexpected(values.error());
  } else {
    ++value_index_;
  }
  std::size_t pos = reader_.offset();
  if (auto decoded = decode_key_delta(reader_.block(), pos, key_); !decoded) {
    return std::unexpected(decoded.error());
  }
  reader_.set_offset(pos);
  if (kind_ == ValueKind::Range) {
    if (value_index_ >= ranges_.size()) return std::unexpected(corruption_error());
    value_ = ranges_[value_index_];
  }
  return true;
}

}  // namespace sarnix::sstable
