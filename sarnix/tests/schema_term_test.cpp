/*
 * Tests how terms are laid out as bytes: a four-byte big-endian field number, a one-byte type
 * code, then the value bytes. Also tested are the numeric mappings that keep order and the debug
 * text for each value type, including short, invalid and nested JSON values. The last tests cover
 * the text forms of facets, IPv6 addresses and floats. A process stop on an unknown type code ends
 * the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sarnix/schema/term.h"

namespace sarnix {
namespace {

// Each int is narrowed to a byte, so a list can mix character codes with values like 255.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// The string_view arguments below carry explicit lengths, so their embedded zero bytes are
// appended too.
std::vector<uint8_t> concat(std::vector<uint8_t> a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TermTest, ByteLayout) {
  // A u64 is written as eight big-endian bytes after the 'u' code.
  EXPECT_EQ(Term::from_field_u64(2, 7).as_bytes(), bytes({0, 0, 0, 2, 'u', 0, 0, 0, 0, 0, 0, 0, 7}));
  // The sign bit is flipped: -1 maps to 0x7fff... and 0 to 0x8000..., so byte order equals numeric
  // order.
  EXPECT_EQ(Term::from_field_i64(1, -1).as_bytes(), bytes({0, 0, 0, 1, 'i', 0x7f, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(Term::from_field_i64(1, 0).as_bytes(), bytes({0, 0, 0, 1, 'i', 0x80, 0, 0, 0, 0, 0, 0, 0}));
  // 0.0 gets the same image as i64 0, and -0.0 sorts just below it.
  EXPECT_EQ(Term::from_field_f64(0, 0.0).as_bytes(), bytes({0, 0, 0, 0, 'f', 0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Term::from_field_f64(0, -0.0).as_bytes(), bytes({0, 0, 0, 0, 'f', 0x7f, 255, 255, 255, 255, 255, 255, 255}));
  // The field 0x01020304 shows its bytes in big-endian order.
  EXPECT_EQ(Term::from_field_bool(0x01020304, true).as_bytes(), bytes({1, 2, 3, 4, 'o', 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Term::from_field_text(3, "ab").as_bytes(), bytes({0, 0, 0, 3, 's', 'a', 'b'}));
  EXPECT_EQ(Term::from_field_facet(3, *Facet::from_text("/a/b")).as_bytes(), bytes({0, 0, 0, 3, 'h', 'a', 0, 'b'}));
  // A date is written like an i64, so the value 1 gives 0x80 followed by a final 1.
  EXPECT_EQ(Term::from_field_date(0, common::DateTime{1}).as_bytes(),
            bytes({0, 0, 0, 0, 'd', 0x80, 0, 0, 0, 0, 0, 0, 1}));
  const Term term = Term::from_field_text(0x00ABCDEF, "x");
  EXPECT_EQ(term.field(), 0x00ABCDEFu);
  EXPECT_EQ(term.type(), ValueType::Str);
}

// Byte order of the numeric images is value order.
TEST(TermTest, NumericImagesKeepOrder) {
  std::mt19937_64 rng(7);
  // The list is strictly increasing. -0.0 maps below 0.0 even though the two compare equal as
  // doubles.
  const std::vector<double> specials = {-std::numeric_limits<double>::infinity(), -1e300, -1.0, -0.0, 0.0,
                                        1e-300, 1.0, 1e300, std::numeric_limits<double>::infinity()};
  for (size_t k = 0; k + 1 < specials.size(); ++k) {
    EXPECT_LT(f64_to_u64(specials[k]), f64_to_u64(specials[k + 1])) << specials[k];
  }
  for (int round = 0; round < 1000; ++round) {
    const int64_t a = static_cast<int64_t>(rng()), b = static_cast<int64_t>(rng());
    EXPECT_EQ(a < b, i64_to_u64(a) < i64_to_u64(b));
    EXPECT_EQ(u64_to_i64(i64_to_u64(a)), a);
    // Random bit patterns also reach subnormals and infinities. NaN patterns are skipped, and
    // every other value must round-trip bit for bit.
    const double x = std::bit_cast<double>(rng());
    if (std::isnan(x)) continue;
    EXPECT_EQ(std::bit_cast<uint64_t>(u64_to_f64(f64_to_u64(x))), std::bit_cast<uint64_t>(x));
  }
}

TEST(TermTest, DebugTexts) {
  // Ten zero bytes, then ffff, then 1.2.3.4. The debug text shows this IPv4-mapped address in
  // dotted form.
  std::array<uint8_t, 16> ip{};
  ip[10] = 0xff;
  ip[11] = 0xff;
  ip[12] = 1;
  ip[13] = 2;
  ip[14] = 3;
  ip[15] = 4;
  struct Case {
    Term term;
    std::string debug;
  };
  // A JSON value is its path steps joined by 0x01 and ended by 0x00, then a nested type code and
  // value. So "a\x01b\0u..." shows path=a.b. The literal is split after \x01 so the hex escape
  // does not swallow the 'b'. A date of 1500 shows as 0.0000015 seconds.
  const Case cases[] = {
      {Term::from_field_u64(2, 7), "Term(field=2, type=U64, 7)"},
      {Term::from_field_i64(0, -5), "Term(field=0, type=I64, -5)"},
      {Term::from_field_f64(0, 1.5), "Term(field=0, type=F64, 1.5)"},
      {Term::from_field_f64(0, 1.0), "Term(field=0, type=F64, 1.0)"},
      {Term::from_field_bool(1, false), "Term(field=1, type=Bool, false)"},
      {Term::from_field_date(1, common::DateTime{1'500}), "Term(field=1, type=Date, 1970-01-01T00:00:00.0000015Z)"},
      {Term::from_field_text(4, "say \"hi\"\n"), "Term(field=4, type=Str, \"say \\\"hi\\\"\\n\")"},
      {Term::from_field_facet(5, Facet::from_encoded(std::string("a/b\0c", 5))),
       "Term(field=5, type=Facet, Facet(/a\\/b/c))"},
      {Term::from_field_bytes(6, bytes({1, 2, 255})), "Term(field=6, type=Bytes, [1, 2, 255])"},
      {Term::from_field_bytes(6, {}), "Term(field=6, type=Bytes, [])"},
      {Term::from_field_ip_addr(7, ip), "Term(field=7, type=IpAddr, ::ffff:1.2.3.4)"},
      {Term::from_bytes(concat(bytes({0, 0, 0, 2, 'j'}), std::string_view("a\x01" "b\0u\0\0\0\0\0\0\0\x07", 13))),
       "Term(field=2, type=Json, path=a.b, type=U64, 7)"},
      {Term::from_bytes(concat(bytes({0, 0, 0, 2, 'j'}), std::string_view("k\0sab", 5))),
       "Term(field=2, type=Json, path=k, type=Str, \"ab\")"},
      // Value bytes that do not fit the type are left out.
      {Term::from_bytes(bytes({0, 0, 0, 0, 'u', 0, 0, 0, 7})), "Term(field=0, type=U64, )"},
      {Term::from_bytes(bytes({0, 0, 0, 0, 'p', 1, 2})), "Term(field=0, type=IpAddr, )"},
      {Term::from_bytes(bytes({0, 0, 0, 0, 's', 0xff})), "Term(field=0, type=Str, )"},
      {Term::from_bytes(bytes({0, 0, 0, 0, 'h', 0xc3})), "Term(field=0, type=Facet, )"},
      {Term::from_bytes(bytes({0, 0, 0, 9, 'j', 'a', 'b'})), "Term(field=9, type=Json, )"},
      {Term::from_bytes(concat(bytes({0, 0, 0, 2, 'j'}), std::string_view("a\0u\0\0", 5))),
       "Term(field=2, type=Json, path=a, type=U64, )"},
      // A JSON value inside a JSON value shows each path in turn.
      {Term::from_bytes(concat(bytes({0, 0, 0, 2, 'j'}), std::string_view("a\0jb\0o\0\0\0\0\0\0\0\1", 14))),
       "Term(field=2, type=Json, path=a, type=Json, path=b, type=Bool, true)"},
      {Term::from_bytes(concat(bytes({0, 0, 0, 2, 'j'}), std::string_view("a\0jb", 4))),
       "Term(field=2, type=Json, path=a, type=Json, )"},
  };
  // The wrong-size cases, such as three bytes for a u64, two for an IP, 0xff in a string, a lone
  // 0xc3 in a facet or a JSON path with no 0x00, show an empty value.
  for (const Case& c : cases) EXPECT_EQ(c.term.debug(), c.debug);
}

// Term bytes can come from disk: a long run of nested JSON markers is shown
// without exhausting the stack.
TEST(TermTest, DeeplyNestedJsonDebugText) {
  // Each {0, 'j'} pair adds an empty path and one more nested JSON code, so this is 500,000 levels
  // deep.
  std::vector<uint8_t> term = bytes({0, 0, 0, 1, 'j'});
  for (int k = 0; k < 500'000; ++k) term.insert(term.end(), {0, 'j'});
  const std::string text = Term::from_bytes(term).debug();
  EXPECT_TRUE(text.starts_with("Term(field=1, type=Json, path=, type=Json, path=, type=Json, ")) << text.substr(0, 80);
  // The last 'j' has no bytes after it, so the text ends with an empty value.
  EXPECT_TRUE(text.ends_with("path=, type=Json, )"));
}

TEST(TermTest, FacetDisplayAndDebug) {
  EXPECT_EQ(Facet::from_encoded(std::string("a/b\0c", 5)).to_text(), "/a\\/b/c");
  EXPECT_EQ(Facet::root().to_text(), "/");
  // facet_debug shows the text form, where a backslash in a step is written doubled.
  EXPECT_EQ(facet_debug(Facet::from_encoded("x\\y")), "Facet(/x\\\\y)");
  EXPECT_EQ(facet_debug(Facet::root()), "Facet(/)");
}

TEST(TermTest, Ipv6Text) {
  // Each 16-bit group becomes two big-endian bytes.
  auto ip = [](std::initializer_list<int> groups) {
    std::array<uint8_t, 16> o{};
    size_t k = 0;
    for (int g : groups) {
      o[k++] = static_cast<uint8_t>(g >> 8);
      o[k++] = static_cast<uint8_t>(g);
    }
    return o;
  };
  EXPECT_EQ(ipv6_to_string(ip({0, 0, 0, 0, 0, 0, 0, 0})), "::");
  EXPECT_EQ(ipv6_to_string(ip({0, 0, 0, 0, 0, 0, 0, 1})), "::1");
  // Two zero runs of equal length exist, and the first one is compressed to "::".
  EXPECT_EQ(ipv6_to_string(ip({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})), "2001:db8::1:0:0:1");
  // A single zero group is written as 0 and never compressed.
  EXPECT_EQ(ipv6_to_string(ip({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1})), "2001:db8:0:1:1:1:1:1");
  EXPECT_EQ(ipv6_to_string(ip({1, 0, 0, 0, 0, 0, 0, 0})), "1::");
  // Of two runs of three zeros, the first is compressed.
  EXPECT_EQ(ipv6_to_string(ip({0xfe80, 0, 0, 0, 0xabcd, 0, 0, 0})), "fe80::abcd:0:0:0");
}

TEST(TermTest, FloatDebugText) {
  // Floats use the shortest digits that round-trip. Exponent form starts at 1e16 and below 1e-4,
  // and whole numbers keep ".0".
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},     {0.5, "0.5"},       {-0.0, "-0.0"}, {1e16, "1e16"},
      {1e15, "1000000000000000.0"},        {1e-4, "0.0001"}, {1e-5, "1e-5"},
      {1.5e300, "1.5e300"}, {123.456, "123.456"}, {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f64_debug(value), text);
}

TEST(TermTest, F32DebugUsesItsOwnShortestDigits) {
  // 0.1f prints as "0.1" because the shortest digits are taken for float precision, not for its
  // widened double.
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"}, {1.0f, "1.0"}, {0.75f, "0.75"}, {1e16f, "1e16"}, {1e-5f, "1e-5"}, {1e-4f, "0.0001"},
      {-2.5f, "-2.5"}, {3.4028235e38f, "3.4028235e38"}, {16777216.0f, "16777216.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f32_debug(value), text);
}

TEST(TermDeathTest, InvalidTypeCodeStops) {
  // 'x' is no known type code, so making the debug text stops the process.
  EXPECT_DEATH(Term::from_bytes(bytes({0, 0, 0, 0, 'x'})).debug(), "The term has an invalid type code");
}

}  // namespace
}  // namespace sarnix
