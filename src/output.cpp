#include "src/output.h"

#include <optional>

#include "sarnix-common/json_writer.h"
#include "sarnix-common/unicode.h"

namespace velmora {
namespace {

using nlohmann::json;

// A text field of an item: only a JSON string counts, anything else is the default.
std::string_view text_field(const json& item, const char* key, std::string_view fallback = {}) {
  if (!item.is_object()) return fallback;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return fallback;
  return it->get_ref<const std::string&>();
}

// The value and blanks up to `width` Unicode scalar values as printed;
// longer values are never cut. A terminal is shown the text as inert_text
// makes it, where a control character takes two or four columns (its caret
// form), so the value is measured in that form there.
void append_padded(std::string& out, std::string_view value, std::size_t width, bool on_terminal) {
  out += value;
  const std::size_t count = on_terminal ? sarnix::common::count_scalar_values(inert_text(value))
                                         : sarnix::common::count_scalar_values(value);
  if (count < width) out.append(width - count, ' ');
}

// The calendar date of a timestamp: its first 10 bytes, unless that would
// split a character or there is nothing to cut.
std::string_view date_of(std::string_view started_at) {
  if (started_at.size() <= 10) return started_at;
  unsigned char next = static_cast<unsigned char>(started_at[10]);
  if ((next & 0xC0) == 0x80) return started_at;
  return started_at.substr(0, 10);
}

void meeting_line(std::string& out, const json& item, bool on_terminal) {
  append_padded(out, date_of(text_field(item, "started_at")), 10, on_terminal);
  out += "  ";
  out += text_field(item, "title", "(untitled)");
  out += "  (";
  out += text_field(item, "id");
  out += ')';
}

void search_lines(std::string& out, const json& item, bool) {
  out += sarnix::common::trim_white_space(text_field(item, "snippet"));
  out += "\n    ";
  out += text_field(item, "path");
}

void transcript_line(std::string& out, const json& item, bool) {
  out += text_field(item, "speaker", "?");
  out += ": ";
  out += text_field(item, "text");
}

void action_item_line(std::string& out, const json& item, bool on_terminal) {
  out += '[';
  append_padded(out, text_field(item, "status", "open"), 9, on_terminal);
  out += "] ";
  append_padded(out, text_field(item, "assignee", "-"), 16, on_terminal);
  out += ' ';
  out += text_field(item, "text");
  out += "  (";
  out += text_field(item, "meeting_id");
  out += ')';
}

void attendee_line(std::string& out, const json& item, bool on_terminal) {
  append_padded(out, text_field(item, "name"), 24, on_terminal);
  out += ' ';
  out += text_field(item, "email");
}

void person_line(std::string& out, const json& item, bool on_terminal) {
  append_padded(out, text_field(item, "name"), 24, on_terminal);
  out += ' ';
  out += text_field(item, "slug");
}

struct ListForm {
  std::string_view tool;
  const char* list_key;
  std::string_view empty_text;
  void (*line)(std::string& out, const json& item, bool on_terminal);
};

constexpr ListForm kListForms[] = {
    {"search_meetings", "results", "No matches.", search_lines},
    {"list_meetings", "meetings", "No meetings.", meeting_line},
    {"read_transcript", "segments", "No transcript.", transcript_line},
    {"list_action_items", "action_items", "No action items.", action_item_line},
    {"list_attendees", "attendees", "No attendees.", attendee_line},
    {"find_people", "people", "No people.", person_line},
};

// The caret form of a C0 control or DEL: "^" and the character 0x40 above
// it ("^[" for ESC), "^?" for DEL.
void append_caret(std::string& out, char32_t control) {
  out += '^';
  out += control == 0x7F ? '?' : static_cast<char>(control + 0x40);
}

// A byte that passes unchanged and needs no decoding: printable ASCII, tab, line feed.
bool is_plain_ascii(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; }

// Appends the inert form of text[at..] to `out` until `out` holds `limit`
// bytes or more, or the text ends; returns where it stopped, which is always
// where a character starts.
std::size_t append_inert(std::string& out, std::string_view text, std::size_t at, std::size_t limit) {
  while (at < text.size() && out.size() < limit) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (is_plain_ascii(c)) {
      // Plain runs, nearly all of any text, are copied at once.
      std::size_t end = at + 1;
      const std::size_t room = limit - out.size();
      while (end < text.size() && end - at < room && is_plain_ascii(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text, at, end - at);
      at = end;
      continue;
    }
    if (c < 0x80) {
      append_caret(out, c);
      ++at;
      continue;
    }
    std::size_t next = at;
    const std::optional<char32_t> decoded = sarnix::common::decode_utf8(text, &next);
    // A byte that starts no valid sequence stands for itself: in the C1
    // range it is shown as that control, the way a terminal reading 8-bit
    // controls would take it.
    if (!decoded) next = at + 1;
    const char32_t value = decoded ? *decoded : c;
    if (value >= 0x80 && value <= 0x9F) {
      out += "M-";
      append_caret(out, value - 0x80);
    } else {
      out.append(text, at, next - at);
    }
    at = next;
  }
  return at;
}

std::string render_list(const ListForm& form, const json& payload, bool on_terminal) {
  const json* list = nullptr;
  if (payload.is_array()) {
    list = &payload;
  } else if (payload.is_object()) {
    auto it = payload.find(form.list_key);
    if (it != payload.end() && it->is_array()) list = &*it;
  }
  if (list == nullptr || list->empty()) return std::string(form.empty_text);
  std::string out;
  bool first = true;
  for (const json& item : *list) {
    if (!first) out += '\n';
    first = false;
    form.line(out, item, on_terminal);
  }
  return out;
}

}  // namespace

std::string to_pretty_json(const json& value) {
  return sarnix::common::to_pretty_json(value);
}

bool put_pretty_json(const json& value, const std::function<bool(std::string_view)>& put) {
  if (!value.is_array() || value.empty()) return put(to_pretty_json(value) + '\n');
  std::string piece = "[";
  for (auto item = value.begin(); item != value.end(); ++item) {
    piece += item == value.begin() ? "\n  " : ",\n  ";
    // An item's own lines sit one level deeper inside the array. Strings
    // escape their line feeds, so every line feed of the text starts a line.
    const std::string text = to_pretty_json(*item);
    std::size_t from = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string::npos; feed = text.find('\n', from)) {
      piece.append(text, from, feed + 1 - from);
      piece += "  ";
      from = feed + 1;
    }
    piece.append(text, from);
    if (piece.size() >= kOutputPiece) {
      if (!put(piece)) return false;
      piece.clear();
    }
  }
  piece += "\n]\n";
  return put(piece);
}

std::string inert_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_inert(out, text, 0, std::string::npos);
  return out;
}

bool put_inert_text(std::string_view text, const std::function<bool(std::string_view)>& put) {
  std::string piece;
  for (std::size_t at = 0; at < text.size();) {
    piece.clear();
    at = append_inert(piece, text, at, kOutputPiece);
    if (!put(piece)) return false;
  }
  return true;
}

std::string render_human(std::string_view tool_name, const json& payload, bool on_terminal) {
  for (const ListForm& form : kListForms)
    if (form.tool == tool_name) return render_list(form, payload, on_terminal);

  if (tool_name == "read_meeting") {
    if (payload.is_object()) {
      auto it = payload.find("content");
      if (it != payload.end() && it->is_string()) return it->get<std::string>();
    }
    return to_pretty_json(payload);
  }
  if (tool_name == "read_person") {
    std::string out(text_field(payload, "name"));
    out += " (";
    out += text_field(payload, "slug");
    out += ")\n";
    out += to_pretty_json(payload);
    return out;
  }
  return to_pretty_json(payload);
}

}  // namespace velmora
