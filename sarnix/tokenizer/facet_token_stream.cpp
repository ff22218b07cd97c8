/*
 * Walks a NUL-separated facet path with a three-state machine, appending each step to the borrowed
 * token's text. The first advance() yields the token as given (the root), and each later call adds
 * one step, so "a\0b" yields "", "a", "a\0b".
 */
#include "sarnix/tokenizer/facet_token_stream.h"

namespace sarnix {

bool FacetTokenStream::advance() {
  switch (state_) {
    case State::NotStarted:
      if (path_.empty()) {
        state_ = State::Finished;
      } else {
        state_ = State::UpToPosition;
        position_ = 0;
      }
      return true;
    case State::UpToPosition: {
      // The next separator strictly after the current byte position.
      const size_t from = position_;
      // Searching from from + 1 skips the separator at from, which the previous step left the text
      // ending before.
      const size_t sep = path_.find('\0', from + 1);
      if (sep != std::string_view::npos) {
        token_.text.append(path_.data() + from, sep - from);
        position_ = sep;
      } else {
        token_.text.append(path_.data() + from, path_.size() - from);
        state_ = State::Finished;
      }
      return true;
    }
    case State::Finished:
      return false;
  }
  return false;
}

}  // namespace sarnix
