// Entry of the permission probe: picks the platform layer and hands the
// arguments to the portable core, whose result is the exit status.

#include <string>
#include <vector>

#include "grantprobe/probe.h"

#if defined(GRANTPROBE_MAC_PLATFORM)
#include "grantprobe/platform_mac/mac_platform.h"
#else
#include "grantprobe/fake_platform.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
#if defined(GRANTPROBE_MAC_PLATFORM)
  grantprobe::MacPlatform platform;
#else
  grantprobe::FakePlatform platform(grantprobe::FakePlatform::answers_from_environment(),
                                    grantprobe::FakeStreams::process);
#endif
  return grantprobe::probe_main(args, platform);
}
