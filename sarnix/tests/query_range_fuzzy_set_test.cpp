// Range, fuzzy-term and term-set queries over a real index of several
// segments, against brute-force oracles over the documents' values; their
// strategies, explanations, bounds and errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sarnix/collector/top_score_collector.h"
#include "sarnix/query/fuzzy_query.h"
#include "sarnix/query/range_query.h"
#include "sarnix/query/term_set_query.h"
#include "support/edit_distance.h"
#include "support/query_index.h"

namespace sarnix {
namespace {

using test_support::QueryIndex;
using Bytes = std::vector<uint8_t>;

// Builds one shared index of three segments from seeded random documents, then checks range,
// fuzzy-term and term-set queries against brute-force predicates over the same Doc values.
// make_corpus generates the documents and writes them, and corpus() builds that index once for all
// tests. expect_matches runs a query three ways: a raw scorer walk in collect, count, and pruned
// top-4 collection. It compares each result with an oracle set from Corpus::where. The field
// constants mirror the order of the add_field calls in schema(), and documents are written with
// them.
constexpr Field kTitle = 0, kTag = 1, kNum = 2, kSlow = 3, kNeg = 4, kIp = 5, kMulti = 6, kPlain = 7, kJson = 8;

SchemaPtr schema() {
  SchemaBuilder builder;
  TextOptions raw;
  raw.indexing = TextFieldIndexing{RecordOption::Freq, true, "raw"};
  builder.add_field("title", FieldType::text(raw));
  builder.add_field("tag", FieldType::text(raw));
  // num and slow differ only in the third NumericOptions flag; the numeric range test checks both
  // against the same oracle, so each must give the same matches whichever path it uses.
  builder.add_field("num", FieldType::u64(NumericOptions{true, false, true, false, false}));
  builder.add_field("slow", FieldType::u64(NumericOptions{true, false, false, false, false}));
  builder.add_field("neg", FieldType::i64(NumericOptions{true, false, true, false, false}));
  builder.add_field("ip", FieldType::ip_addr(IpAddrOptions{true, false, true, false}));
  builder.add_field("multi", FieldType::u64(NumericOptions{true, false, true, false, false}));
  // Default TextOptions; FieldThatIsNotIndexed expects queries on this field to be refused as not
  // indexed.
  builder.add_field("plain", FieldType::text(TextOptions{}));
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{RecordOption::Freq, true, "raw"};
  builder.add_field("json", FieldType::json_object(json));
  return builder.build();
}

// Oracle copy of what each document holds. An empty slow or ip means the field is not written at
// all, and multi may be empty or hold repeated values.
struct Doc {
  std::string title, tag;
  uint64_t num = 0;
  std::optional<uint64_t> slow;
  int64_t neg = 0;
  std::optional<uint8_t> ip;  // last octet of ::ffff:10.0.0.x
  std::vector<uint64_t> multi;
  std::string json_k;
};

// All other octets are set identically on each call, so bytewise order of these addresses follows
// `last`, which lets the IP test compare plain octets in its oracle.
Ipv6Addr ip_of(uint8_t last) {
  Ipv6Addr a;
  a.octets[10] = 0xFF;
  a.octets[11] = 0xFF;
  a.octets[12] = 10;
  a.octets[15] = last;
  return a;
}

// Segment index s lines up with the searcher's segment ordinal, and deleted[s] lists doc ids
// removed from that segment.
struct Corpus {
  std::vector<std::vector<Doc>> segments;
  std::vector<std::vector<uint32_t>> deleted;
  std::unique_ptr<QueryIndex> index;
  SearcherPtr searcher;

  // Every (segment, doc) for which `pred` holds (deleted ones included).
  template <class P>
  std::set<std::pair<uint32_t, DocId>> where(P pred) const {
    std::set<std::pair<uint32_t, DocId>> out;
    for (uint32_t s = 0; s < segments.size(); ++s) {
      for (DocId d = 0; d < segments[s].size(); ++d) {
        if (pred(segments[s][d])) out.insert({s, d});
      }
    }
    return out;
  }
  // Counts the entries not listed in deleted for their segment; count() and top collection must
  // agree with this, while collect's raw scorer walk still yields deleted docs.
  size_t alive(const std::set<std::pair<uint32_t, DocId>>& docs) const {
    size_t n = 0;
    for (const auto& [s, d] : docs) {
      n += std::find(deleted[s].begin(), deleted[s].end(), d) == deleted[s].end();
    }
    return n;
  }
};

// The escaped last entry is non-ASCII, so range order and character-based fuzzy distance are also
// exercised past single-byte text.
const std::vector<std::string> kWords = {"a", "b", "bz", "c", "ca", "ab", "ba", "abc", "xb", "cab", "abd", "\xC3\xA9t\xC3\xA9"};

Corpus make_corpus() {
  Corpus c;
  // Fixed seed: the corpus is the same on every run, and the oracles read the same Doc values, so
  // changing the draw order changes data but not correctness.
  std::mt19937 rng(61);
  c.segments.resize(3);
  // Only segment 1 has deletions, so segment 0 and segment 2 keep all 90 docs alive.
  c.deleted = {{}, {1, 4, 9}, {}};
  for (auto& segment : c.segments) {
    for (int i = 0; i < 90; ++i) {
      Doc doc;
      doc.title = kWords[rng() % kWords.size()];
      doc.tag = kWords[rng() % kWords.size()];
      doc.num = rng() % 50;
      // slow is present when rng() % 3 is nonzero, roughly two docs in three; ip below is present
      // roughly three in four.
      if (rng() % 3) doc.slow = rng() % 50;
      // Draws 0..40 and shifts down by 20, so neg spans -20..20 inclusive.
      doc.neg = static_cast<int64_t>(rng() % 41) - 20;
      if (rng() % 4) doc.ip = static_cast<uint8_t>(rng() % 20);
      // Draws between zero and three values for multi, each in 0..29, duplicates allowed.
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) doc.multi.push_back(rng() % 30);
      doc.json_k = kWords[rng() % kWords.size()];
      segment.push_back(doc);
    }
  }
  c.index = std::make_unique<QueryIndex>(schema());
  for (size_t s = 0; s < c.segments.size(); ++s) {
    std::vector<std::vector<FieldValue>> values;
    for (const Doc& doc : c.segments[s]) {
      std::vector<FieldValue> v;
      v.emplace_back(kTitle, OwnedValue::from_str(doc.title));
      v.emplace_back(kTag, OwnedValue::from_str(doc.tag));
      v.emplace_back(kNum, OwnedValue::from_u64(doc.num));
      if (doc.slow) v.emplace_back(kSlow, OwnedValue::from_u64(*doc.slow));
      v.emplace_back(kNeg, OwnedValue::from_i64(doc.neg));
      if (doc.ip) v.emplace_back(kIp, OwnedValue::from_ip_addr(ip_of(*doc.ip)));
      for (uint64_t m : doc.multi) v.emplace_back(kMulti, OwnedValue::from_u64(m));
      // The JSON object has the single key "k", which json_term addresses by path.
      v.emplace_back(kJson, OwnedValue::from_object({{"k", OwnedValue::from_str(doc.json_k)}}));
      values.push_back(std::move(v));
    }
    c.index->add_segment(std::move(values), c.deleted[s]);
  }
  c.searcher = c.index->searcher();
  return c;
}

// Built on first use and never freed, so every test reads the same index and searcher.
const Corpus& corpus() {
  static const Corpus* c = new Corpus(make_corpus());
  return *c;
}

// Maps every (segment, doc) a scorer visits to its score, deleted docs included. If the weight
// fails, the EXPECT records the error text and an empty map is returned.
std::map<std::pair<uint32_t, DocId>, float> collect(const Query& query, const Searcher& searcher) {
  auto weight = query.weight(ScoringMode::enabled(searcher, searcher));
  EXPECT_TRUE(weight.has_value()) << (weight ? "" : weight.error().display());
  std::map<std::pair<uint32_t, DocId>, float> out;
  if (!weight) return out;
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    // 2.0f is the boost, which is why expect_matches expects 2.0 for constant-scoring queries by
    // default.
    auto scorer = (*weight)->scorer(searcher.segment_reader(ord), 2.0f);
    EXPECT_TRUE(scorer.has_value());
    for (DocId d = (*scorer)->doc(); d != TERMINATED_DOC; d = (*scorer)->advance()) out[{ord, d}] = (*scorer)->score();
  }
  return out;
}

std::set<std::pair<uint32_t, DocId>> keys(const std::map<std::pair<uint32_t, DocId>, float>& scored) {
  std::set<std::pair<uint32_t, DocId>> out;
  for (const auto& entry : scored) out.insert(entry.first);
  return out;
}

// Checks the exact match set and a uniform score, then that count() equals the live size of the
// oracle set, then that pruned top-4 collection returns the first live addresses.
void expect_matches(const Query& query, const std::set<std::pair<uint32_t, DocId>>& expected, float score = 2.0f) {
  const Corpus& c = corpus();
  auto got = collect(query, *c.searcher);
  ASSERT_EQ(keys(got), expected) << query.debug();
  for (const auto& entry : got) ASSERT_EQ(entry.second, score) << query.debug();
  auto count = query.count(*c.searcher);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, c.alive(expected)) << query.debug();
  // The best 4 of equal scores are the first live addresses; the pruned
  // collection of each segment stops once it holds enough of them.
  std::vector<std::pair<float, DocAddress>> first;
  // expected iterates in (segment, doc) order, so the first four live entries it yields are the
  // addresses that must win among equal scores.
  for (const auto& [s, d] : expected) {
    if (first.size() < 4 && std::find(c.deleted[s].begin(), c.deleted[s].end(), d) == c.deleted[s].end()) {
      first.push_back({1.0f, DocAddress{s, d}});
    }
  }
  auto weight = query.weight(ScoringMode::enabled(*c.searcher, *c.searcher));
  ASSERT_TRUE(weight.has_value());
  const TopScoreCollector collector(4, 0);
  std::vector<ScoredAddresses> per_segment;
  for (uint32_t ord = 0; ord < c.searcher->segment_readers().size(); ++ord) {
    auto best = collector.collect_segment(**weight, ord, c.searcher->segment_reader(ord));
    ASSERT_TRUE(best.has_value());
    per_segment.push_back(std::move(*best));
  }
  EXPECT_EQ(collector.merge_results(per_segment), first) << query.debug();
}

// Big-endian 8-byte encoding, so byte order equals numeric order; be(258) gives {0,0,0,0,0,0,1,2},
// since i=7 takes 258&0xFF=2 and i=6 takes 1.
Bytes be(uint64_t v) {
  Bytes out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
  return out;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

enum class Side { Included, Excluded, Unbounded };

// An Unbounded side ignores `bytes`.
ValueBound bound(Side side, const Bytes& bytes) {
  if (side == Side::Included) return ValueBound::included(bytes);
  if (side == Side::Excluded) return ValueBound::excluded(bytes);
  return ValueBound::unbounded();
}

// Oracle for one bound pair. With both sides bounded and low > high nothing passes; with one side
// unbounded only the other side is tested.
template <class T>
bool in_range(const T& v, Side lower_side, const T& low, Side upper_side, const T& high) {
  const bool above = lower_side == Side::Unbounded || (lower_side == Side::Included ? v >= low : v > low);
  const bool below = upper_side == Side::Unbounded || (upper_side == Side::Included ? v <= high : v < high);
  return above && below;
}

const Side kSides[] = {Side::Included, Side::Excluded, Side::Unbounded};

TEST(RangeQuery, TextRangesWithEveryBoundForm) {
  // Covers an ordinary range, a tight range, an inverted range ("c","a") and a single point
  // ("b","b"). std::string compares as unsigned bytes, matching the byte order of text_bytes.
  for (auto [low, high] : {std::pair<std::string, std::string>{"a", "c"}, {"ab", "bz"}, {"c", "a"}, {"b", "b"}}) {
    for (Side ls : kSides) {
      for (Side us : kSides) {
        RangeQuery query("title", ValueType::Str, bound(ls, text_bytes(low)), bound(us, text_bytes(high)));
        expect_matches(query, corpus().where([&](const Doc& d) { return in_range(d.title, ls, low, us, high); }));
      }
    }
  }
}

TEST(RangeQuery, NumericRangesOnColumnsAndOnTerms) {
  // {30,10} is inverted and {40,1000} reaches past the largest drawn value 49, so the top end must
  // be clamped rather than fail.
  for (auto [low, high] : {std::pair<uint64_t, uint64_t>{10, 20}, {0, 49}, {25, 25}, {30, 10}, {40, 1000}}) {
    for (Side ls : kSides) {
      for (Side us : kSides) {
        RangeQuery fast("num", ValueType::U64, bound(ls, be(low)), bound(us, be(high)));
        expect_matches(fast, corpus().where([&](const Doc& d) { return in_range(d.num, ls, low, us, high); }));
        RangeQuery slow("slow", ValueType::U64, bound(ls, be(low)), bound(us, be(high)));
        // Docs without slow never match, whatever the bounds.
        expect_matches(slow, corpus().where([&](const Doc& d) { return d.slow && in_range(*d.slow, ls, low, us, high); }));
        RangeQuery multi("multi", ValueType::U64, bound(ls, be(low)), bound(us, be(high)));
        // A multi-valued doc matches when any of its values is in range, and it appears once
        // because the oracle is a set.
        expect_matches(multi, corpus().where([&](const Doc& d) {
          return std::any_of(d.multi.begin(), d.multi.end(), [&](uint64_t m) { return in_range(m, ls, low, us, high); });
        }));
      }
    }
  }
  for (auto [low, high] : {std::pair<int64_t, int64_t>{-5, 5}, {-20, -10}, {3, -3}}) {
    for (Side ls : kSides) {
      for (Side us : kSides) {
        // The oracle compares signed values directly, so this passes only if i64_to_u64 followed
        // by be keeps signed order in the bytes.
        RangeQuery neg("neg", ValueType::I64, bound(ls, be(i64_to_u64(low))), bound(us, be(i64_to_u64(high))));
        expect_matches(neg, corpus().where([&](const Doc& d) { return in_range(d.neg, ls, low, us, high); }));
      }
    }
  }
}

TEST(RangeQuery, ExtremeExcludedBoundsAreEmpty) {
  // An excluded upper maximum as lower bound, or an excluded zero as upper bound, leaves no
  // representable value, so these must be empty rather than wrap around.
  expect_matches(RangeQuery("num", ValueType::U64, ValueBound::excluded(be(UINT64_MAX)), ValueBound::unbounded()), {});
  expect_matches(RangeQuery("num", ValueType::U64, ValueBound::unbounded(), ValueBound::excluded(be(0))), {});
  // Fully unbounded matches every doc in every segment, deleted ones included in the scorer walk.
  expect_matches(RangeQuery("num", ValueType::U64, ValueBound::unbounded(), ValueBound::unbounded()),
                 corpus().where([](const Doc&) { return true; }));
}

TEST(RangeQuery, IpAddressColumns) {
  // Bounds are the full 16 octets of the mapped address built by ip_of.
  auto ip_bytes = [](uint8_t last) {
    const Ipv6Addr a = ip_of(last);
    return Bytes(a.octets.begin(), a.octets.end());
  };
  // Present ip values lie in 0..19, so {0,19} covers every doc that has an address.
  for (auto [low, high] : {std::pair<uint8_t, uint8_t>{3, 9}, {0, 19}, {12, 12}}) {
    for (Side ls : kSides) {
      for (Side us : kSides) {
        RangeQuery query("ip", ValueType::IpAddr, bound(ls, ip_bytes(low)), bound(us, ip_bytes(high)));
        expect_matches(query, corpus().where([&](const Doc& d) { return d.ip && in_range(*d.ip, ls, low, us, high); }));
      }
    }
  }
  // A 2-byte bound cannot be an IPv6 address and is refused with InvalidArgument when the weight
  // is built.
  RangeQuery short_bound("ip", ValueType::IpAddr, ValueBound::included(Bytes{1, 2}), ValueBound::unbounded());
  auto weight = short_bound.weight(ScoringMode::disabled(*corpus().searcher->schema()));
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), EngineErrorKind::InvalidArgument);
}

TEST(RangeQuery, LimitsErrorsExplanationsAndDebugForm) {
  const Corpus& c = corpus();
  const Schema& schema = *c.searcher->schema();
  // A limit counts terms in key order.
  expect_matches(RangeQuery("title", ValueType::Str, ValueBound::unbounded(), ValueBound::unbounded(), 0), {});
  // With limit 1 only the first term at or after "b" in key order is used, so only exact "b"
  // titles match.
  expect_matches(RangeQuery("title", ValueType::Str, ValueBound::included(text_bytes("b")), ValueBound::unbounded(), 1),
                 c.where([](const Doc& d) { return d.title == "b"; }));

  // neg is declared i64, so asking for U64 fails with a message naming both types.
  auto mismatch = RangeQuery("neg", ValueType::U64, ValueBound::unbounded(), ValueBound::unbounded())
                      .weight(ScoringMode::disabled(schema));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(*mismatch.error().text(), "Create a range query of the type U64, when the field given was of type I64");
  auto unknown = RangeQuery("nope", ValueType::U64, ValueBound::unbounded(), ValueBound::unbounded())
                     .weight(ScoringMode::disabled(schema));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), EngineErrorKind::FieldNotFound);
  // A 1-byte bound on a u64 field is refused rather than padded.
  auto short_number = RangeQuery("num", ValueType::U64, ValueBound::included(Bytes{1}), ValueBound::unbounded())
                          .weight(ScoringMode::disabled(schema));
  ASSERT_FALSE(short_number.has_value());
  EXPECT_EQ(short_number.error().kind(), EngineErrorKind::InvalidArgument);

  // The first oracle doc titled "b"; the term-dictionary path explains it as RangeQuery with value
  // 1.0.
  const auto first = *c.where([](const Doc& d) { return d.title == "b"; }).begin();
  RangeQuery terms("title", ValueType::Str, ValueBound::included(text_bytes("b")), ValueBound::included(text_bytes("b")));
  auto explained = terms.explain(*c.searcher, DocAddress{first.first, first.second});
  ASSERT_TRUE(explained.has_value());
  EXPECT_EQ(explained->description(), "RangeQuery");
  EXPECT_EQ(explained->value(), 1.0f);
  RangeQuery column("num", ValueType::U64, ValueBound::unbounded(), ValueBound::unbounded());
  // Segment 0 has no deletions, so {0,0} is a live doc that the unbounded column range matches;
  // that path explains as Const.
  auto constant = column.explain(*c.searcher, DocAddress{0, 0});
  ASSERT_TRUE(constant.has_value());
  EXPECT_EQ(constant->description(), "Const");
  // A doc with a different title is not matched, and explaining it must fail with InvalidArgument.
  const auto other = *c.where([](const Doc& d) { return d.title != "b"; }).begin();
  auto no_match = terms.explain(*c.searcher, DocAddress{other.first, other.second});
  ASSERT_FALSE(no_match.has_value());
  EXPECT_EQ(no_match.error().kind(), EngineErrorKind::InvalidArgument);

  // The debug form lists bound bytes as decimal arrays and the limit as Some(n).
  EXPECT_EQ(RangeQuery("num", ValueType::U64, ValueBound::included(Bytes{0, 7}), ValueBound::unbounded(), 3).debug(),
            "RangeQuery { field: \"num\", value_type: U64, lower_bound: Included([0, 7]), upper_bound: Unbounded, "
            "limit: Some(3) }");
}

// ---- Fuzzy ----

TEST(FuzzyTermQuery, EqualsTheDistanceOracle) {
  // Includes the empty string and a non-ASCII word, each over distance 0..2, with and without
  // transposition cost one and prefix matching, against the support edit-distance oracle.
  for (const std::string& text : {std::string("ab"), std::string("abc"), std::string("c"), std::string("\xC3\xA9t\xC3\xA9"),
                                  std::string("")}) {
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      for (bool transpositions : {false, true}) {
        for (bool prefix : {false, true}) {
          FuzzyTermQuery query(Term::from_field_text(kTitle, text), distance, transpositions, prefix);
          expect_matches(query, corpus().where([&](const Doc& d) {
            return test_support::within_distance(text, d.title, distance, transpositions, prefix);
          }));
        }
      }
    }
  }
}

// Builds a JSON term as path bytes, then a 0 byte and a type code, then the encoded value; 's'
// marks a string value and 'u' an unsigned number in these tests.
Term json_term(const std::string& path, uint8_t code, const Bytes& value) {
  Term term = Term::with_type_and_field(ValueType::Json, kJson);
  term.append_bytes(text_bytes(path));
  term.append_bytes(Bytes{0, code});
  term.append_bytes(value);
  return term;
}

TEST(FuzzyTermQuery, JsonTermsWalkOnlyTheirPath) {
  // Three arguments leave prefix off, matching the false passed to the oracle, which reads only
  // json_k, so terms under other paths must not be reached.
  FuzzyTermQuery query(json_term("k", 's', text_bytes("ab")), 1, true);
  expect_matches(query, corpus().where([](const Doc& d) {
    return test_support::within_distance("ab", d.json_k, 1, true, false);
  }));
  // A 'u' typed value is refused with a message naming U64.
  auto number = FuzzyTermQuery(json_term("k", 'u', be(3)), 1, true).weight(ScoringMode::disabled(*corpus().searcher->schema()));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(*number.error().text(), "The fuzzy term query requires a string path type for a json term. Found U64");
}

TEST(FuzzyTermQuery, RefusedTerms) {
  const Schema& schema = *corpus().searcher->schema();
  struct Case {
    Term term;
    uint8_t distance;
    std::string message;
  };
  // Distance 3 is refused, a u64 term is refused, and a 65-character text is refused; the empty
  // message means only the error kind is checked for that case.
  const Case cases[] = {
      {Term::from_field_text(kTitle, "ab"), 3, "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      {Term::from_field_u64(kNum, 3), 1, "The fuzzy term query requires a string term."},
      {Term::from_field_text(kTitle, std::string(65, 'a')), 1, ""},
  };
  for (const Case& c : cases) {
    auto weight = FuzzyTermQuery(c.term, c.distance, true).weight(ScoringMode::disabled(schema));
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), EngineErrorKind::InvalidArgument);
    if (!c.message.empty()) {
      EXPECT_EQ(*weight.error().text(), c.message);
    }
  }
  // 64 characters are still fine.
  EXPECT_TRUE(FuzzyTermQuery(Term::from_field_text(kTitle, std::string(64, 'a')), 2, true)
                  .weight(ScoringMode::disabled(schema))
                  .has_value());
}

TEST(FuzzyTermQuery, ExplainsWithAutomatonScorer) {
  const Corpus& c = corpus();
  // Distance 0 with transpositions; only exact "ab" titles match, explained by the automaton
  // scorer with value 1.0.
  FuzzyTermQuery query(Term::from_field_text(kTitle, "ab"), 0, true);
  const auto hit = *c.where([](const Doc& d) { return d.title == "ab"; }).begin();
  auto explained = query.explain(*c.searcher, DocAddress{hit.first, hit.second});
  ASSERT_TRUE(explained.has_value());
  EXPECT_EQ(explained->description(), "AutomatonScorer");
  EXPECT_EQ(explained->value(), 1.0f);
  // A non-matching doc yields the "Document does not exist" error text rather than a zero-valued
  // explanation.
  const auto miss = *c.where([](const Doc& d) { return d.title != "ab"; }).begin();
  auto missing = query.explain(*c.searcher, DocAddress{miss.first, miss.second});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(*missing.error().text(), "Document does not exist");
  // The debug form embeds the term's own debug text and shows prefix false, the default when only
  // three arguments are given.
  EXPECT_EQ(query.debug(), "FuzzyTermQuery { term: " + Term::from_field_text(kTitle, "ab").debug() +
                               ", distance: 0, transposition_cost_one: true, prefix: false }");
}

// ---- Term set ----

TEST(TermSetQuery, OneOrTwoFieldsWithRepeatedValues) {
  // The duplicate "ab" collapses, while "absent" is kept even though no doc holds it, so the title
  // entry has three terms.
  std::vector<Term> one = {Term::from_field_text(kTitle, "ab"), Term::from_field_text(kTitle, "c"),
                           Term::from_field_text(kTitle, "ab"), Term::from_field_text(kTitle, "absent")};
  TermSetQuery single(one);
  EXPECT_EQ(single.terms_map().at(kTitle).size(), 3u);
  // With one field the test expects the boost score 2.0, while with two fields below it expects
  // 1.0.
  expect_matches(single, corpus().where([](const Doc& d) { return d.title == "ab" || d.title == "c"; }), 2.0f);

  std::vector<Term> two = one;
  two.push_back(Term::from_field_text(kTag, "ba"));
  two.push_back(Term::from_field_text(kTag, "ba"));
  TermSetQuery both(two);
  expect_matches(both, corpus().where([](const Doc& d) { return d.title == "ab" || d.title == "c" || d.tag == "ba"; }),
                 1.0f);
  int visited = 0;
  // The visitor sees each distinct term once (ab, c, absent, ba), despite the repeated "ba", and
  // never asks for positions.
  both.query_terms([&](const Term&, bool positions) {
    EXPECT_FALSE(positions);
    ++visited;
  });
  EXPECT_EQ(visited, 4);

  // A set of terms no doc holds, and an empty set, both match nothing.
  expect_matches(TermSetQuery({Term::from_field_text(kTitle, "zzz")}), {});
  expect_matches(TermSetQuery({}), {});
}

TEST(TermSetQuery, FieldThatIsNotIndexed) {
  // plain has default, non-indexed options, so building the weight fails with a SchemaError naming
  // the field.
  auto weight = TermSetQuery({Term::from_field_text(kPlain, "x")}).weight(ScoringMode::disabled(*corpus().searcher->schema()));
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), EngineErrorKind::SchemaError);
  EXPECT_EQ(*weight.error().text(), "Field plain is not indexed.");
}

}  // namespace
}  // namespace sarnix
