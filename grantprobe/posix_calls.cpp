#include "grantprobe/posix_calls.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace grantprobe {

void* posix_open_library(const std::string& path, int mode) {
  return ::dlopen(path.c_str(), mode);
}

void* posix_find_symbol(void* library, const std::string& name) {
  if (library == nullptr) return nullptr;
  return ::dlsym(library, name.c_str());
}

void posix_write_standard_error(std::string_view bytes) {
  // The whole message goes in the first write so that it reaches a shared
  // terminal or pipe as one block; the loop only finishes a short write.
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failure of the error stream.
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

bool posix_print_line(std::string_view value) {
  std::string line(value);
  line.push_back('\n');
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), stdout);
  const bool flushed = std::fflush(stdout) == 0;
  return written == line.size() && flushed && std::ferror(stdout) == 0;
}

}  // namespace grantprobe
