#pragma once
// A byte sink that forwards to an inner sink and counts the bytes the inner
// sink accepted, so format writers can record the offsets of what they write.

#include <cstdint>
#include <memory>

#include "sarnix-common/byte_sink.h"

namespace sarnix::common {

class CountedSink final : public ByteSink {
 public:
  // Borrows `inner` for this sink's lifetime; the counter starts at 0.
  explicit CountedSink(ByteSink& inner) : inner_(&inner) {}
  // Borrows another counting sink (nesting): both counters advance on every
  // write. Copying a sink makes no sense, so this form never copies.
  explicit CountedSink(CountedSink& inner) : inner_(&inner) {}
  // Owns `inner` (must not be null); the counter starts at 0.
  explicit CountedSink(std::unique_ptr<ByteSink> inner) : owned_(std::move(inner)), inner_(owned_.get()) {}

  CountedSink(const CountedSink&) = delete;
  CountedSink& operator=(const CountedSink&) = delete;
  CountedSink(CountedSink&&) = default;
  CountedSink& operator=(CountedSink&&) = default;

  // One write to the inner sink; accepted bytes are counted, errors are not.
  IoResult<size_t> write(ByteSpan data) override;
  // Flushes the inner sink; counts nothing.
  IoResult<void> flush() override;
  // Bytes accepted by the inner sink through this sink so far.
  uint64_t count() const { return count_; }
  // The inner sink.
  ByteSink& inner() { return *inner_; }
  // Gives up ownership of an owned inner sink (null when borrowed).
  std::unique_ptr<ByteSink> into_inner() { return std::move(owned_); }

  // write_all, write_vectored, write_all_vectored and write_fmt come from
  // ByteSink and go through write(), so every accepted piece is counted, and
  // pieces accepted before a failure stay counted.

 private:
  std::unique_ptr<ByteSink> owned_;
  ByteSink* inner_;
  uint64_t count_ = 0;
};

}  // namespace sarnix::common
