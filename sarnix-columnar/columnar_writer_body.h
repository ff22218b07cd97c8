#pragma once
// The body of one column as the columnar writer writes it: index data and
// values gathered from the operation stream, then the column index, the
// column values and the index length. Internal to the columnar writer.

#include <cstdint>
#include <utility>
#include <vector>

#include "sarnix-columnar/column_operation.h"
#include "sarnix-columnar/columnar_format.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-common/counting_sink.h"
#include "sarnix-common/io_error.h"

namespace sarnix::columnar {

// Scratch lists reused for every column of one serialization.
struct ColumnBuffers {
  std::vector<uint8_t> ops;
  std::vector<uint32_t> rows;           // Optional: the rows with a value
  std::vector<uint32_t> start_offsets;  // Multivalued: num_rows + 1 entries
  std::vector<uint64_t> values;
  std::vector<u128> ip_values;
  std::vector<std::pair<uint32_t, ColumnOperation<NumericalValue>>> numerical_ops;
  std::vector<std::pair<uint32_t, ColumnOperation<bool>>> bool_ops;
  std::vector<std::pair<uint32_t, ColumnOperation<Ipv6Address>>> ip_ops;
  std::vector<std::pair<uint32_t, ColumnOperation<uint32_t>>> term_ops;

  // Empties the per-column lists, keeping their room.
  void clear_column() {
    rows.clear();
    start_offsets.clear();
    values.clear();
    ip_values.clear();
  }
  // Values gathered so far (one of the two value lists is used).
  size_t value_count() const { return values.size() + ip_values.size(); }
};

// A recorded number in the stored u64 form of a column of `type` (I64,
// DateTime: bits XOR 2^63; U64: bits; F64: the nearest f64, order-keeping).
uint64_t numerical_to_stored_u64(const NumericalValue& value, ColumnType type);

// Writes the column index of the gathered rows, the u64 values (bit-packed or
// blockwise linear) and the u32 index length.
common::IoResult<void> write_u64_column(Cardinality cardinality, uint32_t num_rows, const ColumnBuffers& buffers,
                                        common::CountedSink& out);

// Writes the column index, the compact-space block of the gathered 128-bit
// values and the u32 index length.
common::IoResult<void> write_ip_column(Cardinality cardinality, uint32_t num_rows, const ColumnBuffers& buffers,
                                       common::CountedSink& out);

}  // namespace sarnix::columnar
