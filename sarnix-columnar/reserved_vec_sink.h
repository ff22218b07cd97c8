#pragma once
// A byte sink that appends to a byte vector reserved up front: the column
// directory is written in memory while the columns go out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sarnix-common/byte_sink.h"

namespace sarnix::columnar {

class ReservedVecSink final : public common::ByteSink {
 public:
  explicit ReservedVecSink(std::size_t capacity) { bytes_.reserve(capacity); }
  // Appends every byte; never fails.
  common::IoResult<std::size_t> write(common::ByteSpan data) override {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return data.size();
  }
  common::IoResult<void> flush() override { return {}; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace sarnix::columnar
