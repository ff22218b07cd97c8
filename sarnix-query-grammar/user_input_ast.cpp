/*
 * Builds, copies, compares, prints and drops query trees. Trees come from the clause, leaf and
 * boost factories; a boost holds its inner tree as its single child, with no occur. set_field
 * attaches a field parsed before a leaf, and the debug forms give the compact text the grammar
 * tests compare. The destructor flattens the tree onto an explicit stack, while clone, debug and
 * operator== recurse through children.
 */
#include "sarnix-query-grammar/user_input_ast.h"

#include <charconv>

#include "sarnix-common/io_error.h"

namespace sarnix::query_grammar {

using common::quote_debug;

const char* occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should: return "Should";
    case Occur::Must: return "Must";
    case Occur::MustNot: return "MustNot";
  }
  // Reached only for a byte outside the three enumerators.
  return "Should";
}

std::string UserInputBound::debug() const {
  switch (kind) {
    case Kind::Inclusive: return "Inclusive(" + quote_debug(value) + ")";
    case Kind::Exclusive: return "Exclusive(" + quote_debug(value) + ")";
    case Kind::Unbounded: break;
  }
  return "Unbounded";
}

bool UserInputLeaf::set_field(std::optional<std::string> field) {
  if (auto* literal = std::get_if<UserInputLiteral>(&value_)) {
    literal->field_name = std::move(field);
  } else if (auto* range = std::get_if<UserInputRange>(&value_)) {
    range->field = std::move(field);
  } else if (auto* set = std::get_if<UserInputSet>(&value_)) {
    set->field = std::move(field);
  } else if (auto* exists = std::get_if<UserInputExists>(&value_)) {
    if (!field) return false;
    exists->field = std::move(*field);
  }
  return true;
}

namespace {

// "f, " for a present field, nothing for an absent one.
std::string field_prefix(const std::optional<std::string>& field) { return field ? *field + ", " : std::string(); }

}  // namespace

// Slop is printed only when above zero, so slop 0 and no slop look the same. For example, field f,
// phrase "a b", slop 2 prints f:"a b"~2, and a prefix literal ends in *.
std::string UserInputLeaf::debug() const {
  if (const auto* literal = std::get_if<UserInputLiteral>(&value_)) {
    std::string out = literal->field_name ? *literal->field_name + ":" : std::string();
    out += quote_debug(literal->phrase);
    if (literal->slop > 0) out += "~" + std::to_string(literal->slop);
    if (literal->prefix) out += "*";
    return out;
  }
  if (std::holds_alternative<UserInputAll>(value_)) return "All";
  if (const auto* range = std::get_if<UserInputRange>(&value_)) {
    return "Range(" + field_prefix(range->field) + range->lower.debug() + ", " + range->upper.debug() + ")";
  }
  if (const auto* set = std::get_if<UserInputSet>(&value_)) {
    std::string out = "Set(" + field_prefix(set->field) + "[";
    for (size_t i = 0; i < set->elements.size(); ++i) {
      if (i > 0) out += ", ";
      out += quote_debug(set->elements[i]);
    }
    return out + "])";
  }
  // Exists is the only alternative left after the four checks above.
  return "Exists(" + std::get<UserInputExists>(value_).field + ")";
}

UserInputClauseChild make_child(std::optional<Occur> occur, UserInputAst ast) {
  return UserInputClauseChild{occur, std::make_unique<UserInputAst>(std::move(ast))};
}

// A default UserInputAst is already a Clause, so only the children need setting.
UserInputAst UserInputAst::clause(std::vector<UserInputClauseChild> children) {
  UserInputAst ast;
  ast.children_ = std::move(children);
  return ast;
}

UserInputAst UserInputAst::leaf(UserInputLeaf leaf) {
  UserInputAst ast;
  ast.kind_ = Kind::Leaf;
  ast.leaf_ = std::make_unique<UserInputLeaf>(std::move(leaf));
  return ast;
}

UserInputAst UserInputAst::boost(UserInputAst inner, double factor) {
  UserInputAst ast;
  ast.kind_ = Kind::Boost;
  ast.children_.push_back(make_child(std::nullopt, std::move(inner)));
  ast.factor_ = factor;
  return ast;
}

UserInputAst::~UserInputAst() {
  // Every node taken off the stack first gives up its children, so no
  // destructor below this one ever has a subtree to drop.
  std::vector<UserInputClauseChild> pending = std::move(children_);
  while (!pending.empty()) {
    UserInputClauseChild child = std::move(pending.back());
    pending.pop_back();
    if (!child.ast) continue;
    // A leaf has no children, so only clause and boost nodes push anything here.
    for (UserInputClauseChild& grandchild : child.ast->children_) pending.push_back(std::move(grandchild));
    child.ast->children_.clear();
  }
}

UserInputAst UserInputAst::clone() const {
  UserInputAst copy;
  copy.kind_ = kind_;
  copy.factor_ = factor_;
  if (leaf_) copy.leaf_ = std::make_unique<UserInputLeaf>(*leaf_);
  copy.children_.reserve(children_.size());
  // Each child's tree is dereferenced directly, relying on the rule that a clause child's tree is
  // never null.
  for (const UserInputClauseChild& child : children_) copy.children_.push_back(make_child(child.occur, child.ast->clone()));
  return copy;
}

std::string UserInputAst::debug() const {
  switch (kind_) {
    case Kind::Leaf: return leaf_->debug();
    case Kind::Boost: {
      char digits[32];
      // Without a format, to_chars gives the shortest text that reads back as the same double: 2.0
      // prints as 2, 1e39 as 1e+39, and infinity as inf.
      const auto end = std::to_chars(digits, digits + sizeof digits, factor_).ptr;
      return "Boost(" + boosted().debug() + ", " + std::string(digits, end) + ")";
    }
    case Kind::Clause: break;
  }
  std::string out = "Clause [";
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(";
    out += children_[i].occur ? occur_name(*children_[i].occur) : "none";
    out += ", " + children_[i].ast->debug() + ")";
  }
  return out + "]";
}

bool operator==(const UserInputAst& a, const UserInputAst& b) {
  // A leaf compares only its leaf, a boost also its factor, and then children are compared in
  // order, each with its occur.
  if (a.kind_ != b.kind_ || a.children_.size() != b.children_.size()) return false;
  if (a.kind_ == UserInputAst::Kind::Leaf) return *a.leaf_ == *b.leaf_;
  if (a.kind_ == UserInputAst::Kind::Boost && a.factor_ != b.factor_) return false;
  for (size_t i = 0; i < a.children_.size(); ++i) {
    if (a.children_[i].occur != b.children_[i].occur || !(*a.children_[i].ast == *b.children_[i].ast)) return false;
  }
  return true;
}

}  // namespace sarnix::query_grammar
