#pragma once
// The byte string of one stored document and of each stored value in it.
//
// Document: VInt count, then per entry the field number (u32 LE) and a value.
// Value: one type code byte, then its payload (integers little-endian):
//   0 String    VInt length, UTF-8 bytes
//   1 U64       8 bytes
//   2 I64       8 bytes, two's complement
//   3 Facet     VInt length, encoded facet (steps joined by 0x00)
//   4 Bytes     VInt length, bytes
//   5 DateTime  8 bytes, signed microseconds since the epoch
//   6 F64       8 bytes, order-keeping image of the bits
//   7 extended  one code byte; 0 = PreTokStr: VInt length, compact JSON
//               {"text":...,"tokens":[{"offset_from","offset_to","position",
//               "text","position_length"}...]}
//   8 JSONObject (read only) a JSON object's text, ending at its closing brace
//   9 Bool      1 byte, 0 or 1
//  10 IpAddr    16 bytes: the octets in reverse order
//  11 Null      nothing
//  12 Array     VInt element count, then each element as a value
//  13 Object    VInt item count (2 x entries), then per entry in key order
//               the key as a String value (code 0) and the value
//
// Reading never trusts the data: counts and lengths beyond the remaining
// bytes, truncated payloads and nesting deeper than kMaxStoredValueDepth
// containers are corrupted values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix/core/error.h"
#include "sarnix/schema/owned_value.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// Arrays and objects nested deeper than this are neither written nor read.
inline constexpr size_t kMaxStoredValueDepth = 128;

// One field value of a document.
using FieldValue = std::pair<Field, OwnedValue>;

// Appends one stored value. Fails (kind Other) when a pre-tokenized text
// cannot be written as JSON; InvalidInput when nesting exceeds the cap.
// On failure `out` holds a partial value that the caller discards.
common::IoResult<void> serialize_stored_value(const OwnedValue& value, std::vector<uint8_t>& out);

// Appends the document's stored field values (fields whose schema entry is
// stored, in document order; a top-level pre-tokenized text as its text).
common::IoResult<void> serialize_stored_document(std::span<const FieldValue> document, const Schema& schema,
                                                 std::vector<uint8_t>& out);

// Reads a type code (and the extended code after 7) from the cursor.
std::expected<StoredValueType, DeserializeError> read_stored_value_type(std::span<const uint8_t>& cursor);

// Reads the payload of a value of `type` from the cursor.
std::expected<OwnedValue, DeserializeError> deserialize_stored_value(std::span<const uint8_t>& cursor,
                                                                     StoredValueType type);

// Decodes one document's bytes into its (field, value) pairs in stored
// order; bytes after the last entry are not looked at.
Result<std::vector<FieldValue>> deserialize_stored_document(std::span<const uint8_t> bytes);

// The length of the document encoded at the start of `bytes`: its count and
// entries, each read and checked as deserialize_stored_document does (with
// the count checked against all of `bytes`). Its errors.
Result<uint64_t> stored_document_len(std::span<const uint8_t> bytes);

// One text a reader of leading values asks for: the first value stored for
// `field`, taken when it is a String, cut to `max_chars` scalar values.
struct StoredTextRequest {
  Field field = 0;
  uint64_t max_chars = std::numeric_limits<uint64_t>::max();
};

// Reads, from the start of one document of `doc_len` bytes of which `bytes`
// holds the first ones, the text of each request (`texts[i]` for
// `asked[i]`, at most 64 requests): a view into `bytes` cut as
// common::first_scalar_values does, and nothing when the document has no
// value of that field or its first one is not a String. Entries are read in
// order and checked as deserialize_stored_document does (the count and
// lengths against `doc_len`), a cut text as far as it is taken; reading
// stops once every request is settled, so what follows is not looked at.
// Errors as deserialize_stored_document's, also when `bytes` ends before
// what is asked does: a caller holding fewer than `doc_len` bytes can then
// try again with more.
Result<void> read_leading_texts(std::span<const uint8_t> bytes, uint64_t doc_len,
                                std::span<const StoredTextRequest> asked,
                                std::span<std::optional<std::string_view>> texts);

}  // namespace sarnix
