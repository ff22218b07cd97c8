#pragma once
// The columnar file's vocabulary: column types and their one-byte codes, the
// column type of each numerical type, the 20-byte footer and the directory
// key of a column. The whole layout is drawn at the top of
// columnar_writer_serialize.cpp.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sarnix-columnar/numerical_value.h"
#include "sarnix-common/io_error.h"

namespace sarnix::columnar {

// The value type of a column; the value is the code stored in column keys.
enum class ColumnType : uint8_t { I64 = 0, U64 = 1, F64 = 2, Bytes = 3, Str = 4, Bool = 5, IpAddr = 6, DateTime = 7 };

// The code byte of a column type.
constexpr uint8_t column_type_code(ColumnType type) { return static_cast<uint8_t>(type); }
// The column type of a code byte; nullopt for 8 and above.
std::optional<ColumnType> column_type_from_code(uint8_t code);
// "I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime".
const char* column_type_name(ColumnType type);

// The column type a numerical type is written as.
constexpr ColumnType column_type_of(NumericalType type) { return static_cast<ColumnType>(type); }

// The largest u64 that is also an i64 (2^63 - 1). Recording and merging use
// it to decide whether unsigned values can live in a signed column.
inline constexpr uint64_t kMaxU64FittingI64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// ---- footer ----

inline constexpr uint64_t kColumnarFooterLen = 20;
inline constexpr uint32_t kColumnarFormatVersion = 1;
inline constexpr std::array<uint8_t, 4> kColumnarMagic = {0x02, 0x71, 0x77, 0x42};
// Footer bytes 12..19 (version, then magic) read as one little-endian u64.
inline constexpr uint64_t kVersionAndMagic = 0x4277710200000001ULL;

struct ColumnarFooter {
  uint64_t directory_len = 0;
  uint32_t num_rows = 0;
};

// The 20 footer bytes: directory length, row count, version, magic.
std::array<uint8_t, kColumnarFooterLen> encode_columnar_footer(const ColumnarFooter& footer);
// Reads a 20-byte footer; another version or magic (or another length) is
// InvalidData "Invalid data".
common::IoResult<ColumnarFooter> decode_columnar_footer(std::span<const uint8_t> bytes);

// ---- column keys ----

// The directory key of a column: the name with every 0x00 written as '0',
// then 0x00, then the type code.
std::vector<uint8_t> column_key(std::span<const uint8_t> name, ColumnType type);
// The key range holding every column of `name` (taken unchanged): from
// name 0x00 (included) to name 0x01 (excluded).
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> column_key_range(std::span<const uint8_t> name);

// Reads a little-endian u64 from the front of `bytes` and advances past it;
// fewer than 8 bytes is UnexpectedEof "failed to fill whole buffer".
common::IoResult<uint64_t> read_u64_le_front(std::span<const uint8_t>& bytes);

}  // namespace sarnix::columnar
