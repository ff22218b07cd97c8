#pragma once
// JSON text writers for nlohmann values, in the one textual form the app's
// payloads and the engine's records use.
//
// Pretty form: two-space indent per level, "key": value, members separated by
// "," at the end of the line, the closing bracket on its own line; "{}" and
// "[]" for empty containers; no final newline. Compact form: no white space.
// Key order is the container's own: byte order for nlohmann::json (a map),
// declaration order for nlohmann::ordered_json.
// Strings: \" \\ \b \t \n \f \r, other control characters as \u00xx
// (lowercase hex), every other byte as is (UTF-8 is written raw).
// Numbers: integers in decimal; floats as the shortest digits that read back
// to the same double (1.0, 0.5, 1e16, 1e-7, 1.5e300); non-finite floats as
// null.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sarnix::common {

// Pretty text of `value` (byte-ordered keys).
std::string to_pretty_json(const nlohmann::json& value);
// Pretty text of `value` (keys in insertion order).
std::string to_pretty_json(const nlohmann::ordered_json& value);
// Compact text of `value` (byte-ordered keys).
std::string to_compact_json(const nlohmann::json& value);
// Compact text of `value` (keys in insertion order).
std::string to_compact_json(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string literal (with quotes) to `out`.
void append_json_string(std::string& out, std::string_view text);
// Appends the JSON text of a double (shortest round trip; null if not finite).
void append_json_double(std::string& out, double value);
// The shortest round-trip text of a finite double without exponent, with
// ".0" added to whole numbers (1e22 -> "10000000000000000000000.0").
std::string format_double_plain(double value);

}  // namespace sarnix::common
