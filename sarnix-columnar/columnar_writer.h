#pragma once
// Records every fast-field value of a segment while it is indexed: typed
// columns keyed by name, each an operation stream in the indexing arena, and
// one term dictionary per text or bytes column. Nothing is sorted, coerced
// or compressed until `serialize` writes the columnar file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix-columnar/column_index.h"
#include "sarnix-columnar/column_operation.h"
#include "sarnix-columnar/columnar_format.h"
#include "sarnix-common/byte_sink.h"
#include "sarnix-common/datetime.h"
#include "sarnix-common/io_error.h"
#include "sarnix-stacker/arena_hashmap.h"
#include "sarnix-stacker/expandable_list.h"
#include "sarnix-stacker/memory_arena.h"

namespace sarnix::columnar {

// The numerical types a numerical column can still take.
struct CompatibleNumericalTypes {
  bool forced = false;
  NumericalType forced_type = NumericalType::U64;  // when forced
  bool fits_i64 = true;                            // when not forced
  bool fits_u64 = true;                            // when not forced

  static CompatibleNumericalTypes dynamic() { return {}; }
  static CompatibleNumericalTypes forced_to(NumericalType type) { return {true, type, false, false}; }
  // Whether a dynamic column can take the type (I64 needs fits_i64, U64 needs
  // fits_u64, F64 always), or a forced column is forced to it.
  bool is_type_accepted(NumericalType type) const;
  // The type the column is written as: the forced type, else I64 when it
  // fits, else U64 when it fits, else F64.
  NumericalType to_numerical_type() const;
};

// The state of one column, stored in its map's arena right after the name.
struct ColumnRecord {
  uint32_t last_row = 0;
  bool has_last_row = false;  // false until the first value
  Cardinality cardinality = Cardinality::Full;
  bool order_row_values = false;  // Str and Bytes: write each row's ordinals sorted
  stacker::ExpandableList ops;     // in the writer's shared arena
  CompatibleNumericalTypes compatible_numerical_types;  // numerical columns
  uint32_t dictionary = 0;         // Str and Bytes: index into the dictionaries
};

// The six column maps of the writer.
enum class ColumnKind : uint8_t { Numerical, DateTime, Bool, IpAddr, Bytes, Str };

// What `register_column` creates.
struct ColumnSpec {
  ColumnKind kind = ColumnKind::Numerical;
  NumericalType numerical_type = NumericalType::U64;  // Numerical: the type forced
  bool order_row_values = false;                      // Str and Bytes

  static ColumnSpec numerical(NumericalType type) { return {ColumnKind::Numerical, type, false}; }
  static ColumnSpec str(bool order_row_values) { return {ColumnKind::Str, NumericalType::U64, order_row_values}; }
  static ColumnSpec bytes(bool order_row_values) { return {ColumnKind::Bytes, NumericalType::U64, order_row_values}; }
  static ColumnSpec of(ColumnKind kind) { return {kind, NumericalType::U64, false}; }
};

// Why a value was not recorded. `Refused`: that value alone was skipped and
// the writer goes on. `ArenaFull`: the indexing arena has no room left; the
// writer keeps what it recorded before but can no longer be serialized.
struct RecordError {
  enum class Kind : uint8_t { Refused, ArenaFull };
  Kind kind = Kind::Refused;
  std::string message;
};

template <class T = void>
using RecordResult = std::expected<T, RecordError>;

// Texts of refused values.
inline constexpr std::string_view kNameWithNulMessage = "key may not contain the 0 byte";
inline constexpr std::string_view kNameTooLongMessage = "key may not be longer than 65535 bytes";
inline constexpr std::string_view kTermTooLongMessage = "value may not be longer than 65535 bytes";

class ColumnarWriter {
 public:
  // Six empty maps of 4 slots, each with its own arena, an empty shared
  // arena, no dictionary. Arenas create their pages on first use, so the
  // maps of column kinds the schema never fills count no memory.
  ColumnarWriter();
  ColumnarWriter(ColumnarWriter&&) noexcept = default;
  ColumnarWriter& operator=(ColumnarWriter&&) noexcept = default;

  // Creates a column before any value arrives. Numerical: forces the column
  // to the type (an existing column must accept it, else Refused); Str and
  // Bytes: sets order_row_values (on an existing column too); others: create
  // when absent. A name with a 0 byte or above 65,535 bytes is Refused.
  RecordResult<> register_column(std::span<const uint8_t> name, const ColumnSpec& column_spec);
  RecordResult<> register_column(std::string_view name, const ColumnSpec& column_spec);

  // Record one value of one row; rows never go down (a lower row counts as
  // another value of the last row). Refused: a name with a 0 byte or above
  // 65,535 bytes, a text or bytes value above 65,535 bytes, a number of
  // another type than the column is forced to.
  RecordResult<> record_numerical(uint32_t row, std::string_view name, NumericalValue value);
  RecordResult<> record_datetime(uint32_t row, std::string_view name, common::DateTime value);
  RecordResult<> record_bool(uint32_t row, std::string_view name, bool value);
  RecordResult<> record_ip_addr(uint32_t row, std::string_view name, const Ipv6Address& value);
  RecordResult<> record_bytes(uint32_t row, std::string_view name, std::span<const uint8_t> value);
  RecordResult<> record_str(uint32_t row, std::string_view name, std::string_view value);

  // The record of a column in one map, or nullopt.
  std::optional<ColumnRecord> find_column(ColumnKind kind, std::string_view name) const;
  // Appends a column's operation stream to `out`.
  void read_ops(const ColumnRecord& record, std::vector<uint8_t>& out) const;

  // Bytes held: 8 per table slot of the six maps and of the dictionaries,
  // 1 MiB per page of the six map arenas and of the shared arena.
  size_t memory_usage() const;
  // The same tables and arenas as far as the recorded columns use them.
  size_t bytes_in_use() const;
  // Whether the arena ran out of room (serialize then fails).
  bool arena_full() const { return arena_full_; }

  // Writes the columnar file of `num_rows` rows to `sink`, renumbering row r
  // as old_to_new_row_ids[r] when the mapping is given (every recorded row
  // must be below its length). Gives the sink's first error; a writer whose
  // arena ran out fails with InvalidInput. Consumes the writer's content.
  common::IoResult<void> serialize(uint32_t num_rows, std::optional<std::span<const uint32_t>> old_to_new_row_ids,
                                   common::ByteSink& sink);

 private:
  struct ColumnMap {
    stacker::SharedArenaHashMap map = stacker::SharedArenaHashMap::with_capacity(4);
    stacker::MemoryArena arena;
  };

  ColumnMap& map_of(ColumnKind kind) { return maps_[static_cast<size_t>(kind)]; }
  const ColumnMap& map_of(ColumnKind kind) const { return maps_[static_cast<size_t>(kind)]; }

  // Finds or creates the column, lets `value_step` check and prepare the
  // value (it appends the Value operation to `op` or refuses), then tracks
  // the row and appends the operations.
  template <class ValueStep>
  RecordResult<> record(ColumnKind kind, std::span<const uint8_t> name, uint32_t row, ValueStep&& value_step);
  // A new column's record (Str and Bytes get a new dictionary).
  ColumnRecord new_record(ColumnKind kind);
  // Records a term of a Str or Bytes column.
  RecordResult<> record_term(ColumnKind kind, std::string_view name, uint32_t row, std::span<const uint8_t> term);
  // The term id of a term in a dictionary, inserted when new.
  stacker::ArenaResult<uint32_t> term_id(uint32_t dictionary, std::span<const uint8_t> term);

  ColumnMap maps_[6];
  stacker::MemoryArena arena_;
  std::vector<stacker::SharedArenaHashMap> dictionaries_;
  std::vector<uint8_t> op_scratch_;
  std::vector<uint8_t> value_scratch_;
  bool arena_full_ = false;
};

}  // namespace sarnix::columnar
