/*
 * Turns nlohmann values into JSON text. write() starts the recursive write_value at indent 0;
 * write_value picks the output by value type and recurses into arrays and objects one indent level
 * deeper, adding line breaks only in pretty mode. Doubles go through shortest_decimal, which
 * splits std::to_chars output into digits and a power of ten; append_double and
 * format_double_plain then lay those digits out according to where the decimal point falls.
 * Strings go through append_json_string, which copies each run of unescaped bytes with a single
 * append.
 */
#include "sarnix-common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sarnix-common/hex.h"

namespace sarnix::common {

namespace {

// The shortest round-trip decimal digits of a finite, non-zero |value| and
// the exponent k such that |value| = digits × 10^k.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Scientific to_chars without a precision gives the shortest digits that read back to the same
// double. Example: 1234.5 gives "1.2345e+03", so the digits are "12345" and the exponent is 3 - 5
// + 1 = -1, meaning 12345 × 10^-1.
Decimal shortest_decimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // text is "d[.ddd]e±XX"
  const std::size_t e = text.find('e');
  Decimal decimal;
  for (char c : text.substr(0, e)) {
    if (c != '.') decimal.digits.push_back(c);
  }
  // atoi accepts the explicit '+' of "e+03".
  const int exp10 = std::atoi(std::string(text.substr(e + 1)).c_str());
  decimal.exponent = exp10 - static_cast<int>(decimal.digits.size()) + 1;
  return decimal;
}

// Layout of a double: plain notation while the decimal point stays within 16
// digits of the first digit and no more than 5 zeros follow it, exponent
// notation otherwise.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign is written before the zero test, so -0.0 comes out as "-0.0".
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  const Decimal d = shortest_decimal(value);
  const int length = static_cast<int>(d.digits.size());
  const int k = d.exponent;
  // Worked cases: 1e15 (k=15, kk=16) gives "1000000000000000.0", while 1e16 (kk=17) gives "1e16".
  // 0.5 (digits "5", k=-1, kk=0) gives "0.5". 1e-5 (kk=-4) gives "0.00001", while 1e-7 (kk=-6)
  // gives "1e-7". 1.5e300 (digits "15", k=299, kk=301) gives "1.5e300", since the exponent printed
  // is kk-1.
  const int kk = length + k;  // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(d.digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out.push_back(d.digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

template <class Json>
void write_value(std::string& out, const Json& value, bool pretty, std::size_t indent);

// Each indent level is two spaces.
void newline(std::string& out, std::size_t indent) {
  out.push_back('\n');
  out.append(indent * 2, ' ');
}

template <class Json>
void write_value(std::string& out, const Json& value, bool pretty, std::size_t indent) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    // A discarded value is written as null, the same as a real null.
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      append_double(out, value.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::binary: {
      // Not produced by our readers; written as the array of its bytes.
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : value.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(b);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::array: {
      // An empty container is written as "[]" with no line break, even in pretty mode.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, indent + 1);
        write_value(out, item, pretty, indent + 1);
      }
      if (pretty) newline(out, indent);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      // Members come out in the container's own iteration order, so the same code gives sorted
      // keys for nlohmann::json and insertion order for ordered_json.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, indent + 1);
        append_json_string(out, it.key());
        out += pretty ? ": " : ":";
        write_value(out, it.value(), pretty, indent + 1);
      }
      if (pretty) newline(out, indent);
      out.push_back('}');
      return;
    }
  }
}

template <class Json>
std::string write(const Json& value, bool pretty) {
  std::string out;
  write_value(out, value, pretty, 0);
  return out;
}

}  // namespace

std::string to_pretty_json(const nlohmann::json& value) { return write(value, true); }
std::string to_pretty_json(const nlohmann::ordered_json& value) { return write(value, true); }
std::string to_compact_json(const nlohmann::json& value) { return write(value, false); }
std::string to_compact_json(const nlohmann::ordered_json& value) { return write(value, false); }

// `run` marks the start of the bytes not yet copied. Bytes at or above 0x20 that need no escape
// just advance k, and bytes at or above 0x80 pass through raw because c is unsigned. An escaped
// byte first flushes the pending run, then writes its escape.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(text, run, k - run);
    run = k + 1;
    if (escape != nullptr) {
      out += escape;
    } else {
      out += "\\u00";
      append_hex_byte(out, c);
    }
  }
  out.append(text, run);
  out.push_back('"');
}

void append_json_double(std::string& out, double value) { append_double(out, value); }

// Unlike append_double, this never uses an exponent and names NaN and infinities instead of
// writing null. Example: 1e-7 has digits "1" and kk=-6, giving "0." followed by six zeros and "1",
// which is "0.0000001".
std::string format_double_plain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) return out + "0.0";
  const Decimal d = shortest_decimal(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = length + d.exponent;
  if (d.exponent >= 0) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent), '0');
    out += ".0";
  } else if (kk > 0) {
    out.append(d.digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  }
  return out;
}

}  // namespace sarnix::common
