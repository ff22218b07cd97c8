/*
 * Builds OwnedValues whose texts are valid UTF-8, compares them, and turns a parsed JSON tree into
 * one, each array element and object member going through owned_value_from_json again.
 */
#include "sarnix/schema/owned_value.h"

#include <bit>

namespace sarnix {

bool operator==(const OwnedValue& a, const OwnedValue& b) {
  if (a.kind() != b.kind()) return false;
  // The kinds already match, so b holds an f64 too; comparing bit patterns makes a NaN equal
  // itself and keeps 0.0 and -0.0 apart.
  if (const double* x = a.as_f64()) return std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(*b.as_f64());
  return a.storage_ == b.storage_;
}

OwnedValue OwnedValue::from_facet(Facet v) {
  if (!common::is_valid_utf8(v.encoded())) v = Facet::from_encoded(common::utf8_lossy(v.encoded()));
  return OwnedValue(Storage(std::in_place_index<8>, std::move(v)));
}

OwnedValue OwnedValue::from_object(Object v) {
  bool all_valid = true;
  // When every key is already valid, the map is moved over untouched.
  for (const auto& entry : v) all_valid = all_valid && common::is_valid_utf8(entry.first);
  if (all_valid) return OwnedValue(Storage(std::in_place_index<11>, std::move(v)));
  Object entries;
  // The map iterates in byte order of the original keys, so when two keys repair to the same text
  // the later, greater one overwrites the earlier.
  for (auto& [key, item] : v) entries.insert_or_assign(common::into_valid_utf8(key), std::move(item));
  return OwnedValue(Storage(std::in_place_index<11>, std::move(entries)));
}

OwnedValue owned_value_from_json(const common::JsonValue& value) {
  using common::JsonNumberKind;
  using common::JsonType;
  switch (value.type) {
    case JsonType::Null:
      return OwnedValue::null();
    case JsonType::Bool:
      return OwnedValue::from_bool(value.boolean);
    case JsonType::Number:
      switch (value.number_kind) {
        case JsonNumberKind::PosInt:
          // For example, 5 stays I64 while 2^63 does not fit and becomes U64.
          if (value.u64 <= static_cast<uint64_t>(INT64_MAX)) return OwnedValue::from_i64(static_cast<int64_t>(value.u64));
          return OwnedValue::from_u64(value.u64);
        case JsonNumberKind::NegInt:
          return OwnedValue::from_i64(value.i64);
        case JsonNumberKind::Float:
          return OwnedValue::from_f64(value.f64);
      }
      return OwnedValue::null();
    case JsonType::String:
      // Only text whose first byte is an ASCII digit is tried as a date-time; text that fails to
      // parse stays a String.
      if (!value.text.empty() && value.text[0] >= '0' && value.text[0] <= '9') {
        if (auto date = parse_rfc3339(value.text)) return OwnedValue::from_date(*date);
      }
      return OwnedValue::from_str(value.text);
    case JsonType::Array: {
      OwnedValue::Array items;
      items.reserve(value.items.size());
      for (const common::JsonValue& item : value.items) items.push_back(owned_value_from_json(item));
      return OwnedValue::from_array(std::move(items));
    }
    case JsonType::Object: {
      OwnedValue::Object entries;
      for (const common::JsonMember& member : value.members) {
        entries.insert_or_assign(member.key, owned_value_from_json(member.value));
      }
      return OwnedValue::from_object(std::move(entries));
    }
  }
  return OwnedValue::null();
}

}  // namespace sarnix
