/*
 * Each handle writes straight into the shared state, so bytes from every handle of one file land
 * in one vector in write order, and terminating any handle marks the file.
 */
#include "support/memory_file.h"

namespace sarnix::test_support {

class MemoryFile::Writer final : public FinishableWrite {
 public:
  explicit Writer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  common::IoResult<size_t> write(common::ByteSpan data) override {
    state_->bytes.insert(state_->bytes.end(), data.begin(), data.end());
    return data.size();
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override {
    state_->terminated = true;
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

WriteHandle MemoryFile::write_handle() const { return WriteHandle(std::make_unique<Writer>(state_)); }

common::FileSlice MemoryFile::slice() const {
  // A copy, so later writes do not show in a slice already taken.
  return common::FileSlice::from_bytes(common::OwnedBytes::copy_of(std::span<const uint8_t>(state_->bytes)));
}

}  // namespace sarnix::test_support
