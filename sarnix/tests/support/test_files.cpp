#include "support/test_files.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sarnix::test_support {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view pattern) {
  std::string name = (fs::temp_directory_path() / pattern).string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

DamageSweep DamageSweep::from_env(size_t default_stride) {
  DamageSweep sweep;
  sweep.stride = std::max<size_t>(1, env_number("SARNIX_DAMAGE_STRIDE", default_stride));
  sweep.shards = std::max<size_t>(1, env_number("SARNIX_DAMAGE_SHARDS", 1));
  sweep.shard = env_number("SARNIX_DAMAGE_SHARD", 0) % sweep.shards;
  sweep.trace = env_number("SARNIX_DAMAGE_TRACE", 0) != 0;
  sweep.values = env_number("SARNIX_DAMAGE_VALUES", 1) > 1 ? std::vector<uint8_t>{0xFF, 0x00, 0x01, 0x80, 0x7F}
                                                           : std::vector<uint8_t>{0xFF};
  return sweep;
}

std::vector<size_t> DamageSweep::offsets(size_t len, size_t tail) const {
  std::vector<size_t> out;
  for (size_t at = shard; at < len; at += stride * shards) out.push_back(at);
  for (size_t back = 1; back <= std::min(len, tail); ++back) {
    if ((len - back) % shards == shard) out.push_back(len - back);
  }
  return out;
}

}  // namespace sarnix::test_support
