#pragma once
// The probe's view of the operating system: one method per call it makes.
// The macOS layer forwards each method to the system frameworks; elsewhere a
// fake answers them so that every road through the probe can be exercised.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace grantprobe {

class Platform {
 public:
  virtual ~Platform() = default;

  // Microphone authorisation status: 0 not determined, 1 restricted, 2 denied, 3 authorized.
  virtual long microphone_authorization_status() = 0;

  // Asks for microphone access; `completion` may run later and on another thread.
  virtual void request_microphone_access(std::function<void(bool granted)> completion) = 0;

  // Raises the system's screen-capture request; true when access is granted.
  virtual bool request_screen_capture_access() = 0;

  // Whether this process is trusted for accessibility.
  virtual bool accessibility_trusted() = 0;

  // Opens a link with the system's default handler; true when it was opened.
  virtual bool open_url(std::string_view url) = 0;

  // Human-interface-device access check: 0 granted, 1 denied, 2 unknown.
  virtual long hid_check_access(int request_type) = 0;

  // Loads a shared library (dlopen semantics); null when it cannot be loaded.
  virtual void* open_library(const std::string& path, int mode) = 0;

  // Looks up an exported symbol in a loaded library; null when absent.
  virtual void* find_symbol(void* library, const std::string& name) = 0;

  // Calls a TCC preflight function for one service with no options; nullopt when the call cannot be made.
  virtual std::optional<std::intptr_t> tcc_access_preflight(void* function, std::string_view service) = 0;

  // Writes a whole message to standard error in one call.
  virtual void write_standard_error(std::string_view bytes) = 0;

  // Prints one value and a line feed on standard output; false when the output failed.
  virtual bool print_line(std::string_view value) = 0;
};

}  // namespace grantprobe
