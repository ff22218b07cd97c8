/*
 * Reads and writes the JSON form of PreTokenizedString and runs PreTokenizedStream's cursor.
 * from_json passes the document to the common reader with one StructReader per record, and to_json
 * builds an ordered_json so keys keep insertion order. The stream's signed cursor starts at -1, so
 * reading a token before the first advance() and after the last can both be caught.
 */
#include "sarnix/tokenizer/pre_tokenized.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "sarnix-common/json_writer.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/unicode.h"

namespace sarnix {

namespace {

using common::FieldPresence;
using common::JsonStatus;
using common::JsonValue;
using common::StructReader;

JsonStatus read_token(const JsonValue& value, Token& token) {
  // The order of these calls is the order the header gives for the array form: offset_from,
  // offset_to, position, text, position_length.
  return StructReader("Token")
      .required("offset_from", token.offset_from)
      .required("offset_to", token.offset_to)
      .required("position", token.position)
      .required("text", token.text)
      .required("position_length", token.position_length)
      .read(value);
}

JsonStatus read_tokens(const JsonValue& value, std::vector<Token>& tokens) {
  // Any other type, such as an object, is refused here, as in "invalid type: map, expected a
  // sequence".
  if (value.type != common::JsonType::Array) {
    return std::unexpected(common::invalid_type(value, "a sequence"));
  }
  std::vector<Token> result;
  result.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    Token token;
    if (auto status = read_token(item, token); !status) return status;
    result.push_back(std::move(token));
  }
  // tokens is assigned only after every item has parsed, so a failure partway leaves it unchanged.
  tokens = std::move(result);
  return {};
}

}  // namespace

common::JsonResult<PreTokenizedString> PreTokenizedString::from_json(std::string_view json) {
  PreTokenizedString out;
  auto status = common::read_json_document(json, [&out](const JsonValue& value) {
    return StructReader("PreTokenizedString")
        .required("text", out.text)
        .field("tokens", FieldPresence::Required,
               [&out](const JsonValue& tokens) { return read_tokens(tokens, out.tokens); })
        .read(value);
  });
  // On failure the partly filled out is thrown away and only the error is passed on.
  if (!status) {
    return std::unexpected(status.error());
  }
  return out;
}

std::optional<std::string> PreTokenizedString::to_json() const {
  // Checked first because JSON strings cannot carry bytes that are not valid UTF-8; one bad token
  // text also refuses the whole record.
  if (!common::is_valid_utf8(text)) return std::nullopt;
  nlohmann::ordered_json tokens_json = nlohmann::ordered_json::array();
  for (const Token& token : tokens) {
    if (!common::is_valid_utf8(token.text)) return std::nullopt;
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    t["offset_from"] = token.offset_from;
    t["offset_to"] = token.offset_to;
    t["position"] = token.position;
    t["text"] = token.text;
    t["position_length"] = token.position_length;
    tokens_json.push_back(std::move(t));
  }
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["text"] = text;
  json["tokens"] = std::move(tokens_json);
  return common::to_compact_json(json);
}

void PreTokenizedStream::order_by_position() {
  auto by_position = [](const Token& a, const Token& b) { return a.position < b.position; };
  // Tokens already in order are left untouched after one pass; the stable sort keeps the given
  // order among tokens at the same position.
  if (!std::is_sorted(tokens_.begin(), tokens_.end(), by_position)) {
    std::stable_sort(tokens_.begin(), tokens_.end(), by_position);
  }
}

bool PreTokenizedStream::advance() {
  // The cursor stops at size(), so calling advance() again after the end keeps returning false
  // without moving.
  if (cursor_ < static_cast<int64_t>(tokens_.size())) {
    ++cursor_;
  }
  return cursor_ < static_cast<int64_t>(tokens_.size());
}

const Token& PreTokenizedStream::checked_token() const {
  // -1 means advance() has not been called yet.
  if (cursor_ < 0) {
    common::assertion_failed("TokenStream not initialized. You should call advance() at least once.");
  }
  if (cursor_ >= static_cast<int64_t>(tokens_.size())) {
    common::assertion_failed("index out of bounds: the len is " + std::to_string(tokens_.size()) +
                             " but the index is " + std::to_string(cursor_));
  }
  return tokens_[static_cast<size_t>(cursor_)];
}

const Token& PreTokenizedStream::token() const { return checked_token(); }

// The const_cast is sound because tokens_ is a non-const member reached through a non-const
// method.
Token& PreTokenizedStream::token_mut() { return const_cast<Token&>(checked_token()); }

}  // namespace sarnix
