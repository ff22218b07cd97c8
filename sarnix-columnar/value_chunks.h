#pragma once
// Batching values produced one at a time into fixed chunks: how the lazy value
// sequences (generated, merged, remapped) hand their values to a visitor.

#include <cstddef>
#include <span>

namespace sarnix::columnar {

// The number of values a chunk holds at the most.
inline constexpr std::size_t kValueChunkLen = 256;

// Collects values into chunks of kValueChunkLen and hands each full chunk to
// `visit`; what is left goes on at flush() or when the emitter is destroyed.
// Borrows the visitor, which must outlive it.
template <class V, class Visitor>
class ChunkEmitter {
 public:
  explicit ChunkEmitter(const Visitor& visit) : visit_(visit) {}
  ChunkEmitter(const ChunkEmitter&) = delete;
  ChunkEmitter& operator=(const ChunkEmitter&) = delete;
  ~ChunkEmitter() { flush(); }

  // Appends one value; a chunk that fills up is handed on at once.
  void push(V value) {
    chunk_[len_++] = value;
    if (len_ == kValueChunkLen) flush();
  }
  // Hands on the values gathered since the last chunk, if there are any.
  void flush() {
    if (len_ != 0) visit_(std::span<const V>(chunk_, len_));
    len_ = 0;
  }

 private:
  const Visitor& visit_;
  V chunk_[kValueChunkLen];
  std::size_t len_ = 0;
};

}  // namespace sarnix::columnar
