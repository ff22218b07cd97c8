/*
 * Builds tables in memory with the Void and Range writers, opens them as an SSTableDictionary over
 * a copied FileSlice, and drains streamers into Entry vectors that compare field by field. The
 * small word readers decode little-endian values at byte offsets, which lets the index tests pick
 * the footer and index region apart. Builder and drain failures are recorded with EXPECT, not
 * ASSERT, so callers still get whatever bytes or entries were produced.
 */
#pragma once
// Helpers shared by the table tests: building tables in memory, opening them
// and reading whole streams back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/file_slice.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-sstable/dictionary.h"
#include "sarnix-sstable/sstable_writer.h"

namespace sarnix::sstable::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::span<const std::uint8_t> span_of(std::string_view s) {
  // A view over the string's own bytes, valid only as long as the string is.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys must come in the order the writer accepts. A refused insert is recorded and building goes
// on.
inline Bytes build_void(const std::vector<Bytes>& keys) {
  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  for (const Bytes& key : keys) {
    auto r = writer.insert(key);
    EXPECT_TRUE(r.has_value());
  }
  auto r = writer.finish();
  EXPECT_TRUE(r.has_value());
  return sink.take();
}

inline Bytes build_range(const std::vector<std::pair<Bytes, ByteRange>>& items) {
  common::VecSink sink;
  RangeSSTableWriter writer(sink);
  for (const auto& [key, range] : items) {
    auto r = writer.insert(key, range);
    EXPECT_TRUE(r.has_value());
  }
  auto r = writer.finish();
  EXPECT_TRUE(r.has_value());
  return sink.take();
}

inline common::FileSlice slice_of(const Bytes& table) {
  return common::FileSlice::from_bytes(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(table)));
}

// The table is copied into owned bytes, so the dictionary does not depend on the caller's vector.
inline common::IoResult<SSTableDictionary> open(const Bytes& table, ValueKind kind) {
  return SSTableDictionary::open(slice_of(table), kind);
}

struct Entry {
  Bytes key;
  TermOrdinal ordinal = 0;
  ByteRange value;
  bool operator==(const Entry&) const = default;
};

// Reads a stream to its end; a stream error fails the test.
inline std::vector<Entry> drain(SSTableStreamer& stream) {
  std::vector<Entry> out;
  while (true) {
    // advance returns a bool on success. The loop ends on an error or on false, and each key is
    // copied before the next advance.
    auto moved = stream.advance();
    EXPECT_TRUE(moved.has_value()) << (moved ? "" : moved.error().display());
    if (!moved || !*moved) break;
    out.push_back(Entry{Bytes(stream.key().begin(), stream.key().end()), stream.ordinal(), stream.value()});
  }
  return out;
}

inline std::vector<Entry> drain(const SSTableStreamerBuilder& builder) {
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().display());
  // If the stream cannot be built, the failure is recorded and no entries are returned.
  if (!stream) return {};
  return drain(*stream);
}

// Little-endian, with no bounds check: at + 8 must not pass b.size(). read_u32 below needs at + 4
// in the same way.
inline std::uint64_t read_u64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

inline std::uint32_t read_u32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

}  // namespace sarnix::sstable::testing
