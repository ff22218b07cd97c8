#pragma once
// The macOS platform layer: each method calls the system framework that
// answers it. Built only for Apple targets.

#include "grantprobe/platform.h"

namespace grantprobe {

class MacPlatform final : public Platform {
 public:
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
};

}  // namespace grantprobe
