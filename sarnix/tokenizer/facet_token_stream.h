#pragma once
// The token stream of a facet value: the root, then each ancestor's encoded
// path from the top down, then the full path, so that a search for any
// ancestor finds the document.

#include <cstddef>
#include <string_view>

#include "sarnix/tokenizer/token.h"

namespace sarnix {

class FacetTokenStream final : public TokenStream {
 public:
  // A stream over a facet's encoded path (Facet::encoded(): steps separated
  // by 0x00, the root empty) that writes into token; both are borrowed. The
  // token text is never emptied: it starts as the caller prepared it (empty
  // for the root).
  FacetTokenStream(std::string_view encoded_path, Token& token) : path_(encoded_path), token_(token) {}

  // Root first; then one more step of the path per call; false when done.
  // Positions and offsets are left alone.
  bool advance() override;
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  enum class State { NotStarted, UpToPosition, Finished };

  std::string_view path_;
  Token& token_;
  State state_ = State::NotStarted;
  size_t position_ = 0;
};

}  // namespace sarnix
