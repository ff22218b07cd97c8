#pragma once
// Ordered walks over a transducer's keys, limited by key bounds and driven by
// an automaton that prunes subtrees which can no longer match.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-fst/fst.h"

namespace sarnix::fst {

// A lower or upper key bound; the bound owns its key bytes.
class KeyBound {
 public:
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };

  // A bound that admits the key itself, one that does not, and none.
  static KeyBound included(std::span<const std::uint8_t> key) { return {Kind::Included, key}; }
  static KeyBound excluded(std::span<const std::uint8_t> key) { return {Kind::Excluded, key}; }
  static KeyBound unbounded() { return {Kind::Unbounded, {}}; }

  // The kind, and the key (empty for Unbounded).
  Kind kind() const { return kind_; }
  bool is_unbounded() const { return kind_ == Kind::Unbounded; }
  std::span<const std::uint8_t> key() const { return key_; }

 private:
  KeyBound(Kind kind, std::span<const std::uint8_t> key) : kind_(kind), key_(key.begin(), key.end()) {}
  Kind kind_;
  std::vector<std::uint8_t> key_;
};

// The interface of automata that drive a stream: a copyable State and
// start / accept / is_match; may_match (also accepted under the name
// can_match) is optional and true when absent.
template <class A>
concept Automaton = requires(const A& a, const typename A::State& s, std::uint8_t b) {
  { a.start() } -> std::convertible_to<typename A::State>;
  { a.accept(s, b) } -> std::convertible_to<typename A::State>;
  { a.is_match(s) } -> std::convertible_to<bool>;
};

template <Automaton A>
bool automaton_may_match(const A& a, const typename A::State& s) {
  if constexpr (requires { { a.may_match(s) } -> std::convertible_to<bool>; }) {
    return a.may_match(s);
  } else if constexpr (requires { { a.can_match(s) } -> std::convertible_to<bool>; }) {
    return a.can_match(s);
  } else {
    return true;
  }
}

// Every key matches: the automaton of plain range streams.
struct MatchAllAutomaton {
  struct State {};
  State start() const { return {}; }
  State accept(State, std::uint8_t) const { return {}; }
  bool is_match(State) const { return true; }
  bool may_match(State) const { return true; }
};

// A transducer used as the automaton of its own key set. The state is the
// current node address, or nothing once dead. A damaged node counts as dead.
class FstSetAutomaton {
 public:
  using State = std::optional<std::uint64_t>;

  explicit FstSetAutomaton(Fst fst) : fst_(std::move(fst)) {}

  // The root's address.
  State start() const { return fst_.root_address(); }
  // The target of the node's transition for `byte`; dead when there is none.
  State accept(const State& state, std::uint8_t byte) const;
  // Alive and at a final node (address 0 included).
  bool is_match(const State& state) const;
  // Alive.
  bool may_match(const State& state) const { return state.has_value(); }
  // The transducer whose keys form the set.
  const Fst& fst() const { return fst_; }

 private:
  Fst fst_;
};

// One (key, output) item of an ordered stream; the key is a view that stays
// valid until the stream's next call.
struct StreamItem {
  std::span<const std::uint8_t> key;
  std::uint64_t output = 0;
};

// A boxed ordered stream of (key, output) items, in increasing key order.
class OrderedStream {
 public:
  virtual ~OrderedStream() = default;
  // The next item, or nothing when the stream is over (or failed: see error()).
  virtual std::optional<StreamItem> next() = 0;
  // The error that ended the stream early, if any.
  virtual const std::optional<common::IoError>& error() const = 0;
};

template <Automaton A>
class FstStream final : public OrderedStream {
 public:
  // Opens and positions the stream; it cannot fail (damaged data ends it
  // with error()).
  FstStream(const Fst& fst, KeyBound lower, KeyBound upper, A automaton)
      : data_(fst.bytes()),
        version_(fst.version()),
        root_(fst.root_address()),
        key_count_(fst.key_count()),
        automaton_(std::move(automaton)),
        upper_(std::move(upper)),
        key_(128, 0) {
    open(lower);
  }

  // Appends one byte to the key buffer, doubling it when full.
  void push_byte(std::uint8_t byte) {
    if (key_len_ == key_.size()) key_.resize(key_.size() * 2, 0);
    key_[key_len_++] = byte;
  }

  std::optional<StreamItem> next() override {
    if (pending_empty_) {
      const std::uint64_t out = *pending_empty_;
      pending_empty_.reset();
      return yield({}, out);
    }
    if (leaf_byte_pending_) {
      // The last key ended at a node without transitions, which got no frame.
      leaf_byte_pending_ = false;
      --key_len_;
    }
    const auto data = data_.as_span();
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.done || !automaton_may_match(automaton_, top.state)) {
        stack_.pop_back();
        if (!stack_.empty()) --key_len_;
        continue;
      }
      const FstTransition t = top.node.transition(top.next);
      ++top.next;
      top.done = top.next == top.node.ntrans();
      typename A::State state = automaton_.accept(top.state, t.input);
      const std::uint64_t out = top.output + t.output;
      auto target = FstNode::decode(data, version_, t.target);
      if (!target) return fail(target.error());
      push_byte(t.input);
      const bool final = target->is_final();
      const std::uint64_t final_out = target->final_output();
      if (past_upper()) {
        stack_.clear();
        return std::nullopt;
      }
      if (target->ntrans() == 0) {
        // A written node without transitions always ends a key; one that does
        // not is damaged data (it would let a walk wander without yielding).
        if (!final) return fail(corrupted_node_error(t.target));
        // Nothing to walk below a leaf: keep its byte only until the next call.
        if (automaton_.is_match(state)) {
          leaf_byte_pending_ = true;
          return yield({key_.data(), key_len_}, out + final_out);
        }
        --key_len_;
        continue;
      }
      Frame& pushed = stack_.emplace_back(Frame{*target, 0, out, std::move(state), false});
      if (final && automaton_.is_match(pushed.state)) {
        return yield({key_.data(), key_len_}, out + final_out);
      }
    }
    return std::nullopt;
  }

  const std::optional<common::IoError>& error() const override { return error_; }

 private:
  struct Frame {
    FstNode node;
    unsigned next = 0;
    std::uint64_t output = 0;
    typename A::State state;
    bool done = false;
  };

  // Gives one item. More items than the transducer's key count means damaged
  // nodes whose shared paths fan out far beyond the keys written; a few
  // hundred such bytes would otherwise keep a walk busy for ages.
  std::optional<StreamItem> yield(std::span<const std::uint8_t> key, std::uint64_t output) {
    if (++yielded_ > key_count_) return fail(too_many_keys_error(key_count_));
    return StreamItem{key, output};
  }

  std::optional<StreamItem> fail(common::IoError error) {
    error_ = std::move(error);
    stack_.clear();
    pending_empty_.reset();
    return std::nullopt;
  }

  // Byte-wise comparison of the key buffer with the upper bound.
  bool past_upper() const {
    if (upper_.is_unbounded()) return false;
    const auto bound = upper_.key();
    const int cmp = compare({key_.data(), key_len_}, bound);
    return upper_.kind() == KeyBound::Kind::Included ? cmp > 0 : cmp >= 0;
  }

  static int compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }

  void open(const KeyBound& lower) {
    const auto data = data_.as_span();
    auto root = FstNode::decode(data, version_, root_);
    if (!root) {
      fail(root.error());
      return;
    }
    const typename A::State start = automaton_.start();
    const bool lower_admits_empty = lower.is_unbounded() ||
                                    (lower.kind() == KeyBound::Kind::Included && lower.key().empty());
    const bool upper_admits_empty = upper_.kind() != KeyBound::Kind::Excluded || !upper_.key().empty();
    if (lower_admits_empty && upper_admits_empty && automaton_.is_match(start) && root->is_final()) {
      pending_empty_ = root->final_output();
    }
    if (lower.is_unbounded() || lower.key().empty()) {
      stack_.push_back(Frame{*root, 0, 0, start, root->ntrans() == 0});
      return;
    }
    FstNode node = *root;
    std::uint64_t out = 0;
    typename A::State state = start;
    unsigned last_index = 0;
    for (std::uint8_t b : lower.key()) {
      auto found = node.find_input(b);
      if (!found) {
        // Resume at the first transition whose input is above b.
        unsigned next = 0;
        bool any = false;
        for (unsigned i = 0; i < node.ntrans(); ++i) {
          if (node.input(i) > b) {
            next = i;
            any = true;
            break;
          }
        }
        stack_.push_back(Frame{node, any ? next : 0, out, state, !any});
        return;
      }
      const unsigned i = *found;
      push_byte(b);
      stack_.push_back(Frame{node, i + 1, out, state, i + 1 == node.ntrans()});
      const FstTransition t = node.transition(i);
      out += t.output;
      state = automaton_.accept(state, b);
      auto target = FstNode::decode(data, version_, t.target);
      if (!target) {
        fail(target.error());
        return;
      }
      node = *target;
      last_index = i;
    }
    if (lower.kind() == KeyBound::Kind::Included) {
      // Step back one transition so that the first next() enters L again.
      stack_.back().next = last_index;
      stack_.back().done = false;
      --key_len_;
    } else {
      stack_.push_back(Frame{node, 0, out, state, node.ntrans() == 0});
    }
  }

  common::OwnedBytes data_;
  std::uint64_t version_;
  std::uint64_t root_;
  std::uint64_t key_count_;
  std::uint64_t yielded_ = 0;
  A automaton_;
  KeyBound upper_;
  std::vector<std::uint8_t> key_;
  std::size_t key_len_ = 0;
  std::vector<Frame> stack_;
  std::optional<std::uint64_t> pending_empty_;
  bool leaf_byte_pending_ = false;
  std::optional<common::IoError> error_;
};

}  // namespace sarnix::fst
