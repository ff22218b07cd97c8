#pragma once
// Callbacks run when the index's metadata file changes. The list keeps only
// weak references: a callback stays registered exactly as long as the
// WatchHandle returned for it lives.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sarnix/directory/future_result.h"

namespace sarnix {

// A thread-safe callable without arguments or result.
class WatchCallback {
 public:
  explicit WatchCallback(std::function<void()> body) : body_(std::move(body)) {}
  // Runs the callback.
  void call() const {
    if (body_) body_();
  }

 private:
  std::function<void()> body_;
};

// Keeps one registered callback alive; dropping it unregisters the callback.
class WatchHandle {
 public:
  // A handle that keeps nothing registered.
  WatchHandle() = default;
  explicit WatchHandle(std::shared_ptr<WatchCallback> callback) : callback_(std::move(callback)) {}
  // Whether the handle holds a callback.
  bool holds_callback() const { return callback_ != nullptr; }

 private:
  std::shared_ptr<WatchCallback> callback_;
};

// The message a broadcast reports when its callbacks did not all return.
inline constexpr const char* kCallbackPanicked = "One of the callback panicked.";

class WatchCallbackList {
 public:
  // Registers the callback at the end of the list and returns its handle.
  WatchHandle subscribe(WatchCallback callback);

  // Runs every callback that is still registered, one after another, on a new
  // thread "watch-callbacks". Entries of dropped handles are removed (the last
  // entry moves into the gap, so the order may change). With no live callback
  // the result is already there and no thread starts. The result's wait also
  // joins the thread and releases the callbacks on the waiting thread.
  FutureResult<void> broadcast();

  // Number of entries, dead ones included until the next broadcast.
  size_t len() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<WatchCallback>> callbacks_;
};

}  // namespace sarnix
