#pragma once
// Builds the byte form of JSON paths that terms and fast-field column names
// carry: segments separated by the byte 0x01.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sarnix {

inline constexpr char kJsonPathSegmentSep = '\x01';
inline constexpr char kJsonEndOfPath = '\x00';

class JsonPathWriter {
 public:
  JsonPathWriter() = default;

  // Empties the path and the stack and turns dot expansion off.
  void clear();
  // With expansion on, every '.' of a pushed segment becomes a separator too.
  void set_expand_dots(bool expand) { expand_dots_ = expand; }
  bool expand_dots() const { return expand_dots_; }
  // Appends a segment (after a 0x01 when the path is not empty).
  void push(std::string_view segment);
  // Removes the last pushed segment with its separator; nothing on an empty stack.
  void pop();
  // The path built so far.
  const std::string& as_str() const { return path_; }

 private:
  std::string path_;
  std::vector<size_t> stack_;
  bool expand_dots_ = false;
};

}  // namespace sarnix
