#pragma once
// The engine's base tokenizers: simple (alphanumeric runs), whitespace
// (ASCII white-space separated words) and raw (the whole text as one token).

#include <memory>
#include <string_view>

#include "sarnix/tokenizer/token.h"

namespace sarnix {

// Tokens are the runs of alphanumeric characters (ASCII letters and digits,
// Unicode Alphabetic or numeric characters); everything else separates.
// Malformed UTF-8 bytes separate as well.
class SimpleTokenizer final : public Tokenizer {
 public:
  // A stream of the alphanumeric runs of text, positions from 0.
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  // A copy with its own token.
  std::unique_ptr<Tokenizer> box_clone() const override;

 private:
  Token token_;
};

// Tokens are separated by exactly TAB, LF, FF, CR and SPACE; every other
// byte (VT and non-ASCII spaces included) belongs to a word. Case is kept.
class WhitespaceTokenizer final : public Tokenizer {
 public:
  // A stream of the white-space separated words of text, positions from 0.
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  // A copy with its own token.
  std::unique_ptr<Tokenizer> box_clone() const override;

 private:
  Token token_;
};

// The whole text as one token at position 0, even when the text is empty.
class RawTokenizer final : public Tokenizer {
 public:
  // A stream that yields the whole text exactly once.
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  // A copy with its own token.
  std::unique_ptr<Tokenizer> box_clone() const override;

 private:
  Token token_;
};

}  // namespace sarnix
