#pragma once
// Text whose tokens come with the document instead of from a tokenizer, its
// JSON form inside stored documents, and the stream that replays the tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix-common/json_reader.h"
#include "sarnix/tokenizer/token.h"

namespace sarnix {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  // Reads {"text": ..., "tokens": [...]} with tokens {"offset_from",
  // "offset_to", "position", "text", "position_length"}: every key required,
  // unknown keys skipped, a repeated key refused; either record may also be
  // an array of its values in that key order.
  static common::JsonResult<PreTokenizedString> from_json(std::string_view json);

  // The compact JSON form with keys in the order above; nullopt when the
  // text or a token text is not valid UTF-8 (JSON cannot carry it).
  std::optional<std::string> to_json() const;

  bool operator==(const PreTokenizedString&) const = default;
};

// Yields the supplied tokens exactly as given: positions need not grow and
// offsets need not fall inside the text.
class PreTokenizedStream final : public TokenStream {
 public:
  // A stream over owned copies of the string's text and tokens.
  explicit PreTokenizedStream(const PreTokenizedString& string) : text_(string.text), tokens_(string.tokens) {}
  explicit PreTokenizedStream(PreTokenizedString&& string)
      : text_(std::move(string.text)), tokens_(std::move(string.tokens)) {}

  // From now on replays the tokens in ascending order of position (a stable
  // sort, where they are not in it already): the postings keep a term's
  // positions in a document as deltas from the one before, which must not
  // go down. Call it before the first advance().
  void order_by_position();
  // Moves the cursor on; true while it points at a token.
  bool advance() override;
  // The token at the cursor; calling it before the first advance() or after
  // the stream ended is a programming error that stops the process.
  const Token& token() const override;
  Token& token_mut() override;

 private:
  const Token& checked_token() const;

  std::string text_;
  std::vector<Token> tokens_;
  int64_t cursor_ = -1;
};

}  // namespace sarnix
