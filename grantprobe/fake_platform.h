#pragma once
// A stand-in for the macOS system services, used wherever the real frameworks
// do not exist. Tests set its answers directly; runs of the built program set
// them through environment variables. It records every call it receives.
//
// Environment (read by answers_from_environment):
//   GRANTPROBE_FAKE_MICROPHONE       microphone authorisation status (integer, default 0)
//   GRANTPROBE_FAKE_ACCESSIBILITY    accessibility trust ("1"/"true" or "0"/"false", default false)
//   GRANTPROBE_FAKE_INPUT_MONITORING human-interface-device access (integer, default 2)
//   GRANTPROBE_FAKE_SCREEN_CAPTURE   screen-capture request answer ("1"/"true", default false)
//   GRANTPROBE_FAKE_TCC_LIBRARY      library really loaded in place of the TCC framework
//   GRANTPROBE_FAKE_LOG              file to which each recorded call is appended as a line
// A value that does not parse leaves the default.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "grantprobe/platform.h"

namespace grantprobe {

// How the fake hands the microphone completion back.
enum class MicrophoneDelivery {
  immediate,     // called before request_microphone_access returns, on the caller's thread
  other_thread,  // called from a thread the fake starts (and joins when it goes)
  held,          // kept until deliver_microphone_completion is called
};

struct FakeAnswers {
  long microphone_status = 0;
  bool accessibility_trusted = false;
  long hid_access = 2;
  bool screen_capture_granted = false;
  bool open_url_succeeds = true;
  MicrophoneDelivery microphone_delivery = MicrophoneDelivery::other_thread;
  // When set, open_library really loads this library whatever path it is asked
  // for; otherwise it really loads the path it is asked for.
  std::optional<std::string> tcc_library = std::nullopt;
  // When set, each recorded call is also appended to this file.
  std::optional<std::string> log_path = std::nullopt;
  // When false, print_line reports an output failure.
  bool output_succeeds = true;
};

// Where the fake's standard streams go.
enum class FakeStreams {
  captured,  // kept in memory for the test to read
  process,   // the process's real standard output and standard error
};

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(FakeAnswers answers, FakeStreams streams = FakeStreams::captured);
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Answers read from the GRANTPROBE_FAKE_* environment variables.
  static FakeAnswers answers_from_environment();

  long microphone_authorization_status() override;
  void request_microphone_access(std::function<void(bool granted)> completion) override;
  bool request_screen_capture_access() override;
  bool accessibility_trusted() override;
  bool open_url(std::string_view url) override;
  long hid_check_access(int request_type) override;
  void* open_library(const std::string& path, int mode) override;
  void* find_symbol(void* library, const std::string& name) override;
  std::optional<std::intptr_t> tcc_access_preflight(void* function, std::string_view service) override;
  void write_standard_error(std::string_view bytes) override;
  bool print_line(std::string_view value) override;

  // Every call received so far, one line each, in order (streams excluded).
  std::vector<std::string> requests() const;
  // Everything printed on standard output (captured streams only).
  std::string standard_output() const;
  // Each write to standard error, one entry per call (captured streams only).
  std::vector<std::string> error_writes() const;

  // Blocks until a microphone request has been received.
  void wait_for_microphone_request();
  // Calls the held microphone completion once, on the calling thread; false when none is held.
  bool deliver_microphone_completion(bool granted);

 private:
  void record(std::string line);

  FakeAnswers answers_;
  FakeStreams streams_;
  mutable std::mutex mutex_;
  std::condition_variable microphone_requested_;
  bool microphone_request_seen_ = false;
  std::vector<std::string> requests_;
  std::string standard_output_;
  std::vector<std::string> error_writes_;
  std::function<void(bool)> held_completion_;
  std::vector<std::thread> completion_threads_;
};

}  // namespace grantprobe
