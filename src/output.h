#pragma once
// Human-readable output of the tools' payloads, chosen by the tool name.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The fixed lines for `tool_name`'s payload, without a final newline; never
// fails. With `on_terminal`, columns are padded by the width of the text as
// inert_text shows it, control characters in caret form.
std::string render_human(std::string_view tool_name, const nlohmann::json& payload, bool on_terminal = false);

// The payload as pretty JSON (two-space indent, keys in byte order), without a final newline.
std::string to_pretty_json(const nlohmann::json& value);

// The size from which put_pretty_json and put_inert_text hand a piece over.
inline constexpr std::size_t kOutputPiece = 64 * 1024;

// Hands to_pretty_json(value) and a final newline to `put` in pieces of about
// kOutputPiece bytes (the last one shorter); an array is written item by
// item, so a long list never sits whole in memory as text. Stops at the first
// piece `put` refuses (returns false) and returns false then.
bool put_pretty_json(const nlohmann::json& value, const std::function<bool(std::string_view)>& put);

// `text` with every control character a terminal would act on shown in the
// caret notation, inert: C0 but tab and line feed as "^@".."^_" (ESC "^[",
// BEL "^G", CR "^M"), DEL as "^?", and C1 (U+0080..U+009F, in UTF-8 the bytes
// C2 80..C2 9F) as "M-^@".."M-^_". A byte 0x80..0x9F that is no part of a
// valid UTF-8 sequence is no character of UTF-8 text, but a terminal that
// reads 8-bit controls takes it as C1 (0x9B as CSI), so it is shown as the
// C1 control of that value. All else, valid multibyte UTF-8 and other stray
// bytes included, is copied unchanged.
std::string inert_text(std::string_view text);

// Hands inert_text(text) to `put` in pieces of about kOutputPiece bytes,
// never splitting a character. Stops at the first piece `put` refuses
// (returns false) and returns false then.
bool put_inert_text(std::string_view text, const std::function<bool(std::string_view)>& put);

}  // namespace velmora
