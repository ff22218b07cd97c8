/*
 * Implements the columnar file's column type codes and names, the 20-byte footer encoding, the
 * directory keys of columns and a little-endian u64 reader.
 */
#include "sarnix-columnar/columnar_format.h"


#include "sarnix-common/little_endian.h"

namespace sarnix::columnar {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

std::optional<ColumnType> column_type_from_code(uint8_t code) {
  // Codes run contiguously from 0 to DateTime's 7, so anything above is unknown.
  if (code > column_type_code(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

const char* column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return "I64";
    case ColumnType::U64: return "U64";
    case ColumnType::F64: return "F64";
    case ColumnType::Bytes: return "Bytes";
    case ColumnType::Str: return "Str";
    case ColumnType::Bool: return "Bool";
    case ColumnType::IpAddr: return "IpAddr";
    case ColumnType::DateTime: return "DateTime";
  }
  // Reached only for a value outside the eight enumerators.
  return "?";
}

std::array<uint8_t, kColumnarFooterLen> encode_columnar_footer(const ColumnarFooter& footer) {
  // Bytes 0-7 hold the directory length, 8-11 the row count, 12-15 the version and 16-19 the
  // magic, all little-endian.
  std::array<uint8_t, kColumnarFooterLen> bytes{};
  common::store_u64_le(bytes.data(), footer.directory_len);
  common::store_u32_le(bytes.data() + 8, footer.num_rows);
  common::store_u32_le(bytes.data() + 12, kColumnarFormatVersion);
  for (size_t i = 0; i < kColumnarMagic.size(); ++i) bytes[16 + i] = kColumnarMagic[i];
  return bytes;
}

IoResult<ColumnarFooter> decode_columnar_footer(std::span<const uint8_t> bytes) {
  // The length is checked first, so the 8-byte load at offset 12 stays in bounds, and one
  // comparison checks version and magic together.
  if (bytes.size() != kColumnarFooterLen || common::load_u64_le(bytes.data() + 12) != kVersionAndMagic) {
    return std::unexpected(IoError::with_message(IoErrorKind::InvalidData, "Invalid data"));
  }
  return ColumnarFooter{common::load_u64_le(bytes.data()), common::load_u32_le(bytes.data() + 8)};
}

std::vector<uint8_t> column_key(std::span<const uint8_t> name, ColumnType type) {
  std::vector<uint8_t> key;
  key.reserve(name.size() + 2);
  // With no 0x00 left in the name, the separator is the first zero of the key, so all types of one
  // name are adjacent and ordered by type code.
  for (uint8_t b : name) key.push_back(b == 0 ? uint8_t{'0'} : b);
  key.push_back(0);
  key.push_back(column_type_code(type));
  return key;
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> column_key_range(std::span<const uint8_t> name) {
  std::vector<uint8_t> lower(name.begin(), name.end());
  std::vector<uint8_t> upper = lower;
  lower.push_back(0);
  upper.push_back(1);
  return {std::move(lower), std::move(upper)};
}

IoResult<uint64_t> read_u64_le_front(std::span<const uint8_t>& bytes) {
  if (bytes.size() < 8) {
    return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  }
  const uint64_t v = common::load_u64_le(bytes.data());
  // The span advances only when the read succeeds.
  bytes = bytes.subspan(8);
  return v;
}

}  // namespace sarnix::columnar
