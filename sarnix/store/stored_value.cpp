/*
 * Encodes stored documents and values as bytes and decodes them again. A document is a VInt entry
 * count, followed by entries that each hold a 4-byte little-endian field number, a type code and a
 * payload. Decoding goes read_entry_count, then read_entry_head, then the recursive read_value.
 * All of them consume a shared cursor through read_exact and read_vint, which fail on short input
 * instead of reading past it. Counts are checked against the remaining bytes before anything is
 * reserved, and nesting is capped by kMaxStoredValueDepth on both write and read.
 * read_leading_texts walks a document that may be only partly held, returning views into it for
 * the first String value of each asked field.
 */
#include "sarnix/store/stored_value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "sarnix-common/byte_view.h"
#include "sarnix-common/json_reader.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/unicode.h"
#include "sarnix-common/vint.h"
#include "sarnix/schema/term.h"

namespace sarnix {

namespace {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;
using common::VInt;

using Cursor = std::span<const uint8_t>;
template <class T>
using Decoded = std::expected<T, DeserializeError>;

// Type codes of the stored format. kJsonObject is only ever read; write_value stores objects as
// kObject.
constexpr uint8_t kString = 0, kU64 = 1, kI64 = 2, kFacet = 3, kBytes = 4, kDate = 5, kF64 = 6, kExt = 7,
                  kJsonObject = 8, kBool = 9, kIpAddr = 10, kNull = 11, kArray = 12, kObject = 13;
// Second byte after kExt, naming which extended type follows.
constexpr uint8_t kExtPreTokStr = 0;
// The most array elements room is made for before they are read.
constexpr uint64_t kMaxReservedElements = 1024;

std::unexpected<DeserializeError> corrupted(IoErrorKind kind, std::string message) {
  return std::unexpected(DeserializeError::from_io(IoError::with_message(kind, std::move(message))));
}

std::unexpected<DeserializeError> fill_error() {
  return std::unexpected(DeserializeError::from_io(common::fill_whole_buffer_error()));
}

std::unexpected<DeserializeError> too_deep() {
  return corrupted(IoErrorKind::InvalidData,
                   "stored value nested deeper than " + std::to_string(kMaxStoredValueDepth) + " levels");
}

// Reported when the number of values written differs from the count already put in front of them,
// which the format cannot represent.
IoError entry_count_error(uint64_t expected, uint64_t written) {
  return IoError::with_message(IoErrorKind::Other, "Unexpected number of entries written to serializer, expected " +
                                                       std::to_string(expected) + " entries, got " +
                                                       std::to_string(written) + " entries");
}

// Layout: the code byte, the byte length as a VInt, then the raw bytes. Strings, facets, bytes,
// object keys and the JSON of a pre-tokenized value all use it.
void put_len_prefixed(std::vector<uint8_t>& out, uint8_t code, std::string_view bytes) {
  out.push_back(code);
  VInt::serialize_into_vec(bytes.size(), out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// depth counts enclosing arrays and objects. Scalars write no depth check of their own, since only
// arrays and objects nest.
IoResult<void> write_value(const OwnedValue& value, std::vector<uint8_t>& out, size_t depth) {
  switch (value.kind()) {
    case OwnedValue::Kind::Null:
      out.push_back(kNull);
      return {};
    case OwnedValue::Kind::String:
      put_len_prefixed(out, kString, *value.as_str());
      return {};
    case OwnedValue::Kind::Facet:
      put_len_prefixed(out, kFacet, value.as_facet()->encoded());
      return {};
    case OwnedValue::Kind::Bytes: {
      const auto& bytes = *value.as_bytes();
      put_len_prefixed(out, kBytes, common::bytes_as_text(bytes));
      return {};
    }
    case OwnedValue::Kind::U64:
      out.push_back(kU64);
      common::append_uint_le(out, *value.as_u64(), 8);
      return {};
    case OwnedValue::Kind::I64:
      out.push_back(kI64);
      // Negative numbers are stored as their 64-bit two's-complement bits; read_value casts them
      // back.
      common::append_uint_le(out, static_cast<uint64_t>(*value.as_i64()), 8);
      return {};
    case OwnedValue::Kind::F64:
      out.push_back(kF64);
      common::append_uint_le(out, f64_to_u64(*value.as_f64()), 8);
      return {};
    case OwnedValue::Kind::DateTime:
      // Example: -1500 ns is stored as -1 µs and reads back as -1000 ns, so precision below a
      // microsecond is lost.
      out.push_back(kDate);
      // Division in C++ rounds toward zero, as the stored microseconds do.
      common::append_uint_le(out, static_cast<uint64_t>(value.as_date()->nanos / 1000), 8);
      return {};
    case OwnedValue::Kind::IpAddr: {
      out.push_back(kIpAddr);
      const auto& octets = value.as_ip_addr()->octets;
      // Octets go out in reverse order, and read_value reverses them back.
      out.insert(out.end(), octets.rbegin(), octets.rend());
      return {};
    }
    case OwnedValue::Kind::Bool:
      out.push_back(kBool);
      out.push_back(*value.as_bool() ? 1 : 0);
      return {};
    case OwnedValue::Kind::PreTokStr: {
      const std::optional<std::string> json = value.as_pre_tokenized()->to_json();
      if (!json) return std::unexpected(IoError::with_message(IoErrorKind::Other, "Failed to dump PreTokenizedString to json."));
      out.push_back(kExt);
      put_len_prefixed(out, kExtPreTokStr, *json);
      return {};
    }
    case OwnedValue::Kind::Array: {
      if (depth >= kMaxStoredValueDepth) {
        return std::unexpected(IoError::with_message(
            IoErrorKind::InvalidInput, "value nested deeper than " + std::to_string(kMaxStoredValueDepth) + " levels"));
      }
      const auto& items = *value.as_array();
      out.push_back(kArray);
      VInt::serialize_into_vec(items.size(), out);
      uint64_t written = 0;
      for (const OwnedValue& item : items) {
        if (auto st = write_value(item, out, depth + 1); !st) return st;
        ++written;
      }
      if (written != items.size()) return std::unexpected(entry_count_error(items.size(), written));
      return {};
    }
    case OwnedValue::Kind::Object: {
      if (depth >= kMaxStoredValueDepth) {
        return std::unexpected(IoError::with_message(
            IoErrorKind::InvalidInput, "value nested deeper than " + std::to_string(kMaxStoredValueDepth) + " levels"));
      }
      const auto& entries = *value.as_object();
      out.push_back(kObject);
      // Keys and values are counted as separate items, so 3 entries are stored as 6. read_value
      // refuses an odd count.
      VInt::serialize_into_vec(uint64_t{entries.size()} * 2, out);
      uint64_t written = 0;
      for (const auto& [key, item] : entries) {
        // Keys are written as String texts, and read_value refuses any other key code.
        put_len_prefixed(out, kString, key);
        if (auto st = write_value(item, out, depth + 1); !st) return st;
        ++written;
      }
      if (written != entries.size()) return std::unexpected(entry_count_error(entries.size(), written));
      return {};
    }
  }
  return {};
}

Decoded<uint64_t> read_vint(Cursor& cursor) {
  auto v = VInt::deserialize(cursor);
  if (!v) return std::unexpected(DeserializeError::from_io(std::move(v.error())));
  return *v;
}

Decoded<Cursor> read_exact(Cursor& cursor, uint64_t count) {
  if (count > cursor.size()) {
    // Everything left is consumed, so a later read on this cursor also sees an empty input.
    cursor = cursor.subspan(cursor.size());  // a failed read consumes what was there
    return fill_error();
  }
  Cursor taken = cursor.first(static_cast<size_t>(count));
  cursor = cursor.subspan(static_cast<size_t>(count));
  return taken;
}

Decoded<uint64_t> read_u64_le(Cursor& cursor) {
  auto bytes = read_exact(cursor, 8);
  if (!bytes) return std::unexpected(bytes.error());
  return common::load_u64_le(bytes->data());
}

std::unexpected<DeserializeError> invalid_utf8() {
  return corrupted(IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
}

// A length-prefixed text, as a view of its bytes. A length past the end of
// the data is corrupt (the remaining bytes are not taken as a shortened text).
Decoded<std::string_view> read_text_view(Cursor& cursor) {
  auto length = read_vint(cursor);
  if (!length) return std::unexpected(length.error());
  auto bytes = read_exact(cursor, *length);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view text = common::bytes_as_text(*bytes);
  if (!common::is_valid_utf8(text)) return invalid_utf8();
  return text;
}

Decoded<std::string> read_text(Cursor& cursor) {
  auto text = read_text_view(cursor);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

// A document's entry count, at the start of a document of `doc_len` bytes
// whose first bytes the cursor holds. Every entry takes at least its 4 field
// bytes and a type code.
Decoded<uint64_t> read_entry_count(Cursor& cursor, uint64_t doc_len) {
  const size_t before = cursor.size();
  auto count = read_vint(cursor);
  if (!count) return count;
  const uint64_t remaining = doc_len - (before - cursor.size());
  if (*count > remaining / 5) {
    return corrupted(IoErrorKind::InvalidData, "document of " + std::to_string(*count) + " entries in " +
                                                   std::to_string(remaining) + " remaining bytes");
  }
  return count;
}

// The field number of an entry and the type of its value.
Decoded<std::pair<Field, StoredValueType>> read_entry_head(Cursor& cursor) {
  auto field_bytes = read_exact(cursor, 4);
  if (!field_bytes) return std::unexpected(field_bytes.error());
  const Field field = common::load_u32_le(field_bytes->data());
  auto code = read_stored_value_type(cursor);
  if (!code) return std::unexpected(code.error());
  return std::pair{field, *code};
}

std::unexpected<EngineError> engine_error(DeserializeError error) {
  return std::unexpected(EngineError(std::move(error)));
}

// Declared ahead because read_json_object re-reads its converted value through read_value.
Decoded<OwnedValue> read_value(Cursor& cursor, StoredValueType type, size_t depth);

// Finds where a JSON text first nests deeper than the cap (outside
// strings), scanning only up to the end of its first value.
std::optional<size_t> first_too_deep(std::string_view text, size_t cap) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r')) {
    ++start;
  }
  // A scalar first value ends before any bracket that follows it.
  if (start == text.size() || (text[start] != '[' && text[start] != '{')) return std::nullopt;
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (size_t k = start; k < text.size(); ++k) {
    const char c = text[k];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > cap) return k;
    } else if (c == ']' || c == '}') {
      // The opening bracket sets depth to at least 1, so reaching 0 here means the first value has
      // ended.
      if (depth == 0 || --depth == 0) return std::nullopt;
    }
  }
  return std::nullopt;
}

// The older object form: one JSON object read straight from the bytes,
// converted, then re-encoded and read back as a stored Object.
Decoded<OwnedValue> read_json_object(Cursor& cursor, size_t depth) {
  const std::string_view text = common::bytes_as_text(cursor);
  constexpr size_t kJsonDepth = 128;
  if (auto too_deep_at = first_too_deep(text, kJsonDepth)) {
    // A syntax fault before that point is what a streaming reader meets first.
    auto prefix = common::parse_json_prefix(text.substr(0, *too_deep_at), nullptr);
    // Parsing only the part before the too-deep bracket is expected to end in an EOF error, which
    // is ignored. Any other error lies earlier in the text and is reported instead.
    if (!prefix && !prefix.error().is_eof()) return std::unexpected(DeserializeError::custom(prefix.error().display()));
    const common::JsonError error(common::JsonErrorCategory::Syntax, "recursion limit exceeded",
                                  common::json_position_of(text, *too_deep_at + 1));
    return std::unexpected(DeserializeError::custom(error.display()));
  }
  size_t end = 0;
  auto parsed = common::parse_json_prefix(text, &end);
  if (!parsed) return std::unexpected(DeserializeError::custom(parsed.error().display()));
  if (parsed->type != common::JsonType::Object) {
    return std::unexpected(DeserializeError::custom(common::invalid_type(*parsed, "a map").display()));
  }
  // Only the bytes the JSON parser consumed are taken; what follows is left for the next entry.
  cursor = cursor.subspan(end);
  std::vector<uint8_t> buffer;
  const OwnedValue converted = owned_value_from_json(*parsed);
  // Re-encoding at the caller's depth applies kMaxStoredValueDepth to the converted value. Reading
  // it back gives the same shape as a stored Object.
  if (auto st = write_value(converted, buffer, depth); !st) {
    return std::unexpected(DeserializeError::from_io(std::move(st.error())));
  }
  Cursor reread(buffer);
  auto code = read_stored_value_type(reread);
  if (!code) return std::unexpected(code.error());
  return read_value(reread, *code, depth);
}

Decoded<OwnedValue> read_value(Cursor& cursor, StoredValueType type, size_t depth) {
  switch (type) {
    case StoredValueType::Null:
      return OwnedValue::null();
    case StoredValueType::String: {
      auto text = read_text_view(cursor);
      if (!text) return std::unexpected(text.error());
      return OwnedValue::from_str(*text);
    }
    case StoredValueType::Facet: {
      auto text = read_text(cursor);
      if (!text) return std::unexpected(text.error());
      return OwnedValue::from_facet(Facet::from_encoded(std::move(*text)));
    }
    case StoredValueType::Bytes: {
      auto length = read_vint(cursor);
      if (!length) return std::unexpected(length.error());
      auto bytes = read_exact(cursor, *length);
      if (!bytes) return std::unexpected(bytes.error());
      return OwnedValue::from_bytes(OwnedValue::Bytes(bytes->begin(), bytes->end()));
    }
    case StoredValueType::U64:
    case StoredValueType::I64:
    case StoredValueType::F64:
    case StoredValueType::DateTime: {
      auto v = read_u64_le(cursor);
      if (!v) return std::unexpected(v.error());
      if (type == StoredValueType::U64) return OwnedValue::from_u64(*v);
      if (type == StoredValueType::I64) return OwnedValue::from_i64(static_cast<int64_t>(*v));
      if (type == StoredValueType::F64) return OwnedValue::from_f64(u64_to_f64(*v));
      // Microseconds beyond the nanosecond range wrap rather than trap.
      const uint64_t nanos = *v * 1000u;
      return OwnedValue::from_date(common::DateTime::from_timestamp_nanos(static_cast<int64_t>(nanos)));
    }
    case StoredValueType::IpAddr: {
      auto bytes = read_exact(cursor, 16);
      if (!bytes) return std::unexpected(bytes.error());
      Ipv6Addr ip;
      std::copy(bytes->rbegin(), bytes->rend(), ip.octets.begin());
      return OwnedValue::from_ip_addr(ip);
    }
    case StoredValueType::Bool: {
      auto byte = read_exact(cursor, 1);
      if (!byte) return std::unexpected(byte.error());
      // Only 0 and 1 are accepted, so any other byte is treated as corruption rather than as true.
      if ((*byte)[0] > 1) {
        return corrupted(IoErrorKind::InvalidData, "invalid bool value on deserialization, data corrupted");
      }
      return OwnedValue::from_bool((*byte)[0] == 1);
    }
    case StoredValueType::PreTokStr: {
      auto text = read_text(cursor);
      if (!text) return std::unexpected(text.error());
      auto parsed = PreTokenizedString::from_json(*text);
      if (!parsed) return corrupted(IoErrorKind::Other, "Failed to parse string data as PreTokenizedString.");
      return OwnedValue::from_pre_tokenized(std::move(*parsed));
    }
    case StoredValueType::Array: {
      if (depth >= kMaxStoredValueDepth) return too_deep();
      auto count = read_vint(cursor);
      if (!count) return std::unexpected(count.error());
      // Every element takes at least its type code byte.
      if (*count > cursor.size()) {
        return corrupted(IoErrorKind::InvalidData, "array of " + std::to_string(*count) + " elements in " +
                                                       std::to_string(cursor.size()) + " remaining bytes");
      }
      OwnedValue::Array items;
      // Room for the announced count is made only up to a fixed number:
      // nested arrays may each announce nearly all remaining bytes, and
      // reserving that much at every level would multiply the memory by
      // the nesting depth. Larger arrays grow as their elements are read.
      items.reserve(static_cast<size_t>(std::min<uint64_t>(*count, kMaxReservedElements)));
      for (uint64_t k = 0; k < *count; ++k) {
        auto code = read_stored_value_type(cursor);
        if (!code) return std::unexpected(code.error());
        auto item = read_value(cursor, *code, depth + 1);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
      }
      return OwnedValue::from_array(std::move(items));
    }
    case StoredValueType::Object: {
      if (depth >= kMaxStoredValueDepth) return too_deep();
      auto count = read_vint(cursor);
      if (!count) return std::unexpected(count.error());
      // The count covers keys and values together, so an even number is required.
      if (*count % 2 != 0) {
        return corrupted(IoErrorKind::InvalidData,
                         "object item count " + std::to_string(*count) + " is odd: a key has no value");
      }
      // Each item takes at least one code byte, so a count above the remaining bytes cannot be
      // genuine.
      if (*count > cursor.size()) {
        return corrupted(IoErrorKind::InvalidData, "object of " + std::to_string(*count) + " items in " +
                                                       std::to_string(cursor.size()) + " remaining bytes");
      }
      OwnedValue::Object entries;
      for (uint64_t read = 0; read < *count; read += 2) {
        auto key_code = read_stored_value_type(cursor);
        if (!key_code) return std::unexpected(key_code.error());
        if (*key_code != StoredValueType::String) {
          return std::unexpected(DeserializeError::type_mismatch(StoredValueType::String, *key_code));
        }
        auto key = read_text(cursor);
        if (!key) return std::unexpected(key.error());
        auto code = read_stored_value_type(cursor);
        if (!code) return std::unexpected(code.error());
        auto item = read_value(cursor, *code, depth + 1);
        if (!item) return std::unexpected(item.error());
        // When a key repeats, its last value is kept.
        entries.insert_or_assign(std::move(*key), std::move(*item));
      }
      return OwnedValue::from_object(std::move(entries));
    }
    case StoredValueType::JSONObject:
      if (depth >= kMaxStoredValueDepth) return too_deep();
      return read_json_object(cursor, depth);
  }
  // Reached only for a type value outside the enumerators handled above.
  return OwnedValue::null();
}

}  // namespace

common::IoResult<void> serialize_stored_value(const OwnedValue& value, std::vector<uint8_t>& out) {
  return write_value(value, out, 0);
}

// The count must come first, so a first pass counts the stored fields and a second writes them.
// Fields the schema does not store are skipped in both passes.
common::IoResult<void> serialize_stored_document(std::span<const FieldValue> document, const Schema& schema,
                                                 std::vector<uint8_t>& out) {
  uint64_t count = 0;
  for (const auto& [field, value] : document) {
    if (schema.get_field_entry(field).is_stored()) ++count;
  }
  VInt::serialize_into_vec(count, out);
  uint64_t written = 0;
  for (const auto& [field, value] : document) {
    if (!schema.get_field_entry(field).is_stored()) continue;
    common::append_uint_le(out, field, 4);
    // At the top level only the text of a pre-tokenized value is kept.
    if (const PreTokenizedString* pre = value.as_pre_tokenized()) {
      // The value is written with code kString, so it reads back as a String, not as a PreTokStr.
      put_len_prefixed(out, kString, pre->text);
    } else if (auto st = write_value(value, out, 0); !st) {
      return st;
    }
    ++written;
  }
  if (written != count) return std::unexpected(entry_count_error(count, written));
  return {};
}

std::expected<StoredValueType, DeserializeError> read_stored_value_type(std::span<const uint8_t>& cursor) {
  auto byte = read_exact(cursor, 1);
  if (!byte) return std::unexpected(byte.error());
  const uint8_t code = (*byte)[0];
  switch (code) {
    case kString: return StoredValueType::String;
    case kU64: return StoredValueType::U64;
    case kI64: return StoredValueType::I64;
    case kFacet: return StoredValueType::Facet;
    case kBytes: return StoredValueType::Bytes;
    case kDate: return StoredValueType::DateTime;
    case kF64: return StoredValueType::F64;
    case kJsonObject: return StoredValueType::JSONObject;
    case kBool: return StoredValueType::Bool;
    case kIpAddr: return StoredValueType::IpAddr;
    case kNull: return StoredValueType::Null;
    case kArray: return StoredValueType::Array;
    case kObject: return StoredValueType::Object;
    // An extended code takes a second byte; only kExtPreTokStr is known.
    case kExt: {
      auto ext = read_exact(cursor, 1);
      if (!ext) return std::unexpected(ext.error());
      if ((*ext)[0] == kExtPreTokStr) return StoredValueType::PreTokStr;
      return corrupted(IoErrorKind::InvalidData,
                       "No extended field type is associated with code " + std::to_string((*ext)[0]));
    }
    default:
      return corrupted(IoErrorKind::InvalidData, "No field type is associated with code " + std::to_string(code));
  }
}

std::expected<OwnedValue, DeserializeError> deserialize_stored_value(std::span<const uint8_t>& cursor,
                                                                     StoredValueType type) {
  return read_value(cursor, type, 0);
}

Result<std::vector<FieldValue>> deserialize_stored_document(std::span<const uint8_t> bytes) {
  Cursor cursor = bytes;
  auto count = read_entry_count(cursor, bytes.size());
  if (!count) return engine_error(std::move(count.error()));
  std::vector<FieldValue> document;
  // read_entry_count limits the count to a fifth of the bytes, so this reservation is bounded by
  // the input size.
  document.reserve(static_cast<size_t>(*count));
  for (uint64_t k = 0; k < *count; ++k) {
    auto head = read_entry_head(cursor);
    if (!head) return engine_error(std::move(head.error()));
    auto value = read_value(cursor, head->second, 0);
    if (!value) return engine_error(std::move(value.error()));
    document.emplace_back(head->first, std::move(*value));
  }
  return document;
}

// Returns how many bytes from the start of bytes the document's entries take, by decoding every
// value. Bytes after the last entry are not counted.
Result<uint64_t> stored_document_len(std::span<const uint8_t> bytes) {
  Cursor cursor = bytes;
  auto count = read_entry_count(cursor, bytes.size());
  if (!count) return engine_error(std::move(count.error()));
  for (uint64_t k = 0; k < *count; ++k) {
    auto head = read_entry_head(cursor);
    if (!head) return engine_error(std::move(head.error()));
    if (auto value = read_value(cursor, head->second, 0); !value) return engine_error(std::move(value.error()));
  }
  return bytes.size() - cursor.size();
}

// bytes may hold only the first part of a document of doc_len bytes. Lengths are checked against
// doc_len, and a text that runs past what is held fails with the fill error, so the caller can
// supply more.
Result<void> read_leading_texts(std::span<const uint8_t> bytes, uint64_t doc_len,
                                std::span<const StoredTextRequest> asked,
                                std::span<std::optional<std::string_view>> texts) {
  if (asked.size() > 64 || texts.size() != asked.size()) {
    common::assertion_failed("read_leading_texts takes at most 64 requests and one text for each");
  }
  // Requests whose field never appears, or whose first value is not a String, end as nothing.
  std::fill(texts.begin(), texts.end(), std::nullopt);
  // Shifting a 64-bit value by 64 is undefined, so a full mask is written out. For example, 3
  // requests give 0b111.
  const uint64_t all = asked.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << asked.size()) - 1;
  uint64_t settled = 0;  // requests whose field's first value was met, by bit
  Cursor cursor = bytes;
  auto count = read_entry_count(cursor, doc_len);
  if (!count) return engine_error(std::move(count.error()));
  // Once every request is settled, later entries are not read at all.
  for (uint64_t k = 0; k < *count && settled != all; ++k) {
    auto head = read_entry_head(cursor);
    if (!head) return engine_error(std::move(head.error()));
    uint64_t first_of_field = 0;
    for (size_t i = 0; i < asked.size(); ++i) {
      // Only the first entry of a field settles a request. Several requests may ask for the same
      // field, each with its own max_chars.
      if (asked[i].field == head->first && (settled >> i & 1) == 0) first_of_field |= uint64_t{1} << i;
    }
    settled |= first_of_field;
    // Entries that settle nothing, or whose value is not a String, are decoded only to move the
    // cursor past them.
    if (first_of_field == 0 || head->second != StoredValueType::String) {
      if (auto value = read_value(cursor, head->second, 0); !value) return engine_error(std::move(value.error()));
      continue;
    }
    auto length = read_vint(cursor);
    if (!length) return engine_error(std::move(length.error()));
    // The length is checked against the document's remaining bytes, not the held ones. A text
    // still inside the document but beyond what is held is allowed here.
    if (*length > doc_len - (bytes.size() - cursor.size())) return engine_error(fill_error().error());
    const std::string_view held =
        common::bytes_as_text(cursor.first(static_cast<size_t>(std::min<uint64_t>(*length, cursor.size()))));
    for (size_t i = 0; i < asked.size(); ++i) {
      if ((first_of_field >> i & 1) == 0) continue;
      const std::string_view text = common::first_scalar_values(held, asked[i].max_chars);
      // Whether a text cut at the end of what is held is complete shows
      // only past that end.
      if (text.size() == held.size() && held.size() < *length) return engine_error(fill_error().error());
      // Only the returned part is checked for UTF-8, so bytes of the text after the cut are never
      // validated.
      if (!common::is_valid_utf8(text)) return engine_error(invalid_utf8().error());
      texts[i] = text;
    }
    // Stopping before the skip means the unread tail of this last text need not be held.
    if (settled == all) break;
    // A text that runs past the held bytes fails here when more entries still need reading.
    if (auto skipped = read_exact(cursor, *length); !skipped) return engine_error(std::move(skipped.error()));
  }
  return {};
}

}  // namespace sarnix
