// A library that loads fine but does not export the preflight function.

extern "C" __attribute__((visibility("default"))) int TCCAccessRequest(void) { return 0; }
