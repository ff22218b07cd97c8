#include "sarnix/directory/watch_event_router.h"

#include <utility>

namespace sarnix {

WatchHandle WatchCallbackList::subscribe(WatchCallback callback) {
  auto shared = std::make_shared<WatchCallback>(std::move(callback));
  std::lock_guard lock(mutex_);
  callbacks_.push_back(shared);
  return WatchHandle(std::move(shared));
}

size_t WatchCallbackList::len() const {
  std::lock_guard lock(mutex_);
  return callbacks_.size();
}

FutureResult<void> WatchCallbackList::broadcast() {
  using Live = std::vector<std::shared_ptr<WatchCallback>>;
  auto live = std::make_shared<Live>();
  {
    std::lock_guard lock(mutex_);
    size_t i = 0;
    while (i < callbacks_.size()) {
      if (auto callback = callbacks_[i].lock()) {
        live->push_back(std::move(callback));
        ++i;
      } else {
        callbacks_[i] = std::move(callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  if (live->empty()) return FutureResult<void>::ready({});

  auto [sender, future] = FutureResult<void>::create(kCallbackPanicked);
  // The thread only borrows the callbacks: the waiter releases them after
  // joining, so that a callback's last release (which may tear down the
  // directory and its watcher) never runs on the thread being joined.
  const Live* callbacks = live.get();
  auto worker = common::NamedThread::spawn(
      "watch-callbacks", [callbacks, sender = std::make_shared<OneshotSender<void>>(std::move(sender))] {
        OneshotSender<void> reply = std::move(*sender);
        try {
          for (const auto& callback : *callbacks) callback->call();
        } catch (...) {
          return;  // `reply` goes away unsent: the waiter reports the failure
        }
        reply.send({});
      });
  // When no thread could be started the work and its sender are gone already,
  // so the wait reports the failure message.
  if (worker) future.attach_worker(std::move(*worker), std::move(live));
  return std::move(future);
}

}  // namespace sarnix
