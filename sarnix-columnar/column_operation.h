#pragma once
// The operation stream a column records while a segment is indexed: a
// `NewRow` when a row gets its first value, then one `Value` per value.
//
//   operation = metadata byte, payload
//   metadata  = kind << 6 | payload length   (kind 0 NewRow, 1 Value)
//   NewRow    : row id, little-endian, fewest bytes (row 0 has none)
//   Value     : numerical  type code, then zigzag i64 / u64 in the fewest
//                          little-endian bytes, or all 8 bytes of an f64
//               bool       one byte, 1 or 0
//               IP address the 16 bytes, most significant first
//               term id    the id in the fewest little-endian bytes
//
// Streams are written and read by this library only: a stream that does not
// decode is a broken writer, not bad input.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-columnar/columnar_format.h"
#include "sarnix-columnar/compact_space.h"

namespace sarnix::columnar {

enum class ColumnOperationKind : uint8_t { NewRow = 0, Value = 1 };

// How one kind of value is written in a `Value` payload.
template <class V>
struct ColumnOperationValue;

template <>
struct ColumnOperationValue<NumericalValue> {
  static void write(const NumericalValue& value, std::vector<uint8_t>& out);
  static NumericalValue read(std::span<const uint8_t> payload);
};
template <>
struct ColumnOperationValue<bool> {
  static void write(bool value, std::vector<uint8_t>& out);
  static bool read(std::span<const uint8_t> payload);
};
template <>
struct ColumnOperationValue<Ipv6Address> {
  static void write(const Ipv6Address& value, std::vector<uint8_t>& out);
  static Ipv6Address read(std::span<const uint8_t> payload);
};
// Term ids of Str and Bytes columns.
template <>
struct ColumnOperationValue<uint32_t> {
  static void write(uint32_t value, std::vector<uint8_t>& out);
  static uint32_t read(std::span<const uint8_t> payload);
};

namespace detail {
// Appends the metadata byte and the minimal little-endian bytes of a row id.
void append_new_row(uint32_t row, std::vector<uint8_t>& out);
// Splits the next operation off `bytes`: its kind and payload; nullopt at the
// end. A malformed operation stops the process (a broken writer).
std::optional<std::pair<ColumnOperationKind, std::span<const uint8_t>>> split_operation(std::span<const uint8_t>& bytes);
// The row id of a NewRow payload.
uint32_t read_row(std::span<const uint8_t> payload);
}  // namespace detail

template <class V>
struct ColumnOperation {
  ColumnOperationKind kind = ColumnOperationKind::NewRow;
  uint32_t row = 0;  // NewRow only
  V value{};         // Value only

  static ColumnOperation new_row(uint32_t row) { return ColumnOperation{ColumnOperationKind::NewRow, row, V{}}; }
  static ColumnOperation of_value(V value) { return ColumnOperation{ColumnOperationKind::Value, 0, value}; }

  // Appends the encoded operation.
  void serialize(std::vector<uint8_t>& out) const {
    if (kind == ColumnOperationKind::NewRow) {
      detail::append_new_row(row, out);
    } else {
      ColumnOperationValue<V>::write(value, out);
    }
  }

  // Reads the next operation from the front of `bytes` and advances past it;
  // nullopt when `bytes` is empty.
  static std::optional<ColumnOperation> deserialize(std::span<const uint8_t>& bytes) {
    auto op = detail::split_operation(bytes);
    if (!op) return std::nullopt;
    if (op->first == ColumnOperationKind::NewRow) return new_row(detail::read_row(op->second));
    return of_value(ColumnOperationValue<V>::read(op->second));
  }
};

}  // namespace sarnix::columnar
