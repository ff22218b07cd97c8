#pragma once
// Named threads for every engine thread. Linux keeps at most 15 bytes of a
// thread's name, so the OS sees the name cut to 15 bytes while the full name
// stays in the thread's own record for tests and logs. Threads are always
// joinable; the owner joins them (the destructor joins as a last resort).

#include <functional>
#include <string>
#include <thread>

#include "sarnix-common/io_error.h"

namespace sarnix::common {

// The longest thread name the operating system keeps, in bytes.
inline constexpr size_t kOsThreadNameMax = 15;

class NamedThread {
 public:
  // A value that holds no thread.
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept = default;
  // Joins the thread held before (if any), then takes the other's thread.
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Joins the thread if it is still joinable.
  ~NamedThread();

  // Starts `body` on a new thread named `name`; fails with the OS error when
  // no thread can be started.
  static IoResult<NamedThread> spawn(std::string name, std::function<void()> body);

  // Whether a thread is held that has not been joined yet.
  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread to end; does nothing when nothing is held.
  void join();
  // Lets the thread run on unowned. Only for a thread whose owner is being
  // released on that very thread (it cannot join itself) and which ends
  // right after without touching the owner.
  void detach();
  // Whether the calling thread is this thread.
  bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }
  // The full name given at spawn.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::thread thread_;
};

// The full name of the calling thread: the name given to NamedThread::spawn,
// or the OS name for threads started elsewhere (the main thread, say).
std::string current_thread_name();

// The name cut to what the OS keeps: at most 15 bytes, never splitting a
// UTF-8 sequence.
std::string os_thread_name(const std::string& name);

}  // namespace sarnix::common
