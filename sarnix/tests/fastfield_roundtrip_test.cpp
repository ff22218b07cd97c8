// Documents written through the fast-fields writer and read back through the
// columnar reader, the typed columns, the stored u64 views and the fast-field
// readers, compared with a plain model of what each column should hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "sarnix/fastfield/readers.h"
#include "sarnix/fastfield/writer.h"

namespace sarnix {
namespace {

using columnar::Column;
using columnar::ColumnKind;
using columnar::ColumnType;
using columnar::Ipv6Address;
using columnar::NumericalValue;
using columnar::StrColumn;
using columnar::BytesColumn;
using columnar::TypedColumn;

// Numeric options with the fast flag as their only setting; every numeric, bool and "n" field
// below uses them so that each gets a fast column.
NumericOptions fast_numeric() {
  NumericOptions options;
  options.fast = true;
  return options;
}

// Serializes every recorded document into an in-memory sink for `num_docs` rows and returns the
// bytes. When given, `old_to_new[old_row]` is the row a recorded document is written at. A failed
// serialize is only a non-fatal expectation, and the sink's bytes are still returned.
std::vector<uint8_t> write_file(FastFieldsWriter& writer, uint32_t num_docs,
                                std::optional<std::span<const uint32_t>> old_to_new = std::nullopt) {
  common::VecSink sink;
  auto written = writer.serialize(sink, num_docs, old_to_new);
  // The error text is read only when `written` holds an error; on success an empty string is
  // streamed.
  EXPECT_TRUE(written) << (written ? "" : written.error().display());
  return sink.take();
}

// Opens the fast-field readers over the bytes with `schema`. The result is dereferenced right
// after the check, so callers pass only bytes that are meant to open.
FastFieldReaders open_readers(const std::vector<uint8_t>& bytes, SchemaPtr schema) {
  auto readers = FastFieldReaders::open(common::FileSlice::from_bytes(common::OwnedBytes::copy_of(bytes)), schema);
  EXPECT_TRUE(readers);
  return std::move(*readers);
}

// A writer for the fast fields of `schema`, using the default tokenizers; like open_readers, it
// dereferences the result after checking it.
FastFieldsWriter make_writer(const Schema& schema) {
  auto writer = FastFieldsWriter::from_schema(schema, TokenizerManager::make_default());
  EXPECT_TRUE(writer);
  return std::move(*writer);
}

// Collects every term of the dictionary in stream order, so a term's index in the vector is the
// ordinal that the term-ord column stores; actual_row relies on this to turn ords back into text.
std::vector<std::string> terms_of(const BytesColumn& column) {
  std::vector<std::string> terms;
  auto stream = column.dictionary.range().into_stream();
  EXPECT_TRUE(stream);
  while (true) {
    auto more = stream->advance();
    EXPECT_TRUE(more);
    // An advance error fails the expectation above and ends the walk; `false` means the stream is
    // exhausted.
    if (!more || !*more) break;
    terms.emplace_back(stream->key().begin(), stream->key().end());
  }
  return terms;
}

// ---- name resolution and u64 columns ----

SchemaPtr resolution_schema() {
  // Fields get ids in the order they are added: the documents of U64ColumnsOfTypes refer to `j` as
  // field 0 and to `n` as field 5.
  SchemaBuilder builder;
  JsonObjectOptions json;
  json.fast = FastFieldTextOptions::flag(true);
  builder.add_field("j", FieldType::json_object(json));
  // Same options as `j`, plus dot expansion, so an escaped dot in a `dj` path still splits it (see
  // the `dj.a\.b` case).
  JsonObjectOptions dotted = json;
  dotted.expand_dots_enabled = true;
  builder.add_field("dj", FieldType::json_object(dotted));
  TextOptions fast_text;
  fast_text.fast = FastFieldTextOptions::flag(true);
  builder.add_field("s", FieldType::text(fast_text));
  // `slow` and `slow_json` are not fast: resolving them is an error, not an absent column.
  builder.add_field("slow", FieldType::text(TextOptions{}));
  builder.add_field("facet", FieldType::facet(FacetOptions{}));
  builder.add_field("n", FieldType::i64(fast_numeric()));
  builder.add_field("slow_json", FieldType::json_object(JsonObjectOptions{}));
  return builder.build();
}

TEST(FastFieldResolution, ColumnNamesOfFieldsAndJsonPaths) {
  const auto schema = resolution_schema();
  struct Case {
    const char* name;
    std::optional<std::string> column;
  };
  // Path segments are joined with a 0x01 byte. In `j` a backslash-escaped dot stays a literal dot
  // inside one segment. The bare JSON field `j`, a sub-path of the text field `s`, and an unknown
  // name all resolve successfully to no column.
  const Case cases[] = {
      {"j.c", std::string("j\x01" "c")},
      {"j.a.b", std::string("j\x01" "a\x01" "b")},
      {"j.a\\.b", std::string("j\x01" "a.b")},
      {"dj.a\\.b", std::string("dj\x01" "a\x01" "b")},
      {"j", std::nullopt},
      {"s", std::string("s")},
      {"s.x", std::nullopt},
      {"facet", std::string("facet")},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_fast_field_column(*schema, c.name);
    ASSERT_TRUE(resolved) << c.name;
    EXPECT_EQ(*resolved, c.column) << c.name;
  }
  // Unlike unknown names, known fields that are not fast are rejected with InvalidArgument and
  // this exact message.
  for (const char* slow : {"slow", "slow_json.x"}) {
    auto resolved = resolve_fast_field_column(*schema, slow);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind(), EngineErrorKind::InvalidArgument);
    EXPECT_EQ(*resolved.error().text(), "Field " + std::string(slow) + " is not configured as fast field");
  }
  EXPECT_EQ(FastFieldNotAvailable{"x"}.message(), "Fast field not available: 'x'");
}

// Row 0 stores `j.k` = 5 (a u64) and `n` = -1. Row 1 stores `j.k` = "x". The path `j.k` therefore
// has two columns: a numerical one, written as I64 because 5 fits, and a Str one.
TEST(FastFieldReaders, U64ColumnsOfTypes) {
  const auto schema = resolution_schema();
  FastFieldsWriter writer = make_writer(*schema);
  ASSERT_TRUE(writer.add_document(std::vector<FieldValue>{
      {0, OwnedValue::from_object({{"k", OwnedValue::from_u64(5)}})}, {5, OwnedValue::from_i64(-1)}}));
  ASSERT_TRUE(writer.add_document(std::vector<FieldValue>{{0, OwnedValue::from_object({{"k", OwnedValue::from_str("x")}})}}));
  const auto readers = open_readers(write_file(writer, 2), schema);

  // Limited to Str, row 1 holds ordinal 0 of the single term "x", and row 0 has no value at all.
  const ColumnType str[] = {ColumnType::Str};
  auto as_str = readers.u64_column_of_types("j.k", str);
  ASSERT_TRUE(as_str && *as_str);
  EXPECT_EQ((*as_str)->second, ColumnType::Str);
  EXPECT_EQ((*as_str)->first.first(1), 0u);
  EXPECT_FALSE((*as_str)->first.first(0));

  // The u64 view of an i64 flips the sign bit, which keeps the order of the values. For 5 that
  // gives 5 ^ 2^63. For `n` = -1 (all bits set) it gives 0x7FFF'FFFF'FFFF'FFFF, as checked below.
  auto any = readers.u64_column_of_types("j.k", std::nullopt);
  ASSERT_TRUE(any && *any);
  EXPECT_EQ((*any)->second, ColumnType::I64);  // the lowest type code comes first
  EXPECT_EQ((*any)->first.first(0), 5u ^ (uint64_t{1} << 63));

  auto stored = readers.u64_column_of_types("n", std::nullopt);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->first.first(0), 0x7FFF'FFFF'FFFF'FFFFULL);

  // A type filter that matches nothing, and an unknown path, both succeed with an empty optional;
  // only non-fast fields fail.
  const ColumnType f64[] = {ColumnType::F64};
  auto none = readers.u64_column_of_types("j.k", f64);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto missing = readers.u64_column_of_types("j.nothing", std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A registered facet column with no value at all is still there, empty.
  auto facet = readers.u64_column_of_types("facet", std::nullopt);
  ASSERT_TRUE(facet && *facet);
  EXPECT_EQ((*facet)->second, ColumnType::Str);
  EXPECT_EQ((*facet)->first.values->num_vals(), 0u);
  auto slow = readers.u64_column_of_types("slow", std::nullopt);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), EngineErrorKind::InvalidArgument);
}

// The first ten bytes alone cannot be opened. The full file still opens after the damage below,
// but opening the damaged column then gives an IoError of kind InvalidData.
TEST(FastFieldReaders, DamagedFilesAreIoErrors) {
  const auto schema = resolution_schema();
  FastFieldsWriter writer = make_writer(*schema);
  ASSERT_TRUE(writer.add_document(std::vector<FieldValue>{{5, OwnedValue::from_i64(3)}}));
  auto bytes = write_file(writer, 1);
  EXPECT_FALSE(FastFieldReaders::open(common::FileSlice::from_bytes(common::OwnedBytes::copy_of(std::span(bytes).first(10))),
                                      schema));
  // A column whose index length exceeds its bytes.
  const auto readers = open_readers(bytes, schema);
  // `end` is the file offset just past the bytes of column `n`; the four bytes before it are set
  // to 0xFF.
  const uint64_t end = readers.columnar()->read_columns("n")->at(0).file_slice().end();
  for (uint64_t k = end - 4; k < end; ++k) bytes[k] = 0xFF;
  auto column = open_readers(bytes, schema).u64_column_of_types("n", std::nullopt);
  ASSERT_FALSE(column);
  EXPECT_EQ(column.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(column.error().io_error()->kind(), common::IoErrorKind::InvalidData);
}

// ---- the model ----

using ModelValue = std::variant<NumericalValue, bool, common::DateTime, std::string, Ipv6Address>;
// (column name, kind) -> row -> values in recorded order.
using Model = std::map<std::pair<std::string, ColumnKind>, std::map<uint32_t, std::vector<ModelValue>>>;

// Field ids follow the order added here, u = 0 to j = 9, and Generator::document switches on those
// same ids, with `default` standing for `j`.
SchemaPtr model_schema() {
  SchemaBuilder builder;
  builder.add_field("u", FieldType::u64(fast_numeric()));
  builder.add_field("i", FieldType::i64(fast_numeric()));
  builder.add_field("f", FieldType::f64(fast_numeric()));
  builder.add_field("o", FieldType::boolean(fast_numeric()));
  DateOptions date;
  date.fast = true;
  builder.add_field("d", FieldType::date(date));
  TextOptions text;
  text.fast = FastFieldTextOptions::flag(true);
  builder.add_field("t", FieldType::text(text));
  builder.add_field("h", FieldType::facet(FacetOptions{}));
  BytesOptions bytes;
  bytes.fast = true;
  builder.add_field("b", FieldType::bytes(bytes));
  IpAddrOptions ip;
  ip.fast = true;
  builder.add_field("p", FieldType::ip_addr(ip));
  JsonObjectOptions json;
  json.fast = FastFieldTextOptions::flag(true);
  builder.add_field("j", FieldType::json_object(json));
  return builder.build();
}

// Builds random documents from a seeded mt19937_64, so each seed gives the same documents, and
// writes into the model what each column should read back.
struct Generator {
  std::mt19937_64 rng;
  explicit Generator(uint64_t seed) : rng(seed) {}
  uint64_t below(uint64_t n) { return rng() % n; }
  // Eight possible words: a letter from 'a' to 'd', optionally followed by "x".
  std::string word() { return std::string(1, static_cast<char>('a' + below(4))) + (below(2) ? "x" : ""); }

  // A JSON leaf or container, with the model recorded under `path`.
  OwnedValue json(const std::string& path, uint32_t row, int depth, Model& model) {
    // Below depth 3 all nine kinds can be drawn, containers (7 and 8) included. From depth 3 on
    // only the leaf kinds 0 to 6 are drawn, so nesting stops there. document() starts at depth 1.
    const uint64_t kind = below(depth < 3 ? 9 : 7);
    // Leaves are recorded under `path`. Array elements keep the same path, so they become extra
    // values of that row. Object members extend the path with 0x01 and the key.
    auto put = [&](ColumnKind k, ModelValue v) { model[{path, k}][row].push_back(std::move(v)); };
    switch (kind) {
      case 0: {
        // From 2^63 - 1 on, the values that do not count as i64 values.
        const uint64_t v = below(3) == 0 ? columnar::kMaxU64FittingI64 + below(10) : below(100);
        put(ColumnKind::Numerical, NumericalValue::from_u64(v));
        return OwnedValue::from_u64(v);
      }
      case 1: {
        // Always negative, from -1 to -100, so any path holding one of these is flagged `negative`
        // in numerical_type.
        const int64_t v = -static_cast<int64_t>(below(100)) - 1;
        put(ColumnKind::Numerical, NumericalValue::from_i64(v));
        return OwnedValue::from_i64(v);
      }
      case 2: {
        // Multiples of 1/8 from -50 (draw 0) to 74.875 (draw 999). These are exact in a double, so
        // the text comparison of expected and read values is stable.
        const double v = static_cast<double>(below(1000)) / 8.0 - 50.0;
        put(ColumnKind::Numerical, NumericalValue::from_f64(v));
        return OwnedValue::from_f64(v);
      }
      case 3: {
        const bool v = below(2);
        put(ColumnKind::Bool, v);
        return OwnedValue::from_bool(v);
      }
      case 4: {
        const std::string v = word();
        put(ColumnKind::Str, v);
        return OwnedValue::from_str(v);
      }
      case 5: {
        // Nanoseconds within ±5e11. The model expects JSON dates back unchanged, with no cut to
        // seconds as the field `d` has.
        const common::DateTime v{static_cast<int64_t>(below(1'000'000'000'000)) - 500'000'000'000};
        put(ColumnKind::DateTime, v);
        return OwnedValue::from_date(v);
      }
      // A null adds nothing to the model, and neither does an empty array or object.
      case 6:
        return OwnedValue::null();
      case 7: {
        OwnedValue::Array array;
        // Zero to two elements, each drawn independently and recorded under the array's own path.
        for (uint64_t n = below(3); n > 0; --n) array.push_back(json(path, row, depth + 1, model));
        return OwnedValue::from_array(std::move(array));
      }
      default: {
        OwnedValue::Object object;
        for (uint64_t n = below(3); n > 0; --n) object[word()];
        // Keys are visited in order: fill the values in that order.
        for (auto& [key, value] : object) value = json(path + "\x01" + key, row, depth + 1, model);
        return OwnedValue::from_object(std::move(object));
      }
    }
  }

  // One document of row `row`, recorded into the model.
  std::vector<FieldValue> document(uint32_t row, Model& model) {
    std::vector<FieldValue> doc;
    auto put = [&](const char* name, ColumnKind k, ModelValue v) { model[{name, k}][row].push_back(std::move(v)); };
    for (Field field = 0; field < 10; ++field) {
      // One draw in four gives no value for the field; otherwise one or two, so multi-valued rows
      // occur in every column.
      const uint64_t count = below(4) == 0 ? 0 : 1 + below(2);
      for (uint64_t n = 0; n < count; ++n) {
        switch (field) {
          case 0: {
            // Half the values are full-range random u64, half are below 50.
            const uint64_t v = below(2) ? rng() : below(50);
            put("u", ColumnKind::Numerical, NumericalValue::from_u64(v));
            doc.emplace_back(field, OwnedValue::from_u64(v));
            break;
          }
          case 1: {
            const int64_t v = static_cast<int64_t>(below(200)) - 100;
            put("i", ColumnKind::Numerical, NumericalValue::from_i64(v));
            doc.emplace_back(field, OwnedValue::from_i64(v));
            break;
          }
          case 2: {
            const double v = static_cast<double>(below(64)) / 4.0 - 8.0;
            put("f", ColumnKind::Numerical, NumericalValue::from_f64(v));
            doc.emplace_back(field, OwnedValue::from_f64(v));
            break;
          }
          case 3: {
            const bool v = below(2);
            put("o", ColumnKind::Bool, v);
            doc.emplace_back(field, OwnedValue::from_bool(v));
            break;
          }
          case 4: {
            // For example, -1,500,000,000 nanos are expected back as -1,000,000,000, because
            // integer division truncates.
            const int64_t nanos = static_cast<int64_t>(below(10'000'000'000)) - 5'000'000'000;
            // Seconds precision: cut toward zero.
            put("d", ColumnKind::DateTime, common::DateTime{nanos / 1'000'000'000 * 1'000'000'000});
            doc.emplace_back(field, OwnedValue::from_date(common::DateTime{nanos}));
            break;
          }
          case 5: {
            // The model expects the whole text, space included, as a single term of column `t`.
            const std::string v = word() + " " + word();
            put("t", ColumnKind::Str, v);
            doc.emplace_back(field, OwnedValue::from_str(v));
            break;
          }
          case 6: {
            // The facet is expected under its encoded form. Rows of `h` are compared with their
            // terms sorted (see check_against_model), so the order of two facets in one row is not
            // checked.
            const Facet facet = *Facet::from_text("/" + word() + "/" + word());
            put("h", ColumnKind::Str, facet.encoded());
            doc.emplace_back(field, OwnedValue::from_facet(facet));
            break;
          }
          case 7: {
            // The trailing NUL byte checks that a zero byte survives inside a bytes term.
            const std::string v = word() + std::string(1, '\0');
            put("b", ColumnKind::Bytes, v);
            doc.emplace_back(field, OwnedValue::from_bytes(OwnedValue::Bytes(v.begin(), v.end())));
            break;
          }
          case 8: {
            Ipv6Address ip{};
            // Either the first or the last byte is set, to 0 to 4, and all other bytes stay zero,
            // so equal addresses are frequent.
            ip[below(2) ? 0 : 15] = static_cast<uint8_t>(below(5));
            put("p", ColumnKind::IpAddr, ip);
            doc.emplace_back(field, OwnedValue::from_ip_addr(Ipv6Addr{ip}));
            break;
          }
          default: {
            const std::string key = word();
            // The JSON field always gets an object with exactly one top-level key, whose subtree
            // is recorded under `j`, 0x01, key.
            doc.emplace_back(field, OwnedValue::from_object({{key, json("j\x01" + key, row, 1, model)}}));
            break;
          }
        }
      }
    }
    return doc;
  }
};

// The column type a numerical column of these values is written as.
ColumnType numerical_type(const std::string& name, const std::map<uint32_t, std::vector<ModelValue>>& rows) {
  // Declared fields have a fixed type. A JSON path takes its type from all of its values: any f64,
  // or negatives mixed with values at or above kMaxU64FittingI64, gives F64; values at or above
  // that bound alone give U64; anything else gives I64. For example, {5} gives I64 and {-3, 2^63}
  // gives F64.
  if (name == "u") return ColumnType::U64;
  if (name == "i") return ColumnType::I64;
  if (name == "f") return ColumnType::F64;
  bool f64 = false, negative = false, big = false;
  for (const auto& [row, values] : rows) {
    for (const auto& v : values) {
      const auto& n = std::get<NumericalValue>(v);
      f64 |= n.type() == columnar::NumericalType::F64;
      negative |= n.type() == columnar::NumericalType::I64 && n.as_i64() < 0;
      big |= n.type() == columnar::NumericalType::U64 && n.as_u64() >= columnar::kMaxU64FittingI64;
    }
  }
  if (f64 || (negative && big)) return ColumnType::F64;
  return big ? ColumnType::U64 : ColumnType::I64;
}

// Each kind maps to one column type; only numerical columns depend on their values.
ColumnType column_type_of(const std::pair<std::string, ColumnKind>& key,
                          const std::map<uint32_t, std::vector<ModelValue>>& rows) {
  switch (key.second) {
    case ColumnKind::Numerical: return numerical_type(key.first, rows);
    case ColumnKind::DateTime: return ColumnType::DateTime;
    case ColumnKind::Bool: return ColumnType::Bool;
    case ColumnKind::IpAddr: return ColumnType::IpAddr;
    case ColumnKind::Bytes: return ColumnType::Bytes;
    case ColumnKind::Str: return ColumnType::Str;
  }
  return ColumnType::U64;
}

// The model's values of one row as the typed column gives them, as text.
std::string expected_row(ColumnType type, const std::vector<ModelValue>& values, bool sorted_terms) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    switch (type) {
      case ColumnType::I64: out.push_back(std::to_string(std::get<NumericalValue>(v).as_i64())); break;
      case ColumnType::U64: out.push_back(std::to_string(std::get<NumericalValue>(v).as_u64())); break;
      case ColumnType::F64: out.push_back(std::to_string(std::get<NumericalValue>(v).to_f64())); break;
      case ColumnType::Bool: out.push_back(std::get<bool>(v) ? "true" : "false"); break;
      case ColumnType::DateTime: out.push_back(std::to_string(std::get<common::DateTime>(v).nanos)); break;
      case ColumnType::IpAddr: {
        const auto& ip = std::get<Ipv6Address>(v);
        out.push_back(std::string(ip.begin(), ip.end()));
        break;
      }
      default: out.push_back(std::get<std::string>(v)); break;
    }
  }
  if (sorted_terms) std::sort(out.begin(), out.end());
  std::string joined;
  for (const auto& s : out) joined += s + "|";
  return joined;
}

// One row of an opened column, as text.
std::string actual_row(const TypedColumn& typed, uint32_t row, const std::vector<std::string>& terms) {
  std::string joined;
  std::visit(
      [&](const auto& column) {
        using C = std::decay_t<decltype(column)>;
        if constexpr (std::is_same_v<C, BytesColumn> || std::is_same_v<C, StrColumn>) {
          const BytesColumn* bytes;
          if constexpr (std::is_same_v<C, StrColumn>) {
            bytes = &column.bytes;
          } else {
            bytes = &column;
          }
          if (row >= bytes->term_ord_column.num_rows()) return;
          std::vector<uint64_t> ords;
          bytes->term_ord_column.values_for_row(row, ords);
          for (uint64_t ord : ords) joined += terms.at(ord) + "|";
        } else {
          if (row >= column.num_rows()) return;
          using T = typename std::decay_t<decltype(*column.values)>::Value;
          std::vector<T> values;
          column.values_for_row(row, values);
          for (const T& v : values) {
            if constexpr (std::is_same_v<T, bool>) {
              joined += v ? "true|" : "false|";
            } else if constexpr (std::is_same_v<T, common::DateTime>) {
              joined += std::to_string(v.nanos) + "|";
            } else if constexpr (std::is_same_v<T, Ipv6Address>) {
              joined += std::string(v.begin(), v.end()) + "|";
            } else {
              joined += std::to_string(v) + "|";
            }
          }
        }
      },
      typed.column);
  return joined;
}

// Writes 20 to 79 random documents, optionally in shuffled row order. Each column of the model is
// then found by name and expected type, and every row of the typed column and of its u64 view is
// compared with the model.
void check_against_model(uint64_t seed, bool sorted) {
  SCOPED_TRACE("seed " + std::to_string(seed) + (sorted ? " sorted" : ""));
  const auto schema = model_schema();
  FastFieldsWriter writer = make_writer(*schema);
  Generator generator(seed);
  Model model;
  const uint32_t num_docs = 20 + static_cast<uint32_t>(generator.below(60));
  for (uint32_t row = 0; row < num_docs; ++row) {
    auto doc = generator.document(row, model);
    auto skipped = writer.add_document(doc);
    ASSERT_TRUE(skipped);
    // No value of these documents may be skipped by the writer; the model assumes each is written.
    ASSERT_TRUE(skipped->empty());
  }
  std::optional<std::vector<uint32_t>> old_to_new;
  if (sorted) {
    // The rows of a sorted segment are written in another order than they
    // were recorded in: here a shuffled one.
    std::vector<uint32_t> new_to_old(num_docs);
    std::iota(new_to_old.begin(), new_to_old.end(), 0u);
    std::shuffle(new_to_old.begin(), new_to_old.end(), generator.rng);
    old_to_new.emplace(num_docs);
    // old_to_new is the inverse of new_to_old. For example, new_to_old = [2, 0, 1] gives
    // old_to_new = [1, 2, 0].
    for (uint32_t new_row = 0; new_row < num_docs; ++new_row) (*old_to_new)[new_to_old[new_row]] = new_row;
    Model remapped;
    for (auto& [key, rows] : model) {
      auto& target = remapped[key];
      // The model is re-keyed by written row so that the comparison below can index it by the row
      // read back.
      for (auto& [row, values] : rows) target[(*old_to_new)[row]] = values;
    }
    model = std::move(remapped);
  }
  const auto bytes = write_file(writer, num_docs, old_to_new ? std::optional<std::span<const uint32_t>>(*old_to_new)
                                                             : std::nullopt);
  const auto readers = open_readers(bytes, schema);
  EXPECT_EQ(readers.columnar()->num_rows(), num_docs);
  for (const auto& [key, rows] : model) {
    const ColumnType type = column_type_of(key, rows);
    auto handles = readers.columnar()->read_columns(key.first);
    ASSERT_TRUE(handles);
    // One name can have several columns of different types, as `j.k` does above, so the handle is
    // picked by the expected type.
    const auto handle = std::ranges::find_if(*handles, [&](const auto& h) { return h.column_type() == type; });
    ASSERT_NE(handle, handles->end()) << key.first << " " << columnar::column_type_name(type);
    auto typed = handle->open();
    ASSERT_TRUE(typed);
    std::vector<std::string> terms;
    // Only Str and Bytes columns need their dictionary, to turn term ordinals back into text.
    if (const auto* str = typed->get<StrColumn>()) terms = terms_of(str->bytes);
    if (const auto* raw = typed->get<BytesColumn>()) terms = terms_of(*raw);
    auto u64 = handle->open_u64();
    ASSERT_TRUE(u64);
    // Every row is checked, rows without values included: those must read back empty.
    for (uint32_t row = 0; row < num_docs; ++row) {
      const auto found = rows.find(row);
      const std::string expected =
          found == rows.end() ? "" : expected_row(type, found->second, key.first == "h");
      EXPECT_EQ(actual_row(*typed, row, terms), expected) << key.first << " row " << row;
      // The u64 view has the same positions.
      if (row < u64->num_rows()) {
        // The u64 view must hold as many values per row as the model; the values themselves are
        // compared through the typed column.
        std::vector<uint64_t> stored;
        u64->values_for_row(row, stored);
        EXPECT_EQ(stored.size(), found == rows.end() ? 0u : found->second.size());
      }
    }
    // Top-level fields are reached by name through the fast-field readers.
    if (key.first.find('\x01') == std::string::npos) {
      // Filtered to the one expected type, the name lookup must find this same column, with the
      // same number of values.
      const ColumnType wanted[] = {type};
      auto column = readers.u64_column_of_types(key.first, wanted);
      ASSERT_TRUE(column && *column) << key.first;
      EXPECT_EQ((*column)->second, type);
      EXPECT_EQ((*column)->first.values->num_vals(), u64->values->num_vals());
    }
  }
}

// Each of twelve seeds runs once in recorded row order and once in a shuffled order.
TEST(FastFieldModel, RandomDocumentsReadBackAsRecorded) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    check_against_model(seed, false);
    check_against_model(seed, true);
  }
}

}  // namespace
}  // namespace sarnix
