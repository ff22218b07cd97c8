// A library that exports the preflight function but needs a function no
// loaded object provides: it loads lazily, yet fails under immediate binding.

#include <cstdint>

extern "C" std::intptr_t grantprobe_stub_missing_function(void);

extern "C" __attribute__((visibility("default"))) std::intptr_t TCCAccessPreflight(const char*, const void*) {
  return grantprobe_stub_missing_function();
}
