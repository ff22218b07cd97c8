#include "sarnix-common/thread.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace sarnix::common {

namespace {

// The full name of the thread as given at spawn; empty on threads that were
// not started through NamedThread.
thread_local std::string tls_full_name;

}  // namespace

std::string os_thread_name(const std::string& name) {
  if (name.size() <= kOsThreadNameMax) return name;
  size_t cut = kOsThreadNameMax;
  // Step back over UTF-8 continuation bytes so the cut lands on a character start.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    join();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

IoResult<NamedThread> NamedThread::spawn(std::string name, std::function<void()> body) {
  NamedThread result;
  result.name_ = name;
  try {
    result.thread_ = std::thread([full = std::move(name), body = std::move(body)]() mutable {
      tls_full_name = full;
      // Best effort: a name the OS refuses leaves the thread unnamed at OS level.
      pthread_setname_np(pthread_self(), os_thread_name(full).c_str());
      body();
    });
  } catch (const std::system_error& error) {
    int code = error.code().value();
    return std::unexpected(IoError::from_os(code != 0 ? code : EAGAIN));
  }
  return result;
}

void NamedThread::join() {
  if (thread_.joinable()) thread_.join();
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

std::string current_thread_name() {
  if (!tls_full_name.empty()) return tls_full_name;
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace sarnix::common
