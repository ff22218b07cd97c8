// A stand-in for the private TCC framework: exports the preflight function.
// Its answer comes from GRANTPROBE_STUB_TCC_ANSWER (default 0). A call with
// options, or without a service name, answers 1000, which no status word maps.

#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) std::intptr_t TCCAccessPreflight(const char* service,
                                                                                    const void* options) {
  if (service == nullptr || options != nullptr) return 1000;
  const char* answer = std::getenv("GRANTPROBE_STUB_TCC_ANSWER");
  if (answer == nullptr) return 0;
  return static_cast<std::intptr_t>(std::strtoll(answer, nullptr, 10));
}
