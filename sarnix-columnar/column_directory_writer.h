#pragma once
// The end of a columnar file: the column directory (each column's key and
// byte range), gathered in memory while the columns go out, then written with
// the footer. A new segment's file and a merged one end through it alike. The
// whole layout is drawn at the top of columnar_writer_serialize.cpp.

#include <cstddef>
#include <cstdint>
#include <span>

#include "sarnix-columnar/reserved_vec_sink.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix-sstable/sstable_writer.h"

namespace sarnix::columnar {

class ColumnDirectoryWriter {
 public:
  // An empty directory.
  ColumnDirectoryWriter() : bytes_(kDirectoryBufferLen), directory_(bytes_) {}
  ColumnDirectoryWriter(const ColumnDirectoryWriter&) = delete;
  ColumnDirectoryWriter& operator=(const ColumnDirectoryWriter&) = delete;

  // Records that the column of `key` takes bytes [start, end) of the file;
  // keys must strictly increase (else the process stops). A key too long
  // for the directory is InvalidInput.
  common::IoResult<void> insert(std::span<const std::uint8_t> key, std::uint64_t start, std::uint64_t end) {
    return directory_.insert(key, sstable::ByteRange{start, end});
  }
  // Finishes the directory, writes it and the footer of `num_rows` rows to
  // `out`, then flushes `out`; gives the first error. Call once.
  common::IoResult<void> finish(std::uint32_t num_rows, common::ByteSink& out);

 private:
  // Room reserved for the directory, written in memory while the columns go out.
  static constexpr std::size_t kDirectoryBufferLen = 100'000;

  ReservedVecSink bytes_;
  sstable::RangeSSTableWriter directory_;
};

}  // namespace sarnix::columnar
