// Damaged tables give error values: block framing, forged compressed
// frames, streams over broken blocks, and a sweep of flipped and cut bytes.

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "sarnix-sstable/block_reader.h"
#include "sarnix-sstable/leb128.h"
#include "sarnix-sstable/sstable_index.h"
#include "support/sstable_fixture.h"

// The largest single request made through operator new while tracking is on,
// so a test can show that a stated size never turns into an allocation.
// While a limit is set, larger requests fail as an exhausted heap would.
namespace {
std::atomic<bool> g_track_allocations{false};
std::atomic<std::size_t> g_largest_allocation{0};
std::atomic<std::size_t> g_allocation_limit{0};
std::atomic<std::size_t> g_total_allocated{0};
}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = g_allocation_limit.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) throw std::bad_alloc();
  if (g_track_allocations.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
    g_total_allocated.fetch_add(size, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Not inlined: the compiler would otherwise see free() meet a pointer from
// operator new and warn, though here both sides are malloc and free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace sarnix::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;

Bytes block(std::uint32_t length_word, std::uint8_t flag, const Bytes& payload) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length_word >> (8 * i)));
  out.push_back(flag);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes compress(const Bytes& data) {
  Bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// A frame header (single segment, 8-byte content size) claiming `size`
// bytes, followed by one raw block of three bytes.
Bytes forged_frame(std::uint64_t size) {
  Bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  f.insert(f.end(), {0x19, 0x00, 0x00, 'a', 'b', 'c'});  // last raw block of 3 bytes
  return f;
}

// A frame of `blocks` real run-length blocks of 128 KiB each (the densest
// form there is) whose header claims `size` bytes.
Bytes run_frame(std::size_t blocks, std::uint64_t size) {
  Bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x38};  // 8-byte content size, 128 KiB window
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint32_t header = (128u * 1024u) << 3 | 1u << 1 | (b + 1 == blocks ? 1u : 0u);
    f.insert(f.end(), {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                       static_cast<std::uint8_t>(header >> 16), 'r'});
  }
  return f;
}

common::IoResult<bool> read_one(const Bytes& bytes, Bytes* body = nullptr) {
  BlockReader reader(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(bytes)));
  auto r = reader.read_block();
  if (r && *r && body) body->assign(reader.block().begin(), reader.block().end());
  return r;
}

TEST(BlockReader, FramingOfBlocks) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<bool> result;  // nothing: an error
    const char* message;
  };
  const Bytes payload = bytes_of("abc");
  const std::vector<Case> cases = {
      {"no bytes", {}, false, ""},
      {"length word of 0", {0, 0, 0, 0, 9}, false, ""},
      {"length word of 1", {1, 0, 0, 0, 9}, false, ""},
      {"short length word", {5, 0, 0}, std::nullopt, "failed to read block_len"},
      {"no flag byte", {5, 0, 0, 0}, std::nullopt, "SSTable corruption"},
      {"short payload", block(5, 0, bytes_of("ab")), std::nullopt, "failed to read block content"},
      {"stored", block(4, 0, payload), true, ""},
      {"any flag but 1 is stored", block(4, 7, payload), true, ""},
      {"garbage behind flag 1", block(4, 1, payload), std::nullopt, "Unknown frame descriptor"},
      {"empty compressed payload", block(1 + 0 + 1, 1, {0}), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body;
    auto r = read_one(c.bytes, &body);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(*r, *c.result);
      if (*c.result) {
        EXPECT_EQ(body, payload);
      }
    } else {
      ASSERT_FALSE(r.has_value());
      if (c.message) {
        EXPECT_EQ(r.error().display(), c.message);
      }
    }
  }
}

TEST(BlockReader, EndMarkerStaysTheEnd) {
  Bytes bytes = block(4, 0, bytes_of("abc"));
  const Bytes more = block(1, 0, {});
  bytes.insert(bytes.end(), more.begin(), more.end());
  bytes.insert(bytes.end(), {9, 9, 9, 9, 9, 9});  // whatever follows the blocks
  BlockReader reader(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(bytes)));
  EXPECT_EQ(reader.read_block(), true);
  EXPECT_EQ(reader.read_block(), false);
  EXPECT_EQ(reader.read_block(), false);
}

TEST(BlockReader, CompressedBlocksDecompressIncludingBodiesLargerThanTheFirstRoom) {
  std::mt19937 rng(3);
  for (std::size_t len : {std::size_t{3000}, std::size_t{70000}, std::size_t{kMaxBodyLen}}) {
    SCOPED_TRACE(len);
    Bytes data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>("abcd"[rng() % 4]);
    const Bytes frame = compress(data);
    Bytes body;
    auto r = read_one(block(static_cast<std::uint32_t>(frame.size() + 1), 1, frame), &body);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(body, data);
  }
}

TEST(BlockReader, ForgedContentSizesFailWithoutTheirRoom) {
  const Bytes real = compress(Bytes(5000, 'z'));
  Bytes understated = real;
  // Frame header descriptor of the real frame, then its size field: claim
  // fewer bytes than the frame holds.
  ASSERT_EQ(real[4] & 0xC0, 0x40);  // 2-byte content size field
  understated[real[4] & 0x20 ? 5 : 6] = 0x10;
  understated[real[4] & 0x20 ? 6 : 7] = 0x00;

  struct Case {
    const char* name;
    Bytes frame;
  };
  const std::vector<Case> cases = {
      {"claims 2^62 bytes", forged_frame(std::uint64_t{1} << 62)},
      {"claims 4 GiB", forged_frame(std::uint64_t{4} << 30)},
      {"claims 10 MiB", forged_frame(10u << 20)},
      {"claims fewer bytes than it holds", understated},
      {"runs of real output claiming 2^40 bytes", run_frame(40, std::uint64_t{1} << 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = block(static_cast<std::uint32_t>(c.frame.size() + 1), 1, c.frame);
    g_largest_allocation = 0;
    g_track_allocations = true;
    auto r = read_one(bytes);
    g_track_allocations = false;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), common::IoErrorKind::Other);
    EXPECT_FALSE(r.error().display().empty());
    // No request beyond what the payload could ever expand to.
    EXPECT_LE(g_largest_allocation.load(), c.frame.size() * kMaxZstdExpansion);
  }
}

TEST(BlockReader, BodiesLongerThanAnyWriterMakesAreRefused) {
  // One byte more than the longest body is refused, whatever the frame says.
  const Bytes data(kMaxBodyLen + 1, 'a');
  const Bytes frame = compress(data);
  auto r = read_one(block(static_cast<std::uint32_t>(frame.size() + 1), 1, frame));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Destination buffer is too small");

  // A 16 KiB table of dense run frames claiming 2^40 bytes each: no block
  // is given more room than the longest body.
  Bytes table;
  while (table.size() < 16 * 1024) {
    const Bytes frame_of_runs = run_frame(40, std::uint64_t{1} << 40);
    const Bytes one = block(static_cast<std::uint32_t>(frame_of_runs.size() + 1), 1, frame_of_runs);
    table.insert(table.end(), one.begin(), one.end());
  }
  BlockReader reader(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(table)));
  g_largest_allocation = 0;
  g_track_allocations = true;
  auto first = reader.read_block();
  g_track_allocations = false;
  ASSERT_FALSE(first.has_value());
  EXPECT_LE(g_largest_allocation.load(), kMaxBodyLen);
}

TEST(BlockReader, MemoryThatCannotBeHadIsCorruption) {
  std::mt19937 rng(5);
  Bytes data(100'000);
  for (auto& b : data) b = static_cast<std::uint8_t>("abcd"[rng() % 4]);
  const Bytes frame = compress(data);
  const Bytes bytes = block(static_cast<std::uint32_t>(frame.size() + 1), 1, frame);
  BlockReader reader(common::OwnedBytes::copy_of(std::span<const std::uint8_t>(bytes)));
  g_allocation_limit = 16 * 1024;
  auto r = reader.read_block();
  g_allocation_limit = 0;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), common::IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().display(), "SSTable corruption");
  Bytes body;
  r = read_one(bytes, &body);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(body, data);
}

TEST(BlockReader, PayloadWithoutAComputableBoundGetsTheLongestBody) {
  // A frame that does not state its size, then a skippable frame whose
  // stated length runs past the payload: no bound can be computed.
  const Bytes data(kMaxBodyLen, 'a');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  Bytes frame(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(n));
  frame.resize(n);
  frame.insert(frame.end(), {0x50, 0x2A, 0x4D, 0x18, 100, 0, 0, 0, 1, 2, 3, 4});
  auto r = read_one(block(static_cast<std::uint32_t>(frame.size() + 1), 1, frame));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Destination buffer is too small");

  // The same frame alone decompresses in full: its bound is computable.
  frame.resize(n);
  Bytes body;
  r = read_one(block(static_cast<std::uint32_t>(frame.size() + 1), 1, frame), &body);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(body, data);
}

TEST(SSTableCorruption, OldIndexOfEverLongerKeysCostsMemoryLinearInItsSize) {
  // One stored index block of n entries whose keys each extend the one
  // before by a byte: copied whole they would take n^2 / 2 bytes.
  constexpr std::size_t n = 20'000;
  Bytes body;
  write_leb128(n, body);
  write_leb128(0, body);
  for (std::size_t i = 0; i < n; ++i) body.insert(body.end(), {1, 0});
  for (std::size_t i = 0; i < n; ++i) {
    body.push_back(0x01);
    write_leb128(i, body);
    write_leb128(1, body);
    body.push_back('x');
  }
  const Bytes region = block(static_cast<std::uint32_t>(body.size() + 1), 0, body);
  const auto bytes = common::OwnedBytes::copy_of(std::span<const std::uint8_t>(region));
  g_total_allocated = 0;
  g_track_allocations = true;
  auto index = SSTableIndexV2::load(bytes);
  g_track_allocations = false;
  ASSERT_TRUE(index.has_value()) << index.error().display();
  EXPECT_LE(g_total_allocated.load(), 64 * region.size());
  ASSERT_EQ(index->num_blocks(), n);
  EXPECT_EQ(index->locate(Bytes(500, 'x')), std::optional<std::uint64_t>(499));
  EXPECT_EQ(index->locate(Bytes(n + 1, 'x')), std::nullopt);
  EXPECT_EQ(index->locate(Bytes{'a'}), std::optional<std::uint64_t>(0));
  EXPECT_EQ(index->key(9), Bytes(10, 'x'));
}

TEST(SSTableStreamer, BrokenBlockEndsTheStreamWithItsError) {
  std::vector<std::pair<Bytes, ByteRange>> items;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    items.push_back({bytes_of("key" + std::to_string(100000 + i * 7)), {i, i + 1}});
  }
  common::VecSink sink;
  RangeSSTableWriter writer(sink);
  for (const auto& [k, r] : items) ASSERT_TRUE(writer.insert(k, r).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  ASSERT_GE(writer.block_metas().size(), 3u);
  Bytes table = sink.take();
  // Make the second block's payload undecodable.
  const BlockAddr second = writer.block_metas()[1].block_addr;
  table[second.byte_range.start + 4] = 1;
  table[second.byte_range.start + 5] ^= 0xFF;

  auto dict = testing::open(table, ValueKind::Range);
  ASSERT_TRUE(dict.has_value());
  auto stream = dict->range().into_stream();
  ASSERT_TRUE(stream.has_value());
  std::uint64_t good = 0;
  common::IoResult<bool> moved;
  while ((moved = stream->advance()) && *moved) ++good;
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(good, second.first_ordinal);
  // Later calls give the error again rather than carrying on.
  auto again = stream->advance();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), moved.error().display());
}

// Everything a reader may do with a table; only the absence of a crash
// (and of sanitizer reports) is checked.
void exercise(const Bytes& table, ValueKind kind) {
  auto dict = testing::open(table, kind);
  if (!dict) return;
  auto walk = [](common::IoResult<SSTableStreamer> stream) {
    if (!stream) return;
    for (int i = 0; i < 100000; ++i) {
      auto moved = stream->advance();
      if (!moved || !*moved) return;
      (void)stream->key();
      (void)stream->value();
    }
  };
  walk(dict->range().into_stream());
  walk(dict->range().ge(testing::span_of("key1005")).lt(testing::span_of("key1017")).into_stream());
  walk(dict->range().gt(testing::span_of("key1")).into_stream());
  for (const char* probe : {"", "key1010", "zzz"}) (void)dict->index().get_block_with_key(testing::span_of(probe));
  for (std::uint64_t b = 0; b < 6; ++b) (void)dict->index().get_block(b);
}

Bytes sweep_table(ValueKind kind) {
  // A few blocks, some compressed, with varied deltas.
  std::vector<std::pair<Bytes, ByteRange>> items;
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < 1600; ++i) {
    std::string k = "key" + std::to_string(1000 + i * 3);
    if (i % 5 == 0) k.append(20, 'x');
    items.push_back({bytes_of(k), {at, at + i % 9}});
    at += i % 9;
  }
  common::VecSink sink;
  if (kind == ValueKind::Range) {
    RangeSSTableWriter writer(sink);
    for (const auto& [k, r] : items) EXPECT_TRUE(writer.insert(k, r).has_value());
    EXPECT_TRUE(writer.finish().has_value());
    EXPECT_GE(writer.block_metas().size(), 3u);
  } else {
    VoidSSTableWriter writer(sink);
    for (const auto& [k, r] : items) EXPECT_TRUE(writer.insert(k).has_value());
    EXPECT_TRUE(writer.finish().has_value());
    EXPECT_GE(writer.block_metas().size(), 3u);
  }
  return sink.take();
}

TEST(SSTableCorruption, FlippedAndCutBytesNeverCrash) {
  for (ValueKind kind : {ValueKind::Range, ValueKind::Void}) {
    const Bytes table = sweep_table(kind);
    bool compressed = false;
    for (std::size_t i = 0; i + 5 < table.size(); ++i) compressed |= table[i + 4] == 1 && table[i + 5] == 0x28;
    EXPECT_TRUE(compressed);
    for (std::size_t i = 0; i < table.size(); ++i) {
      for (std::uint8_t mask : {0xFF, 0x01, 0x80}) {
        Bytes damaged = table;
        damaged[i] ^= mask;
        exercise(damaged, kind);
      }
    }
    for (std::size_t len = 0; len < table.size(); ++len) {
      exercise(Bytes(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(len)), kind);
    }
  }
}

TEST(SSTableCorruption, DamagedIndexOfManyGroupsNeverCrashes) {
  // More than two address groups; only the index region is damaged.
  std::mt19937_64 rng(5);
  std::vector<Bytes> keys;
  for (std::uint32_t i = 0; i < 70000; ++i) {
    Bytes k(16);
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  common::VecSink sink;
  VoidSSTableWriter writer(sink);
  for (const Bytes& k : keys) ASSERT_TRUE(writer.insert(k).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  ASSERT_GT(writer.block_metas().size(), 256u);
  Bytes table = sink.take();
  const std::uint64_t index_offset = testing::read_u64(table, table.size() - 20);
  // The blocks take a megabyte: each damaged table is read in place through
  // a view instead of being copied, and the flipped byte is restored after.
  class ViewOwner final : public common::ByteOwner {
   public:
    explicit ViewOwner(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> bytes() const override { return bytes_; }

   private:
    std::span<const std::uint8_t> bytes_;
  };
  const auto view = common::FileSlice::from_bytes(common::OwnedBytes(std::make_shared<ViewOwner>(table)));
  // The index is read through views of the table, so the byte stays flipped
  // until every read of the damaged table is done.
  auto exercise_index = [&]() {
    auto dict = SSTableDictionary::open(view, ValueKind::Void);
    if (!dict) return;
    for (std::uint64_t b = 0; b < writer.block_metas().size() + 2; b += 7) (void)dict->index().get_block(b);
    for (int q = 0; q < 4; ++q) {
      const Bytes& probe = keys[rng() % keys.size()];
      auto stream = dict->range().ge(probe).le(probe).into_stream();
      if (!stream) continue;
      while (true) {
        auto moved = stream->advance();
        if (!moved || !*moved) break;
      }
    }
  };
  for (std::size_t i = index_offset; i < table.size(); ++i) {
    for (std::uint8_t mask : {0xFF, 0x04}) {
      table[i] ^= mask;
      exercise_index();
      table[i] ^= mask;
    }
  }
}

}  // namespace
}  // namespace sarnix::sstable
