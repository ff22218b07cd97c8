/*
 * Carries batches of add operations from one sender to any number of receivers through a queue
 * bounded in batches and in bytes, and estimates how many heap bytes each batch holds. send weighs
 * a batch once, outside the lock, and stores that weight beside the batch in the shared State, so
 * recv subtracts exactly what was added to bytes_queued. Each end counts itself in State under its
 * mutex. send waits on not_full and recv waits on not_empty, and the last close of either side
 * wakes the other. operation_channel builds the State together with the first sender and receiver.
 */
#include "sarnix/indexer/operation.h"

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

namespace {

// Counts only what a value owns beyond its own OwnedValue slot; kinds not listed here count 0.
// Containers add sizeof(OwnedValue) for each child, because the child's slot is itself on the
// heap, and then recurse into it.
size_t value_heap_size(const OwnedValue& value) {
  switch (value.kind()) {
    case OwnedValue::Kind::String:
      return value.as_str()->size();
    case OwnedValue::Kind::PreTokStr: {
      const PreTokenizedString& pre = *value.as_pre_tokenized();
      // For example, text of 10 bytes split into tokens "ab" and "cd" gives 10 + 2 * sizeof(Token)
      // + 4.
      size_t size = pre.text.size() + pre.tokens.size() * sizeof(Token);
      for (const Token& token : pre.tokens) size += token.text.size();
      return size;
    }
    case OwnedValue::Kind::Facet:
      return value.as_facet()->encoded().size();
    case OwnedValue::Kind::Bytes:
      return value.as_bytes()->size();
    case OwnedValue::Kind::Array: {
      size_t size = 0;
      for (const OwnedValue& item : *value.as_array()) size += sizeof(OwnedValue) + value_heap_size(item);
      return size;
    }
    case OwnedValue::Kind::Object: {
      size_t size = 0;
      for (const auto& [key, item] : *value.as_object()) {
        size += key.size() + sizeof(OwnedValue) + value_heap_size(item);
      }
      return size;
    }
    default:
      return 0;
  }
}

}  // namespace

size_t document_heap_size(const Document& document) {
  // Uses size(), not capacity(), of the field vector, so spare slots in that vector are not
  // weighed.
  size_t size = document.size() * sizeof(Document::value_type);
  for (const auto& [field, value] : document) size += value_heap_size(value);
  return size;
}

void AddBatch::push(AddOperation operation) {
  // While heap_ is empty, the first four operations go inline. Once heap_ holds anything it holds
  // every operation, and size() and operator[] rely on that.
  if (heap_.empty() && inline_len_ < kInlineCapacity) {
    inline_[inline_len_++] = std::move(operation);
    return;
  }
  // On the fifth push, the four inline operations move to heap_ in order (reserved for 8) ahead of
  // the new one, and inline_len_ is reset.
  if (heap_.empty()) {
    heap_.reserve(kInlineCapacity * 2);
    for (size_t i = 0; i < inline_len_; ++i) heap_.push_back(std::move(inline_[i]));
    inline_len_ = 0;
  }
  heap_.push_back(std::move(operation));
}

size_t AddBatch::heap_size() const {
  // The inline array is part of the batch object itself, so only heap_'s capacity and the
  // documents are weighed.
  size_t size = heap_.capacity() * sizeof(AddOperation);
  for (size_t i = 0; i < this->size(); ++i) size += document_heap_size((*this)[i].document);
  return size;
}

OperationSender::OperationSender(std::shared_ptr<operation_channel_detail::State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Closing this end first keeps the sender count right. The source is left with no state, so its
// destructor does nothing.
OperationSender& OperationSender::operator=(OperationSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

std::expected<void, AddBatch> OperationSender::send(AddBatch batch) {
  // A moved-from or closed sender hands the batch straight back.
  if (!state_) return std::unexpected(std::move(batch));
  const size_t weight = batch.heap_size();
  {
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] {
      if (state_->receivers == 0) return true;
      if (state_->queue.size() >= state_->batch_capacity) return false;
      // One batch larger than the byte bound passes alone.
      return state_->queue.empty() || state_->bytes_queued + weight <= state_->byte_capacity;
    });
    // The batch is returned intact, so the caller still owns its documents.
    if (state_->receivers == 0) return std::unexpected(std::move(batch));
    state_->queue.emplace_back(std::move(batch), weight);
    state_->bytes_queued += weight;
  }
  // Notifies after the lock is released, so the woken receiver does not block on the mutex at
  // once.
  state_->not_empty.notify_one();
  return {};
}

void OperationSender::close() {
  if (!state_) return;
  bool last = false;
  {
    std::lock_guard lock(state_->mutex);
    // The last sender wakes every receiver. Blocked recv calls then see senders == 0 and end once
    // the queue is empty.
    last = --state_->senders == 0;
  }
  if (last) state_->not_empty.notify_all();
  state_.reset();
}

OperationReceiver::OperationReceiver(std::shared_ptr<operation_channel_detail::State> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
}

// A copy of a closed or moved-from receiver stays empty and is not counted.
OperationReceiver::OperationReceiver(const OperationReceiver& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
}

OperationReceiver& OperationReceiver::operator=(const OperationReceiver& other) {
  // The temporary registers itself as a receiver. Move assignment then closes the old end and
  // leaves the temporary empty, so its destructor changes no count.
  if (this != &other) *this = OperationReceiver(other);
  return *this;
}

OperationReceiver& OperationReceiver::operator=(OperationReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

std::optional<AddBatch> OperationReceiver::recv() {
  if (!state_) return std::nullopt;
  std::optional<AddBatch> batch;
  bool room = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return state_->senders == 0 || !state_->queue.empty(); });
    // An empty queue after the wait can only mean every sender has closed, which is how receivers
    // learn the stream has ended.
    if (state_->queue.empty()) return std::nullopt;
    batch.emplace(std::move(state_->queue.front().first));
    state_->bytes_queued -= state_->queue.front().second;
    state_->queue.pop_front();
    // A sender waiting on a full queue is woken once the queue has drained
    // to half (in batches and in bytes), not for every batch taken:
    // indexing is mostly the slower side, and waking the sender at each one
    // would switch threads twice for every document. A queue drained empty
    // passes this test and takes any batch, so a waiting sender always gets in.
    room = state_->queue.size() <= state_->batch_capacity / 2 && state_->bytes_queued <= state_->byte_capacity / 2;
  }
  // A batch may free room for several small ones.
  if (room) state_->not_full.notify_all();
  return batch;
}

void OperationReceiver::close() {
  if (!state_) return;
  // The last receiver swaps the queued batches out under the lock, so they are destroyed after the
  // lock is released, when this function returns.
  std::deque<std::pair<AddBatch, size_t>> dropped;
  bool last = false;
  {
    std::lock_guard lock(state_->mutex);
    last = --state_->receivers == 0;
    if (last) {
      dropped.swap(state_->queue);
      state_->bytes_queued = 0;
    }
  }
  // Wakes blocked senders so that their wait sees receivers == 0 and they return their batches.
  if (last) state_->not_full.notify_all();
  state_.reset();
}

std::pair<OperationSender, OperationReceiver> operation_channel(size_t batch_capacity, size_t byte_capacity) {
  // With 0, the batch bound in send's wait could never pass, so no batch would ever be queued.
  if (batch_capacity == 0) common::assertion_failed("assertion failed: capacity > 0");
  auto state = std::make_shared<operation_channel_detail::State>(batch_capacity, byte_capacity);
  // The sender shares the state and the receiver takes the last reference, which leaves both
  // counts at 1.
  OperationSender sender(state);
  OperationReceiver receiver(std::move(state));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace sarnix
