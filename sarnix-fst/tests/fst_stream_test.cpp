// Range and automaton streams, first key at or after a probe, the stream
// heap and the union of streams.

#include <gtest/gtest.h>

#include "sarnix-fst/heap.h"
#include "support/fst_fixture.h"

namespace sarnix::fst {
namespace {

using namespace sarnix::fst::testing;
using Strings = std::vector<std::string>;

Fst fst_of(const Strings& keys) {
  std::vector<std::pair<std::string, std::uint64_t>> items;
  // Outputs are 10 plus each key's position, so {"", "b", "d"} gets 10, 11 and 12. Keys must be
  // passed in byte order, the only order the builder accepts.
  for (std::size_t i = 0; i < keys.size(); ++i) items.emplace_back(keys[i], 10 + i);
  return open_fst(build_strings(items));
}

KeyBound inc(std::string_view s) { return KeyBound::included(span_of(s)); }
KeyBound exc(std::string_view s) { return KeyBound::excluded(span_of(s)); }
KeyBound unb() { return KeyBound::unbounded(); }

TEST(FstStream, BoundsSelectTheRightKeys) {
  struct Case {
    const char* name;
    Strings keys;
    KeyBound lower, upper;
    Strings expected;
  };
  // "aa" extends "a" but no stored key extends it, so the stream resumes at "c". An excluded empty
  // upper bound admits nothing, and a lower bound above the upper gives an empty stream.
  const std::vector<Case> cases = {
      {"no bounds", {"a", "ab", "b"}, unb(), unb(), {"a", "ab", "b"}},
      {"lower included, not a key", {"a", "abc", "b"}, inc("ab"), unb(), {"abc", "b"}},
      {"lower excluded, a key", {"a", "ab", "abc", "b"}, exc("ab"), unb(), {"abc", "b"}},
      {"lower included, a key", {"a", "ab", "abc", "b"}, inc("ab"), unb(), {"ab", "abc", "b"}},
      {"lower between keys", {"a", "c"}, inc("ba"), unb(), {"c"}},
      {"lower beyond last key", {"a", "c"}, inc("d"), unb(), {}},
      {"lower past a leaf key", {"a", "c"}, inc("aa"), unb(), {"c"}},
      {"upper excluded", {"a", "b", "ba"}, unb(), exc("b"), {"a"}},
      {"upper included", {"a", "b", "ba"}, unb(), inc("b"), {"a", "b"}},
      {"upper excluded empty", {"", "a", "b"}, unb(), exc(""), {}},
      {"inverted range", {"a", "b", "c", "d"}, inc("c"), inc("b"), {}},
      {"equal excluded bounds", {"a", "b", "c"}, exc("b"), exc("b"), {}},
      {"equal included bounds", {"a", "b", "c"}, inc("b"), inc("b"), {"b"}},
      {"empty key first", {"", "a"}, unb(), unb(), {"", "a"}},
      {"empty key, lower included empty", {"", "a"}, inc(""), unb(), {"", "a"}},
      {"empty key, lower excluded empty", {"", "a"}, exc(""), unb(), {"a"}},
      {"empty key, lower above", {"", "a"}, inc("a"), unb(), {"a"}},
      {"empty key, upper included empty", {"", "a"}, unb(), inc(""), {""}},
      {"upper between keys", {"a", "ab", "b"}, unb(), exc("aa"), {"a"}},
  };
  for (const auto& c : cases) {
    Fst fst = fst_of(c.keys);
    auto items = range(fst, c.lower, c.upper);
    EXPECT_EQ(keys_of(items), c.expected) << c.name;
    // Each streamed pair is checked against get, so stream outputs equal lookup outputs.
    for (const auto& [key, out] : items) {
      EXPECT_EQ(fst.get(key).value(), std::optional<std::uint64_t>(out)) << c.name;
    }
  }
}

TEST(FstStream, LongKeysGrowTheKeyBuffer) {
  Strings keys = {std::string(130, 'a'), std::string(300, 'a') + "b", std::string(200, 'c')};
  Fst fst = fst_of(keys);
  EXPECT_EQ(keys_of(range(fst, unb(), unb())), keys);
  // 131 'a's sort after the 130-'a' key and before the 300-'a' key ending in "b", since they are a
  // prefix of it.
  EXPECT_EQ(keys_of(range(fst, inc(std::string(131, 'a')), unb())), (Strings{keys[1], keys[2]}));
}

TEST(FstStream, StreamStaysOverAfterItEnds) {
  Fst fst = fst_of({"a", "b", "c"});
  // exc("b") ends the stream after "a". Calls after the end keep returning nothing rather than
  // resuming at "c".
  FstStream<MatchAllAutomaton> stream(fst, unb(), exc("b"), MatchAllAutomaton{});
  EXPECT_TRUE(stream.next().has_value());
  EXPECT_FALSE(stream.next().has_value());
  EXPECT_FALSE(stream.next().has_value());
}

TEST(FstFirstOutput, SmallestKeyAtOrAfterProbe) {
  Fst fst = fst_of({"", "b", "d"});  // outputs 10, 11, 12
  struct Case { std::string probe; std::optional<std::uint64_t> out; };
  // "da" and "e" lie past "d", the largest key, so nothing follows them. "a" falls between "" and
  // "b" and yields 11.
  for (const auto& c : {Case{"", 10}, Case{"a", 11}, Case{"b", 11}, Case{"c", 12}, Case{"d", 12},
                        Case{"da", std::nullopt}, Case{"e", std::nullopt}}) {
    EXPECT_EQ(fst.first_output_at_or_after(span_of(c.probe)).value(), c.out) << c.probe;
  }
  Fst no_empty = fst_of({"b"});
  // An empty probe on a transducer without the empty key yields its smallest key, "b", with output
  // 10.
  EXPECT_EQ(no_empty.first_output_at_or_after({}).value(), std::optional<std::uint64_t>(10));
}

// Accepts keys that start with a fixed prefix; records the deepest key it was fed.
struct PrefixAutomaton {
  using State = std::optional<std::size_t>;  // bytes matched so far, or dead
  std::string prefix;
  // Points at the caller's counter, which the test reads after streaming, so the counter must
  // outlive the automaton.
  std::size_t* max_depth;
  State start() const { return std::size_t{0}; }
  State accept(const State& s, std::uint8_t b) const {
    // A dead state stays dead. Otherwise the byte's depth is recorded before the prefix check, so
    // a byte that kills the state still counts, and past the prefix every byte is accepted.
    if (!s) return std::nullopt;
    *max_depth = std::max(*max_depth, *s + 1);
    if (*s < prefix.size() && prefix[*s] != static_cast<char>(b)) return std::nullopt;
    return *s + 1;
  }
  bool is_match(const State& s) const { return s && *s >= prefix.size(); }
  // A live state may still lead to a match, so the stream descends only while this holds.
  bool may_match(const State& s) const { return s.has_value(); }
};

TEST(FstStream, AutomatonPrunesSubtreesThatCannotMatch) {
  Fst fst = fst_of({"apple", "banana", "band", "bandana", "can"});
  std::size_t depth = 0;
  FstStream<PrefixAutomaton> stream(fst, unb(), unb(), PrefixAutomaton{"ban", &depth});
  EXPECT_EQ(keys_of(drain(stream)), (Strings{"banana", "band", "bandana"}));
  // "apple" and "can" were left after their first byte.
  std::size_t depth_other = 0;
  FstStream<PrefixAutomaton> other(fst, unb(), unb(), PrefixAutomaton{"x", &depth_other});
  EXPECT_TRUE(drain(other).empty());
  // Each root byte fails against "x" at depth 1, and the dead state stops the descent, so depth
  // stays 1.
  EXPECT_EQ(depth_other, 1u);
}

// The same pruning automaton, spelling its pruning test can_match.
struct CanMatchPrefix {
  using State = std::optional<std::size_t>;
  PrefixAutomaton inner;
  State start() const { return inner.start(); }
  State accept(const State& s, std::uint8_t b) const { return inner.accept(s, b); }
  bool is_match(const State& s) const { return inner.is_match(s); }
  // The same test under the name can_match; the next test shows the stream honours either name.
  bool can_match(const State& s) const { return inner.may_match(s); }
};

// Matches every key but never prunes: it has no pruning test at all.
struct NoPruning {
  using State = std::size_t;
  std::size_t* visited;
  State start() const { return 0; }
  // visited counts every accept call, one per transition the stream follows.
  State accept(State s, std::uint8_t) const { ++*visited; return s + 1; }
  // The state is the depth, so only one-byte keys match.
  bool is_match(State s) const { return s == 1; }
};

TEST(FstStream, PruningTestIsOptional) {
  Fst fst = fst_of({"a", "ab", "abc", "b", "bcd"});
  std::size_t depth = 0;
  FstStream<CanMatchPrefix> pruned(fst, unb(), unb(), CanMatchPrefix{PrefixAutomaton{"x", &depth}});
  EXPECT_TRUE(drain(pruned).empty());
  EXPECT_EQ(depth, 1u);
  std::size_t visited = 0;
  FstStream<NoPruning> all(fst, unb(), unb(), NoPruning{&visited});
  EXPECT_EQ(keys_of(drain(all)), (Strings{"a", "b"}));
  // The six edges are a, ab, abc, b, bc and bcd. Every one is followed, though only the depth-one
  // keys match.
  EXPECT_EQ(visited, 6u);  // every transition of the key tree was followed
}

TEST(FstSetAutomatonTest, WalksItsOwnKeys) {
  FstSetAutomaton automaton(fst_of({"", "ab"}));
  // The state is an optional address in the set transducer. Start is its root, and it matches
  // because "" is a key.
  auto s = automaton.start();
  EXPECT_TRUE(automaton.is_match(s));
  s = automaton.accept(s, 'a');
  EXPECT_TRUE(automaton.may_match(s));
  EXPECT_FALSE(automaton.is_match(s));
  s = automaton.accept(s, 'b');
  EXPECT_TRUE(automaton.is_match(s));
  EXPECT_EQ(s, std::optional<std::uint64_t>(0));  // the empty final node
  auto dead = automaton.accept(s, 'c');           // nothing leaves the empty final node
  EXPECT_FALSE(dead.has_value());
  EXPECT_FALSE(automaton.accept(dead, 'a').has_value());
  EXPECT_FALSE(automaton.is_match(dead));
  EXPECT_FALSE(automaton.may_match(dead));
  // A state of 0, the empty final node's address, matches whatever path led to it.
  EXPECT_TRUE(automaton.is_match(FstSetAutomaton::State(0)));
}

TEST(FstSetAutomatonTest, DrivesAStreamOverAnotherTransducer) {
  Fst data = fst_of({"", "a", "ab", "abc", "b", "bc"});
  FstSetAutomaton set(fst_of({"", "ab", "b", "zz"}));
  FstStream<FstSetAutomaton> stream(data, unb(), unb(), set);
  auto items = drain(stream);
  // The intersection of the two key sets, with outputs taken from data: 10, 12 and 14.
  EXPECT_EQ(keys_of(items), (Strings{"", "ab", "b"}));
  EXPECT_EQ(items[0].second, 10u);
  EXPECT_EQ(items[1].second, 12u);
}

// A fixed list of items, as an ordered stream.
class ListStream final : public OrderedStream {
 public:
  explicit ListStream(std::vector<std::pair<std::string, std::uint64_t>> items) : items_(std::move(items)) {}
  std::optional<StreamItem> next() override {
    if (pos_ == items_.size()) return std::nullopt;
    const auto& [k, v] = items_[pos_++];
    // The key views the string held in items_, which is never changed after construction.
    return StreamItem{span_of(k), v};
  }
  // error_ is never set, so a list stream always reports no error.
  const std::optional<common::IoError>& error() const override { return error_; }

 private:
  std::vector<std::pair<std::string, std::uint64_t>> items_;
  std::size_t pos_ = 0;
  std::optional<common::IoError> error_;
};

std::vector<std::unique_ptr<OrderedStream>> lists(
    std::vector<std::vector<std::pair<std::string, std::uint64_t>>> members) {
  std::vector<std::unique_ptr<OrderedStream>> out;
  // Stream i of the result is built from members[i].
  for (auto& m : members) out.push_back(std::make_unique<ListStream>(std::move(m)));
  return out;
}

TEST(StreamHeapTest, EqualKeysComeOutBySmallerOutputWhateverTheStream) {
  for (bool swapped : {false, true}) {
    auto members = swapped ? lists({{{"k", 3}}, {{"k", 7}}}) : lists({{{"k", 7}}, {{"k", 3}}});
    StreamHeap heap(std::move(members));
    // Refilling with an entry that names stream i loads that stream's item. swapped moves output 3
    // from stream 1 to stream 0, and 3 pops first either way.
    for (std::size_t i = 0; i < 2; ++i) heap.refill(HeapEntry{{}, i, 0});
    auto first = heap.pop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->output, 3u);
    EXPECT_EQ(first->stream, swapped ? 0u : 1u);
    EXPECT_EQ(heap.pop()->output, 7u);
    EXPECT_FALSE(heap.pop().has_value());
  }
}

TEST(StreamHeapTest, EqualEntriesLeaveInTheOrderTheSiftsGive) {
  // Four streams with the same key and output. Each pop moves the last entry
  // to the root, sinks it to the bottom (to the second child on a tie) and
  // lets it rise again, which gives streams 0, 2, 1, 3. A sift-down that
  // stops at the first equal child would give 0, 3, 2, 1.
  StreamHeap heap(lists({{{"k", 4}}, {{"k", 4}}, {{"k", 4}}, {{"k", 4}}}));
  for (std::size_t i = 0; i < heap.stream_count(); ++i) heap.refill(HeapEntry{{}, i, 0});
  std::vector<std::size_t> order;
  while (auto e = heap.pop()) order.push_back(e->stream);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 1, 3}));
}

TEST(StreamHeapTest, PopsInKeyThenOutputOrder) {
  // Six one-item streams: "" sorts first, and the equal keys "a" and "b" come out by smaller
  // output.
  StreamHeap heap(lists({{{"b", 1}}, {{"a", 9}}, {{"ab", 0}}, {{"a", 2}}, {{"", 5}}, {{"b", 0}}}));
  for (std::size_t i = 0; i < heap.stream_count(); ++i) heap.refill(HeapEntry{{}, i, 0});
  std::vector<std::pair<std::string, std::uint64_t>> popped;
  while (auto e = heap.pop()) popped.emplace_back(std::string(e->key.begin(), e->key.end()), e->output);
  EXPECT_EQ(popped, (std::vector<std::pair<std::string, std::uint64_t>>{
                        {"", 5}, {"a", 2}, {"a", 9}, {"ab", 0}, {"b", 0}, {"b", 1}}));
}

TEST(StreamUnionTest, GroupsEqualKeysOfAllStreams) {
  // The empty second stream adds nothing. "c" comes from streams 0, 2 and 3.
  StreamUnion u(lists({{{"a", 1}, {"c", 2}}, {}, {{"b", 5}, {"c", 1}}, {{"c", 0}, {"d", 4}}}));
  std::vector<std::pair<std::string, std::vector<StreamOutput>>> got;
  while (u.advance()) got.emplace_back(std::string(u.key().begin(), u.key().end()), u.outputs());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].first, "a");
  EXPECT_EQ(got[0].second, (std::vector<StreamOutput>{{0, 1}}));
  EXPECT_EQ(got[1].first, "b");
  EXPECT_EQ(got[2].first, "c");
  // Ordered by output within the key: stream 3 (0), stream 2 (1), stream 0 (2).
  EXPECT_EQ(got[2].second, (std::vector<StreamOutput>{{3, 0}, {2, 1}, {0, 2}}));
  EXPECT_EQ(got[3].first, "d");
  // After the last key, advance returns false and the union reports no error.
  EXPECT_FALSE(u.advance());
  EXPECT_FALSE(u.error().has_value());
}

TEST(StreamUnionTest, UnionOfTransducerStreams) {
  Fst a = fst_of({"x", "y"});
  Fst b = fst_of({"y", "z"});
  std::vector<std::unique_ptr<OrderedStream>> members;
  members.push_back(std::make_unique<FstStream<MatchAllAutomaton>>(a, unb(), unb(), MatchAllAutomaton{}));
  members.push_back(std::make_unique<FstStream<MatchAllAutomaton>>(b, unb(), unb(), MatchAllAutomaton{}));
  StreamUnion u(std::move(members));
  Strings keys;
  while (u.advance()) keys.emplace_back(u.key().begin(), u.key().end());
  // "y" is in both transducers but comes out as one key.
  EXPECT_EQ(keys, (Strings{"x", "y", "z"}));
}

}  // namespace
}  // namespace sarnix::fst
