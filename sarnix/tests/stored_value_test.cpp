/*
 * Checks the stored-value byte format from end to end. serialize_stored_document and
 * serialize_stored_value write documents and single values. deserialize_stored_document, or
 * read_stored_value_type followed by deserialize_stored_value, reads them back. Table cases pin
 * the exact bytes for each type code, the error text for each kind of corrupt input, the
 * replacement of text that is not UTF-8, the older JSON object form, and the depth and count
 * limits that stop crafted input from exhausting the stack or memory. Small helpers build byte
 * vectors and stored text schemas, and a seeded generator feeds the round-trip and corruption
 * runs.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sarnix-common/vint.h"
#include "sarnix/store/stored_value.h"

namespace sarnix {
namespace {

using Bytes = std::vector<uint8_t>;

// Narrows each int to a byte so literals such as 0xff and 255 can be mixed inline; values outside
// 0..255 wrap.
Bytes b(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Adds the raw characters only, with no type code or length prefix, so callers must write those
// bytes themselves.
Bytes append(Bytes a, std::string_view text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

// A failed write is recorded as a test failure, but whatever bytes were produced are still
// returned, so the caller's byte comparison also runs.
Bytes encode(const OwnedValue& value) {
  Bytes out;
  auto st = serialize_stored_value(value, out);
  EXPECT_TRUE(st) << (st ? "" : st.error().display());
  return out;
}

// Reads a type code and then the value from one shared cursor, the same two steps a stored value
// needs. If rest is given, it receives the count of unread bytes, so a test can check that a value
// used exactly its own bytes. A failed type read returns before rest is touched.
std::expected<OwnedValue, DeserializeError> decode(const Bytes& bytes, size_t* rest = nullptr) {
  std::span<const uint8_t> cursor(bytes);
  auto type = read_stored_value_type(cursor);
  if (!type) return std::unexpected(type.error());
  auto value = deserialize_stored_value(cursor, *type);
  if (rest != nullptr) *rest = cursor.size();
  return value;
}

// Fields are named f0, f1, and so on. The stored flag fills the second TextOptions member; with
// the default of true, serialize_stored_document writes every field.
SchemaPtr stored_text_schema(size_t fields, bool stored = true) {
  SchemaBuilder builder;
  for (size_t k = 0; k < fields; ++k) {
    builder.add_field("f" + std::to_string(k), FieldType::text(TextOptions{std::nullopt, stored, {}, false}));
  }
  return builder.build();
}

// A single token covering bytes 0..2 of "hi"; its members match the fields of kPreTokenizedJson
// one for one.
PreTokenizedString pre_tokenized() {
  Token token;
  token.offset_from = 0;
  token.offset_to = 2;
  token.position = 0;
  token.text = "hi";
  token.position_length = 1;
  return PreTokenizedString{"hi", {token}};
}

// Keys in their fixed order, not byte order.
constexpr std::string_view kPreTokenizedJson =
    R"({"text":"hi","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]})";

// In this VInt form the high bit marks the last byte, so 0 encodes as 0x80 and 2 as 0x82; a byte
// without the bit asks for more.
Bytes vint(uint64_t v) {
  Bytes out;
  common::VInt::serialize_into_vec(v, out);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A document is a VInt entry count, then, for each entry, a four-byte little-endian field id, a
// type code and the value. An empty document is the single byte 0x80.
TEST(StoredValueTest, DocumentBytes) {
  SchemaPtr schema = stored_text_schema(3);
  Bytes empty;
  ASSERT_TRUE(serialize_stored_document({}, *schema, empty));
  EXPECT_EQ(empty, b({0x80}));

  const std::vector<FieldValue> doc = {{2, OwnedValue::from_str("ab")}};
  Bytes one;
  ASSERT_TRUE(serialize_stored_document(doc, *schema, one));
  // Worked: 0x81 is a count of 1, 02 00 00 00 is field 2, 0x00 is the text code, 0x82 is length 2,
  // followed by 'a' and 'b'.
  EXPECT_EQ(one, b({0x81, 0x02, 0, 0, 0, 0x00, 0x82, 0x61, 0x62}));
  auto back = deserialize_stored_document(one);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, doc);
}

// Only field 0, whose fourth NumericOptions flag is set, is written, although field 1 has every
// other flag set. The kept entries keep their input order, 2 then 4.
TEST(StoredValueTest, OnlyStoredFieldsAreWritten) {
  SchemaBuilder builder;
  builder.add_field("kept", FieldType::u64(NumericOptions{false, false, false, true, false}));
  builder.add_field("dropped", FieldType::u64(NumericOptions{true, true, true, false, false}));
  SchemaPtr schema = builder.build();
  const std::vector<FieldValue> doc = {
      {1, OwnedValue::from_u64(1)}, {0, OwnedValue::from_u64(2)}, {1, OwnedValue::from_u64(3)}, {0, OwnedValue::from_u64(4)}};
  Bytes out;
  ASSERT_TRUE(serialize_stored_document(doc, *schema, out));
  auto back = deserialize_stored_document(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<FieldValue>{{0, OwnedValue::from_u64(2)}, {0, OwnedValue::from_u64(4)}}));
}

TEST(StoredValueTest, ValueBytes) {
  std::array<uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 1, mapped[13] = 2, mapped[14] = 3, mapped[15] = 4;
  struct Case {
    OwnedValue value;
    Bytes bytes;
  };
  // Type codes: 0 text, 1 u64, 2 i64, 3 facet, 4 bytes, 5 date, 6 f64, 7 extended, 9 bool, 10 IP,
  // 11 null, 12 array, 13 object. Fixed-width numbers are little endian. For f64, 0.0 is written
  // with its sign bit set (ending 0x80) and -0.0 with every bit inverted (0xff ... 0x7f). Dates
  // are microseconds: 1500 ns gives 1 and -1500 ns gives -1. IP octets are written in reverse
  // order.
  const Case cases[] = {
      {OwnedValue::null(), b({11})},
      {OwnedValue::from_array({}), b({12, 0x80})},
      {OwnedValue::from_object({}), b({13, 0x80})},
      {OwnedValue::from_str(""), b({0, 0x80})},
      {OwnedValue::from_u64(0x0102), b({1, 2, 1, 0, 0, 0, 0, 0, 0})},
      {OwnedValue::from_i64(-2), b({2, 0xfe, 255, 255, 255, 255, 255, 255, 255})},
      {OwnedValue::from_facet(Facet::from_encoded(std::string("a\0b", 3))), b({3, 0x83, 'a', 0, 'b'})},
      {OwnedValue::from_bytes(b({9, 8})), b({4, 0x82, 9, 8})},
      {OwnedValue::from_f64(-0.0), b({6, 255, 255, 255, 255, 255, 255, 255, 0x7f})},
      {OwnedValue::from_f64(0.0), b({6, 0, 0, 0, 0, 0, 0, 0, 0x80})},
      {OwnedValue::from_date(common::DateTime{1500}), b({5, 1, 0, 0, 0, 0, 0, 0, 0})},
      {OwnedValue::from_date(common::DateTime{-1500}), b({5, 255, 255, 255, 255, 255, 255, 255, 255})},
      {OwnedValue::from_bool(true), b({9, 1})},
      {OwnedValue::from_ip_addr(Ipv6Addr{mapped}), b({10, 4, 3, 2, 1, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {OwnedValue::from_object({{"b", OwnedValue::null()}, {"a", OwnedValue::from_bool(false)}}),
       b({13, 0x84, 0, 0x81, 'a', 9, 0, 0, 0x81, 'b', 11})},
      {OwnedValue::from_array({OwnedValue::from_pre_tokenized(pre_tokenized())}),
       append(b({12, 0x81, 7, 0, 0x80 | static_cast<int>(kPreTokenizedJson.size())}), kPreTokenizedJson)},
  };
  // Object counts include keys and values, so 0x84 means two entries, each key written as a text
  // value. The keys come out as "a" then "b", although "b" was given first. An array holding a
  // pre-tokenized string writes code 7, subcode 0, then JSON text; 0x80|size works as a VInt only
  // because the 101-byte JSON is below 128.
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.value), c.bytes);
    // Starts at 99 so that a decode which never sets it fails the zero check.
    size_t rest = 99;
    auto back = decode(c.bytes, &rest);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(rest, 0u);
    // Dates keep microseconds only.
    if (const common::DateTime* date = c.value.as_date()) {
      // -1500 ns reads back as -1000, because C++ integer division also truncates toward zero,
      // matching the stored -1.
      EXPECT_EQ(back->as_date()->nanos, date->nanos / 1000 * 1000);
    } else {
      EXPECT_EQ(*back, c.value);
    }
  }
}

// A pre-tokenized string given directly as a field value is stored as its plain text and reads
// back as "hi". Nested inside an array, it keeps its tokens.
TEST(StoredValueTest, TopLevelPreTokenizedTextIsStoredAsItsText) {
  SchemaPtr schema = stored_text_schema(1);
  const std::vector<FieldValue> doc = {
      {0, OwnedValue::from_pre_tokenized(pre_tokenized())},
      {0, OwnedValue::from_array({OwnedValue::from_pre_tokenized(pre_tokenized())})}};
  Bytes out;
  ASSERT_TRUE(serialize_stored_document(doc, *schema, out));
  auto back = deserialize_stored_document(out);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].second, OwnedValue::from_str("hi"));
  EXPECT_EQ((*back)[1].second, doc[1].second);
}

// The text "\xff" cannot be dumped as JSON, and the whole write fails with the message below.
TEST(StoredValueTest, PreTokenizedTextThatCannotBeJsonFails) {
  PreTokenizedString bad{"\xff", {}};
  Bytes out;
  auto st = serialize_stored_value(OwnedValue::from_array({OwnedValue::from_pre_tokenized(bad)}), out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "Failed to dump PreTokenizedString to json.");
}

TEST(StoredValueTest, TextThatIsNotUtf8IsReplacedAndEveryDocumentReadsBack) {
  // U+FFFD in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    OwnedValue value;
    OwnedValue stored;
  };
  OwnedValue::Object keys;
  keys.emplace("k\xFF", OwnedValue::from_str("v"));
  OwnedValue::Object colliding;
  colliding.emplace("a\xFE", OwnedValue::from_u64(1));
  colliding.emplace("a\xFF", OwnedValue::from_u64(2));
  colliding.emplace("a" + replacement + "x", OwnedValue::from_u64(3));
  OwnedValue::Object colliding_stored;
  colliding_stored.emplace("a" + replacement, OwnedValue::from_u64(2));
  colliding_stored.emplace("a" + replacement + "x", OwnedValue::from_u64(3));
  const std::vector<Case> cases = {
      {"Latin-1 text", OwnedValue::from_str("caf\xE9"), OwnedValue::from_str("caf" + replacement)},
      {"cut sequence", OwnedValue::from_str("\xE2\x82"), OwnedValue::from_str(replacement)},
      {"valid text stays", OwnedValue::from_str("caf\xC3\xA9"), OwnedValue::from_str("caf\xC3\xA9")},
      {"object key", OwnedValue::from_object(keys),
       OwnedValue::from_object({{"k" + replacement, OwnedValue::from_str("v")}})},
      {"keys that meet: the greater original wins", OwnedValue::from_object(colliding),
       OwnedValue::from_object(colliding_stored)},
      {"facet steps", OwnedValue::from_facet(Facet::from_encoded(std::string("a\0b\xC3", 4))),
       OwnedValue::from_facet(Facet::from_encoded("a" + std::string(1, '\0') + "b" + replacement))},
      {"inside an array", OwnedValue::from_array({OwnedValue::from_str("\xFF")}),
       OwnedValue::from_array({OwnedValue::from_str(replacement)})},
  };
  SchemaPtr schema = stored_text_schema(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input already compares equal to its stored form before anything is written, so the
    // replacement is visible through OwnedValue comparison and not only after a round trip.
    EXPECT_EQ(c.value, c.stored);
    const std::vector<FieldValue> doc = {{0, c.value}};
    Bytes bytes;
    ASSERT_TRUE(serialize_stored_document(doc, *schema, bytes));
    auto back = deserialize_stored_document(bytes);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->size(), 1u);
    // In the facet case the \0 separators survive; only the cut-off "\xC3" at the end is replaced.
    EXPECT_EQ((*back)[0].second, c.stored);
  }
}

TEST(StoredValueTest, ReadFailures) {
  struct Case {
    Bytes bytes;
    std::string display;
  };
  // The text used whenever a fixed-width read or an announced length runs past the end of the
  // input.
  const std::string eof = "The value could not be read: failed to fill whole buffer";
  // {7, 1} names an unknown extended subcode. {0, 0x02} fails because 0x02 lacks the high bit, so
  // the VInt wants another byte. A u64 where an object key belongs fails with a type mismatch that
  // carries no "could not be read" prefix. Huge counts are refused before any element is read by
  // comparing them with the remaining bytes; 3 elements in 2 bytes fails, so each element is
  // counted as needing at least one byte.
  const Case cases[] = {
      {b({}), eof},
      {b({14}), "The value could not be read: No field type is associated with code 14"},
      {b({255}), "The value could not be read: No field type is associated with code 255"},
      {b({7, 1}), "The value could not be read: No extended field type is associated with code 1"},
      {b({7}), eof},
      {b({9, 2}), "The value could not be read: invalid bool value on deserialization, data corrupted"},
      {b({9}), eof},
      {b({1, 1, 2, 3}), eof},
      {b({10, 1, 2, 3}), eof},
      {b({4, 0x83, 1}), eof},
      {b({0, 0x02}), "The value could not be read: Reach end of buffer while reading VInt"},
      {b({0, 0x82, 0xc3, 0x28}), "The value could not be read: stream did not contain valid UTF-8"},
      // A text shorter than its announced length is corrupt, not shortened.
      {b({0, 0x8a, 'a', 'b', 'c'}), eof},
      {b({3, 0x8a, 'a'}), eof},
      {b({7, 0, 0x82, '{', '}'}), "The value could not be read: Failed to parse string data as PreTokenizedString."},
      {b({13, 0x82, 1, 0, 0, 0, 0, 0, 0, 0, 0, 11}), "Type Mismatch: Expected String but found U64"},
      {b({13, 0x83, 0, 0x81, 'a', 11, 0}), "The value could not be read: object item count 3 is odd: a key has no value"},
      {join({b({12}), vint(4294967295), b({11})}),
       "The value could not be read: array of 4294967295 elements in 1 remaining bytes"},
      {join({b({13}), vint(4294967294), b({11})}),
       "The value could not be read: object of 4294967294 items in 1 remaining bytes"},
      {join({b({12}), vint(3), b({11, 11})}), "The value could not be read: array of 3 elements in 2 remaining bytes"},
  };
  for (const Case& c : cases) {
    auto value = decode(c.bytes);
    ASSERT_FALSE(value) << c.display;
    EXPECT_EQ(value.error().display(), c.display);
  }
}

// Object with two entries (0x84), both keyed "k" with u64 1 and then 2; only the second survives.
TEST(StoredValueTest, LaterDuplicateKeyWins) {
  const Bytes bytes = b({13, 0x84, 0, 0x81, 'k', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 'k', 1, 2, 0, 0, 0, 0, 0, 0, 0});
  auto value = decode(bytes);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, OwnedValue::from_object({{"k", OwnedValue::from_u64(2)}}));
}

// Code 8 is followed by a JSON object text with no length prefix, and leading space is accepted.
// Reading stops at the closing brace, so the trailing 11 is left (rest 1). Keys come back sorted.
// Date text becomes a date cut to microseconds (.123456789 becomes .123456). 5 becomes i64, the
// u64 maximum stays u64, and "x1" stays text.
TEST(StoredValueTest, OlderJsonObjectForm) {
  const std::string json =
      R"( {"d": "x1", "c": 18446744073709551615, "b": 5, "a": "2024-03-05T10:20:30.123456789Z", "e": [1.5, null, {"z": true}]})";
  Bytes bytes = append(b({8}), json);
  bytes.push_back(11);  // the next value starts right after the closing brace
  size_t rest = 0;
  auto value = decode(bytes, &rest);
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ(rest, 1u);
  const OwnedValue::Object* object = value->as_object();
  ASSERT_NE(object, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, item] : *object) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  ASSERT_NE(object->at("a").as_date(), nullptr);
  EXPECT_EQ(object->at("a").as_date()->debug(), "2024-03-05T10:20:30.123456Z");
  EXPECT_EQ(object->at("b"), OwnedValue::from_i64(5));
  EXPECT_EQ(object->at("c"), OwnedValue::from_u64(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(object->at("d"), OwnedValue::from_str("x1"));
  EXPECT_EQ(object->at("e"), OwnedValue::from_array({OwnedValue::from_f64(1.5), OwnedValue::null(),
                                                     OwnedValue::from_object({{"z", OwnedValue::from_bool(true)}})}));
}

// The JSON must be an object. Nesting past 128 levels fails: 129 '[' characters fail at column
// 129, and the object plus 128 arrays fail at column 133 (the 5 prefix characters plus 128). A
// syntax error or a wrong top-level type met before the limit is reported instead of it.
TEST(StoredValueTest, OlderJsonObjectFormFailures) {
  struct Case {
    std::string json;
    std::string display;
  };
  const Case cases[] = {
      {"[1]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
      {"{\"a\": ", "EOF while parsing a value at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {std::string(129, '[') , "recursion limit exceeded at line 1 column 129"},
      {"{\"a\":" + std::string(128, '['), "recursion limit exceeded at line 1 column 133"},
      {"{\"a\" 1" + std::string(200, '['), "expected `:` at line 1 column 6"},
      {"\"s\"" + std::string(200, '['), "invalid type: string \"s\", expected a map at line 1 column 3"},
  };
  for (const Case& c : cases) {
    auto value = decode(append(b({8}), c.json));
    ASSERT_FALSE(value) << c.json;
    EXPECT_EQ(value.error().display(), c.display) << c.json;
  }
  // 128 levels are still read.
  std::string deep = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(decode(append(b({8}), deep)));
}

// kMaxStoredValueDepth arrays around a null is the deepest value that is written and read. One
// more object around it makes the write fail with InvalidInput.
TEST(StoredValueTest, NestingCap) {
  OwnedValue value = OwnedValue::null();
  for (size_t k = 0; k < kMaxStoredValueDepth; ++k) value = OwnedValue::from_array({std::move(value)});
  const Bytes at_cap = encode(value);
  auto back = decode(at_cap);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);

  OwnedValue deeper = OwnedValue::from_object({{"k", value}});
  Bytes out;
  auto written = serialize_stored_value(deeper, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), common::IoErrorKind::InvalidInput);

  // The same nesting crafted by hand is refused when read, however deep it claims to go.
  Bytes crafted;
  // Each {12, 0x81} is a one-element array, 100000 deep. Reading stops at the cap, which the
  // message gives as 128, instead of recursing through every level.
  for (int k = 0; k < 100000; ++k) crafted.insert(crafted.end(), {12, 0x81});
  crafted.push_back(11);
  auto refused = decode(crafted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The value could not be read: stored value nested deeper than 128 levels");
}

#if !defined(__SANITIZE_ADDRESS__)
// Decodes in this process with its address space limited to 1 GiB, then
// exits: 0 when the decoding failed with the expected bad type code.
[[noreturn]] void decode_with_limited_memory(const Bytes& bytes) {
  // Address-space limit of 1 GiB for this process only.
  const rlim_t limit = rlim_t{1} << 30;
  const rlimit address_space{limit, limit};
  setrlimit(RLIMIT_AS, &address_space);
  auto value = decode(bytes);
  const bool expected =
      !value && value.error().display() == "The value could not be read: No field type is associated with code 14";
  // The exit status is the only result the EXPECT_EXIT parent sees.
  std::exit(expected ? 0 : 1);
}
#endif

// Nested arrays may each announce nearly all the remaining bytes; the room
// made up front must not grow with the nesting depth. The decoding runs in a
// child process whose address space is limited, far less than reserving
// every announced count at every level would take.
TEST(StoredValueDeathTest, NestedLargeCountsStayWithinMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
  // Each of kMaxStoredValueDepth nested arrays announces 1,000,000 elements.
  const uint64_t announced = 1'000'000;
  Bytes bytes;
  for (size_t k = 0; k < kMaxStoredValueDepth; ++k) {
    bytes.push_back(12);
    common::VInt::serialize_into_vec(announced, bytes);
  }
  // The innermost array holds one Null, then a bad type code.
  bytes.insert(bytes.end(), {11, 14});
  // The 1,000,000 zero bytes keep the remaining bytes at least equal to the announced count at
  // every level, so the count check passes. The limit then depends only on how much is reserved,
  // and decoding must reach code 14 after the innermost null.
  bytes.resize(bytes.size() + announced, 0);
  EXPECT_EXIT(decode_with_limited_memory(bytes), testing::ExitedWithCode(0), "");
#endif
}

// Document read errors get a "Deserialize error: " prefix and the DeserializeError kind. {0x81, 1,
// 0} is refused up front as one entry in 2 bytes. In the third case, field 1 has u64 code 1 but
// only 2 of its 8 bytes.
TEST(StoredValueTest, DocumentFailuresAreDeserializeErrors) {
  struct Case {
    Bytes bytes;
    std::string display;
  };
  const Case cases[] = {
      {b({}), "Deserialize error: The value could not be read: Reach end of buffer while reading VInt"},
      {b({0x81, 1, 0}), "Deserialize error: The value could not be read: document of 1 entries in 2 remaining bytes"},
      {b({0x81, 1, 0, 0, 0, 1, 1, 2}), "Deserialize error: The value could not be read: failed to fill whole buffer"},
      {vint(4294967295),
       "Deserialize error: The value could not be read: document of 4294967295 entries in 0 remaining bytes"},
  };
  for (const Case& c : cases) {
    auto doc = deserialize_stored_document(c.bytes);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind(), EngineErrorKind::DeserializeError);
    EXPECT_EQ(doc.error().display(), c.display);
  }
  // Bytes after the last entry are not looked at.
  auto doc = deserialize_stored_document(b({0x80, 0xff, 0xff}));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->empty());
}

// Builds random values from a seeded mt19937_64, so each run produces the same sequence.
class RandomValues {
 public:
  explicit RandomValues(uint64_t seed) : rng_(seed) {}

  OwnedValue value(int depth) {
    // Above depth 3 only kinds 0..10 are drawn, so arrays and objects appear only at depths 0..3,
    // which keeps nesting far below the cap.
    switch (rng_() % (depth > 3 ? 11 : 13)) {
      case 0: return OwnedValue::null();
      case 1: return OwnedValue::from_str(text());
      case 2: return OwnedValue::from_u64(rng_());
      case 3: return OwnedValue::from_i64(static_cast<int64_t>(rng_()));
      case 4: {
        const double d = std::bit_cast<double>(rng_());
        // NaN never compares equal to itself and would fail the round-trip equality, so it is
        // replaced.
        return OwnedValue::from_f64(std::isnan(d) ? 0.25 : d);
      }
      case 5: return OwnedValue::from_bool(rng_() % 2 == 0);
      // Whole microseconds between 0 and 4e12, so the microsecond storage loses nothing and
      // equality holds.
      case 6: return OwnedValue::from_date(common::DateTime{static_cast<int64_t>(rng_() % 4'000'000'000'000) * 1000});
      case 7: return OwnedValue::from_facet(Facet::from_encoded(text()));
      case 8: {
        OwnedValue::Bytes bytes(rng_() % 20);
        for (uint8_t& x : bytes) x = static_cast<uint8_t>(rng_());
        return OwnedValue::from_bytes(std::move(bytes));
      }
      case 9: {
        Ipv6Addr ip;
        for (uint8_t& x : ip.octets) x = static_cast<uint8_t>(rng_());
        return OwnedValue::from_ip_addr(ip);
      }
      case 10: {
        // Token offsets are random and unrelated to the text; position_length is left at its
        // default.
        PreTokenizedString pre{text(), {}};
        for (size_t k = rng_() % 3; k > 0; --k) {
          Token t;
          t.offset_from = rng_() % 10;
          t.offset_to = rng_() % 10;
          t.position = rng_() % 10;
          t.text = text();
          pre.tokens.push_back(t);
        }
        return OwnedValue::from_pre_tokenized(std::move(pre));
      }
      case 11: {
        OwnedValue::Array items;
        for (size_t k = rng_() % 4; k > 0; --k) items.push_back(value(depth + 1));
        return OwnedValue::from_array(std::move(items));
      }
      default: {
        OwnedValue::Object entries;
        // A repeated key keeps the later value, the same rule the decoder follows for duplicate
        // keys.
        for (size_t k = rng_() % 4; k > 0; --k) entries.insert_or_assign(text(), value(depth + 1));
        return OwnedValue::from_object(std::move(entries));
      }
    }
  }

  // Every piece is valid UTF-8, so no replacement changes the value. The quote, backslash and
  // newline exercise JSON escaping, and the empty piece sometimes adds nothing.
  std::string text() {
    static const char* const kPieces[] = {"a", "b", "\xc3\xa9", " ", "\"", "\\", "\n", "z", ""};
    std::string out;
    for (size_t k = rng_() % 6; k > 0; --k) out += kPieces[rng_() % 9];
    return out;
  }

  uint64_t next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

// Random documents round-trip; their bytes cut short or with bytes changed
// decode to a value or an error, never anything worse.
TEST(StoredValueTest, RandomDocumentsRoundTripAndSurviveCorruption) {
  // A fixed seed makes any failure repeatable.
  RandomValues random(424242);
  SchemaPtr schema = stored_text_schema(4);
  for (int round = 0; round < 150; ++round) {
    std::vector<FieldValue> doc;
    for (size_t k = random.next() % 5; k > 0; --k) {
      OwnedValue value = random.value(0);
      // A top-level pre-tokenized value would come back as plain text, so it is wrapped in an
      // array to keep the round trip exact.
      if (value.as_pre_tokenized() != nullptr) value = OwnedValue::from_array({std::move(value)});
      // Field ids 0..3, all stored fields of the four-field schema.
      doc.emplace_back(static_cast<Field>(random.next() % 4), std::move(value));
    }
    Bytes bytes;
    ASSERT_TRUE(serialize_stored_document(doc, *schema, bytes));
    auto back = deserialize_stored_document(bytes);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(*back, doc);

    // Every strict prefix is decoded. Results are discarded; only returning at all is required.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      (void)deserialize_stored_document(std::span<const uint8_t>(bytes).first(cut));
    }
    for (int flip = 0; flip < 20 && !bytes.empty(); ++flip) {
      Bytes changed = bytes;
      // Each copy has one random byte overwritten, 20 copies per document.
      changed[random.next() % changed.size()] = static_cast<uint8_t>(random.next());
      (void)deserialize_stored_document(changed);
    }
  }
}

// Integers that fit i64 become i64 and larger ones become u64. RFC 3339 strings with an offset
// become UTC nanoseconds; a lowercase t or z is accepted, digits past the ninth are dropped, and
// -00:30 adds 1800 seconds. Impossible dates, an empty fraction, a missing or +24:00 offset, extra
// characters, a space separator and year 9999 stay text. The later duplicate key wins.
TEST(OwnedValueTest, FromJson) {
  struct Case {
    std::string json;
    OwnedValue value;
  };
  const Case cases[] = {
      {"null", OwnedValue::null()},
      {"true", OwnedValue::from_bool(true)},
      {"5", OwnedValue::from_i64(5)},
      {"-5", OwnedValue::from_i64(-5)},
      {"9223372036854775807", OwnedValue::from_i64(std::numeric_limits<int64_t>::max())},
      {"9223372036854775808", OwnedValue::from_u64(uint64_t{1} << 63)},
      {"1.5", OwnedValue::from_f64(1.5)},
      {"\"2024-01-02T03:04:05+01:00\"", OwnedValue::from_date(common::DateTime{1704161045LL * 1'000'000'000})},
      {"\"2024-01-02t03:04:05.5z\"", OwnedValue::from_date(common::DateTime{1704164645LL * 1'000'000'000 + 500'000'000})},
      {"\"2024-02-30T00:00:00Z\"", OwnedValue::from_str("2024-02-30T00:00:00Z")},
      {"\"2024-02-29T23:59:59.1234567891-00:30\"",
       OwnedValue::from_date(common::DateTime{(1709251199LL + 1800) * 1'000'000'000 + 123'456'789})},
      {"\"1969-12-31T23:59:59Z\"", OwnedValue::from_date(common::DateTime{-1'000'000'000})},
      {"\"2023-02-29T00:00:00Z\"", OwnedValue::from_str("2023-02-29T00:00:00Z")},
      {"\"2024-01-02T03:04:05.Z\"", OwnedValue::from_str("2024-01-02T03:04:05.Z")},
      {"\"2024-01-02T03:04:05\"", OwnedValue::from_str("2024-01-02T03:04:05")},
      {"\"2024-01-02T03:04:05+24:00\"", OwnedValue::from_str("2024-01-02T03:04:05+24:00")},
      {"\"2024-01-02T03:04:05Zx\"", OwnedValue::from_str("2024-01-02T03:04:05Zx")},
      {"\"2024-01-02 03:04:05Z\"", OwnedValue::from_str("2024-01-02 03:04:05Z")},
      {"\"x2024-01-02T03:04:05Z\"", OwnedValue::from_str("x2024-01-02T03:04:05Z")},
      {"\"9999-12-31T23:59:59Z\"", OwnedValue::from_str("9999-12-31T23:59:59Z")},
      {"[1, \"a\"]", OwnedValue::from_array({OwnedValue::from_i64(1), OwnedValue::from_str("a")})},
      {"{\"k\": 1, \"k\": 2}", OwnedValue::from_object({{"k", OwnedValue::from_i64(2)}})},
  };
  for (const Case& c : cases) {
    // The JSON is parsed first; owned_value_from_json then converts the parsed tree.
    auto parsed = common::parse_json(c.json);
    ASSERT_TRUE(parsed) << c.json;
    EXPECT_EQ(owned_value_from_json(*parsed), c.value) << c.json;
  }
}

}  // namespace
}  // namespace sarnix
