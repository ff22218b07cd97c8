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

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      close();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // Queues `value`, waiting while the queue is full. Gives the value back when
  // every receiver is gone (before or while waiting) or this handle is closed.
  std::expected<void, T> send(T value) {
    if (!state_) return std::unexpected(std::move(value));
    {
      std::unique_lock lock(state_->mutex);
      state_->not_full.wait(
          lock, [&] { return state_->receivers == 0 || state_->queue.size() < state_->capacity; });
      if (state_->receivers == 0) return std::unexpected(std::move(value));
      state_->queue.push_back(std::move(value));
    }
    state_->not_empty.notify_one();
    return {};
  }

  // Lets go of the channel; when this was the last sender, receivers drain
  // the queue and then end. Closing twice does nothing.
  void close() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->not_empty.notify_all();
    state_.reset();
  }

  // Whether this handle still belongs to a channel.
  bool is_open() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t capacity);

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& other) : state_(other.state_) { attach(); }
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(const Receiver& other) {
    if (this != &other) {
      close();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The oldest queued value, waiting while the queue is empty; nothing once
  // every sender is gone and the queue is drained (or this handle is closed).
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::optional<T> value;
    {
      std::unique_lock lock(state_->mutex);
      state_->not_empty.wait(lock, [&] { return state_->senders == 0 || !state_->queue.empty(); });
      if (state_->queue.empty()) return std::nullopt;
      value.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    }
    state_->not_full.notify_one();
    return value;
  }

  // Lets go of the channel; when this was the last receiver, waiting and
  // later senders get their values back and the queued values are released
  // (on this thread). Closing twice does nothing.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->receivers == 0;
      if (last) dropped.swap(state_->queue);
    }
    if (last) state_->not_full.notify_all();
    state_.reset();
  }

  // Whether this handle still belongs to a channel.
  bool is_open() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t capacity);

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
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
