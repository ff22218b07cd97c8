// The columnar file (every integer little-endian):
//
//   +-------------------------+ 0
//   | column 0                |  columns in (name, type code) order
//   | column 1                |
//   | ...                     |
//   +-------------------------+ directory start = end of the data area
//   | column directory        |  sorted string table: column key -> [start, end)
//   +-------------------------+
//   | u64 directory length    |
//   | u32 row count           |  footer, 20 bytes
//   | u32 version = 1         |
//   | 02 71 77 42             |
//   +-------------------------+
//
//   column key     = name (each 0x00 written as '0'), 0x00, type code
//                    (0 I64, 1 U64, 2 F64, 3 Bytes, 4 Str, 5 Bool, 6 IpAddr,
//                     7 DateTime)
//   column         = column index, column values, u32 column index length
//   Str, Bytes     = dictionary (key-only sorted string table of the sorted
//                    terms; term ordinal = position), then a column of u64
//                    ordinals as above, then u32 dictionary length
//   column values  = numerical codec block (numbers, bools, dates; stored in
//                    their order-keeping u64 form) or, for IP addresses, the
//                    compact-space block of 128-bit values
//
// Offsets in the directory count from the first byte of the file.

#include <algorithm>
#include <string>

#include "sarnix-columnar/column_directory_writer.h"
#include "sarnix-columnar/columnar_writer.h"
#include "sarnix-columnar/columnar_writer_body.h"
#include "sarnix-common/counting_sink.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-sstable/sstable_writer.h"

namespace sarnix::columnar {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

struct ColumnToWrite {
  std::span<const uint8_t> name;  // in its map's arena
  ColumnType type;
  ColumnKind kind;
  ColumnRecord record;
};

ColumnType column_type_of_kind(ColumnKind kind, const ColumnRecord& record) {
  switch (kind) {
    case ColumnKind::Numerical: return column_type_of(record.compatible_numerical_types.to_numerical_type());
    case ColumnKind::DateTime: return ColumnType::DateTime;
    case ColumnKind::Bool: return ColumnType::Bool;
    case ColumnKind::IpAddr: return ColumnType::IpAddr;
    case ColumnKind::Bytes: return ColumnType::Bytes;
    case ColumnKind::Str: return ColumnType::Str;
  }
  return ColumnType::U64;
}

IoError row_error(std::string message) { return IoError::with_message(IoErrorKind::InvalidInput, std::move(message)); }

// Rewrites an operation stream in new row order: each NewRow gets its new
// row, each value follows its row, values of one row keep their order.
template <class V>
IoResult<void> remap_rows(std::vector<uint8_t>& ops, std::span<const uint32_t> old_to_new,
                          std::vector<std::pair<uint32_t, ColumnOperation<V>>>& tagged) {
  tagged.clear();
  std::span<const uint8_t> cursor = ops;
  uint32_t new_row = 0;
  while (auto op = ColumnOperation<V>::deserialize(cursor)) {
    if (op->kind == ColumnOperationKind::NewRow) {
      if (op->row >= old_to_new.size()) {
        return std::unexpected(row_error("row " + std::to_string(op->row) + " has no place in the row mapping of " +
                                         std::to_string(old_to_new.size()) + " rows"));
      }
      new_row = old_to_new[op->row];
      op->row = new_row;
    }
    tagged.emplace_back(new_row, *op);
  }
  std::stable_sort(tagged.begin(), tagged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ops.clear();
  for (const auto& entry : tagged) entry.second.serialize(ops);
  return {};
}

}  // namespace

namespace {

// Gathers the index data and the values of one column from its operations;
// `push_value` appends one value to the buffers.
template <class V, class PushValue>
IoResult<void> gather(std::span<const uint8_t> ops, Cardinality cardinality, uint32_t num_rows,
                      PushValue&& push_value, ColumnBuffers& buffers) {
  buffers.clear_column();
  std::span<const uint8_t> cursor = ops;
  int64_t previous_row = -1;
  while (auto op = ColumnOperation<V>::deserialize(cursor)) {
    if (op->kind == ColumnOperationKind::NewRow) {
      if (op->row >= num_rows) {
        return std::unexpected(row_error("row " + std::to_string(op->row) + " is not below the row count " +
                                         std::to_string(num_rows)));
      }
      // Only a row mapping that sends two rows to one can repeat a row.
      if (int64_t{op->row} <= previous_row) {
        return std::unexpected(row_error("two rows are mapped to row " + std::to_string(op->row)));
      }
      previous_row = op->row;
      if (cardinality == Cardinality::Optional) {
        buffers.rows.push_back(op->row);
      } else if (cardinality == Cardinality::Multivalued) {
        while (buffers.start_offsets.size() <= op->row) {
          buffers.start_offsets.push_back(static_cast<uint32_t>(buffers.value_count()));
        }
      }
    } else {
      push_value(op->value, buffers);
    }
  }
  if (cardinality == Cardinality::Multivalued) {
    while (buffers.start_offsets.size() < uint64_t{num_rows} + 1) {
      buffers.start_offsets.push_back(static_cast<uint32_t>(buffers.value_count()));
    }
  }
  return {};
}

}  // namespace

IoResult<void> ColumnarWriter::serialize(uint32_t num_rows, std::optional<std::span<const uint32_t>> old_to_new_row_ids,
                                         common::ByteSink& sink) {
  if (arena_full_) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidInput, "the fast-field values did not fit in the indexing arena: " + stacker::ArenaFull{}.message()));
  }
  std::vector<ColumnToWrite> columns;
  for (size_t k = 0; k < 6; ++k) {
    const auto kind = static_cast<ColumnKind>(k);
    const ColumnMap& column_map = maps_[k];
    for (const stacker::ArenaEntry entry : column_map.map.iter(column_map.arena)) {
      const auto record = column_map.arena.read<ColumnRecord>(entry.value_addr);
      columns.push_back(ColumnToWrite{entry.key, column_type_of_kind(kind, record), kind, record});
    }
  }
  std::sort(columns.begin(), columns.end(), [](const ColumnToWrite& a, const ColumnToWrite& b) {
    if (auto c = std::lexicographical_compare_three_way(a.name.begin(), a.name.end(), b.name.begin(), b.name.end());
        c != 0) {
      return c < 0;
    }
    return column_type_code(a.type) < column_type_code(b.type);
  });

  common::CountedSink out(sink);
  ColumnDirectoryWriter directory;
  ColumnBuffers buffers;

  for (ColumnToWrite& column : columns) {
    const uint64_t start = out.count();
    Cardinality cardinality = column.record.cardinality;
    if (cardinality == Cardinality::Full &&
        (column.record.has_last_row ? uint64_t{column.record.last_row} + 1 < num_rows : num_rows > 0)) {
      cardinality = Cardinality::Optional;
    }
    buffers.ops.clear();
    read_ops(column.record, buffers.ops);
    IoResult<void> written;
    switch (column.kind) {
      case ColumnKind::Numerical:
      case ColumnKind::DateTime: {
        if (old_to_new_row_ids) {
          if (auto r = remap_rows<NumericalValue>(buffers.ops, *old_to_new_row_ids, buffers.numerical_ops); !r) return r;
        }
        const ColumnType type = column.type;
        written = gather<NumericalValue>(buffers.ops, cardinality, num_rows,
                                         [type](const NumericalValue& v, ColumnBuffers& b) {
                                           b.values.push_back(numerical_to_stored_u64(v, type));
                                         },
                                         buffers);
        if (written) written = write_u64_column(cardinality, num_rows, buffers, out);
        break;
      }
      case ColumnKind::Bool:
        if (old_to_new_row_ids) {
          if (auto r = remap_rows<bool>(buffers.ops, *old_to_new_row_ids, buffers.bool_ops); !r) return r;
        }
        written = gather<bool>(buffers.ops, cardinality, num_rows,
                               [](bool v, ColumnBuffers& b) { b.values.push_back(v ? 1 : 0); }, buffers);
        if (written) written = write_u64_column(cardinality, num_rows, buffers, out);
        break;
      case ColumnKind::IpAddr:
        if (old_to_new_row_ids) {
          if (auto r = remap_rows<Ipv6Address>(buffers.ops, *old_to_new_row_ids, buffers.ip_ops); !r) return r;
        }
        written = gather<Ipv6Address>(buffers.ops, cardinality, num_rows,
                                  [](const Ipv6Address& v, ColumnBuffers& b) { b.ip_values.push_back(ipv6_to_u128(v)); },
                                  buffers);
        if (written) written = write_ip_column(cardinality, num_rows, buffers, out);
        break;
      case ColumnKind::Bytes:
      case ColumnKind::Str: {
        if (old_to_new_row_ids) {
          if (auto r = remap_rows<uint32_t>(buffers.ops, *old_to_new_row_ids, buffers.term_ops); !r) return r;
        }
        // Terms sorted by their bytes; a term's ordinal is its place.
        const stacker::SharedArenaHashMap& dictionary = dictionaries_[column.record.dictionary];
        std::vector<std::pair<std::span<const uint8_t>, uint32_t>> terms;
        terms.reserve(dictionary.len());
        for (const stacker::ArenaEntry entry : dictionary.iter(arena_)) {
          terms.emplace_back(entry.key, arena_.read<uint32_t>(entry.value_addr));
        }
        std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
          return std::ranges::lexicographical_compare(a.first, b.first);
        });
        std::vector<uint32_t> ordinal_of_term(terms.size());
        for (size_t ordinal = 0; ordinal < terms.size(); ++ordinal) {
          ordinal_of_term[terms[ordinal].second] = static_cast<uint32_t>(ordinal);
        }
        const uint64_t dictionary_start = out.count();
        sstable::VoidSSTableWriter terms_table(out);
        for (const auto& term : terms) {
          if (auto r = terms_table.insert(term.first); !r) return r;
        }
        if (auto r = terms_table.finish(); !r) return r;
        const uint64_t dictionary_len = out.count() - dictionary_start;
        written = gather<uint32_t>(buffers.ops, cardinality, num_rows,
                                   [&ordinal_of_term](uint32_t id, ColumnBuffers& b) {
                                     b.values.push_back(ordinal_of_term[id]);
                                   },
                                   buffers);
        if (!written) return written;
        if (column.record.order_row_values && cardinality == Cardinality::Multivalued) {
          for (size_t row = 0; row + 1 < buffers.start_offsets.size(); ++row) {
            std::sort(buffers.values.begin() + buffers.start_offsets[row],
                      buffers.values.begin() + buffers.start_offsets[row + 1]);
          }
        }
        written = write_u64_column(cardinality, num_rows, buffers, out);
        if (written) written = out.write_all(common::u32_le_bytes(static_cast<uint32_t>(dictionary_len)));
        break;
      }
    }
    if (!written) return written;
    const std::vector<uint8_t> key = column_key(column.name, column.type);
    if (auto r = directory.insert(key, start, out.count()); !r) return r;
  }

  return directory.finish(num_rows, out);
}

}  // namespace sarnix::columnar
