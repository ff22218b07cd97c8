/*
 * Writes the bytes of one column in three parts: its index, then its values, then the index length
 * as a u32 little-endian trailer. A reader can use that trailer to find where the index ends and
 * the values begin. write_index picks the index source from the column's cardinality.
 * numerical_to_stored_u64 turns a numerical value into the u64 form stored for its column type.
 */
#include "sarnix-columnar/columnar_writer_body.h"

#include <algorithm>
#include <bit>

#include "sarnix-columnar/column_values_encoders.h"
#include "sarnix-columnar/compact_space.h"
#include "sarnix-common/little_endian.h"

namespace sarnix::columnar {

using common::IoResult;

namespace {

// Writes the column index of the gathered rows; gives its length in bytes.
IoResult<uint64_t> write_index(Cardinality cardinality, uint32_t num_rows, const ColumnBuffers& buffers,
                               common::ByteSink& out) {
  // Full needs no row data; Optional lists the present rows out of `num_rows`; Multivalued gives
  // each row's start offset into the values.
  switch (cardinality) {
    case Cardinality::Full:
      return serialize_column_index(ColumnIndexSource::full(), out);
    case Cardinality::Optional: {
      const U32SpanValueSource rows(buffers.rows);
      return serialize_column_index(ColumnIndexSource::optional(num_rows, rows), out);
    }
    case Cardinality::Multivalued: {
      const U32SpanValueSource starts(buffers.start_offsets);
      return serialize_column_index(ColumnIndexSource::multivalued(starts), out);
    }
  }
  // Reached only for a cardinality value outside the three enumerators; such a column is written
  // as Full.
  return serialize_column_index(ColumnIndexSource::full(), out);
}

}  // namespace

uint64_t numerical_to_stored_u64(const NumericalValue& value, ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::DateTime:
      // A U64 value here is at most 2^63 - 1: its bits are the same i64.
      return U64Mapping<int64_t>::to_u64(value.as_i64());
    case ColumnType::F64:
      return U64Mapping<double>::to_u64(value.to_f64());
    default:
      // Any other column type keeps the value's bits unchanged.
      return value.bits();
  }
}

IoResult<void> write_u64_column(Cardinality cardinality, uint32_t num_rows, const ColumnBuffers& buffers,
                                common::CountedSink& out) {
  auto index_len = write_index(cardinality, num_rows, buffers, out);
  if (!index_len) return std::unexpected(index_len.error());
  if (auto r = serialize_u64_based_column_values(std::span<const uint64_t>(buffers.values), kValueCodecs, out); !r) {
    return r;
  }
  // The index length is cut to u32, and it is written last so that it forms the column's final 4
  // bytes.
  return out.write_all(common::u32_le_bytes(static_cast<uint32_t>(*index_len)));
}

IoResult<void> write_ip_column(Cardinality cardinality, uint32_t num_rows, const ColumnBuffers& buffers,
                               common::CountedSink& out) {
  auto index_len = write_index(cardinality, num_rows, buffers, out);
  if (!index_len) return std::unexpected(index_len.error());
  const SpanU128ValueSource values(buffers.ip_values);
  // IP addresses are written as u128 values.
  if (auto r = serialize_u128_column_values(values, out); !r) return r;
  return out.write_all(common::u32_le_bytes(static_cast<uint32_t>(*index_len)));
}

}  // namespace sarnix::columnar
