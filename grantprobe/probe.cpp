#include "grantprobe/probe.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <semaphore>

namespace grantprobe {

namespace {

int write_error(Platform& platform, std::string_view prefix, std::string_view permission) {
  // Built whole first: the message must reach standard error in one write.
  std::string message;
  message.reserve(prefix.size() + permission.size() + 1);
  message.append(prefix).append(permission).push_back('\n');
  platform.write_standard_error(message);
  return 1;
}

int check(Platform& platform, const ProbeState& state) {
  const std::string_view permission = state.permission_type;
  std::string_view word;
  if (permission == kMicrophone) {
    word = microphone_status_word(platform.microphone_authorization_status());
  } else if (permission == kSystemAudio) {
    word = tcc_preflight(platform, kTccServiceAudioCapture);
  } else if (permission == kScreenRecording) {
    word = tcc_preflight(platform, kTccServiceScreenCapture);
  } else if (permission == kAccessibility) {
    word = accessibility_word(platform.accessibility_trusted());
  } else if (permission == kInputMonitoring) {
    word = hid_access_word(platform.hid_check_access(kHidRequestTypeListenEvent));
  } else {
    return write_error(platform, kUnknownPermissionPrefix, permission);
  }
  // A word that never reached the caller is not a successful check.
  return platform.print_line(word) ? 0 : 1;
}

int request(Platform& platform, const ProbeState& state) {
  // The completion may outlive this frame on the platform's side, so the
  // semaphore lives in a shared box that the completion keeps alive.
  auto semaphore = std::make_shared<std::counting_semaphore<>>(0);
  const std::string_view permission = state.permission_type;
  if (permission == kMicrophone) {
    auto signalled = std::make_shared<std::atomic<bool>>(false);
    platform.request_microphone_access([semaphore, signalled](bool /*granted*/) {
      // The outcome is read by a later check; only the hand-over matters here.
      // A completion delivered twice must not over-release the semaphore.
      if (!signalled->exchange(true)) semaphore->release();
    });
    semaphore->acquire();
    return 0;
  }
  if (permission == kScreenRecording) {
    (void)platform.request_screen_capture_access();
    return 0;
  }
  if (permission == kAccessibility) {
    (void)platform.open_url(kAccessibilitySettingsUrl);
    return 0;
  }
  return write_error(platform, kUnsupportedRequestPrefix, permission);
}

}  // namespace

std::string_view microphone_status_word(long status) {
  switch (status) {
    case 0: return kNotDetermined;
    case 1: return kRestricted;
    case 2: return kDenied;
    case 3: return kAuthorized;
    default: return kUnknown;
  }
}

std::string_view tcc_preflight_word(std::intptr_t result) {
  switch (result) {
    case 0: return kAuthorized;
    case 1: return kDenied;
    case 2: return kNotDetermined;
    default: return kUnknown;
  }
}

std::string_view hid_access_word(long access) {
  switch (access) {
    case 0: return kAuthorized;
    case 1: return kDenied;
    case 2: return kNotDetermined;
    default: return kUnknown;
  }
}

std::string_view accessibility_word(bool trusted) { return trusted ? kTrusted : kUntrusted; }

std::string_view tcc_preflight(Platform& platform, std::string_view service) {
  // The handle is deliberately never closed: the process ends right after.
  void* library = platform.open_library(std::string(kTccFrameworkPath), RTLD_NOW);
  if (library == nullptr) return kError;
  void* function = platform.find_symbol(library, std::string(kTccPreflightSymbol));
  if (function == nullptr) return kError;
  const std::optional<std::intptr_t> result = platform.tcc_access_preflight(function, service);
  if (!result) return kError;
  return tcc_preflight_word(*result);
}

int probe_main(std::span<const std::string> args, Platform& platform) {
  if (args.size() < 2) {
    platform.write_standard_error(kUsage);
    return 1;
  }
  ProbeState state;
  std::size_t permission_index = 1;
  if (args[1] == kRequestArgument) {
    state.is_request = true;
    if (args.size() < 3) {
      platform.write_standard_error(kRequestUsage);
      return 1;
    }
    permission_index = 2;
  }
  // Anything after the permission is ignored.
  state.permission_type = args[permission_index];
  return state.is_request ? request(platform, state) : check(platform, state);
}

}  // namespace grantprobe
