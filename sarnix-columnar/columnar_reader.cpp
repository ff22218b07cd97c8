/*
 * Opens a columnar file and its columns from byte slices, checking every length, offset and count
 * read from disk before anything walks over it. ColumnarReader::open splits off the fixed-size
 * footer and the directory of column keys. read_columns and list_columns stream that directory and
 * hand out ColumnHandles over byte ranges of the data area, and a handle's open or open_u64
 * decodes its bytes by type. Every column ends with a u32 length of its head (index or
 * dictionary), which split_by_trailing_len uses to cut it in two. checked_column then ties index
 * and values to the file's row count.
 */
#include "sarnix-columnar/columnar_reader.h"

#include <algorithm>
#include <string>

#include "sarnix-common/byte_view.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"

namespace sarnix::columnar {

using common::FileSlice;
using common::IoError;
using common::IoErrorKind;
using common::IoResult;
using common::OwnedBytes;

namespace {

IoError invalid(std::string message) { return IoError::with_message(IoErrorKind::InvalidData, std::move(message)); }

// Splits `bytes` = head, body, u32 length of head into (head, body).
IoResult<std::pair<OwnedBytes, OwnedBytes>> split_by_trailing_len(const OwnedBytes& bytes, const char* part) {
  if (bytes.len() < 4) return std::unexpected(invalid("Column too short to hold its " + std::string(part) + " length"));
  const uint64_t body_end = bytes.len() - 4;
  // Example: a 20-byte column whose last 4 bytes read 6 gives a head of bytes 0..6 and a body of
  // bytes 6..16.
  const uint32_t head_len = common::load_u32_le(bytes.data() + body_end);
  // A head longer than the bytes before the trailer would slice past the column.
  if (head_len > body_end) {
    return std::unexpected(invalid("Column " + std::string(part) + " length " + std::to_string(head_len) +
                                   " exceeds the column's " + std::to_string(body_end) + " bytes"));
  }
  return std::pair{bytes.slice(0, head_len), bytes.slice(head_len, body_end)};
}

// The column of an index and values, once it is sure that the index covers
// the file's rows and that its rows own exactly the column's values: no row
// read through it then lies past the file or reaches past the values.
template <class T>
IoResult<Column<T>> checked_column(ColumnIndex index, std::shared_ptr<const ColumnValues<T>> values,
                                   uint32_t num_rows) {
  const uint32_t num_vals = values->num_vals();
  // The rows first: a count from disk drives no walk before it agrees with
  // the file's row count.
  if (const uint32_t index_rows = index.num_rows(num_vals); index_rows != num_rows) {
    return std::unexpected(invalid("Column of " + std::to_string(index_rows) + " rows in a columnar file of " +
                                   std::to_string(num_rows) + " rows"));
  }
  // An optional index must mark exactly one present row per value.
  if (const OptionalIndex* optional = index.optional_index()) {
    if (optional->num_non_null_rows() != num_vals) {
      return std::unexpected(invalid("Column index holds " + std::to_string(optional->num_non_null_rows()) +
                                     " present rows for " + std::to_string(num_vals) + " values"));
    }
  } else if (const MultivaluedIndex* multivalued = index.multivalued_index()) {
    // Row r owns values starts[r] up to starts[r+1], so the offsets must start at 0, never fall,
    // and end at the value count. Example: 0,2,2,5 over 5 values pass, with row 1 empty; 0,3,2,5
    // fail.
    const ColumnValues<uint32_t>& starts = *multivalued->start_index_column;
    const uint64_t count = starts.num_vals();
    // Offsets are read 256 at a time into a stack buffer rather than with one call per value.
    uint32_t chunk[256];
    uint32_t previous = 0;
    // previous carries over from one chunk to the next, so a drop at a chunk boundary is caught;
    // the outer loop stops at the first drop.
    bool ascending = starts.get_val(0) == 0;
    for (uint64_t pos = 0; pos < count && ascending; pos += 256) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(256, count - pos));
      starts.get_range(pos, std::span<uint32_t>(chunk, n));
      for (uint32_t k = 0; k < n; ++k) {
        ascending = ascending && previous <= chunk[k];
        previous = chunk[k];
      }
    }
    // previous holds the last offset read, so this also checks that it equals the value count.
    if (!ascending || previous != num_vals) {
      return std::unexpected(invalid("Column start offsets do not ascend from 0 to the column's " +
                                     std::to_string(num_vals) + " values"));
    }
  }
  return Column<T>{std::move(index), std::move(values)};
}

// A column of index, numerical codec block and u32 index length, as T.
template <class T>
IoResult<Column<T>> open_codec_column(const OwnedBytes& bytes, uint32_t num_rows) {
  auto parts = split_by_trailing_len(bytes, "index");
  if (!parts) return std::unexpected(parts.error());
  auto index = ColumnIndex::open(parts->first);
  if (!index) return std::unexpected(index.error());
  auto values = load_column_values<T>(parts->second);
  if (!values) return std::unexpected(values.error());
  return checked_column<T>(std::move(*index), std::move(*values), num_rows);
}

// A column of index, compact-space block and u32 index length, through the
// view `View` over the compact-space reader.
template <class T, class View>
IoResult<Column<T>> open_ip_column(const OwnedBytes& bytes, uint32_t num_rows) {
  auto parts = split_by_trailing_len(bytes, "index");
  if (!parts) return std::unexpected(parts.error());
  auto index = ColumnIndex::open(parts->first);
  if (!index) return std::unexpected(index.error());
  // The body is a VInt value count, a one-byte code that must be 1, then the compact-space data.
  std::span<const uint8_t> cursor = parts->second.as_span();
  auto num_vals = common::VInt::deserialize(cursor);
  if (!num_vals) return std::unexpected(num_vals.error());
  if (cursor.empty()) {
    return std::unexpected(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  }
  const uint8_t code = cursor[0];
  if (code != 1) return std::unexpected(invalid("Unknown code `" + std::to_string(code) + ".`"));
  // cursor now starts at the code byte, so the bytes consumed are the length minus the cursor
  // size, and +1 skips the code. Example: 100 bytes with a 2-byte VInt leave 98 in cursor, so the
  // reader gets bytes 3..100.
  const uint64_t rest = parts->second.len() - cursor.size() + 1;
  auto reader = CompactSpaceReader::open(parts->second.slice_from(rest));
  if (!reader) return std::unexpected(reader.error());
  // The stated count and the compact space's own count must agree before checked_column compares
  // it with the index.
  if (*num_vals != (*reader)->num_vals()) {
    return std::unexpected(invalid("Address column states " + std::to_string(*num_vals) +
                                   " values, its compact space " + std::to_string((*reader)->num_vals())));
  }
  std::shared_ptr<const ColumnValues<T>> values = std::make_shared<View>(std::move(*reader));
  return checked_column<T>(std::move(*index), std::move(values), num_rows);
}

// A dictionary column: terms table, ordinal column, u32 dictionary length.
IoResult<BytesColumn> open_dictionary_column(const OwnedBytes& bytes, uint32_t num_rows) {
  auto parts = split_by_trailing_len(bytes, "dictionary");
  if (!parts) return std::unexpected(parts.error());
  // The head is the term dictionary, with no value per term. The body is an ordinary u64 column of
  // term ordinals, checked against the row count like any codec column.
  auto dictionary = sstable::SSTableDictionary::open(FileSlice::from_bytes(parts->first), sstable::ValueKind::Void);
  if (!dictionary) return std::unexpected(dictionary.error());
  auto ordinals = open_u64_column(parts->second, num_rows);
  if (!ordinals) return std::unexpected(ordinals.error());
  return BytesColumn{std::move(*dictionary), std::move(*ordinals)};
}

template <class T>
IoResult<TypedColumn> typed(IoResult<Column<T>> column) {
  if (!column) return std::unexpected(column.error());
  return TypedColumn{std::move(*column)};
}

}  // namespace

ColumnType TypedColumn::column_type() const {
  // The table is indexed by the variant's alternative index, so it must list the types in the
  // order of the variant's alternatives, or column_type reports the wrong type.
  constexpr ColumnType kTypes[] = {ColumnType::Bool,   ColumnType::I64,      ColumnType::U64,   ColumnType::F64,
                                   ColumnType::IpAddr, ColumnType::DateTime, ColumnType::Bytes, ColumnType::Str};
  return kTypes[column.index()];
}

void ColumnFirstOrDefault::positions_in_value_range(uint64_t low, uint64_t high, uint32_t start, uint32_t end,
                                                    std::vector<uint32_t>& out) const {
  // The value range is inclusive at both ends, and an inverted range matches nothing. Rows from
  // start up to end are scanned, cut at num_rows_, and matches are appended to out, which is not
  // cleared.
  if (low > high) return;
  const uint32_t stop = std::min(end, num_rows_);
  for (uint32_t row = start; row < stop; ++row) {
    const uint64_t value = get_val(row);
    if (low <= value && value <= high) out.push_back(row);
  }
}

IoResult<Column<uint64_t>> open_u64_column(OwnedBytes bytes, uint32_t num_rows) {
  return open_codec_column<uint64_t>(bytes, num_rows);
}

IoResult<TypedColumn> ColumnHandle::open() const {
  auto bytes = slice_.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  // Each type decodes with its own value type. Bytes and Str share one layout and differ only by
  // the StrColumn wrapper.
  switch (type_) {
    case ColumnType::Bool: return typed(open_codec_column<bool>(*bytes, num_rows_));
    case ColumnType::I64: return typed(open_codec_column<int64_t>(*bytes, num_rows_));
    case ColumnType::U64: return typed(open_codec_column<uint64_t>(*bytes, num_rows_));
    case ColumnType::F64: return typed(open_codec_column<double>(*bytes, num_rows_));
    case ColumnType::DateTime: return typed(open_codec_column<common::DateTime>(*bytes, num_rows_));
    case ColumnType::IpAddr: return typed(open_ip_column<Ipv6Address, CompactSpaceIpv6Values>(*bytes, num_rows_));
    case ColumnType::Bytes:
    case ColumnType::Str: {
      auto column = open_dictionary_column(*bytes, num_rows_);
      if (!column) return std::unexpected(column.error());
      if (type_ == ColumnType::Bytes) return TypedColumn{std::move(*column)};
      return TypedColumn{StrColumn{std::move(*column)}};
    }
  }
  // Reached only for a type value outside the enumerators.
  return std::unexpected(invalid("Unknown column type"));
}

IoResult<Column<uint64_t>> ColumnHandle::open_u64() const {
  auto bytes = slice_.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  // Yields raw u64 values for any type: compact-space codes for addresses, term ordinals for
  // dictionary columns, and the stored u64 form for the codec types.
  switch (type_) {
    case ColumnType::IpAddr:
      return open_ip_column<uint64_t, CompactSpaceCodeValues>(*bytes, num_rows_);
    case ColumnType::Bytes:
    case ColumnType::Str: {
      auto column = open_dictionary_column(*bytes, num_rows_);
      if (!column) return std::unexpected(column.error());
      return std::move(column->term_ord_column);
    }
    default:
      return open_u64_column(std::move(*bytes), num_rows_);
  }
}

IoResult<std::shared_ptr<const ColumnarReader>> ColumnarReader::open(const FileSlice& slice) {
  // A slice shorter than the footer cannot hold one.
  if (slice.len() < kColumnarFooterLen) return std::unexpected(invalid("Invalid data"));
  auto [body, footer_slice] = slice.split_from_end(kColumnarFooterLen);
  auto footer_bytes = footer_slice.read_bytes();
  if (!footer_bytes) return std::unexpected(footer_bytes.error());
  auto footer = decode_columnar_footer(footer_bytes->as_span());
  if (!footer) return std::unexpected(footer.error());
  // The directory length comes from disk and must fit in the bytes before the footer before it is
  // used to split them.
  if (footer->directory_len > body.len()) {
    return std::unexpected(invalid("Columnar directory length " + std::to_string(footer->directory_len) +
                                   " exceeds the " + std::to_string(body.len()) + " bytes before the footer"));
  }
  auto [data, directory_slice] = body.split_from_end(footer->directory_len);
  auto directory = sstable::SSTableDictionary::open(directory_slice, sstable::ValueKind::Range);
  if (!directory) return std::unexpected(directory.error());
  // The reader keeps the data area and the footer's row count, and every handle it creates is
  // bound to both.
  return std::shared_ptr<const ColumnarReader>(new ColumnarReader(std::move(*directory), data, footer->num_rows));
}

IoResult<std::vector<ColumnHandle>> ColumnarReader::read_columns(std::string_view name) const {
  return read_columns(common::text_as_bytes(name));
}

IoResult<std::vector<ColumnHandle>> ColumnarReader::read_columns(std::span<const uint8_t> name) const {
  const auto [lower, upper] = column_key_range(name);
  // Only directory keys within the range column_key_range gives for the name are streamed; keys
  // under one byte are errors.
  auto stream = directory_.range().ge(lower).lt(upper).into_stream();
  if (!stream) return std::unexpected(stream.error());
  std::vector<ColumnHandle> handles;
  auto visited = visit_columns(*stream, 1, "Empty column name.",
                               [&](std::span<const uint8_t>, ColumnHandle handle) { handles.push_back(std::move(handle)); });
  if (!visited) return std::unexpected(visited.error());
  return handles;
}

IoResult<std::vector<ColumnarReader::KeyedColumn>> ColumnarReader::list_columns() const {
  auto stream = directory_.range().into_stream();
  if (!stream) return std::unexpected(stream.error());
  std::vector<KeyedColumn> columns;
  // Listing needs the separator and the code, so keys under two bytes are errors. Each key is
  // copied so it outlives the stream.
  auto visited = visit_columns(*stream, 2, "Column key too short", [&](std::span<const uint8_t> key, ColumnHandle handle) {
    columns.push_back(KeyedColumn{std::vector<uint8_t>(key.begin(), key.end()), std::move(handle)});
  });
  if (!visited) return std::unexpected(visited.error());
  return columns;
}

template <class Visit>
IoResult<void> ColumnarReader::visit_columns(sstable::SSTableStreamer& stream, size_t min_key_len,
                                             const char* short_key_message, Visit&& visit) const {
  for (;;) {
    // A block that fails to read is an error, never a shorter list.
    auto advanced = stream.advance();
    if (!advanced) return std::unexpected(advanced.error());
    // advance returning false marks the end of the stream.
    if (!*advanced) break;
    const std::span<const uint8_t> key = stream.key();
    if (key.size() < min_key_len) return std::unexpected(invalid(short_key_message));
    // The last byte is the type code; an unknown code is an error rather than a skipped column.
    const auto type = column_type_from_code(key.back());
    if (!type) return std::unexpected(invalid("Unknown column code `" + std::to_string(key.back()) + "`"));
    // A name never holds a 0 byte (the writers store it as "0"): the key is
    // the name, one 0 byte and the code, or two keys could name one column.
    const std::span<const uint8_t> name_and_separator = key.first(key.size() - 1);
    if (name_and_separator.empty() || name_and_separator.back() != 0) {
      return std::unexpected(invalid("Column key lacks the 0 byte before its type code"));
    }
    // The search covers the name without its separator; finding nothing returns that subspan's
    // end, which is the separator's position.
    if (std::ranges::find(name_and_separator.first(name_and_separator.size() - 1), uint8_t{0}) !=
        name_and_separator.end() - 1) {
      return std::unexpected(invalid("Column name holds a 0 byte"));
    }
    const sstable::ByteRange range = stream.value();
    // The byte range comes from disk and must lie within the data area before a handle slices it.
    if (range.start > range.end || range.end > data_.len()) {
      return std::unexpected(invalid("Column range " + std::to_string(range.start) + ".." + std::to_string(range.end) +
                                     " lies outside the " + std::to_string(data_.len()) + "-byte data area"));
    }
    visit(key, ColumnHandle(data_.slice(range.start, range.end), *type, num_rows_));
  }
  return {};
}

}  // namespace sarnix::columnar
