#pragma once
// The whole of the permission probe: argument handling, check mode, request
// mode and the TCC preflight, over a Platform that performs the system calls.
// Every road returns the process exit status instead of exiting.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "grantprobe/platform.h"

namespace grantprobe {

inline constexpr std::string_view kUsage =
    "Usage: grantprobe [request] <microphone|systemAudio|screenRecording|accessibility|inputMonitoring>\n";
inline constexpr std::string_view kRequestUsage = "Usage: grantprobe request <permission>\n";
inline constexpr std::string_view kUnknownPermissionPrefix = "Unknown permission type: ";
inline constexpr std::string_view kUnsupportedRequestPrefix = "Unsupported request type: ";
inline constexpr std::string_view kRequestArgument = "request";

inline constexpr std::string_view kMicrophone = "microphone";
inline constexpr std::string_view kSystemAudio = "systemAudio";
inline constexpr std::string_view kScreenRecording = "screenRecording";
inline constexpr std::string_view kAccessibility = "accessibility";
inline constexpr std::string_view kInputMonitoring = "inputMonitoring";

inline constexpr std::string_view kTccFrameworkPath = "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";
inline constexpr std::string_view kTccPreflightSymbol = "TCCAccessPreflight";
inline constexpr std::string_view kTccServiceAudioCapture = "kTCCServiceAudioCapture";
inline constexpr std::string_view kTccServiceScreenCapture = "kTCCServiceScreenCapture";

// The listen-event request type of the human-interface-device access check.
inline constexpr int kHidRequestTypeListenEvent = 1;

// The Accessibility page of the Privacy and Security settings.
inline constexpr std::string_view kAccessibilitySettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

inline constexpr std::string_view kAuthorized = "authorized";
inline constexpr std::string_view kDenied = "denied";
inline constexpr std::string_view kNotDetermined = "notDetermined";
inline constexpr std::string_view kRestricted = "restricted";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kTrusted = "trusted";
inline constexpr std::string_view kUntrusted = "untrusted";

// One run's state: whether request mode was selected and the permission under examination.
struct ProbeState {
  bool is_request = false;
  std::string permission_type;
};

// Runs the probe on the full argument list (program path first); returns the exit status.
int probe_main(std::span<const std::string> args, Platform& platform);

// Loads the TCC framework, looks up its preflight function and asks it about `service`; a status word.
std::string_view tcc_preflight(Platform& platform, std::string_view service);

// Status word of a microphone authorisation status.
std::string_view microphone_status_word(long status);

// Status word of a TCC preflight result.
std::string_view tcc_preflight_word(std::intptr_t result);

// Status word of a human-interface-device access check.
std::string_view hid_access_word(long access);

// Status word of the accessibility trust check.
std::string_view accessibility_word(bool trusted);

}  // namespace grantprobe
