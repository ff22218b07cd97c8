#pragma once
// An in-memory file for writers that must be finished, with failures that
// tests can arm: the bytes land in a shared buffer that the test reads back.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sarnix/directory/write_handle.h"

namespace sarnix::test_support {

struct MemoryFile {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  bool terminated = false;
  // Writes fail (kind Other, "disk full") once this many bytes were accepted.
  std::optional<uint64_t> fail_after;
  // terminate fails (kind Other, "sync failed").
  bool fail_terminate = false;
  // The full name of the thread that wrote the first bytes.
  std::string writer_thread;

  // A copy of the bytes written so far.
  std::vector<uint8_t> snapshot() {
    std::lock_guard lock(mutex);
    return bytes;
  }
};

class MemoryWrite final : public FinishableWrite {
 public:
  explicit MemoryWrite(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}
  common::IoResult<size_t> write(common::ByteSpan data) override;
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override;

 private:
  std::shared_ptr<MemoryFile> file_;
};

// A buffered write handle over `file`.
WriteHandle memory_write_handle(std::shared_ptr<MemoryFile> file);

}  // namespace sarnix::test_support
