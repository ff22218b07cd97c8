#pragma once
// The tree that explains how a score was computed. Copying copies the whole
// tree.

#include <optional>
#include <string>
#include <vector>

namespace sarnix {

class ScoreExplanation {
 public:
  // A node without details or context.
  ScoreExplanation(std::string description, float value)
      : value_(value), description_(std::move(description)) {}

  // Appends a child node (creating the list on first use).
  void add_detail(ScoreExplanation detail);
  // Appends a context text (creating the list on first use).
  void add_context(std::string text);

  float value() const { return value_; }
  const std::string& description() const { return description_; }
  // Absent until the first detail is added.
  const std::optional<std::vector<ScoreExplanation>>& details() const { return details_; }
  // Absent until the first context text is added.
  const std::optional<std::vector<std::string>>& context() const { return context_; }

 private:
  float value_;
  std::string description_;
  std::optional<std::vector<ScoreExplanation>> details_;
  std::optional<std::vector<std::string>> context_;
};

// The shortest decimal text of a float without exponent ("2", "1.5", "0.1"),
// as factors print in explanations and debug texts.
std::string f32_display(float value);

}  // namespace sarnix
