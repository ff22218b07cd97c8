#pragma once
// Temporary folders and whole-file helpers shared by the engine's tests.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Permission bits in octal as chmod takes them, e.g. "0644".
std::string octal_mode(mode_t mode);

// The permission bits of the file (not followed when a symbolic link) in
// octal; "missing" when it cannot be found.
std::string mode_of(const std::filesystem::path& path);

// Sets the process's file creation mask for the life of the object, then
// puts the earlier one back. The mask is process-wide: no other thread may
// create files meanwhile.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask);
  ~UmaskScope();
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

// The environment variable `name` read as a decimal number; `fallback` when
// it is unset or empty (long runs of a test set their sizes this way).
uint64_t env_number(const char* name, uint64_t fallback);

// Which bytes of a file a damage test overwrites, and with what, from the
// environment: SARNIX_DAMAGE_STRIDE (every how many bytes; `default_stride`
// when unset), SARNIX_DAMAGE_SHARDS and SARNIX_DAMAGE_SHARD (a long run is
// shared among processes: this one takes every shards-th offset from the
// shard-th on), SARNIX_DAMAGE_TRACE (name each damage on standard error
// before trying it, since a crash ends the process before any report) and
// SARNIX_DAMAGE_VALUES (above 1: bytes are also set to 0x00, 0x01, 0x80 and
// 0x7F, besides having every bit flipped).
struct DamageSweep {
  size_t stride = 1;
  size_t shards = 1;
  size_t shard = 0;
  bool trace = false;
  std::vector<uint8_t> values;  // 0xFF stands for every bit flipped

  static DamageSweep from_env(size_t default_stride);
  // The offsets this process tries in a file of `len` bytes: every stride-th
  // of its shard, then those of its shard among the last `tail` bytes (where
  // footers lie).
  std::vector<size_t> offsets(size_t len, size_t tail) const;
  // `original` overwritten with `value`.
  static uint8_t damaged(uint8_t original, uint8_t value) {
    return value == 0xFF ? static_cast<uint8_t>(~original) : value;
  }
};

// Makes a folder and the files directly in it read-only for this process,
// as another account's folder or a read-only mount is: through the
// permission bits, and where those do not bind (the superuser) through the
// immutable attribute. Undone when the object goes away. ok() is false when
// neither works here (the test should be skipped).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> marked_;  // with the immutable attribute
  bool ok_ = false;
};

}  // namespace sarnix::test_support
