#include "sarnix/query/explanation.h"

namespace sarnix {

void ScoreExplanation::add_detail(ScoreExplanation detail) {
  if (!details_) details_.emplace();
  details_->push_back(std::move(detail));
}

void ScoreExplanation::add_context(std::string text) {
  if (!context_) context_.emplace();
  context_->push_back(std::move(text));
}

}  // namespace sarnix
