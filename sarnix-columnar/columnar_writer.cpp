/*
 * Records every value into one of six arena hash maps chosen by column kind, keyed by column name,
 * each entry holding a ColumnRecord. The shared `record` template carries every record_* call: it
 * checks the name, stops once the arena has run out, finds or creates the column's record, and
 * lets a kind-specific step build the Value operation into `value_scratch_`. It then tracks the
 * row order and cardinality, and appends the new-row and value operations to the record's list in
 * the shared `arena_`. Str and Bytes columns turn terms into ids through a dictionary of their
 * own, found by `record.dictionary`. After the first failed arena write, `arena_full_` stays set
 * and every later record or register call fails with ArenaFull.
 */
#include "sarnix-columnar/columnar_writer.h"

#include <algorithm>
#include <string>

#include "sarnix-common/byte_view.h"

namespace sarnix::columnar {

using stacker::ArenaResult;

namespace {

// Builds a Refused error: only this one value is skipped, and the writer goes on recording.
RecordError refused(std::string message) { return RecordError{RecordError::Kind::Refused, std::move(message)}; }

// Builds an ArenaFull error that carries the arena's own message text.
RecordError arena_full_error() { return RecordError{RecordError::Kind::ArenaFull, stacker::ArenaFull{}.message()}; }

// The name test of every column: the key uses 0 as its separator, and the
// arena map keeps at most 65,535 key bytes.
std::optional<RecordError> check_name(std::span<const uint8_t> name) {
  if (std::find(name.begin(), name.end(), uint8_t{0}) != name.end()) return refused(std::string(kNameWithNulMessage));
  if (name.size() > stacker::kMaxKeyLen) return refused(std::string(kNameTooLongMessage));
  return std::nullopt;
}

// Names both types, for example a column forced to U64 that is given an I64.
std::string forced_type_message(NumericalType forced, NumericalType received) {
  return std::string("Input type forbidden. This column has been forced to type ") + numerical_type_name(forced) +
         ", received " + numerical_type_name(received);
}

}  // namespace

bool CompatibleNumericalTypes::is_type_accepted(NumericalType type) const {
  if (forced) return forced_type == type;
  switch (type) {
    case NumericalType::I64: return fits_i64;
    case NumericalType::U64: return fits_u64;
    case NumericalType::F64: return true;
  }
  // Reached only for a type value outside the three enumerators.
  return false;
}

NumericalType CompatibleNumericalTypes::to_numerical_type() const {
  if (forced) return forced_type;
  if (fits_i64) return NumericalType::I64;
  if (fits_u64) return NumericalType::U64;
  return NumericalType::F64;
}

ColumnarWriter::ColumnarWriter() = default;

ColumnRecord ColumnarWriter::new_record(ColumnKind kind) {
  ColumnRecord record;
  if (kind == ColumnKind::Str || kind == ColumnKind::Bytes) {
    // The index is the new dictionary's position, and dictionaries are only ever pushed. Indexes
    // stay valid: the first Str or Bytes column gets 0, the next gets 1.
    record.dictionary = static_cast<uint32_t>(dictionaries_.size());
    dictionaries_.push_back(stacker::SharedArenaHashMap::with_capacity(4));
  }
  return record;
}

ArenaResult<uint32_t> ColumnarWriter::term_id(uint32_t dictionary, std::span<const uint8_t> term) {
  stacker::SharedArenaHashMap& dict = dictionaries_[dictionary];
  return dict.update_or_create<uint32_t>(arena_, term, [&dict](std::optional<uint32_t> current) {
    // A term already present keeps its id. A new term gets the dictionary's len() at the time of
    // the call, so ids follow the order in which terms first appear.
    return current ? *current : static_cast<uint32_t>(dict.len());
  });
}

template <class ValueStep>
RecordResult<> ColumnarWriter::record(ColumnKind kind, std::span<const uint8_t> name, uint32_t row,
                                      ValueStep&& value_step) {
  // The name check comes before the arena gate, so a bad name is reported as Refused even after
  // the arena is full.
  if (auto bad = check_name(name)) return std::unexpected(std::move(*bad));
  if (arena_full_) return std::unexpected(arena_full_error());
  std::optional<RecordError> failure;
  ColumnMap& column_map = map_of(kind);
  auto stored = column_map.map.update_or_create<ColumnRecord>(
      column_map.arena, name, [&](std::optional<ColumnRecord> current) -> ArenaResult<ColumnRecord> {
        // A name seen for the first time creates its record here, including its dictionary for Str
        // and Bytes.
        ColumnRecord record = current ? *current : new_record(kind);
        // Both scratch buffers are reused by every call; clearing them keeps bytes from an earlier
        // value out of this one.
        op_scratch_.clear();
        value_scratch_.clear();
        if (auto step = value_step(record, value_scratch_); !step) {
          failure = std::move(step.error());
          // An ArenaFull from the step (a term-dictionary insert) fails the whole update, so
          // `stored` is false below and the writer becomes full. A Refused instead leaves the
          // record as the step left it.
          if (failure->kind == RecordError::Kind::ArenaFull) return std::unexpected(stacker::ArenaFull{});
          return record;
        }
        // The row the column expects next: 0 before any value, else last_row + 1. It is computed
        // in u64 so that last_row = 2^32 - 1 does not wrap round to 0.
        const uint64_t expected = record.has_last_row ? uint64_t{record.last_row} + 1 : 0;
        if (row >= expected) {
          // Skipping a row leaves a gap, so the column becomes Optional. For example, last_row 3
          // and row 5 gives expected 4; a first value at row 2 gives expected 0. A Multivalued
          // column is never lowered back.
          if (row > expected && record.cardinality != Cardinality::Multivalued) {
            record.cardinality = Cardinality::Optional;
          }
          // The new-row operation goes before the value, so that on reading, the value belongs to
          // this row.
          detail::append_new_row(row, op_scratch_);
          record.last_row = row;
          record.has_last_row = true;
        } else {
          // A row at or below last_row adds another value to the last row without a new-row
          // operation. For example, last_row 5 and row 5 gives expected 6, so the column becomes
          // Multivalued.
          record.cardinality = Cardinality::Multivalued;
        }
        // The row operations and the value are appended in a single write to the column's list.
        op_scratch_.insert(op_scratch_.end(), value_scratch_.begin(), value_scratch_.end());
        if (auto written = record.ops.write(arena_, op_scratch_); !written) return std::unexpected(written.error());
        return record;
      });
  // A failed update (the map's own insert or the ops write) marks the writer full for good. This
  // comes before `failure`, so ArenaFull wins over a Refused from the same call.
  if (!stored) {
    arena_full_ = true;
    return std::unexpected(arena_full_error());
  }
  // A refused value still stores its record, so a column seen for the first time exists even
  // though it holds no value.
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

RecordResult<> ColumnarWriter::record_numerical(uint32_t row, std::string_view name, NumericalValue value) {
  return record(ColumnKind::Numerical, common::text_as_bytes(name), row,
                [&](ColumnRecord& record, std::vector<uint8_t>& op) -> RecordResult<> {
                  CompatibleNumericalTypes& types = record.compatible_numerical_types;
                  // A forced column takes only its exact type; no conversion is tried.
                  if (types.forced) {
                    if (value.type() != types.forced_type) {
                      return std::unexpected(refused(forced_type_message(types.forced_type, value.type())));
                    }
                  } else {
                    // The flags are only ever cleared. For example, 5 as U64 and then -1 as I64
                    // clears fits_u64, so the column is written as I64; one F64 value makes it
                    // F64.
                    switch (value.type()) {
                      case NumericalType::I64:
                        if (value.as_i64() < 0) types.fits_u64 = false;
                        break;
                      case NumericalType::U64:
                        // 2^63 - 1 itself counts as not fitting, as in the
                        // merge's choice of type: both give it U64.
                        if (value.as_u64() >= kMaxU64FittingI64) types.fits_i64 = false;
                        break;
                      case NumericalType::F64:
                        types.fits_i64 = false;
                        types.fits_u64 = false;
                        break;
                    }
                  }
                  ColumnOperation<NumericalValue>::of_value(value).serialize(op);
                  return {};
                });
}

RecordResult<> ColumnarWriter::record_datetime(uint32_t row, std::string_view name, common::DateTime value) {
  return record(ColumnKind::DateTime, common::text_as_bytes(name), row,
                [&](ColumnRecord&, std::vector<uint8_t>& op) -> RecordResult<> {
                  // A date is stored as a numerical I64 holding its nanos.
                  ColumnOperation<NumericalValue>::of_value(NumericalValue::from_i64(value.nanos)).serialize(op);
                  return {};
                });
}

RecordResult<> ColumnarWriter::record_bool(uint32_t row, std::string_view name, bool value) {
  return record(ColumnKind::Bool, common::text_as_bytes(name), row,
                [&](ColumnRecord&, std::vector<uint8_t>& op) -> RecordResult<> {
                  ColumnOperation<bool>::of_value(value).serialize(op);
                  return {};
                });
}

RecordResult<> ColumnarWriter::record_ip_addr(uint32_t row, std::string_view name, const Ipv6Address& value) {
  return record(ColumnKind::IpAddr, common::text_as_bytes(name), row,
                [&](ColumnRecord&, std::vector<uint8_t>& op) -> RecordResult<> {
                  ColumnOperation<Ipv6Address>::of_value(value).serialize(op);
                  return {};
                });
}

RecordResult<> ColumnarWriter::record_term(ColumnKind kind, std::string_view name, uint32_t row,
                                           std::span<const uint8_t> term) {
  // The name is checked before the term length, so a bad name is the error reported when both are
  // wrong.
  if (auto bad = check_name(common::text_as_bytes(name))) return std::unexpected(std::move(*bad));
  // A longer term would be cut by the arena map and share its id with every
  // other term that starts with the same 65,535 bytes.
  if (term.size() > stacker::kMaxKeyLen) return std::unexpected(refused(std::string(kTermTooLongMessage)));
  return record(kind, common::text_as_bytes(name), row,
                [&](ColumnRecord& record, std::vector<uint8_t>& op) -> RecordResult<> {
                  auto id = term_id(record.dictionary, term);
                  // Any failure of term_id is reported as ArenaFull, and `record` turns that into
                  // the writer's full state.
                  if (!id) return std::unexpected(arena_full_error());
                  ColumnOperation<uint32_t>::of_value(*id).serialize(op);
                  return {};
                });
}

RecordResult<> ColumnarWriter::record_bytes(uint32_t row, std::string_view name, std::span<const uint8_t> value) {
  return record_term(ColumnKind::Bytes, name, row, value);
}

RecordResult<> ColumnarWriter::record_str(uint32_t row, std::string_view name, std::string_view value) {
  return record_term(ColumnKind::Str, name, row, common::text_as_bytes(value));
}

RecordResult<> ColumnarWriter::register_column(std::string_view name, const ColumnSpec& column_spec) {
  return register_column(common::text_as_bytes(name), column_spec);
}

RecordResult<> ColumnarWriter::register_column(std::span<const uint8_t> name, const ColumnSpec& column_spec) {
  if (auto bad = check_name(name)) return std::unexpected(std::move(*bad));
  if (arena_full_) return std::unexpected(arena_full_error());
  std::optional<RecordError> failure;
  ColumnMap& column_map = map_of(column_spec.kind);
  auto stored = column_map.map.update_or_create<ColumnRecord>(
      column_map.arena, name, [&](std::optional<ColumnRecord> current) {
        // Registering a name that is not yet present creates its record, just as a first value
        // does.
        ColumnRecord record = current ? *current : new_record(column_spec.kind);
        switch (column_spec.kind) {
          case ColumnKind::Numerical: {
            CompatibleNumericalTypes& types = record.compatible_numerical_types;
            // A new dynamic record accepts every type. An existing one has been narrowed by its
            // values: after a recorded -1, forcing U64 is refused.
            if (!types.is_type_accepted(column_spec.numerical_type)) {
              failure = types.forced ? refused(forced_type_message(types.forced_type, column_spec.numerical_type))
                                     : refused(std::string("Input type forbidden. The values of this column cannot "
                                                           "be forced to type ") +
                                               numerical_type_name(column_spec.numerical_type));
            } else {
              // forced_to clears both fits flags, so from here on only values of exactly this type
              // are recorded.
              types = CompatibleNumericalTypes::forced_to(column_spec.numerical_type);
            }
            break;
          }
          case ColumnKind::Str:
          case ColumnKind::Bytes:
            // This is set on an existing column too, overwriting its earlier choice.
            record.order_row_values = column_spec.order_row_values;
            break;
          default:
            break;
        }
        return record;
      });
  if (!stored) {
    arena_full_ = true;
    return std::unexpected(arena_full_error());
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

std::optional<ColumnRecord> ColumnarWriter::find_column(ColumnKind kind, std::string_view name) const {
  const ColumnMap& column_map = map_of(kind);
  const auto wanted = common::text_as_bytes(name);
  // Walks every entry of the map and compares whole keys, so the cost grows with the number of
  // columns of that kind.
  for (const stacker::ArenaEntry entry : column_map.map.iter(column_map.arena)) {
    if (std::ranges::equal(entry.key, wanted)) return column_map.arena.read<ColumnRecord>(entry.value_addr);
  }
  return std::nullopt;
}

void ColumnarWriter::read_ops(const ColumnRecord& record, std::vector<uint8_t>& out) const {
  // Appends to `out` without clearing it first.
  record.ops.read_to_end(arena_, out);
}

size_t ColumnarWriter::memory_usage() const {
  size_t total = arena_.memory_usage();
  // Adds each map's table and its own arena; the dictionaries' keys live in the shared arena
  // counted above.
  for (const ColumnMap& column_map : maps_) total += column_map.map.memory_usage() + column_map.arena.memory_usage();
  for (const stacker::SharedArenaHashMap& dictionary : dictionaries_) total += dictionary.memory_usage();
  return total;
}

size_t ColumnarWriter::bytes_in_use() const {
  size_t total = arena_.bytes_in_use();
  // Counts only what the recorded columns use, not memory that has been reserved.
  for (const ColumnMap& column_map : maps_) total += column_map.map.table_bytes_in_use() + column_map.arena.bytes_in_use();
  for (const stacker::SharedArenaHashMap& dictionary : dictionaries_) total += dictionary.table_bytes_in_use();
  return total;
}

}  // namespace sarnix::columnar
