// Compiled with automatic reference counting (-fobjc-arc).

#include "grantprobe/platform_mac/mac_platform.h"

#import <AVFoundation/AVFoundation.h>
#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <CoreFoundation/CoreFoundation.h>
#import <CoreGraphics/CoreGraphics.h>
#import <IOKit/hid/IOHIDLib.h>

#include <memory>
#include <utility>

#include "grantprobe/posix_calls.h"

namespace grantprobe {

long MacPlatform::microphone_authorization_status() {
  return static_cast<long>([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
}

void MacPlatform::request_microphone_access(std::function<void(bool granted)> completion) {
  // The block owns the completion (and through it the caller's semaphore box)
  // for as long as the system keeps the block.
  auto box = std::make_shared<std::function<void(bool)>>(std::move(completion));
  [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                           completionHandler:^(BOOL granted) {
                             (*box)(granted == YES);
                           }];
}

bool MacPlatform::request_screen_capture_access() { return CGRequestScreenCaptureAccess(); }

bool MacPlatform::accessibility_trusted() { return AXIsProcessTrusted(); }

bool MacPlatform::open_url(std::string_view url) {
  @autoreleasepool {
    NSString* text = [[NSString alloc] initWithBytes:url.data()
                                              length:url.size()
                                            encoding:NSUTF8StringEncoding];
    if (text == nil) return false;
    NSURL* link = [NSURL URLWithString:text];
    if (link == nil) return false;
    return [[NSWorkspace sharedWorkspace] openURL:link] == YES;
  }
}

long MacPlatform::hid_check_access(int request_type) {
  return static_cast<long>(IOHIDCheckAccess(static_cast<IOHIDRequestType>(request_type)));
}

void* MacPlatform::open_library(const std::string& path, int mode) { return posix_open_library(path, mode); }

void* MacPlatform::find_symbol(void* library, const std::string& name) {
  return posix_find_symbol(library, name);
}

std::optional<std::intptr_t> MacPlatform::tcc_access_preflight(void* function, std::string_view service) {
  if (function == nullptr) return std::nullopt;
  CFStringRef name = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(service.data()),
                                             static_cast<CFIndex>(service.size()), kCFStringEncodingUTF8, false);
  if (name == nullptr) return std::nullopt;
  using Preflight = std::intptr_t (*)(CFStringRef service, CFDictionaryRef options);
  const std::intptr_t result = reinterpret_cast<Preflight>(function)(name, nullptr);
  CFRelease(name);
  return result;
}

void MacPlatform::write_standard_error(std::string_view bytes) { posix_write_standard_error(bytes); }

bool MacPlatform::print_line(std::string_view value) { return posix_print_line(value); }

}  // namespace grantprobe
