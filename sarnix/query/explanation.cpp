/*
 * Builds explanation trees and formats floats for them. f32_display rewrites std::to_chars
 * scientific output as plain positional digits.
 */
#include "sarnix/query/explanation.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace sarnix {

void ScoreExplanation::add_detail(ScoreExplanation detail) {
  // The lists are created on first use, so a node that never got a child reports no list at all.
  if (!details_) details_.emplace();
  details_->push_back(std::move(detail));
}

void ScoreExplanation::add_context(std::string text) {
  if (!context_) context_.emplace();
  context_->push_back(std::move(text));
}

std::string f32_display(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest round-trip digits, then written out without an exponent
  // (1e20 prints as 1 followed by twenty zeros).
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 32 bytes hold every float in scientific notation
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e_pos = text.find('e');
  // Example: 0.0015f gives "1.5e-03", so the exponent is -3, the digits are "15" and point is -2,
  // which prints "0." then two zeros then "15".
  int exponent = std::stoi(std::string(text.substr(e_pos + 1)));
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // Example: 250 gives digits "25" and point 3, so one zero is padded to make "250".
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    // Example: 1.5 gives digits "15" and point 1, which splits as "1.5".
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace sarnix
