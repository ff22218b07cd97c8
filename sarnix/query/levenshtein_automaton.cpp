#include "sarnix/query/levenshtein_automaton.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/unicode.h"

namespace sarnix {

// Construction. A character-level state is the row of the edit-distance
// table of the characters read so far against every prefix of the text,
// each entry capped at max + 1, plus (with transpositions) the cost a swap
// would give at each prefix if the next character completes it. Rows are
// explored breadth first over the text's distinct characters and one class
// for every other character. Each character-level state then gets its byte
// row: ASCII bytes lead straight to a character target; a multi-byte lead
// enters intermediate states that read the continuation bytes, specific
// ones along the encodings of the text's own characters and shared ones
// ("k more bytes, then T") for every other character. Bytes that cannot
// start or continue a character lead to the dead state.

namespace {

using State = EditDistanceAutomaton::State;

// Bytes of the UTF-8 sequence a lead byte starts; 0 for bytes that cannot start one.
int utf8_sequence_len(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

class DfaConstruction {
 public:
  DfaConstruction(std::u32string text, uint8_t max_distance, bool transpositions, bool prefix)
      : text_(std::move(text)), max_(max_distance), cap_(static_cast<uint8_t>(max_distance + 1)),
        transpositions_(transpositions), prefix_(prefix) {
    for (char32_t c : text_) {
      if (std::find(alphabet_.begin(), alphabet_.end(), c) == alphabet_.end()) alphabet_.push_back(c);
    }
    for (size_t k = 0; k < alphabet_.size(); ++k) {
      std::string bytes;
      common::append_utf8(bytes, alphabet_[k]);
      if (bytes.size() == 1) {
        ascii_class_[static_cast<uint8_t>(bytes[0])] = static_cast<int>(k);
      } else {
        multibyte_.emplace(bytes, k);
      }
    }
  }

  EditDistanceAutomaton::Tables run() {
    // State 0: dead (all its rows lead to itself).
    add_state({false, cap_});
    const size_t n = text_.size();
    std::string initial(row_len(), static_cast<char>(cap_));
    for (size_t i = 0; i <= n; ++i) initial[i] = static_cast<char>(std::min<size_t>(i, cap_));
    tables_.initial = intern(initial);
    while (!pending_.empty()) {
      const State state = pending_.front();
      pending_.pop_front();
      build_row(state);
    }
    return std::move(tables_);
  }

 private:
  size_t row_len() const { return (text_.size() + 1) * (transpositions_ ? 2 : 1); }

  State add_state(EditDistance distance) {
    const State id = static_cast<State>(tables_.distance.size());
    tables_.distance.push_back(distance);
    tables_.next.resize(tables_.next.size() + 256, EditDistanceAutomaton::kDead);
    return id;
  }

  bool is_dead_row(const std::string& row) const {
    return std::all_of(row.begin(), row.end(), [&](char v) { return static_cast<uint8_t>(v) >= cap_; });
  }

  // The state of a character-level row, made (and queued) on first sight.
  State intern(const std::string& row) {
    if (is_dead_row(row)) return EditDistanceAutomaton::kDead;
    auto found = ids_.find(row);
    if (found != ids_.end()) return found->second;
    const uint8_t last = static_cast<uint8_t>(row[text_.size()]);
    const State id = add_state(last <= max_ ? EditDistance{true, last} : EditDistance{false, cap_});
    ids_.emplace(row, id);
    rows_.emplace(id, row);
    pending_.push_back(id);
    return id;
  }

  // The row after reading a character: alphabet class `k`, or another
  // character when k is npos.
  std::string step(const std::string& row, size_t k) const {
    const size_t n = text_.size();
    const char32_t c = k == std::string::npos ? 0 : alphabet_[k];
    auto equal = [&](size_t text_index) { return k != std::string::npos && text_[text_index] == c; };
    auto at = [&](const std::string& r, size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(r[i])); };
    std::string next(row_len(), static_cast<char>(cap_));
    next[0] = static_cast<char>(std::min<unsigned>(at(row, 0) + 1, cap_));
    for (size_t i = 1; i <= n; ++i) {
      unsigned v = std::min({at(row, i) + 1, at(row, i - 1) + (equal(i - 1) ? 0u : 1u), at(next, i - 1) + 1});
      if (transpositions_ && i >= 2 && equal(i - 2)) v = std::min(v, at(row, n + 1 + i));
      next[i] = static_cast<char>(std::min<unsigned>(v, cap_));
    }
    if (transpositions_) {
      // A swap completing at prefix i on the following character: this one
      // matched text[i - 1], and the next must match text[i - 2].
      for (size_t i = 2; i <= n; ++i) {
        if (equal(i - 1)) next[n + 1 + i] = static_cast<char>(std::min<unsigned>(at(row, i - 2) + 1, cap_));
      }
    }
    return next;
  }

  // "Read k continuation bytes, then go to target": shared by every state.
  State continuation(int remaining, State target) {
    if (remaining == 0 || target == EditDistanceAutomaton::kDead) return target;
    const auto key = std::make_pair(remaining, target);
    auto found = continuations_.find(key);
    if (found != continuations_.end()) return found->second;
    const State inner = continuation(remaining - 1, target);
    const State id = add_state({false, cap_});
    for (unsigned b = 0x80; b <= 0xBF; ++b) tables_.next[size_t{id} * 256 + b] = inner;
    continuations_.emplace(key, id);
    return id;
  }

  // Whether some multi-byte character of the text begins with `bytes`.
  bool is_text_prefix(const std::string& bytes) const {
    auto it = multibyte_.lower_bound(bytes);
    return it != multibyte_.end() && it->first.compare(0, bytes.size(), bytes) == 0;
  }

  // The intermediate state after `bytes` (a proper prefix of a text
  // character's encoding), leaving `from`.
  State text_prefix_state(const std::string& bytes, const std::vector<State>& targets, State other) {
    const int remaining = utf8_sequence_len(static_cast<uint8_t>(bytes[0])) - static_cast<int>(bytes.size());
    const State id = add_state({false, cap_});
    for (unsigned b = 0x80; b <= 0xBF; ++b) {
      std::string longer = bytes;
      longer.push_back(static_cast<char>(b));
      State target;
      if (remaining == 1) {
        auto found = multibyte_.find(longer);
        target = found != multibyte_.end() ? targets[found->second] : other;
      } else if (is_text_prefix(longer)) {
        target = text_prefix_state(longer, targets, other);
      } else {
        target = continuation(remaining - 1, other);
      }
      tables_.next[size_t{id} * 256 + b] = target;
    }
    return id;
  }

  void build_row(State state) {
    const std::string row = rows_.at(state);
    if (prefix_ && tables_.distance[state].exact) {
      // Some prefix read so far is within the distance: every key going on
      // from here matches.
      std::fill_n(tables_.next.begin() + size_t{state} * 256, 256, state);
      return;
    }
    std::vector<State> targets(alphabet_.size());
    for (size_t k = 0; k < alphabet_.size(); ++k) targets[k] = intern(step(row, k));
    const State other = intern(step(row, std::string::npos));
    for (unsigned b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      const int len = utf8_sequence_len(byte);
      State target = EditDistanceAutomaton::kDead;
      if (len == 1) {
        target = ascii_class_[b] >= 0 ? targets[static_cast<size_t>(ascii_class_[b])] : other;
      } else if (len > 1) {
        const std::string lead(1, static_cast<char>(byte));
        target = is_text_prefix(lead) ? text_prefix_state(lead, targets, other) : continuation(len - 1, other);
      }
      tables_.next[size_t{state} * 256 + b] = target;
    }
  }

  std::u32string text_;
  uint8_t max_;
  uint8_t cap_;
  bool transpositions_;
  bool prefix_;
  std::vector<char32_t> alphabet_;
  std::array<int, 128> ascii_class_ = [] {
    std::array<int, 128> a{};
    a.fill(-1);
    return a;
  }();
  std::map<std::string, size_t> multibyte_;  // encoding -> alphabet class
  EditDistanceAutomaton::Tables tables_;
  std::unordered_map<std::string, State> ids_;
  std::unordered_map<State, std::string> rows_;
  std::map<std::pair<int, State>, State> continuations_;
  std::deque<State> pending_;
};

}  // namespace

bool EditDistanceAutomaton::matches(std::string_view key) const {
  State state = start();
  for (char c : key) {
    state = accept(state, static_cast<uint8_t>(c));
    if (!can_match(state)) return false;
  }
  return is_match(state);
}

LevenshteinAutomatonBuilder::LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one)
    : max_distance_(max_distance), transposition_cost_one_(transposition_cost_one) {
  if (max_distance > kMaxLevenshteinDistance) common::assertion_failed("Levenshtein distance above 2");
}

Result<EditDistanceAutomaton> LevenshteinAutomatonBuilder::build(std::string_view text, bool prefix) const {
  auto chars = common::decode_utf8_all(text);
  if (!chars) return std::unexpected(EngineError::invalid_argument("The fuzzy term query requires a string term."));
  if (chars->size() > kMaxFuzzyTextChars) {
    return std::unexpected(EngineError::invalid_argument(
        "The fuzzy term text has " + std::to_string(chars->size()) + " characters; at most " +
        std::to_string(kMaxFuzzyTextChars) + " are allowed."));
  }
  DfaConstruction construction(std::move(*chars), max_distance_, transposition_cost_one_, prefix);
  return EditDistanceAutomaton(std::make_shared<const EditDistanceAutomaton::Tables>(construction.run()));
}

const LevenshteinAutomatonBuilder& levenshtein_builder(uint8_t max_distance, bool transposition_cost_one) {
  if (max_distance > kMaxLevenshteinDistance) common::assertion_failed("Levenshtein distance above 2");
  struct Entry {
    std::once_flag once;
    std::unique_ptr<LevenshteinAutomatonBuilder> builder;
  };
  static std::array<Entry, 6> table;
  Entry& entry = table[max_distance * 2 + (transposition_cost_one ? 1 : 0)];
  std::call_once(entry.once, [&] {
    entry.builder = std::make_unique<LevenshteinAutomatonBuilder>(max_distance, transposition_cost_one);
  });
  return *entry.builder;
}

}  // namespace sarnix
