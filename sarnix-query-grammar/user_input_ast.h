#pragma once
// The tree of a query text as the user wrote it, before any schema is known:
// field names and values are plain texts; the tree records only structure
// (clauses with their occurs, leaves, boosts, ranges, sets). A tree is
// dropped without recursion; copying, comparing and printing recurse, which
// the grammar's nesting bound keeps shallow for every tree it builds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sarnix::query_grammar {

// The requirement of a clause child; the values are the stored byte values.
enum class Occur : uint8_t { Should = 0, Must = 1, MustNot = 2 };
// "Should", "Must", "MustNot".
const char* occur_name(Occur occur);

enum class BooleanOperator : uint8_t { Or, And };

// One side of a range.
struct UserInputBound {
  enum class Kind : uint8_t { Inclusive, Exclusive, Unbounded };
  Kind kind = Kind::Unbounded;
  std::string value;  // empty for Unbounded

  static UserInputBound inclusive(std::string value) { return {Kind::Inclusive, std::move(value)}; }
  static UserInputBound exclusive(std::string value) { return {Kind::Exclusive, std::move(value)}; }
  static UserInputBound unbounded() { return {Kind::Unbounded, {}}; }
  // Inclusive("v"), Exclusive("v") or Unbounded.
  std::string debug() const;

  friend bool operator==(const UserInputBound&, const UserInputBound&) = default;
};

struct UserInputLiteral {
  std::optional<std::string> field_name;
  std::string phrase;
  uint32_t slop = 0;
  bool prefix = false;

  friend bool operator==(const UserInputLiteral&, const UserInputLiteral&) = default;
};

struct UserInputAll {
  friend bool operator==(const UserInputAll&, const UserInputAll&) = default;
};

struct UserInputRange {
  std::optional<std::string> field;
  UserInputBound lower;
  UserInputBound upper;

  friend bool operator==(const UserInputRange&, const UserInputRange&) = default;
};

struct UserInputSet {
  std::optional<std::string> field;
  std::vector<std::string> elements;  // in the order written

  friend bool operator==(const UserInputSet&, const UserInputSet&) = default;
};

struct UserInputExists {
  std::string field;

  friend bool operator==(const UserInputExists&, const UserInputExists&) = default;
};

class UserInputLeaf {
 public:
  using Value = std::variant<UserInputLiteral, UserInputAll, UserInputRange, UserInputSet, UserInputExists>;

  UserInputLeaf(Value value) : value_(std::move(value)) {}

  const Value& value() const { return value_; }
  Value& value() { return value_; }

  // Attaches the field text parsed before the leaf: Literal, Range and Set
  // take it, All drops it, Exists needs one (false, leaf unchanged, without).
  bool set_field(std::optional<std::string> field);

  // The compact form of the tests: "v", f:"v" (then ~slop, * for a prefix),
  // All, Range(f, lower, upper), Set(f, ["a", "b"]), Exists(f); an absent
  // field is left out.
  std::string debug() const;

  friend bool operator==(const UserInputLeaf&, const UserInputLeaf&) = default;

 private:
  Value value_;
};

class UserInputAst;

// One child of a clause: an optional occur and its tree.
struct UserInputClauseChild {
  std::optional<Occur> occur;
  std::unique_ptr<UserInputAst> ast;  // never null
};

class UserInputAst {
 public:
  enum class Kind : uint8_t { Clause, Leaf, Boost };

  // The empty clause: the tree of an empty query.
  UserInputAst() = default;
  static UserInputAst clause(std::vector<UserInputClauseChild> children);
  static UserInputAst leaf(UserInputLeaf leaf);
  static UserInputAst boost(UserInputAst inner, double factor);

  // Drops the tree without recursion, whatever its depth.
  ~UserInputAst();
  UserInputAst(UserInputAst&&) noexcept = default;
  UserInputAst& operator=(UserInputAst&&) noexcept = default;
  UserInputAst(const UserInputAst&) = delete;
  UserInputAst& operator=(const UserInputAst&) = delete;

  // A deep copy.
  UserInputAst clone() const;

  Kind kind() const { return kind_; }
  // Clause only.
  const std::vector<UserInputClauseChild>& children() const { return children_; }
  std::vector<UserInputClauseChild>& children() { return children_; }
  // Leaf only.
  const UserInputLeaf& as_leaf() const { return *leaf_; }
  // Boost only: the boosted tree and its factor.
  const UserInputAst& boosted() const { return *children_.front().ast; }
  double boost_factor() const { return factor_; }

  bool is_empty_clause() const { return kind_ == Kind::Clause && children_.empty(); }

  // The compact form of the tests: Clause [(Must, "a"), (none, "b")],
  // Boost("a", 2), or the leaf's form.
  std::string debug() const;

  // Deep structural equality.
  friend bool operator==(const UserInputAst& a, const UserInputAst& b);

 private:
  Kind kind_ = Kind::Clause;
  // Clause: the children; Boost: one child (no occur) holding the boosted tree.
  std::vector<UserInputClauseChild> children_;
  std::unique_ptr<UserInputLeaf> leaf_;
  double factor_ = 1.0;
};

// A child with the given occur and tree.
UserInputClauseChild make_child(std::optional<Occur> occur, UserInputAst ast);

}  // namespace sarnix::query_grammar
