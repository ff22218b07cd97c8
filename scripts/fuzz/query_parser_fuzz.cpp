// libFuzzer entry for the whole query parse against a schema with one field
// of every kind: any byte string gives a query or an error value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sarnix/query/query_parser/query_parser.h"

namespace {

// The parser is built on the first call only, since static local initialization runs once, and
// every later input reuses it.
const sarnix::QueryParser& parser() {
  static const sarnix::QueryParser instance = [] {
    using namespace sarnix;
    SchemaBuilder builder;
    TextOptions text;
    text.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
    TextOptions freq;
    freq.indexing = TextFieldIndexing{RecordOption::Freq, true, "en_stem"};
    JsonObjectOptions json;
    json.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
    json.expand_dots_enabled = true;
    const NumericOptions numeric{true, false, true, false, false};
    const Field title = builder.add_field("title", FieldType::text(text));
    builder.add_field("body", FieldType::text(freq));
    builder.add_field("n", FieldType::u64(numeric));
    builder.add_field("i", FieldType::i64(numeric));
    builder.add_field("f", FieldType::f64(numeric));
    builder.add_field("b", FieldType::boolean(numeric));
    builder.add_field("d", FieldType::date(DateOptions{true, false, true, false, {}}));
    builder.add_field("h", FieldType::facet(FacetOptions{}));
    builder.add_field("y", FieldType::bytes(BytesOptions{true, false, false, false}));
    builder.add_field("ip", FieldType::ip_addr(IpAddrOptions{true, false, true, false}));
    const Field attrs = builder.add_field("attrs", FieldType::json_object(json));
    // Unqualified query terms search title and attrs. The tokenizer names "default" and "en_stem"
    // in the field options resolve against the manager from make_default.
    QueryParser p(builder.build(), {title, attrs}, TokenizerManager::make_default());
    // A boost and a fuzzy setting give the parse paths that apply them inputs to run on.
    p.set_field_boost(title, 2.0f);
    p.set_field_fuzzy(attrs, FuzzyConfig{true, 1, false});
    return p;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Either outcome must carry text: an empty debug form of a query or an empty error display calls
  // std::abort, which libFuzzer reports as a crash.
  auto query = parser().parse_query(text);
  if (query) {
    if ((*query)->debug().empty()) std::abort();
  } else if (query.error().display().empty()) {
    std::abort();
  }
  return 0;
}
