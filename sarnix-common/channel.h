#pragma once
// A bounded multi-producer multi-consumer channel. `send` blocks while the
// queue is full, `recv` while it is empty. Either side can end the channel by
// letting go of all its handles: once every sender is gone, receivers drain
// what is queued and then get nothing; once every receiver is gone, senders
// (also those blocked in `send`) get their value back, and whatever was still
// queued is released.
//
// Handles are copyable: every copy counts as one more sender or receiver.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sarnix-common/owned_bytes.h"

namespace sarnix::common {

namespace channel_detail {

template <class T>
struct State {
  explicit State(size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  const size_t capacity;
  size_t senders = 0;
  size_t receivers = 0;
};

}  // namespace channel_detail

// A channel without a practical bound (job queues that must never block the producer).
inline constexpr size_t kUnboundedCapacity = std::numeric_limits<size_t>::max();

namespace channel_detail {

// One end of a channel: counts itself among the senders or the receivers
// while it holds the state, and ends that side when it was the last.
template <class T, bool kSender>
class End {
 public:
  End(const End& other) : state_(other.state_) { attach(); }
  End(End&& other) noexcept : state_(std::move(other.state_)) {}
  End& operator=(const End& other) {
    if (this != &other) {
      close();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  End& operator=(End&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~End() { close(); }

  // Lets go of the channel; closing twice does nothing. The last sender
  // lets receivers drain the queue and end; the last receiver makes waiting
  // and later senders get their values back and releases the queued values
  // (on this thread).
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --count() == 0;
      if (last && !kSender) dropped.swap(state_->queue);
    }
    if (last) (kSender ? state_->not_empty : state_->not_full).notify_all();
    state_.reset();
  }

  // Whether this handle still belongs to a channel.
  bool is_open() const { return state_ != nullptr; }

 protected:
  explicit End(std::shared_ptr<State<T>> state) : state_(std::move(state)) { attach(); }

  std::shared_ptr<State<T>> state_;

 private:
  size_t& count() { return kSender ? state_->senders : state_->receivers; }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++count();
  }
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender : public channel_detail::End<T, true> {
 public:
  // Queues `value`, waiting while the queue is full. Gives the value back when
  // every receiver is gone (before or while waiting) or this handle is closed.
  std::expected<void, T> send(T value) {
    auto& state = this->state_;
    if (!state) return std::unexpected(std::move(value));
    {
      std::unique_lock lock(state->mutex);
      state->not_full.wait(lock, [&] { return state->receivers == 0 || state->queue.size() < state->capacity; });
      if (state->receivers == 0) return std::unexpected(std::move(value));
      state->queue.push_back(std::move(value));
    }
    state->not_empty.notify_one();
    return {};
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t capacity);
  using channel_detail::End<T, true>::End;
};

template <class T>
class Receiver : public channel_detail::End<T, false> {
 public:
  // The oldest queued value, waiting while the queue is empty; nothing once
  // every sender is gone and the queue is drained (or this handle is closed).
  std::optional<T> recv() {
    auto& state = this->state_;
    if (!state) return std::nullopt;
    std::optional<T> value;
    {
      std::unique_lock lock(state->mutex);
      state->not_empty.wait(lock, [&] { return state->senders == 0 || !state->queue.empty(); });
      if (state->queue.empty()) return std::nullopt;
      value.emplace(std::move(state->queue.front()));
      state->queue.pop_front();
    }
    state->not_full.notify_one();
    return value;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t capacity);
  using channel_detail::End<T, false>::End;
};

// A new channel holding at most `capacity` queued values (at least 1; 0 is a
// broken caller).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  if (capacity == 0) assertion_failed("assertion failed: capacity > 0");
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  Sender<T> sender(state);
  Receiver<T> receiver(std::move(state));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace sarnix::common
