/*
 * Encodes and decodes single operations of a column's operation stream. Each operation is a
 * metadata byte, with the kind in its top two bits and the payload length in its low six, followed
 * by that many payload bytes. Integer writers use the fewest little-endian bytes, and signed
 * values are zigzag-folded first. The readers reverse each layout from the payload that
 * split_operation cuts out. A payload whose size or type code does not fit stops the process
 * through broken.
 */
#include "sarnix-columnar/column_operation.h"

#include <bit>
#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix::columnar {

namespace {

// The kind sits at bit 6 and above, which leaves six bits of length, so a payload can hold at most
// 63 bytes.
constexpr uint8_t kKindShift = 6;
constexpr uint8_t kLenMask = 0x3F;

// Bytes needed for v: ceil(significant bits / 8), 0 for 0.
unsigned minimal_len(uint64_t v) { return static_cast<unsigned>((std::bit_width(v) + 7) / 8); }

// Callers keep len below 64, because it is ORed in without masking and a larger length would run
// into the kind bits.
uint8_t metadata(ColumnOperationKind kind, size_t len) {
  return static_cast<uint8_t>(static_cast<uint8_t>(kind) << kKindShift | len);
}

// For example, v = 300 needs 9 bits, so n = 2 and the bytes are 0x42, 0x2C, 0x01; v = 0 writes
// only 0x40.
void append_value_uint(uint64_t v, std::vector<uint8_t>& out) {
  const unsigned n = minimal_len(v);
  out.push_back(metadata(ColumnOperationKind::Value, n));
  common::append_uint_le(out, v, n);
}

[[noreturn]] void broken(const std::string& what) { common::assertion_failed("invalid column operation: " + what); }

}  // namespace

// The payload length is 1 + n because the type code byte comes first. F64 always keeps all 8 bytes
// of its bit pattern, while I64 and U64 drop their high zero bytes.
void ColumnOperationValue<NumericalValue>::write(const NumericalValue& value, std::vector<uint8_t>& out) {
  uint64_t bits = value.bits();
  unsigned n = 8;
  if (value.type() == NumericalType::I64) {
    const int64_t v = value.as_i64();
    // Zigzag folding puts small magnitudes of either sign into few bytes: -1 becomes 1 (n = 1), 1
    // becomes 2, and 0 becomes 0, which leaves only the type byte.
    bits = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    n = minimal_len(bits);
  } else if (value.type() == NumericalType::U64) {
    n = minimal_len(bits);
  }
  out.push_back(metadata(ColumnOperationKind::Value, 1 + n));
  out.push_back(static_cast<uint8_t>(value.type()));
  common::append_uint_le(out, bits, n);
}

NumericalValue ColumnOperationValue<NumericalValue>::read(std::span<const uint8_t> payload) {
  // The payload holds the type code plus at most 8 value bytes, and only type codes 0 through 2
  // are accepted.
  if (payload.empty() || payload.size() > 9 || payload[0] > 2) broken("numerical payload");
  const uint64_t bits = common::read_uint_le(payload.data() + 1, static_cast<unsigned>(payload.size() - 1));
  switch (static_cast<NumericalType>(payload[0])) {
    case NumericalType::I64:
      // This undoes the zigzag: ~(bits & 1) + 1 is 0 for even bits and all ones for odd bits, so
      // bits = 1 decodes to 0 ^ ~0 = -1.
      return NumericalValue::from_i64(static_cast<int64_t>((bits >> 1) ^ (~(bits & 1) + 1)));
    case NumericalType::U64:
      return NumericalValue::from_u64(bits);
    case NumericalType::F64:
      return NumericalValue::from_f64(std::bit_cast<double>(bits));
  }
  broken("numerical type");
}

void ColumnOperationValue<bool>::write(bool value, std::vector<uint8_t>& out) {
  out.push_back(metadata(ColumnOperationKind::Value, 1));
  out.push_back(value ? 1 : 0);
}

bool ColumnOperationValue<bool>::read(std::span<const uint8_t> payload) {
  if (payload.size() != 1) broken("bool payload");
  // Any byte other than 1 reads as false.
  return payload[0] == 1;
}

void ColumnOperationValue<Ipv6Address>::write(const Ipv6Address& value, std::vector<uint8_t>& out) {
  out.push_back(metadata(ColumnOperationKind::Value, value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

Ipv6Address ColumnOperationValue<Ipv6Address>::read(std::span<const uint8_t> payload) {
  Ipv6Address ip{};
  // Only the first ip.size() bytes are copied, and bytes after them are not read.
  if (payload.size() < ip.size()) broken("IP address payload");
  for (size_t i = 0; i < ip.size(); ++i) ip[i] = payload[i];
  return ip;
}

void ColumnOperationValue<uint32_t>::write(uint32_t value, std::vector<uint8_t>& out) { append_value_uint(value, out); }

uint32_t ColumnOperationValue<uint32_t>::read(std::span<const uint8_t> payload) {
  // A u32 fits in at most 4 bytes, which is the most append_value_uint writes for one.
  if (payload.size() > 4) broken("term id payload");
  return static_cast<uint32_t>(common::read_uint_le(payload.data(), static_cast<unsigned>(payload.size())));
}

namespace detail {

// Row 0 has an empty payload, so its whole operation is the single byte 0x00.
void append_new_row(uint32_t row, std::vector<uint8_t>& out) {
  const unsigned n = minimal_len(row);
  out.push_back(metadata(ColumnOperationKind::NewRow, n));
  common::append_uint_le(out, row, n);
}

std::optional<std::pair<ColumnOperationKind, std::span<const uint8_t>>> split_operation(std::span<const uint8_t>& bytes) {
  if (bytes.empty()) return std::nullopt;
  const uint8_t meta = bytes[0];
  const uint8_t kind = meta >> kKindShift;
  const size_t len = meta & kLenMask;
  // Two kind bits could encode 0 to 3, but only NewRow (0) and Value (1) exist.
  if (kind > 1) broken("Invalid op metadata byte");
  if (bytes.size() < 1 + len) broken("payload shorter than its length");
  auto payload = bytes.subspan(1, len);
  // Advancing the caller's span is what lets deserialize be called in a loop until it returns
  // nullopt at the end.
  bytes = bytes.subspan(1 + len);
  return std::pair{static_cast<ColumnOperationKind>(kind), payload};
}

uint32_t read_row(std::span<const uint8_t> payload) {
  if (payload.size() > 4) broken("row payload");
  return static_cast<uint32_t>(common::read_uint_le(payload.data(), static_cast<unsigned>(payload.size())));
}

}  // namespace detail

}  // namespace sarnix::columnar
