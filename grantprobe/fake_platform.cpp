/*
 * Implements a scripted platform layer that answers each system query from a fixed set of answers
 * and records every query in memory, and optionally in a file. A test supplies the answers
 * directly, or they are parsed from environment variables by strict helpers that keep the default
 * whenever a value does not parse. A microphone request passes its completion back at once, on a
 * thread the fake owns, or holds it until a test delivers it. In each case it then signals waiters
 * that the request was seen. One mutex guards the request log, the captured streams, the held
 * completion and the owned threads, and readers get copies taken under it.
 */
#include "grantprobe/fake_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <utility>

#include "grantprobe/posix_calls.h"

namespace grantprobe {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The whole text must parse: "12" sets 12, while "12x", " 12" or a value outside long's range
// leave the target unchanged.
void read_integer(const char* name, long& target) {
  const std::optional<std::string> text = environment(name);
  if (!text || text->empty()) return;
  long value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error == std::errc() && stop == end) target = value;
}

// Any other text, such as "yes" or "TRUE", leaves the target as it was.
void read_flag(const char* name, bool& target) {
  const std::optional<std::string> text = environment(name);
  if (!text) return;
  if (*text == "1" || *text == "true") target = true;
  if (*text == "0" || *text == "false") target = false;
}

void append_line(const std::string& path, const std::string& line) {
  // O_APPEND places each line at the end of the file even when several processes log to it; a
  // newly created file gets mode 0644.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // The log is a test aid; the probe's answer does not depend on it.
  const std::string text = line + "\n";
  const char* data = text.data();
  std::size_t left = text.size();
  // The loop is needed because write may accept fewer bytes than asked; an error or a zero-byte
  // write ends the attempt.
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

}  // namespace

FakePlatform::FakePlatform(FakeAnswers answers, FakeStreams streams)
    : answers_(std::move(answers)), streams_(streams) {}

FakePlatform::~FakePlatform() {
  // Completion threads are ours: none may outlive the fake that started it.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Threads are swapped out under the lock and joined after it is released, since a completion
    // that calls back into the fake would otherwise wait on the mutex forever.
    threads.swap(completion_threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

FakeAnswers FakePlatform::answers_from_environment() {
  FakeAnswers answers;
  read_integer("GRANTPROBE_FAKE_MICROPHONE", answers.microphone_status);
  read_flag("GRANTPROBE_FAKE_ACCESSIBILITY", answers.accessibility_trusted);
  read_integer("GRANTPROBE_FAKE_INPUT_MONITORING", answers.hid_access);
  read_flag("GRANTPROBE_FAKE_SCREEN_CAPTURE", answers.screen_capture_granted);
  answers.tcc_library = environment("GRANTPROBE_FAKE_TCC_LIBRARY");
  answers.log_path = environment("GRANTPROBE_FAKE_LOG");
  return answers;
}

void FakePlatform::record(std::string line) {
  // The file line is written before the lock is taken, so between threads the file's order and
  // requests_ order may differ.
  if (answers_.log_path) append_line(*answers_.log_path, line);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(line));
}

long FakePlatform::microphone_authorization_status() {
  record("microphone_authorization_status");
  return answers_.microphone_status;
}

void FakePlatform::request_microphone_access(std::function<void(bool granted)> completion) {
  record("request_microphone_access");
  // Only status 3 counts as granted; any other status, such as 0 or 2, delivers false.
  const bool granted = answers_.microphone_status == 3;
  switch (answers_.microphone_delivery) {
    case MicrophoneDelivery::immediate:
      completion(granted);
      break;
    case MicrophoneDelivery::other_thread: {
      std::lock_guard lock(mutex_);
      // The thread is kept so the destructor can join it; the completion is moved into it together
      // with the answer.
      completion_threads_.emplace_back([completion = std::move(completion), granted] { completion(granted); });
      break;
    }
    case MicrophoneDelivery::held: {
      std::lock_guard lock(mutex_);
      held_completion_ = std::move(completion);
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // The flag is set only after the completion is dispatched, so an immediate completion has
    // already run when a waiter wakes.
    microphone_request_seen_ = true;
  }
  microphone_requested_.notify_all();
}

bool FakePlatform::request_screen_capture_access() {
  record("request_screen_capture_access");
  return answers_.screen_capture_granted;
}

bool FakePlatform::accessibility_trusted() {
  record("accessibility_trusted");
  return answers_.accessibility_trusted;
}

bool FakePlatform::open_url(std::string_view url) {
  record("open_url " + std::string(url));
  return answers_.open_url_succeeds;
}

long FakePlatform::hid_check_access(int request_type) {
  record("hid_check_access " + std::to_string(request_type));
  return answers_.hid_access;
}

void* FakePlatform::open_library(const std::string& path, int mode) {
  record("open_library " + path + " " + std::to_string(mode));
  // The log keeps the requested path even when tcc_library substitutes another library.
  return posix_open_library(answers_.tcc_library.value_or(path), mode);
}

void* FakePlatform::find_symbol(void* library, const std::string& name) {
  record("find_symbol " + name);
  return posix_find_symbol(library, name);
}

std::optional<std::intptr_t> FakePlatform::tcc_access_preflight(void* function, std::string_view service) {
  record("tcc_access_preflight " + std::string(service));
  if (function == nullptr) return std::nullopt;
  // Off macOS there are no Core Foundation strings: the service name is
  // handed over as a NUL-terminated C string, with the same null options.
  using Preflight = std::intptr_t (*)(const char* service, const void* options);
  const std::string name(service);
  // The string copy supplies the terminating NUL that a string_view need not have.
  return reinterpret_cast<Preflight>(function)(name.c_str(), nullptr);
}

void FakePlatform::write_standard_error(std::string_view bytes) {
  // Process streams bypass capture, so error_writes stays empty in that mode.
  if (streams_ == FakeStreams::process) {
    posix_write_standard_error(bytes);
    return;
  }
  std::lock_guard lock(mutex_);
  error_writes_.emplace_back(bytes);
}

bool FakePlatform::print_line(std::string_view value) {
  // This is checked before the stream kind, so a failing answer fails in both modes and captures
  // nothing.
  if (!answers_.output_succeeds) return false;
  if (streams_ == FakeStreams::process) return posix_print_line(value);
  std::lock_guard lock(mutex_);
  standard_output_.append(value).push_back('\n');
  return true;
}

std::vector<std::string> FakePlatform::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string FakePlatform::standard_output() const {
  std::lock_guard lock(mutex_);
  return standard_output_;
}

std::vector<std::string> FakePlatform::error_writes() const {
  std::lock_guard lock(mutex_);
  return error_writes_;
}

void FakePlatform::wait_for_microphone_request() {
  std::unique_lock lock(mutex_);
  // The predicate covers a request that arrived before the wait began, as well as spurious
  // wakeups.
  microphone_requested_.wait(lock, [this] { return microphone_request_seen_; });
}

bool FakePlatform::deliver_microphone_completion(bool granted) {
  std::function<void(bool)> completion;
  {
    std::lock_guard lock(mutex_);
    completion = std::move(held_completion_);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly; a
    // second delivery then finds nothing and returns false.
    held_completion_ = nullptr;
  }
  if (!completion) return false;
  completion(granted);
  return true;
}

}  // namespace grantprobe
