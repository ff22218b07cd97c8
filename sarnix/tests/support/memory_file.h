#pragma once
// A file written and read back in memory: write handles over a shared byte
// vector, so format writers can be tested without a folder.

#include <cstdint>
#include <memory>
#include <vector>

#include "sarnix-common/file_slice.h"
#include "sarnix/directory/write_handle.h"

namespace sarnix::test_support {

class MemoryFile {
 public:
  MemoryFile() : state_(std::make_shared<State>()) {}

  // A new buffered handle that appends to this file.
  WriteHandle write_handle() const;
  // The bytes written so far.
  const std::vector<uint8_t>& bytes() const { return state_->bytes; }
  // Whether a handle over the file was terminated.
  bool terminated() const { return state_->terminated; }
  // The bytes written so far, as a file slice (a copy).
  common::FileSlice slice() const;

 private:
  struct State {
    std::vector<uint8_t> bytes;
    bool terminated = false;
  };
  class Writer;
  std::shared_ptr<State> state_;
};

}  // namespace sarnix::test_support
