/*
 * Finishes the in-memory directory, writes its bytes, then the footer with their length and the
 * row count, then flushes, returning the first error at once.
 */
#include "sarnix-columnar/column_directory_writer.h"

#include "sarnix-columnar/columnar_format.h"

namespace sarnix::columnar {

common::IoResult<void> ColumnDirectoryWriter::finish(std::uint32_t num_rows, common::ByteSink& out) {
  if (auto r = directory_.finish(); !r) return r;
  if (auto r = out.write_all(bytes_.bytes()); !r) return r;
  const auto footer = encode_columnar_footer(ColumnarFooter{bytes_.bytes().size(), num_rows});
  if (auto r = out.write_all(footer); !r) return r;
  return out.flush();
}

}  // namespace sarnix::columnar
