/*
 * Builds a path by pushing and popping segments; each push records the length the path had before
 * it, so pop cuts back to that length, separator included.
 */
#include "sarnix/schema/json_path_writer.h"

namespace sarnix {

void JsonPathWriter::clear() {
  path_.clear();
  stack_.clear();
  expand_dots_ = false;
}

void JsonPathWriter::push(std::string_view segment) {
  stack_.push_back(path_.size());
  if (!path_.empty()) path_.push_back(kJsonPathSegmentSep);
  const size_t start = path_.size();
  path_.append(segment);
  if (expand_dots_) {
    for (size_t k = start; k < path_.size(); ++k) {
      if (path_[k] == '.') path_[k] = kJsonPathSegmentSep;
    }
  }
}

void JsonPathWriter::pop() {
  if (stack_.empty()) return;
  path_.resize(stack_.back());
  stack_.pop_back();
}

}  // namespace sarnix
