/*
 * Drives probe_main against a fresh fake platform per run and checks four things each time: the
 * exit status, the text on standard output, each separate write to standard error, and the ordered
 * list of platform calls. Table tests cover argument parsing, mapping each platform answer to its
 * word, and request mode whatever the platform replies. Two tests cover the microphone hand-over.
 * One lets the completion arrive either way. The other holds the completion back to show that
 * request mode blocks until it comes.
 */
#include "grantprobe/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "grantprobe/fake_platform.h"

namespace grantprobe {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected first logged call of any TCC check: the framework path and the loading mode
// tcc_preflight passes. With the default answers no framework loads, so this is the only call and
// the word printed is "error".
const std::string kFrameworkOpen = "open_library /System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC 2";
const std::string kSettingsOpen =
    "open_url x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Status starts at -1 so that a run which never set it cannot pass as 0 or 1. Error writes are
// kept one per call, so a message split over several writes is caught.
struct ProbeRun {
  int status = -1;
  std::string out;
  std::vector<std::string> error_writes;
  std::vector<std::string> requests;
};

// Each call builds its own FakePlatform, so neither answers nor call logs carry over between
// cases. Its outputs are copied out before it is destroyed.
ProbeRun run(const std::vector<std::string>& args, FakeAnswers answers = {}) {
  FakePlatform fake(std::move(answers));
  ProbeRun result;
  result.status = probe_main(args, fake);
  result.out = fake.standard_output();
  result.error_writes = fake.error_writes();
  result.requests = fake.requests();
  return result;
}

// An empty requests list means the run must fail before touching the platform at all, as the usage
// and unknown-permission cases do.
struct ArgumentCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;  // empty: nothing may be written to standard error
  int status;
  std::vector<std::string> requests;  // the platform calls the run must make, in order
};

// Default fake answers: microphone 0, accessibility untrusted, input
// monitoring 2, no TCC framework on this machine, completion from a thread.
TEST(ProbeArguments, EachArgumentListGivesItsOutputErrorStatusAndCalls) {
  const std::string long_usage(kUsage);
  const std::string short_usage(kRequestUsage);
  // Matching is exact and case-sensitive. "Request" is not the request keyword, so it becomes the
  // permission and is rejected while "microphone" is ignored. With "request" "request", request
  // mode is entered and then "request" is refused as a permission.
  const std::vector<ArgumentCase> cases = {
      {{}, "", long_usage, 1, {}},
      {{"grantprobe"}, "", long_usage, 1, {}},
      {{"grantprobe", "request"}, "", short_usage, 1, {}},
      {{"grantprobe", "Microphone"}, "", "Unknown permission type: Microphone\n", 1, {}},
      {{"grantprobe", "camera"}, "", "Unknown permission type: camera\n", 1, {}},
      {{"grantprobe", ""}, "", "Unknown permission type: \n", 1, {}},
      {{"grantprobe", "Request", "microphone"}, "", "Unknown permission type: Request\n", 1, {}},
      {{"grantprobe", "microphone"}, "notDetermined\n", "", 0, {"microphone_authorization_status"}},
      {{"grantprobe", "systemAudio"}, "error\n", "", 0, {kFrameworkOpen}},
      {{"grantprobe", "screenRecording"}, "error\n", "", 0, {kFrameworkOpen}},
      {{"grantprobe", "accessibility"}, "untrusted\n", "", 0, {"accessibility_trusted"}},
      {{"grantprobe", "inputMonitoring"}, "notDetermined\n", "", 0, {"hid_check_access 1"}},
      {{"grantprobe", "accessibility", "microphone", "x"}, "untrusted\n", "", 0, {"accessibility_trusted"}},
      {{"grantprobe", "request", "microphone"}, "", "", 0, {"request_microphone_access"}},
      {{"grantprobe", "request", "screenRecording"}, "", "", 0, {"request_screen_capture_access"}},
      {{"grantprobe", "request", "accessibility"}, "", "", 0, {kSettingsOpen}},
      {{"grantprobe", "request", "accessibility", "extra"}, "", "", 0, {kSettingsOpen}},
      {{"grantprobe", "request", "systemAudio"}, "", "Unsupported request type: systemAudio\n", 1, {}},
      {{"grantprobe", "request", "inputMonitoring"}, "", "Unsupported request type: inputMonitoring\n", 1, {}},
      {{"grantprobe", "request", "request"}, "", "Unsupported request type: request\n", 1, {}},
      {{"grantprobe", "request", "Microphone"}, "", "Unsupported request type: Microphone\n", 1, {}},
      {{"grantprobe", "request", ""}, "", "Unsupported request type: \n", 1, {}},
  };
  for (const ArgumentCase& c : cases) {
    std::string label;
    // Brackets keep empty arguments visible in the trace: the empty permission case reads
    // [grantprobe][].
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    SCOPED_TRACE(label);
    const ProbeRun result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    // A message reaches standard error as one block, never piecemeal.
    if (c.err.empty()) {
      EXPECT_THAT(result.error_writes, IsEmpty());
    } else {
      // ElementsAre with one element demands exactly one write holding the whole message, which
      // write_error gives by building the text before its single call.
      EXPECT_THAT(result.error_writes, ElementsAre(c.err));
    }
    EXPECT_EQ(result.requests, c.requests);
  }
}

TEST(ProbeArguments, ArgumentBytesAreEchoedUnchangedInTheMessage) {
  // The length argument makes the constructor take exactly 26 bytes, non-ASCII byte, spaces and
  // tab included, rather than stopping at a terminator.
  const std::string odd("mic\xffrophone with spaces\ttab", 26);
  const ProbeRun check = run({"grantprobe", odd});
  EXPECT_THAT(check.error_writes, ElementsAre("Unknown permission type: " + odd + "\n"));
  const ProbeRun request = run({"grantprobe", "request", odd});
  EXPECT_THAT(request.error_writes, ElementsAre("Unsupported request type: " + odd + "\n"));
}

struct MappingCase {
  std::string permission;
  FakeAnswers answers;
  std::string word;
};

// Values just outside each known range (4 and -1 for the microphone, 3 and -1 for input
// monitoring) must reach the default branch and print "unknown".
TEST(ProbeMappings, EachPlatformAnswerGivesItsStatusWord) {
  const std::vector<MappingCase> cases = {
      {"microphone", {.microphone_status = 0}, "notDetermined"},
      {"microphone", {.microphone_status = 1}, "restricted"},
      {"microphone", {.microphone_status = 2}, "denied"},
      {"microphone", {.microphone_status = 3}, "authorized"},
      {"microphone", {.microphone_status = 4}, "unknown"},
      {"microphone", {.microphone_status = -1}, "unknown"},
      {"accessibility", {.accessibility_trusted = true}, "trusted"},
      {"accessibility", {.accessibility_trusted = false}, "untrusted"},
      {"inputMonitoring", {.hid_access = 0}, "authorized"},
      {"inputMonitoring", {.hid_access = 1}, "denied"},
      {"inputMonitoring", {.hid_access = 2}, "notDetermined"},
      {"inputMonitoring", {.hid_access = 3}, "unknown"},
      {"inputMonitoring", {.hid_access = -1}, "unknown"},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.permission + " -> " + c.word);
    const ProbeRun result = run({"grantprobe", c.permission}, c.answers);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.word + "\n");
    EXPECT_THAT(result.error_writes, IsEmpty());
  }
}

// Request mode discards the screen-capture and open_url results and never reads the completion's
// granted flag, so a refusal or failure still ends with status 0.
TEST(ProbeRequests, DeniedOrFailedRequestsStillExitZero) {
  EXPECT_EQ(run({"grantprobe", "request", "screenRecording"}, {.screen_capture_granted = false}).status, 0);
  EXPECT_EQ(run({"grantprobe", "request", "accessibility"}, {.open_url_succeeds = false}).status, 0);
  EXPECT_EQ(run({"grantprobe", "request", "microphone"}, {.microphone_status = 2}).status, 0);
}

TEST(ProbeRequests, MicrophoneRequestReturnsWhicheverWayTheCompletionArrives) {
  // If the completion runs before acquire, release leaves a count of 1 and acquire returns at
  // once. Either way the probe must come back with status 0 and no output.
  for (const MicrophoneDelivery delivery : {MicrophoneDelivery::immediate, MicrophoneDelivery::other_thread}) {
    SCOPED_TRACE(static_cast<int>(delivery));
    const ProbeRun result = run({"grantprobe", "request", "microphone"}, {.microphone_delivery = delivery});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.error_writes, IsEmpty());
  }
}

// Status and finished are written on the probe thread. The main thread reads them only after join,
// apart from the atomic mid-run check of finished.
TEST(ProbeRequests, MicrophoneRequestWaitsForALateCompletionFromAnotherThread) {
  FakePlatform fake({.microphone_delivery = MicrophoneDelivery::held});
  std::atomic<bool> finished{false};
  int status = -1;
  const std::vector<std::string> args = {"grantprobe", "request", "microphone"};
  std::thread probe([&] {
    status = probe_main(args, fake);
    finished = true;
  });
  fake.wait_for_microphone_request();
  // The request is out and no completion has come: the probe must still be waiting.
  EXPECT_FALSE(finished.load());
  // The completion comes from a third thread, and it reports a refusal, so status 0 shows that the
  // result is ignored.
  std::thread system_thread([&] { EXPECT_TRUE(fake.deliver_microphone_completion(false)); });
  system_thread.join();
  probe.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fake.standard_output(), "");
  EXPECT_THAT(fake.error_writes(), IsEmpty());
}

// systemAudio gets no framework here and prints "error". Even that word must reach standard
// output, or check returns 1.
TEST(ProbeOutput, AWordThatCannotBePrintedIsNotASuccess) {
  for (const std::string permission : {"microphone", "systemAudio", "accessibility", "inputMonitoring"}) {
    SCOPED_TRACE(permission);
    const ProbeRun result = run({"grantprobe", permission}, {.output_succeeds = false});
    EXPECT_EQ(result.status, 1);
  }
}

}  // namespace
}  // namespace grantprobe
