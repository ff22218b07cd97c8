#pragma once
// What travels from the index writer to its indexing workers: stamped add
// operations, grouped in small batches, through a bounded queue.
//
// The queue is bounded twice: by the number of batches and by the bytes the
// queued documents hold. A sender waits while either bound is reached, so a
// run of large documents never piles up in memory outside the indexing
// budget. A single batch larger than the byte bound still passes once the
// queue is empty, so nothing can wait forever.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sarnix/indexer/stamper.h"
#include "sarnix/store/stored_value.h"

namespace sarnix {

// A document to index: its field values in document order.
using Document = std::vector<FieldValue>;

// One queued add.
struct AddOperation {
  Opstamp opstamp = 0;
  Document document;
};

// The bytes a document holds on the heap (an estimate used for the queue's
// byte bound: text, bytes and nested containers are counted).
size_t document_heap_size(const Document& document);

// An ordered group of add operations sent as one queue message. Up to 4
// operations live inside the message; more move to a heap list.
class AddBatch {
 public:
  static constexpr size_t kInlineCapacity = 4;

  AddBatch() = default;
  AddBatch(AddBatch&&) noexcept = default;
  AddBatch& operator=(AddBatch&&) noexcept = default;

  // Appends an operation.
  void push(AddOperation operation);
  size_t size() const { return heap_.empty() ? inline_len_ : heap_.size(); }
  bool empty() const { return size() == 0; }
  // The operation at `i` (i < size()).
  AddOperation& operator[](size_t i) { return heap_.empty() ? inline_[i] : heap_[i]; }
  const AddOperation& operator[](size_t i) const { return heap_.empty() ? inline_[i] : heap_[i]; }
  // The heap bytes of the batch's documents.
  size_t heap_size() const;

 private:
  std::array<AddOperation, kInlineCapacity> inline_{};
  size_t inline_len_ = 0;
  std::vector<AddOperation> heap_;
};

// Room for 10,000 batches in every operation channel.
inline constexpr size_t kOperationChannelCapacity = 10'000;
// At most this many document bytes wait in an operation channel.
inline constexpr size_t kOperationChannelByteCapacity = 64ull << 20;

namespace operation_channel_detail {

struct State {
  State(size_t batches, size_t bytes) : batch_capacity(batches), byte_capacity(bytes) {}

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<std::pair<AddBatch, size_t>> queue;  // batch and its byte weight
  size_t bytes_queued = 0;
  const size_t batch_capacity;
  const size_t byte_capacity;
  size_t senders = 0;
  size_t receivers = 0;
};

}  // namespace operation_channel_detail

class OperationReceiver;

// The sending end; the writer holds the only one.
class OperationSender {
 public:
  OperationSender(OperationSender&& other) noexcept : state_(std::move(other.state_)) {}
  OperationSender& operator=(OperationSender&& other) noexcept;
  OperationSender(const OperationSender&) = delete;
  OperationSender& operator=(const OperationSender&) = delete;
  ~OperationSender() { close(); }

  // Queues the batch, waiting while the queue is full (in batches or in
  // bytes). Gives the batch back when no receiving end is left.
  std::expected<void, AddBatch> send(AddBatch batch);
  // Lets go of the channel: receivers drain what is queued, then end.
  void close();

 private:
  friend std::pair<OperationSender, OperationReceiver> operation_channel(size_t, size_t);
  explicit OperationSender(std::shared_ptr<operation_channel_detail::State> state);
  std::shared_ptr<operation_channel_detail::State> state_;
};

// A receiving end; copies are further receivers of the same queue.
class OperationReceiver {
 public:
  OperationReceiver(const OperationReceiver& other);
  OperationReceiver& operator=(const OperationReceiver& other);
  OperationReceiver(OperationReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  OperationReceiver& operator=(OperationReceiver&& other) noexcept;
  ~OperationReceiver() { close(); }

  // The oldest batch, waiting while the queue is empty; nothing once the
  // sender is gone and the queue is drained.
  std::optional<AddBatch> recv();
  // Lets go of the channel; the last receiver releases the queued batches
  // (on this thread) and makes senders fail.
  void close();

 private:
  friend std::pair<OperationSender, OperationReceiver> operation_channel(size_t, size_t);
  explicit OperationReceiver(std::shared_ptr<operation_channel_detail::State> state);
  std::shared_ptr<operation_channel_detail::State> state_;
};

// A new channel holding at most `batch_capacity` batches (at least 1) and,
// unless a single batch is larger, at most `byte_capacity` document bytes.
std::pair<OperationSender, OperationReceiver> operation_channel(
    size_t batch_capacity = kOperationChannelCapacity, size_t byte_capacity = kOperationChannelByteCapacity);

}  // namespace sarnix
