#pragma once
// Tokens and the interfaces of text analysis: a tokenizer turns a text into a
// stream that rewrites one Token in place per step; token filters transform
// or drop the tokens of a chain.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace sarnix {

struct Token {
  // Byte offset in the source text where the token starts.
  uint64_t offset_from = 0;
  // Byte offset just past the token's last source byte.
  uint64_t offset_to = 0;
  // A fresh stream holds the largest value, so the first step (which adds
  // one with wrap-around) gives position 0.
  uint64_t position = std::numeric_limits<uint64_t>::max();
  // The text as the chain leaves it (lower-cased, stemmed, ...).
  std::string text;
  uint64_t position_length = 1;

  // Back to the state of a fresh stream, keeping the text's buffer.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<uint64_t>::max();
    text.clear();
    position_length = 1;
  }

  bool operator==(const Token&) const = default;
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false when the stream is exhausted.
  virtual bool advance() = 0;
  // The current token; valid only after advance() returned true.
  virtual const Token& token() const = 0;
  // The same token, writable.
  virtual Token& token_mut() = 0;

  // advance(), then the current token when there is one, else nullptr.
  Token* next() { return advance() ? &token_mut() : nullptr; }

  // Calls sink with each remaining token in order.
  template <class Sink>
  void process(Sink&& sink) {
    while (advance()) {
      sink(token());
    }
  }
};

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  // A stream over text; it borrows text and this tokenizer (its token and
  // buffers) for its lifetime, so one tokenizer serves one stream at a time.
  virtual std::unique_ptr<TokenStream> token_stream(std::string_view text) = 0;
  // A deep copy: the clone shares no state with this tokenizer.
  virtual std::unique_ptr<Tokenizer> box_clone() const = 0;
};

class TokenFilter {
 public:
  virtual ~TokenFilter() = default;

  // Transforms the token the inner stream just produced in place; false
  // drops it (its position stays used).
  virtual bool filter(Token& token) = 0;
  // A deep copy with its own parameters and scratch buffers.
  virtual std::unique_ptr<TokenFilter> box_clone() const = 0;
};

}  // namespace sarnix
