/*
 * Compresses finished store blocks, writes them and builds the skip index, either directly on the
 * caller's thread or on a named thread fed through a bounded channel. BlockCompressorCore tracks
 * the next document number and the byte offset through its counting sink: each block or stacked
 * store is written, then its checkpoints are registered, and close appends the skip index and
 * footer. In dedicated mode StoreCompressor forwards copies of requests, and the thread records
 * its outcome in the shared ThreadState. The first error is kept and returned by later calls. The
 * thread is always joined, and close is the only path that completes the file.
 */
#include "sarnix/store/store_compressor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "sarnix/store/block_compression.h"
#include "sarnix/store/footer.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;

namespace {

// A stacked store is copied this many bytes at a time.
constexpr size_t kStackPiece = size_t{1} << 20;

// Hands the whole pages of bytes already copied back to the system: a merge
// reads its sources' stores once, front to back, and would otherwise keep
// every page of them resident until it ends. The content stays readable
// (pages come back from the file, or stay where they cannot be reclaimed).
void release_pages(std::span<const uint8_t> bytes) {
#ifdef MADV_PAGEOUT
  // Worked example: with 4096-byte pages, data at 0x1010 of size 0x3000 rounds begin up to 0x2000
  // and end down to 0x4000. Only those 0x2000 bytes of whole pages are advised, so no partly
  // copied page is touched.
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.data()) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size()) & ~(page - 1);
  // Only a hint: its failure changes nothing.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT);
#else
  (void)bytes;
#endif
}

}  // namespace

// The handle lives on the heap so that writer_, which counts into it, keeps a fixed address when
// the core is moved.
BlockCompressorCore::BlockCompressorCore(WriteHandle writer, DocStoreCompression compression)
    : handle_(std::make_unique<WriteHandle>(std::move(writer))), writer_(*handle_), compression_(compression) {}

common::IoResult<void> BlockCompressorCore::compress_and_write_block(std::span<const uint8_t> block,
                                                                     uint32_t num_docs) {
  // A block without documents would register an empty checkpoint, so it is treated as a broken
  // invariant rather than an I/O error.
  if (num_docs == 0) common::assertion_failed("assertion failed: num_docs_in_block > 0");
  // intermediary_ is reused from block to block, so its memory is kept between calls.
  auto compressed = compress_block(compression_, block, intermediary_);
  if (!compressed) return compressed;
  return write_and_register(intermediary_, num_docs);
}

common::IoResult<void> BlockCompressorCore::write_and_register(std::span<const uint8_t> stored, uint32_t num_docs) {
  uint64_t start = writer_.count();
  auto written = writer_.write_all(stored);
  if (!written) return written;
  // Each checkpoint covers documents [first, first + num_docs) and the bytes just written. A
  // failed write returns before this line, so nothing is registered for it.
  Checkpoint checkpoint{first_doc_in_block_, first_doc_in_block_ + num_docs, start, writer_.count()};
  skip_index_.insert(checkpoint);
  first_doc_in_block_ = checkpoint.doc_end;
  return {};
}

common::IoResult<void> BlockCompressorCore::stack_store(const StoreReader& reader) {
  // The footer names one compression for every block of the file.
  if (reader.compression() != compression_) {
    return std::unexpected(IoError::with_message(IoErrorKind::InvalidInput,
                                                 "cannot stack a doc store compressed differently"));
  }
  // Written as a subtraction so the check cannot overflow. Example: with first_doc_in_block_ =
  // 4,294,967,000 there is room for 295 more documents, so a store of 300 is refused before any
  // byte is written.
  if (reader.num_docs() > std::numeric_limits<uint32_t>::max() - first_doc_in_block_) {
    return std::unexpected(IoError::with_message(IoErrorKind::InvalidInput,
                                                 "stacked doc store would hold more than 2^32 - 1 documents"));
  }
  uint64_t start = writer_.count();
  uint32_t first_doc = first_doc_in_block_;
  // The whole block area of the reader is taken at once, then copied in 1 MiB pieces. For example,
  // 2.5 MiB goes out as 1, 1 and 0.5 MiB, and each piece's pages are released once written.
  auto data = reader.data().read_bytes();
  if (!data) return std::unexpected(data.error());
  const std::span<const uint8_t> bytes = data->as_span();
  for (size_t at = 0; at < bytes.size(); at += kStackPiece) {
    const std::span<const uint8_t> piece = bytes.subspan(at, std::min(kStackPiece, bytes.size() - at));
    if (auto written = writer_.write_all(piece); !written) return written;
    release_pages(piece);
  }
  // The reader checked at open that its blocks follow each other from
  // document 0 and byte 0 up to the end of its data, so the shifted
  // checkpoints follow the ones registered before.
  CheckpointCursor checkpoints = reader.checkpoints();
  // Shifting every checkpoint by the starting document and byte offset keeps the doc and byte
  // ranges contiguous with earlier blocks.
  while (auto checkpoint = checkpoints.next()) {
    skip_index_.insert(Checkpoint{first_doc + checkpoint->doc_start, first_doc + checkpoint->doc_end,
                                  start + checkpoint->byte_start, start + checkpoint->byte_end});
  }
  first_doc_in_block_ = first_doc + reader.num_docs();
  return {};
}

common::IoResult<void> BlockCompressorCore::close() {
  // The skip index starts right after the last block, and the footer records that offset so a
  // reader can find it.
  uint64_t skip_index_offset = writer_.count();
  std::vector<uint8_t> tail;
  skip_index_.write(tail);
  auto footer = DocStoreFooter{skip_index_offset, compression_}.to_bytes();
  tail.insert(tail.end(), footer.begin(), footer.end());
  if (auto written = writer_.write_all(tail); !written) return written;
  if (auto flushed = writer_.flush(); !flushed) return flushed;
  return handle_->terminate();
}

common::IoResult<StoreCompressor> StoreCompressor::create(WriteHandle writer, DocStoreCompression compression,
                                                          bool dedicated_thread) {
  StoreCompressor compressor;
  compressor.dedicated_ = dedicated_thread;
  if (!dedicated_thread) {
    compressor.core_ = std::make_unique<BlockCompressorCore>(std::move(writer), compression);
    return compressor;
  }
  auto [sender, receiver] = common::bounded_channel<CompressorRequest>(kCompressorChannelCapacity);
  auto state = std::make_shared<ThreadState>();
  auto core = std::make_shared<BlockCompressorCore>(std::move(writer), compression);
  // The core, the receiver and the state are captured by value, so the thread keeps them alive
  // whatever happens to the StoreCompressor.
  auto thread = common::NamedThread::spawn(kCompressorThreadName, [core, receiver, state]() mutable {
    while (auto request = receiver.recv()) {
      // Checked before each request: after abandon, queued requests are dropped without being
      // written.
      if (state->abandoned.load(std::memory_order_acquire)) break;
      common::IoResult<void> done = std::visit(
          [&](auto& message) -> common::IoResult<void> {
            if constexpr (std::is_same_v<std::decay_t<decltype(message)>, CompressBlock>) {
              return core->compress_and_write_block(message.block, message.num_docs);
            } else {
              return core->stack_store(message.reader);
            }
          },
          *request);
      if (!done) {
        // The file stays unfinished; senders (also waiting ones) fail from now on.
        state->outcome = std::move(done);
        receiver.close();
        core.reset();
        state->failed.store(true, std::memory_order_release);
        return;
      }
    }
    // recv returned nothing because every sender is gone, so all queued requests have been
    // handled.
    receiver.close();
    // A writer that goes away without closing leaves the file unfinished.
    if (!state->abandoned.load(std::memory_order_acquire)) state->outcome = core->close();
    core.reset();
  });
  if (!thread) return std::unexpected(thread.error());
  compressor.sender_.emplace(std::move(sender));
  compressor.state_ = std::move(state);
  compressor.thread_ = std::move(*thread);
  return compressor;
}

StoreCompressor::~StoreCompressor() { abandon(); }

void StoreCompressor::abandon() {
  core_.reset();
  if (!thread_.joinable()) return;
  // Set before the sender is dropped, so the thread, woken by the closed channel or its next recv,
  // sees it and skips close.
  state_->abandoned.store(true, std::memory_order_release);
  sender_.reset();
  thread_.join();
}

common::IoError StoreCompressor::join_failed_thread() {
  if (!kept_error_) {
    sender_.reset();
    thread_.join();
    // If the thread ended without an error, for example when a send found the channel closed some
    // other way, a generic Other error is kept instead. The join and this choice happen only once.
    kept_error_ = state_->outcome ? IoError::with_message(IoErrorKind::Other, "Unidentified error.")
                                  : state_->outcome.error();
  }
  return *kept_error_;
}

std::optional<common::IoError> StoreCompressor::thread_error() {
  if (kept_error_) return kept_error_;
  // failed is set just before the thread returns, so the join here waits only for the thread to
  // exit, not for queued work.
  if (dedicated_ && state_ && state_->failed.load(std::memory_order_acquire)) return join_failed_thread();
  return std::nullopt;
}

common::IoResult<void> StoreCompressor::send(CompressorRequest request) {
  if (auto error = thread_error()) return std::unexpected(*error);
  if (!sender_) return std::unexpected(IoError::with_message(IoErrorKind::Other, "Thread already joined."));
  // A send fails only because the thread closed its receiver after an error; that error is fetched
  // by joining.
  if (!sender_->send(std::move(request))) return std::unexpected(join_failed_thread());
  return {};
}

common::IoResult<void> StoreCompressor::compress_and_write_block(std::span<const uint8_t> block, uint32_t num_docs) {
  if (!dedicated_) {
    if (!core_) return std::unexpected(IoError::with_message(IoErrorKind::Other, "the store writer is closed"));
    return core_->compress_and_write_block(block, num_docs);
  }
  // The block is copied into the request because the caller reuses its buffer while the thread
  // works.
  return send(CompressBlock{std::vector<uint8_t>(block.begin(), block.end()), num_docs});
}

common::IoResult<void> StoreCompressor::stack_store(StoreReader reader) {
  if (!dedicated_) {
    if (!core_) return std::unexpected(IoError::with_message(IoErrorKind::Other, "the store writer is closed"));
    return core_->stack_store(reader);
  }
  return send(StackStore{std::move(reader)});
}

common::IoResult<void> StoreCompressor::close() {
  if (!dedicated_) {
    if (!core_) return std::unexpected(IoError::with_message(IoErrorKind::Other, "the store writer is closed"));
    // The core is moved out so that a second close, or any later request, finds none and gets "the
    // store writer is closed".
    auto core = std::move(core_);
    return core->close();
  }
  if (kept_error_) return std::unexpected(*kept_error_);
  if (!thread_.joinable()) return std::unexpected(IoError::with_message(IoErrorKind::Other, "Thread already joined."));
  // Dropping the only sender ends the channel, which makes the thread leave its loop and run
  // core->close().
  sender_.reset();  // ends the channel: the thread writes what is queued, then closes the file
  thread_.join();
  // A failed close of the thread is kept, so a repeated close reports it rather than "Thread
  // already joined.".
  if (!state_->outcome) kept_error_ = state_->outcome.error();
  if (kept_error_) return std::unexpected(*kept_error_);
  return {};
}

}  // namespace sarnix
