#pragma once
// A document value that owns all its data: the form in which documents are
// built for indexing and in which stored documents are read back.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sarnix-common/datetime.h"
#include "sarnix-common/json_reader.h"
#include "sarnix-common/unicode.h"
#include "sarnix/schema/facet.h"
#include "sarnix/tokenizer/pre_tokenized.h"

namespace sarnix {

// A 16-octet IPv6 address, first octet first (IPv4 as ::ffff:a.b.c.d).
struct Ipv6Addr {
  std::array<uint8_t, 16> octets{};
  friend auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;
};

class OwnedValue {
 public:
  // The variants, in this order.
  enum class Kind : uint8_t { Null, String, PreTokStr, U64, I64, F64, Bool, DateTime, Facet, Bytes, Array, Object, IpAddr };
  using Array = std::vector<OwnedValue>;
  // Keys in byte order, each once.
  using Object = std::map<std::string, OwnedValue>;
  using Bytes = std::vector<uint8_t>;

  // Texts are always valid UTF-8, so that every stored value reads back:
  // bytes that are not (a string, an object key, a facet's steps) are
  // replaced by U+FFFD as common::into_valid_utf8 does. Pre-tokenized texts
  // are kept as given (their token offsets point into the bytes); the store
  // refuses to write one that is not valid UTF-8.

  OwnedValue() = default;  // Null
  static OwnedValue null() { return OwnedValue(); }
  // A String value holding a copy of `text`.
  static OwnedValue from_str(std::string_view text) {
    return OwnedValue(Storage(std::in_place_index<1>, common::into_valid_utf8(std::string(text))));
  }
  // A String value taking over `text` (no copy when it is valid UTF-8).
  static OwnedValue from_string(std::string text) {
    return OwnedValue(Storage(std::in_place_index<1>, common::into_valid_utf8(std::move(text))));
  }
  static OwnedValue from_pre_tokenized(PreTokenizedString value) {
    return OwnedValue(Storage(std::in_place_index<2>, std::move(value)));
  }
  static OwnedValue from_u64(uint64_t v) { return OwnedValue(Storage(std::in_place_index<3>, v)); }
  static OwnedValue from_i64(int64_t v) { return OwnedValue(Storage(std::in_place_index<4>, v)); }
  static OwnedValue from_f64(double v) { return OwnedValue(Storage(std::in_place_index<5>, v)); }
  static OwnedValue from_bool(bool v) { return OwnedValue(Storage(std::in_place_index<6>, v)); }
  static OwnedValue from_date(common::DateTime v) { return OwnedValue(Storage(std::in_place_index<7>, v)); }
  static OwnedValue from_facet(Facet v);
  static OwnedValue from_bytes(Bytes v) { return OwnedValue(Storage(std::in_place_index<9>, std::move(v))); }
  static OwnedValue from_array(Array v) { return OwnedValue(Storage(std::in_place_index<10>, std::move(v))); }
  // Keys that differ only in bytes that are not UTF-8 can meet once those
  // are replaced; the entry whose original key is greater in byte order wins.
  static OwnedValue from_object(Object v);
  static OwnedValue from_ip_addr(Ipv6Addr v) { return OwnedValue(Storage(std::in_place_index<12>, v)); }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // The payload of the variant, or null for another variant.
  const std::string* as_str() const { return std::get_if<1>(&storage_); }
  const PreTokenizedString* as_pre_tokenized() const { return std::get_if<2>(&storage_); }
  const uint64_t* as_u64() const { return std::get_if<3>(&storage_); }
  const int64_t* as_i64() const { return std::get_if<4>(&storage_); }
  const double* as_f64() const { return std::get_if<5>(&storage_); }
  const bool* as_bool() const { return std::get_if<6>(&storage_); }
  const common::DateTime* as_date() const { return std::get_if<7>(&storage_); }
  const Facet* as_facet() const { return std::get_if<8>(&storage_); }
  const Bytes* as_bytes() const { return std::get_if<9>(&storage_); }
  const Array* as_array() const { return std::get_if<10>(&storage_); }
  const Object* as_object() const { return std::get_if<11>(&storage_); }
  const Ipv6Addr* as_ip_addr() const { return std::get_if<12>(&storage_); }

  // Values are equal when they are the same variant with equal payloads
  // (floats compared by bits, so a NaN equals itself).
  friend bool operator==(const OwnedValue& a, const OwnedValue& b);

 private:
  using Storage = std::variant<std::monostate, std::string, PreTokenizedString, uint64_t, int64_t, double, bool,
                               common::DateTime, Facet, Bytes, Array, Object, Ipv6Addr>;
  explicit OwnedValue(Storage storage) : storage_(std::move(storage)) {}

  Storage storage_;
};

// The value a parsed JSON value stands for: null, booleans; integers that
// fit i64 as I64, larger positive ones as U64, other numbers as F64; strings
// that start with an ASCII digit and read as RFC 3339 date-times as
// DateTime, other strings as String; arrays and objects element by element
// (a later duplicate key wins).
OwnedValue owned_value_from_json(const common::JsonValue& value);

// The RFC 3339 reader lives with DateTime; callers here keep using it unqualified.
using common::parse_rfc3339;

}  // namespace sarnix
