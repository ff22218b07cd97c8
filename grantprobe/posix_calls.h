#pragma once
// The calls the probe makes through plain POSIX interfaces, shared by every
// platform layer: dynamic loading and the two standard streams.

#include <string>
#include <string_view>

namespace grantprobe {

// dlopen(path, mode); null when the library or one of its bindings cannot be loaded.
void* posix_open_library(const std::string& path, int mode);

// dlsym(library, name); null when the handle is null or the symbol is absent.
void* posix_find_symbol(void* library, const std::string& name);

// Writes all of `bytes` to standard error, starting with one write of the whole block.
void posix_write_standard_error(std::string_view bytes);

// Prints `value` and a line feed on standard output and flushes; false on any output failure.
bool posix_print_line(std::string_view value);

}  // namespace grantprobe
