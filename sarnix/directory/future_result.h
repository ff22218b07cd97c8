#pragma once
// The one-shot result of work done on another thread: either a result that is
// already there, or the receiving side of a one-shot channel. When the sending
// side goes away without sending (the work failed before it could answer),
// waiting gives SystemError with a message fixed when the pair was made.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sarnix-common/thread.h"
#include "sarnix/core/error.h"

namespace sarnix {

namespace future_result_detail {

template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<T>> value;
  bool sender_gone = false;
};

}  // namespace future_result_detail

// The sending side; sends at most once. Dropping it unsent wakes the receiver.
template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<future_result_detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { close(); }

  // Delivers the result; the sender is spent afterwards.
  void send(Result<T> value) {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->value.emplace(std::move(value));
      slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
  }

  std::shared_ptr<future_result_detail::Slot<T>> slot_;
};

template <class T>
class FutureResult {
 public:
  // A result that is already there.
  static FutureResult ready(Result<T> value) {
    FutureResult future;
    future.value_.emplace(std::move(value));
    return future;
  }

  // A pending result and its sender; `error_message` is reported when the
  // sender goes away without sending.
  static std::pair<OneshotSender<T>, FutureResult> create(std::string error_message) {
    auto slot = std::make_shared<future_result_detail::Slot<T>>();
    FutureResult future;
    future.slot_ = slot;
    future.error_message_ = std::move(error_message);
    return {OneshotSender<T>(std::move(slot)), std::move(future)};
  }

  // Whether the result was there from the start.
  bool is_ready() const { return value_.has_value(); }

  // Ties the thread doing the work, and what it works on, to this result:
  // waiting (or dropping the result) joins the thread, then releases
  // `keep_alive` on the waiting thread.
  void attach_worker(common::NamedThread worker, std::shared_ptr<void> keep_alive) {
    worker_ = std::move(worker);
    keep_alive_ = std::move(keep_alive);
  }

  // Blocks until the result is there and returns it.
  Result<T> wait() && {
    std::optional<Result<T>> outcome;
    if (value_) {
      outcome = std::move(*value_);
    } else {
      std::unique_lock lock(slot_->mutex);
      slot_->ready.wait(lock, [&] { return slot_->value.has_value() || slot_->sender_gone; });
      if (slot_->value) outcome = std::move(*slot_->value);
    }
    worker_.join();
    keep_alive_.reset();
    if (outcome) return std::move(*outcome);
    return std::unexpected(EngineError::system_error(error_message_));
  }

 private:
  FutureResult() = default;

  std::optional<Result<T>> value_;
  std::shared_ptr<future_result_detail::Slot<T>> slot_;
  std::string error_message_;
  // Declared before the worker so that the worker is joined first.
  std::shared_ptr<void> keep_alive_;
  common::NamedThread worker_;
};

}  // namespace sarnix
