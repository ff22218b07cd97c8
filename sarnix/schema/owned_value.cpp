#include "sarnix/schema/owned_value.h"

#include <bit>

namespace sarnix {

namespace {

bool digits(std::string_view text, size_t pos, size_t count, uint32_t& out) {
  if (pos + count > text.size()) return false;
  uint32_t v = 0;
  for (size_t k = pos; k < pos + count; ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(text[k] - '0');
  }
  out = v;
  return true;
}

bool is_leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t days_in_month(uint32_t year, uint32_t month) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool operator==(const OwnedValue& a, const OwnedValue& b) {
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.as_f64()) return std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(*b.as_f64());
  return a.storage_ == b.storage_;
}

std::optional<common::DateTime> parse_rfc3339(std::string_view t) {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, hour) || t[13] != ':' ||
      !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    size_t count = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      // Digits beyond nanoseconds cannot be kept; they are cut off.
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(t[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (size_t k = count; k < 9; ++k) nanos *= 10;
  }
  if (pos >= t.size()) return std::nullopt;
  int32_t offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    uint32_t oh = 0, om = 0;
    if (!digits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !digits(t, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  return common::DateTime::from_utc(common::CivilDateTime{year, month, day, hour, minute, second, nanos, offset});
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
          if (value.u64 <= static_cast<uint64_t>(INT64_MAX)) return OwnedValue::from_i64(static_cast<int64_t>(value.u64));
          return OwnedValue::from_u64(value.u64);
        case JsonNumberKind::NegInt:
          return OwnedValue::from_i64(value.i64);
        case JsonNumberKind::Float:
          return OwnedValue::from_f64(value.f64);
      }
      return OwnedValue::null();
    case JsonType::String:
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
