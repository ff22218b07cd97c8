#pragma once
// Opening a columnar file: the footer, the column directory, the columns of a
// name, and each column as a typed column or as plain u64 values. The layout
// is drawn at the top of columnar_writer_serialize.cpp.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sarnix-columnar/column.h"
#include "sarnix-columnar/columnar_format.h"
#include "sarnix-common/file_slice.h"
#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-sstable/dictionary.h"

namespace sarnix::columnar {

// One column found in the directory of a file of `num_rows` rows; nothing of
// it is read until opened.
class ColumnHandle {
 public:
  ColumnHandle(common::FileSlice slice, ColumnType type, uint32_t num_rows)
      : slice_(std::move(slice)), type_(type), num_rows_(num_rows) {}

  ColumnType column_type() const { return type_; }
  // The column's bytes inside the columnar file.
  const common::FileSlice& file_slice() const { return slice_; }

  // Reads and opens the column. Errors: the slice's read error, "Failed to
  // read codec type", "Reach end of buffer while reading VInt", "Unknown code
  // `N.`", "failed to fill whole buffer", those of the column index, codec,
  // compact space and dictionary, and InvalidData for lengths that do not fit
  // the column's bytes, a column whose rows are not the file's rows (checked
  // before any walk over them), or an index whose values are not the
  // column's values (start offsets that do not ascend from 0 to the value
  // count, present rows other than the value count).
  common::IoResult<TypedColumn> open() const;
  // Opens the column as stored u64 values: numbers, bools and dates in their
  // stored (order-keeping) form, Str and Bytes as term ordinals, IP addresses
  // as compact codes. Errors as open().
  common::IoResult<Column<uint64_t>> open_u64() const;

 private:
  common::FileSlice slice_;
  ColumnType type_;
  uint32_t num_rows_;
};

class ColumnarReader {
 public:
  // Reads the footer and opens the directory. Errors: fewer than 20 bytes, a
  // wrong version or magic ("Invalid data"), a directory length beyond the
  // file, the directory table's errors, the slice's read errors.
  static common::IoResult<std::shared_ptr<const ColumnarReader>> open(const common::FileSlice& slice);

  // Rows of the file, from the footer.
  uint32_t num_rows() const { return num_rows_; }

  // The columns named exactly `name`, by ascending type code; empty when
  // none. Errors: "Empty column name.", "Unknown column code `N`", a key that
  // is not a name without 0 bytes, a 0 byte and the code, a range outside the
  // data area (all InvalidData), and the directory stream's errors.
  common::IoResult<std::vector<ColumnHandle>> read_columns(std::span<const uint8_t> name) const;
  common::IoResult<std::vector<ColumnHandle>> read_columns(std::string_view name) const;

  // Every column of the file in directory key order, each with its key.
  // Errors: a key shorter than 2 bytes ("Column key too short"), "Unknown
  // column code `N`", a key that is not a name without 0 bytes, a 0 byte and
  // the code, a range outside the data area (all InvalidData), and the
  // directory stream's errors.
  struct KeyedColumn {
    std::vector<uint8_t> key;
    ColumnHandle handle;
  };
  common::IoResult<std::vector<KeyedColumn>> list_columns() const;

 private:
  ColumnarReader(sstable::SSTableDictionary directory, common::FileSlice data, uint32_t num_rows)
      : directory_(std::move(directory)), data_(std::move(data)), num_rows_(num_rows) {}
  // Checks every entry of `stream` (key length, type code, range) and hands
  // each on as (key, handle).
  template <class Visit>
  common::IoResult<void> visit_columns(sstable::SSTableStreamer& stream, size_t min_key_len,
                                       const char* short_key_message, Visit&& visit) const;

  sstable::SSTableDictionary directory_;
  common::FileSlice data_;
  uint32_t num_rows_ = 0;
};

// Opens the bytes of a u64 column of `num_rows` rows: column index, column
// values, u32 index length. An empty values area fails with "Failed to read
// codec type"; other errors as ColumnHandle::open.
common::IoResult<Column<uint64_t>> open_u64_column(common::OwnedBytes bytes, uint32_t num_rows);

}  // namespace sarnix::columnar
