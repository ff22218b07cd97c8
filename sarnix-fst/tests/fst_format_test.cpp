// Byte layout of written transducers, opening rules and exact lookup.

#include <gtest/gtest.h>

#include "support/fst_fixture.h"

namespace sarnix::fst {
namespace {

using namespace sarnix::fst::testing;

// Sixteen header bytes with only byte 0 set, to 2. Other tests read byte 0 back as the version and
// byte 8 as the type word, so this is a version-2 header with type word 0.
Bytes header() { return {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Appends the two trailer words, key count then root address, each as eight bytes with the least
// significant byte first. with_trailer(header(), 1, 0) is 16 + 8 + 8 = 32 bytes, the size the
// lookup test expects for the empty-key transducer.
Bytes with_trailer(Bytes body, std::uint64_t count, std::uint64_t root) {
  for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(root >> (8 * i)));
  return body;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case pins the whole file for a tiny key set. Any change to node layout, address numbering,
// header or trailer therefore shows up here as a byte difference.
TEST(FstFormat, SmallTransducersHaveExactBytes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> keys;
    Bytes expected;
  };
  // An address names the last byte of its node. With no keys, the three node bytes sit at 16..18
  // and the root is 18. The empty key alone writes no node bytes at all, and its root is 0.
  const std::vector<Case> cases = {
      {"no keys", {}, with_trailer(concat(header(), {0x00, 0x00, 0x00}), 0, 18)},
      {"empty key only", {{"", 0}}, with_trailer(header(), 1, 0)},
      {"empty key with output 5", {{"", 5}}, with_trailer(concat(header(), {0x05, 0x01, 0x00, 0x40}), 1, 19)},
      {"a", {{"a", 0}}, with_trailer(concat(header(), {0x00, 0x10, 0x85}), 1, 18)},
      {"a and b",
       {{"a", 1}, {"b", 2}},
       with_trailer(concat(header(), {0x02, 0x01, 0x00, 0x00, 0x62, 0x61, 0x11, 0x02}), 2, 23)},
      // The root's only transition leads to the node written just before it.
      {"ab", {{"ab", 0}}, with_trailer(concat(header(), {0x00, 0x10, 0x9A, 0xC5}), 1, 19)},
      // The node of x under "ef" is found in the registry (the one under "a",
      // at 18); the last written node is still the one of y (at 21), so the
      // node of f under "e" stores its delta 22 - 18 = 4 instead of pointing
      // at the previous node.
      {"registry hit keeps the last written address",
       {{"ax", 0}, {"cy", 0}, {"efx", 0}},
       with_trailer(concat(header(), {0x00, 0x10, 0xAA,                            // x -> final, at 18
                                      0x00, 0x10, 0x9D,                            // y -> final, at 21
                                      0x04, 0x10, 0x9B,                            // f -> 18, at 24
                                      0x01, 0x04, 0x07, 0x65, 0x63, 0x61, 0x10, 0x03}),  // root, at 32
                    3, 32)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_strings(c.keys), c.expected) << c.name;
    // Building the same keys again gives the same bytes.
    EXPECT_EQ(build_strings(c.keys), build_strings(c.keys)) << c.name;
  }
}

// An empty span is the empty key. It is absent both from the transducer with no keys and from "a
// and b", though both have a root node.
TEST(FstFormat, LookupOfSmallTransducers) {
  Fst none = open_fst(build_strings({}));
  EXPECT_EQ(none.get({}).value(), std::nullopt);
  EXPECT_EQ(none.get(span_of("a")).value(), std::nullopt);
  EXPECT_EQ(none.key_count(), 0u);

  Fst empty_only = open_fst(build_strings({{"", 0}}));
  // 32 bytes is header plus trailer alone, so the lookup below finds the empty key with root
  // address 0 and no node bytes.
  EXPECT_EQ(empty_only.bytes().len(), 32u);
  EXPECT_EQ(empty_only.get({}).value(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(empty_only.get(span_of("x")).value(), std::nullopt);

  Fst five = open_fst(build_strings({{"", 5}}));
  EXPECT_EQ(five.get({}).value(), std::optional<std::uint64_t>(5));

  Fst ab = open_fst(build_strings({{"a", 1}, {"b", 2}}));
  EXPECT_EQ(ab.get(span_of("a")).value(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(ab.get(span_of("b")).value(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(ab.get(span_of("")).value(), std::nullopt);
  // A stored key's prefix or extension is a miss, as is a byte with no transition from the root.
  EXPECT_EQ(ab.get(span_of("ab")).value(), std::nullopt);
  EXPECT_EQ(ab.get(span_of("c")).value(), std::nullopt);
}

TEST(FstFormat, OutputsArePushedDownWhenTheyDoNotGrow) {
  Bytes bytes = build_strings({{"a", 5}, {"ab", 3}});
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.get(span_of("a")).value(), std::optional<std::uint64_t>(5));
  EXPECT_EQ(fst.get(span_of("ab")).value(), std::optional<std::uint64_t>(3));
  auto root = fst.root().value();
  ASSERT_EQ(root.ntrans(), 1u);
  // Outputs add up along a path. The root transition takes the smaller output 3. The node after
  // "a" keeps the remaining 2 as its final output, so "a" reads 3 + 2 = 5 and "ab" reads 3 with
  // nothing added below.
  EXPECT_EQ(root.transition(0).output, 3u);
  auto child = fst.node(root.transition(0).target).value();
  EXPECT_TRUE(child.is_final());
  EXPECT_EQ(child.final_output(), 2u);
}

// A root with one transition per byte 0..n-1, each key with output i + 1.
std::vector<std::pair<Bytes, std::uint64_t>> fan_out(unsigned n) {
  // Bytes 0..n-1 are pushed in increasing order, the only order the builder accepts. n may reach
  // 256, since i is cast to one byte only after the check i < n.
  std::vector<std::pair<Bytes, std::uint64_t>> keys;
  for (unsigned i = 0; i < n; ++i) keys.push_back({Bytes{static_cast<std::uint8_t>(i)}, i + 1});
  return keys;
}

// With every output and delta taking one byte, as the size formula assumes, 32 transitions make a
// 98-byte node (130 bytes in all). 33 make 99 + 256 + 2 = 357 (389 in all), so the 256-byte index
// appears only past 32.
TEST(FstFormat, TransitionIndexOnlyAbove32Transitions) {
  for (unsigned n : {32u, 33u}) {
    Bytes bytes = build(fan_out(n));
    // Node: n outputs + n deltas + n inputs + [index] + pack + state.
    const std::size_t node_size = 3 * n + (n > 32 ? 256 : 0) + 2;
    EXPECT_EQ(bytes.size(), 32 + node_size) << n;
    Fst fst = open_fst(bytes);
    for (unsigned i = 0; i < n; ++i) {
      EXPECT_EQ(fst.get(Bytes{static_cast<std::uint8_t>(i)}).value(), std::optional<std::uint64_t>(i + 1));
    }
    // Byte n is one past the last transition, so the lookup must miss both with the scan (n = 32)
    // and with the index (n = 33).
    EXPECT_EQ(fst.get(Bytes{static_cast<std::uint8_t>(n)}).value(), std::nullopt);
  }
}

TEST(FstFormat, NodeOf256Transitions) {
  auto keys = fan_out(256);
  for (auto& k : keys) k.second = 0;  // outputs 0: no output bytes at all
  Bytes bytes = build(keys);
  Fst fst = open_fst(bytes);
  const std::uint64_t root = fst.root_address();
  EXPECT_EQ(bytes[root], 0x00);      // state: count kept in the count byte
  EXPECT_EQ(bytes[root - 1], 0x01);  // 256 stored as 1
  EXPECT_EQ(bytes[root - 2], 0x10);  // transition size 1, output size 0
  // The index fills the 256 bytes before the pack byte, so the entry for input b is at root - 258
  // + b. For input 255 that is root - 3.
  EXPECT_EQ(bytes[root - 2 - 256 + 255], 0xFF);  // index entry of the last transition
  auto node = fst.root().value();
  EXPECT_EQ(node.ntrans(), 256u);
  EXPECT_EQ(node.find_input(255), std::optional<unsigned>(255));
  for (unsigned i = 0; i < 256; ++i) {
    EXPECT_EQ(fst.get(Bytes{static_cast<std::uint8_t>(i)}).value(), std::optional<std::uint64_t>(0)) << i;
  }
}

TEST(FstFormat, Version1NodesAreScannedWithoutIndex) {
  // Version-1 root with 40 transitions (inputs 0..39) to the empty final node.
  const unsigned n = 40;
  // A version-1 header: byte 0 is 1 and every other byte is 0.
  Bytes bytes = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < n; ++i) bytes.push_back(0x00);  // deltas
  // Inputs are appended from 39 down to 0, so input 0 ends up next to the pack byte.
  for (unsigned i = n; i-- > 0;) bytes.push_back(static_cast<std::uint8_t>(i));
  bytes.push_back(0x10);
  // The node ends in a state byte of 40 with no separate count byte. 40 is above the 32 at which a
  // version-2 node carries an index, so these lookups must scan.
  bytes.push_back(static_cast<std::uint8_t>(n));
  // The root is the state byte: 16 + 40 deltas + 40 inputs + 2 bytes end at address 97.
  const std::uint64_t root = bytes.size() - 1;
  bytes = with_trailer(bytes, n, root);
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.version(), 1u);
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(fst.get(Bytes{static_cast<std::uint8_t>(i)}).value(), std::optional<std::uint64_t>(0));
  }
  EXPECT_EQ(fst.get(Bytes{static_cast<std::uint8_t>(n)}).value(), std::nullopt);
}

// "xay" and "zay" differ only in their first byte. The "ay" tail is written once, and both root
// transitions carry the same target address.
TEST(FstFormat, EqualSuffixesShareNodes) {
  Fst fst = open_fst(build_strings({{"xay", 0}, {"zay", 0}}));
  auto root = fst.root().value();
  ASSERT_EQ(root.ntrans(), 2u);
  EXPECT_EQ(root.transition(0).target, root.transition(1).target);
  EXPECT_EQ(fst.get(span_of("xay")).value(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(fst.get(span_of("zay")).value(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(fst.get(span_of("yay")).value(), std::nullopt);
}

// FNV-1a of a node made of the final flag 1, final output 0 and the one
// transition (x, output, empty final node): the registry's bucket hash.
std::uint64_t bucket_of_final_x_node(std::uint64_t output) {
  // FNV-1a's 64-bit offset basis and prime, applied here to whole 64-bit words rather than single
  // bytes. The words are the final flag, the final output, then the transition's input, output and
  // target address (0).
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t w : {std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{'x'}, output, std::uint64_t{0}}) {
    h = (h ^ w) * 0x100000001b3ull;
  }
  // Outputs whose hashes leave the same remainder land in one bucket.
  return h % 10'000;
}

TEST(FstRegistry, BucketsKeepTheTwoMostRecentlyUsedNodes) {
  // Three different nodes N1, N2, N3 that fall into one bucket: each is the
  // final node of a one-letter key with one more transition x of output o.
  std::vector<std::uint64_t> outputs;
  const std::uint64_t bucket = bucket_of_final_x_node(1);
  // The search starts at o = 1, so outputs[0] is 1. It then counts up until two more outputs
  // collide with it.
  for (std::uint64_t o = 1; outputs.size() < 3; ++o) {
    if (bucket_of_final_x_node(o) == bucket) outputs.push_back(o);
  }
  const std::uint64_t o1 = outputs[0], o2 = outputs[1], o3 = outputs[2];
  // Written N1, N2; N1 found (and moved to the front); N3 written, evicting
  // N2; N2 written again, evicting N1; N3 found.
  const std::vector<std::pair<std::string, std::uint64_t>> keys = {
      {"a", 0}, {"ax", o1}, {"b", 0}, {"bx", o2}, {"c", 0}, {"cx", o1},
      {"d", 0}, {"dx", o3}, {"e", 0}, {"ex", o2}, {"f", 0}, {"fx", o3}};
  Fst fst = open_fst(build_strings(keys));
  auto root = fst.root().value();
  ASSERT_EQ(root.ntrans(), 6u);
  auto target = [&](char c) { return root.transition(*root.find_input(static_cast<std::uint8_t>(c))).target; };
  EXPECT_EQ(target('a'), target('c'));
  EXPECT_EQ(target('d'), target('f'));
  // b and e hold the same node N2 written twice, so their unequal addresses show that N2 was
  // evicted. a and e differ because they are different nodes.
  EXPECT_NE(target('b'), target('e'));
  EXPECT_NE(target('a'), target('e'));
  for (const auto& [k, v] : keys) EXPECT_EQ(fst.get(span_of(k)).value(), std::optional<std::uint64_t>(v)) << k;
}

TEST(FstOpen, RefusesMalformedHeadersWithTheirMessages) {
  const std::string unknown =
      "Error opening FST: An unknown error occurred. This usually means you're trying\n"
      "to read data that isn't actually an encoded FST.";
  Bytes valid = build_strings({{"a", 1}});
  struct Case {
    const char* name;
    Bytes bytes;
    RawFstError::Kind kind;
  };
  // Each bad copy changes one field of a valid transducer. Byte 0 is the version and the last
  // eight bytes are the root address.
  Bytes version0 = valid, version3 = valid, root0 = valid;
  version0[0] = 0;
  version3[0] = 3;
  for (int i = 0; i < 8; ++i) root0[root0.size() - 8 + i] = 0;
  // 31 bytes is one short of header plus trailer. Root 0 is refused in this longer file, though
  // the 32-byte empty-key transducer opens with it. Versions 1 and 2 open in other tests.
  std::vector<Case> cases = {
      {"31 bytes", Bytes(31, 0), RawFstError::Kind::UnknownFormat},
      {"empty", Bytes{}, RawFstError::Kind::UnknownFormat},
      {"version 0", version0, RawFstError::Kind::ApiVersion},
      {"version 3", version3, RawFstError::Kind::ApiVersion},
      {"root 0 in a longer transducer", root0, RawFstError::Kind::UnknownFormat},
  };
  for (const auto& c : cases) {
    auto fst = Fst::open(common::OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(fst.has_value()) << c.name;
    EXPECT_EQ(fst.error().kind(), c.kind) << c.name;
    // Only format errors share the fixed text. Version errors carry both versions instead, checked
    // below.
    if (c.kind == RawFstError::Kind::UnknownFormat) {
      EXPECT_EQ(fst.error().display(), unknown);
    }
  }
  auto v3 = Fst::open(common::OwnedBytes::from_vector(version3));
  EXPECT_EQ(v3.error().expected_version(), 2u);
  EXPECT_EQ(v3.error().got_version(), 3u);
  EXPECT_TRUE(v3.error().display().starts_with(
      "Error opening FST: expected API version 2, got API version 3.\n"));
  // For a version error the debug form is the same text as display.
  EXPECT_EQ(v3.error().debug(), v3.error().display());
}

TEST(FstOpen, KeepsHeaderAndTrailerValues) {
  Bytes bytes = build_strings({{"a", 1}, {"b", 2}});
  bytes[8] = 7;  // the type word is kept, not checked
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.version(), 2u);
  EXPECT_EQ(fst.type_word(), 7u);
  EXPECT_EQ(fst.key_count(), 2u);
  // 16 header bytes plus the eight node bytes of "a and b" end at 23, the root pinned in the
  // byte-layout case.
  EXPECT_EQ(fst.root_address(), 23u);
}

TEST(FstBuilderErrors, OrderErrorsNameTheKeys) {
  struct Case {
    std::vector<Bytes> keys;
    RawFstError::Kind kind;
    std::string text;
  };
  // Keys compare as bytes, so a key after its own extension ("ab" then "a") is out of order too.
  // Bytes 255, 0 are printed as a decimal list, and the empty key as nothing between "key: " and
  // the period.
  const std::vector<Case> cases = {
      {{bytes_of("a"), bytes_of("a")}, RawFstError::Kind::DuplicateKey, "Error inserting duplicate key: a."},
      {{bytes_of("b"), bytes_of("ab")},
       RawFstError::Kind::OutOfOrderKey,
       "Error inserting out-of-order key: ab. (Previous key was b.) Keys must be\ninserted in lexicographic order."},
      {{bytes_of("ab"), bytes_of("a")},
       RawFstError::Kind::OutOfOrderKey,
       "Error inserting out-of-order key: a. (Previous key was ab.) Keys must be\ninserted in lexicographic order."},
      {{Bytes{0xFF, 0x00}, Bytes{0xFF, 0x00}},
       RawFstError::Kind::DuplicateKey,
       "Error inserting duplicate key: [255, 0]."},
      {{bytes_of(""), bytes_of("")}, RawFstError::Kind::DuplicateKey, "Error inserting duplicate key: ."},
  };
  for (const auto& c : cases) {
    common::VecSink sink;
    auto builder = FstBuilder::create(sink).value();
    ASSERT_TRUE(builder.insert(c.keys[0], 1).has_value());
    auto r = builder.insert(c.keys[1], 2);
    ASSERT_FALSE(r.has_value());
    // The builder error holds either a transducer error or an io error. debug wraps the display
    // text in "Fst(" and ")".
    ASSERT_TRUE(r.error().is_fst());
    EXPECT_EQ(r.error().fst().kind(), c.kind);
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(r.error().debug(), "Fst(" + c.text + ")");
    // The refused key changed nothing: the builder finishes with the first key.
    ASSERT_TRUE(std::move(builder).finish().has_value());
    Fst fst = open_fst(sink.bytes());
    EXPECT_EQ(fst.key_count(), 1u);
    EXPECT_EQ(fst.get(c.keys[0]).value(), std::optional<std::uint64_t>(1));
  }
}

TEST(FstBuilderErrors, NothingFollowsFinish) {
  common::VecSink sink;
  auto builder = FstBuilder::create(sink).value();
  ASSERT_TRUE(builder.insert(span_of("a"), 1).has_value());
  ASSERT_TRUE(std::move(builder).finish().has_value());
  const Bytes written = sink.bytes();
  // The finished builder refuses both calls and writes nothing more.
  auto more = builder.insert(span_of("b"), 2);  // NOLINT(bugprone-use-after-move)
  auto again = std::move(builder).finish();
  // Both the insert on the finished builder and the second finish come back as io errors of kind
  // InvalidInput, not as transducer errors.
  for (const auto* r : {&more, &again}) {
    ASSERT_FALSE(r->has_value());
    ASSERT_TRUE(r->error().is_io());
    EXPECT_EQ(r->error().io().kind(), common::IoErrorKind::InvalidInput);
    EXPECT_EQ(r->error().display(), "the transducer builder was used after finish");
  }
  EXPECT_EQ(sink.bytes(), written);
  EXPECT_EQ(open_fst(written).get(span_of("a")).value(), std::optional<std::uint64_t>(1));
}

TEST(FstBuilderErrors, SinkFailuresBecomeIoErrors) {
  // The sink accepts at most budget bytes in total, taking part of a larger write when the budget
  // runs short. Once the budget is zero, every write fails with "disk full".
  struct FailingSink final : common::ByteSink {
    std::size_t budget;
    explicit FailingSink(std::size_t b) : budget(b) {}
    common::IoResult<std::size_t> write(common::ByteSpan data) override {
      if (budget == 0) return std::unexpected(common::IoError::with_message(common::IoErrorKind::Other, "disk full"));
      std::size_t n = std::min(budget, data.size());
      budget -= n;
      return n;
    }
    common::IoResult<void> flush() override { return {}; }
  };
  FailingSink no_room(0);
  auto builder = FstBuilder::create(no_room);
  // With no budget, create itself fails, so create writes to the sink before any key is inserted.
  ASSERT_FALSE(builder.has_value());
  EXPECT_TRUE(builder.error().is_io());
  EXPECT_EQ(builder.error().display(), "disk full");
  EXPECT_TRUE(builder.error().debug().starts_with("Io("));

  // A budget of 16 takes exactly the header, so create succeeds. The insert makes no write,
  // because any write would now fail. The first write in finish finds the budget spent.
  FailingSink header_only(16);
  auto b2 = FstBuilder::create(header_only).value();
  ASSERT_TRUE(b2.insert(span_of("a"), 1).has_value());
  auto finished = std::move(b2).finish();
  ASSERT_FALSE(finished.has_value());
  // The converted error is kind Other with the sink's message. Its debug form nests the builder's
  // Io(...) form inside an outer Custom record.
  common::IoError io = fst_error_to_io_error(finished.error());
  EXPECT_EQ(io.kind(), common::IoErrorKind::Other);
  EXPECT_EQ(io.message(), "disk full");
  EXPECT_EQ(io.debug(), R"(Custom { kind: Other, error: Io(Custom { kind: Other, error: "disk full" }) })");
}

TEST(FstBuilderErrors, IoErrorKeepsTheTransducerErrorAsItsCause) {
  const FstError error = RawFstError::duplicate_key(bytes_of("a"));
  const common::IoError io = fst_error_to_io_error(error);
  EXPECT_EQ(io.kind(), common::IoErrorKind::Other);
  EXPECT_EQ(io.display(), "Error inserting duplicate key: a.");
  // The cause holds the display and debug strings of the transducer error.
  ASSERT_NE(io.cause(), nullptr);
  EXPECT_EQ(io.cause()->display, "Error inserting duplicate key: a.");
  EXPECT_EQ(io.cause()->debug, "Fst(Error inserting duplicate key: a.)");
  EXPECT_EQ(io.debug(), "Custom { kind: Other, error: Fst(Error inserting duplicate key: a.) }");
  // debug(true) is the multi-line form: one field per line, indented four spaces, with a trailing
  // comma.
  EXPECT_EQ(io.debug(true), "Custom {\n    kind: Other,\n    error: Fst(Error inserting duplicate key: a.),\n}");
  // A copy shares the cause.
  const common::IoError copy = io;
  EXPECT_EQ(copy.debug(), io.debug());
}

TEST(FstNodeDecode, CommonInputTableRoundTrips) {
  for (unsigned b = 0; b < 256; ++b) {
    // common_index gives a byte a nonzero code when the byte is in the common table, and 0
    // otherwise. common_input inverts every nonzero code, so 't' round-trips through 1 and 'G'
    // through 63, while 'Z' has no code.
    std::uint8_t c = common_index(static_cast<std::uint8_t>(b));
    if (c != 0) {
      EXPECT_EQ(common_input(c), b);
    }
  }
  EXPECT_EQ(common_index('t'), 1);
  EXPECT_EQ(common_index('G'), 63);
  EXPECT_EQ(common_index('Z'), 0);
}

}  // namespace
}  // namespace sarnix::fst
