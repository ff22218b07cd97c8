/*
 * Test helpers that build a transducer into an in-memory sink from (key, output) pairs, open the
 * resulting bytes, and read a stream's items back as copied keys and outputs. Build, open and
 * stream errors are recorded with non-fatal EXPECT checks, so the calling test keeps running.
 */
#pragma once
// Small helpers shared by the transducer tests: building from key lists and
// reading whole streams back.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-fst/builder.h"
#include "sarnix-fst/fst.h"
#include "sarnix-fst/stream.h"

namespace sarnix::fst::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::span<const std::uint8_t> span_of(std::string_view s) {
  // Views the string's chars as bytes without copying, so the span is only valid while the
  // string's storage lives.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Builds a transducer from (key, output) pairs given in order; fails the test on error.
inline Bytes build(const std::vector<std::pair<Bytes, std::uint64_t>>& items) {
  common::VecSink sink;
  auto builder = FstBuilder::create(sink);
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, out] : items) {
    auto r = builder->insert(key, out);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  }
  // The builder is consumed by finish, and the sink's bytes are taken only after it returns, so
  // the bytes include whatever finish writes.
  auto r = std::move(*builder).finish();
  EXPECT_TRUE(r.has_value());
  return sink.take();
}

// std::map iterates keys in ascending byte order, so the pairs reach the builder sorted.
inline Bytes build(const std::map<Bytes, std::uint64_t>& items) {
  return build(std::vector<std::pair<Bytes, std::uint64_t>>(items.begin(), items.end()));
}

inline Bytes build_strings(const std::vector<std::pair<std::string, std::uint64_t>>& items) {
  std::vector<std::pair<Bytes, std::uint64_t>> converted;
  for (const auto& [k, v] : items) converted.emplace_back(bytes_of(k), v);
  return build(converted);
}

inline Fst open_fst(const Bytes& bytes) {
  auto fst = Fst::open(common::OwnedBytes::from_vector(bytes));
  EXPECT_TRUE(fst.has_value()) << (fst ? "" : fst.error().display());
  return *fst;
}

// Every item of a stream, with keys copied.
template <class Stream>
std::vector<std::pair<Bytes, std::uint64_t>> drain(Stream& stream) {
  std::vector<std::pair<Bytes, std::uint64_t>> out;
  while (auto item = stream.next()) out.emplace_back(Bytes(item->key.begin(), item->key.end()), item->output);
  // A stream that stopped on an error rather than at its end is reported here, after the items
  // read before it.
  EXPECT_FALSE(stream.error().has_value());
  return out;
}

inline std::vector<std::pair<Bytes, std::uint64_t>> range(const Fst& fst, KeyBound lower, KeyBound upper) {
  // MatchAllAutomaton puts no condition on keys, so only the two bounds restrict which items come
  // back.
  FstStream<MatchAllAutomaton> stream(fst, std::move(lower), std::move(upper), MatchAllAutomaton{});
  return drain(stream);
}

inline std::vector<std::string> keys_of(const std::vector<std::pair<Bytes, std::uint64_t>>& items) {
  std::vector<std::string> out;
  for (const auto& [k, v] : items) out.emplace_back(k.begin(), k.end());
  return out;
}

// Little-endian: the byte at `at` is least significant, so bytes 01 02 00 00 00 00 00 00 read as
// 0x0201 = 513.
inline std::uint64_t read_u64_at(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

}  // namespace sarnix::fst::testing
