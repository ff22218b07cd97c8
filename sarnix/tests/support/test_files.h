#pragma once
// Temporary folders and whole-file helpers shared by the engine's tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sarnix::test_support {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away. `pattern` ends in "XXXXXX".
class TempDir {
 public:
  explicit TempDir(std::string_view pattern = "sarnix-test-XXXXXX");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

// Replaces the file's content with `content`.
void write_file(const std::filesystem::path& path, std::string_view content);

// The file's whole content; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The environment variable `name` read as a decimal number; `fallback` when
// it is unset or empty (long runs of a test set their sizes this way).
uint64_t env_number(const char* name, uint64_t fallback);

}  // namespace sarnix::test_support
