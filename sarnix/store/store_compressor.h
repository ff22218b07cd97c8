#pragma once
// The part of the store writer that compresses finished blocks, writes them,
// records their checkpoints and completes the file. It runs on the writer's
// thread, or on its own thread "docstore-compressor-thread" fed through a
// bounded channel of 3 requests so that the writer only fills blocks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sarnix-common/channel.h"
#include "sarnix-common/counting_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix-common/thread.h"
#include "sarnix/directory/write_handle.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/store/index/skip_index_builder.h"
#include "sarnix/store/reader.h"

namespace sarnix {

class BlockCompressorCore {
 public:
  BlockCompressorCore(WriteHandle writer, DocStoreCompression compression);
  BlockCompressorCore(const BlockCompressorCore&) = delete;
  BlockCompressorCore& operator=(const BlockCompressorCore&) = delete;

  // Compresses and writes one finished block of `num_docs` (> 0, a broken
  // invariant otherwise) documents and registers its checkpoint.
  common::IoResult<void> compress_and_write_block(std::span<const uint8_t> block, uint32_t num_docs);
  // Appends the stored blocks of `reader` unchanged and registers its
  // checkpoints shifted to where they land. A reader of another compression
  // is refused (InvalidInput): the footer names one for the whole file.
  common::IoResult<void> stack_store(const StoreReader& reader);
  // Writes the skip index and the footer, then completes the file.
  common::IoResult<void> close();

 private:
  common::IoResult<void> write_and_register(std::span<const uint8_t> stored, uint32_t num_docs);

  std::unique_ptr<WriteHandle> handle_;
  common::CountedSink writer_;  // counts into handle_: the offset of the next block
  SkipIndexBuilder skip_index_;
  std::vector<uint8_t> intermediary_;
  uint32_t first_doc_in_block_ = 0;
  DocStoreCompression compression_;
};

// A message to the compressor thread.
struct CompressBlock {
  std::vector<uint8_t> block;
  uint32_t num_docs = 0;
};
struct StackStore {
  StoreReader reader;
};
using CompressorRequest = std::variant<CompressBlock, StackStore>;

// The name of the compressor thread.
inline constexpr const char* kCompressorThreadName = "docstore-compressor-thread";
// Requests the channel to the compressor thread holds before senders wait.
inline constexpr size_t kCompressorChannelCapacity = 3;

// A BlockCompressorCore owned directly, or behind its thread. An error of the
// thread is kept: the next request and `close` both return it. The thread
// is always joined, also when the owner goes away without `close` (the file
// is then left unfinished).
class StoreCompressor {
 public:
  // Starts the thread in dedicated mode; the OS error when it cannot.
  static common::IoResult<StoreCompressor> create(WriteHandle writer, DocStoreCompression compression,
                                                  bool dedicated_thread);
  StoreCompressor(StoreCompressor&&) noexcept = default;
  StoreCompressor& operator=(StoreCompressor&&) noexcept = delete;
  ~StoreCompressor();

  // Hands a finished block on. In dedicated mode the block is copied (the
  // caller keeps its buffer) and the call waits while 3 requests are queued.
  common::IoResult<void> compress_and_write_block(std::span<const uint8_t> block, uint32_t num_docs);
  // Hands a whole store on for stacking.
  common::IoResult<void> stack_store(StoreReader reader);
  // The error that ended the compressor thread, once it has ended with one
  // (the thread is joined first); nothing otherwise. Never waits for work.
  std::optional<common::IoError> thread_error();
  // Completes the file (in dedicated mode: ends the channel, lets the thread
  // write what is queued and close, joins it). A second call fails with
  // "Thread already joined." (kind Other).
  common::IoResult<void> close();
  // Gives the file up unfinished: drops the core, or makes the thread drop
  // what is queued and its core, and joins it. Later calls fail with the
  // kept thread error or as after close.
  void abandon();

 private:
  struct ThreadState {
    std::atomic<bool> failed{false};
    std::atomic<bool> abandoned{false};
    common::IoResult<void> outcome;  // written by the thread before it ends
  };

  StoreCompressor() = default;
  common::IoResult<void> send(CompressorRequest request);
  // Joins the thread and returns (and keeps) the error it ended with.
  common::IoError join_failed_thread();

  std::unique_ptr<BlockCompressorCore> core_;  // same-thread mode
  std::optional<common::Sender<CompressorRequest>> sender_;
  std::shared_ptr<ThreadState> state_;
  common::NamedThread thread_;
  std::optional<common::IoError> kept_error_;
  bool dedicated_ = false;
  bool closed_ = false;
};

}  // namespace sarnix
