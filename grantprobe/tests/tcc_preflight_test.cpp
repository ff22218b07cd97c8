// The TCC preflight road through the real dynamic loader, against small
// stand-in libraries built next to the tests.

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grantprobe/fake_platform.h"
#include "grantprobe/posix_calls.h"
#include "grantprobe/probe.h"

namespace grantprobe {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kFrameworkOpen = "open_library /System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC 2";

class StubAnswer {
 public:
  explicit StubAnswer(const char* answer) { ::setenv("GRANTPROBE_STUB_TCC_ANSWER", answer, 1); }
  ~StubAnswer() { ::unsetenv("GRANTPROBE_STUB_TCC_ANSWER"); }
};

TEST(TccPreflight, StubAnswersMapToWordsForBothServices) {
  struct Case {
    const char* answer;
    std::string word;
  };
  const std::vector<Case> cases = {
      {"0", "authorized"}, {"1", "denied"}, {"2", "notDetermined"}, {"3", "unknown"}, {"-1", "unknown"},
  };
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"systemAudio", "kTCCServiceAudioCapture"},
      {"screenRecording", "kTCCServiceScreenCapture"},
  };
  for (const auto& [permission, service] : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(permission + " answer " + c.answer);
      StubAnswer answer(c.answer);
      FakePlatform fake({.tcc_library = GRANTPROBE_TCC_STUB});
      const std::vector<std::string> args = {"grantprobe", permission};
      EXPECT_EQ(probe_main(args, fake), 0);
      // The stub answers 1000 ("unknown") when options are passed, so the
      // authorized row also shows the options argument is null.
      EXPECT_EQ(fake.standard_output(), c.word + "\n");
      EXPECT_THAT(fake.error_writes(), IsEmpty());
      EXPECT_THAT(fake.requests(),
                  ElementsAre(kFrameworkOpen, "find_symbol TCCAccessPreflight", "tcc_access_preflight " + service));
    }
  }
}

TEST(TccPreflight, UnloadableFrameworkOrMissingSymbolGivesError) {
  struct Case {
    std::string name;
    std::string library;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"no such file", "/nonexistent/grantprobe/TCC", {kFrameworkOpen}},
      {"symbol absent", GRANTPROBE_TCC_NO_SYMBOL, {kFrameworkOpen, "find_symbol TCCAccessPreflight"}},
      // Its preflight function is exported, but immediate binding refuses a
      // library whose references cannot all be resolved.
      {"bindings unresolved", GRANTPROBE_TCC_UNBOUND, {kFrameworkOpen}},
  };
  for (const Case& c : cases) {
    for (const std::string permission : {"systemAudio", "screenRecording"}) {
      SCOPED_TRACE(c.name + " / " + permission);
      FakePlatform fake({.tcc_library = c.library});
      const std::vector<std::string> args = {"grantprobe", permission};
      EXPECT_EQ(probe_main(args, fake), 0);
      EXPECT_EQ(fake.standard_output(), "error\n");
      EXPECT_THAT(fake.error_writes(), IsEmpty());
      EXPECT_EQ(fake.requests(), c.requests);
    }
  }
}

TEST(TccPreflight, TheUnresolvedStubLoadsOnlyWithLazyBinding) {
  // Guards the fixture above: it fails because of the binding mode, not
  // because the library is unreadable. The lazy load runs in a child process
  // so that no lazily bound copy stays loaded in this one.
  EXPECT_EQ(posix_open_library(GRANTPROBE_TCC_UNBOUND, RTLD_NOW), nullptr);
  EXPECT_EXIT(::_exit(posix_open_library(GRANTPROBE_TCC_UNBOUND, RTLD_LAZY) != nullptr ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(TccPreflight, SymbolLookupInAMissingLibraryIsNull) {
  EXPECT_EQ(posix_find_symbol(nullptr, "TCCAccessPreflight"), nullptr);
  void* stub = posix_open_library(GRANTPROBE_TCC_STUB, RTLD_NOW);
  ASSERT_NE(stub, nullptr);
  EXPECT_NE(posix_find_symbol(stub, "TCCAccessPreflight"), nullptr);
  EXPECT_EQ(posix_find_symbol(stub, "TCCAccessPreflightX"), nullptr);
}

}  // namespace
}  // namespace grantprobe
