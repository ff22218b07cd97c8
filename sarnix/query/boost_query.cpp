/*
 * Forwards every call to the inner weight. Scorers are built with the caller's boost times the
 * factor, explanations multiply the inner explained value, and count passes straight through,
 * because a factor changes scores but not which documents match.
 */
#include "sarnix/query/boost_query.h"

namespace sarnix {

Result<BoxedScorer> BoostWeight::scorer(const SegmentReader& reader, float boost) const {
  return inner_->scorer(reader, boost * boost_);
}

Result<ScoreExplanation> BoostWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto inner = inner_->explain(reader, doc);
  if (!inner) return std::unexpected(std::move(inner.error()));
  // The value comes from the inner explanation's value times the factor rather than from a new
  // scorer, and that inner explanation becomes the only detail.
  ScoreExplanation explanation("Boost x" + f32_display(boost_) + " of ...", inner->value() * boost_);
  explanation.add_detail(std::move(*inner));
  return explanation;
}

Result<uint32_t> BoostWeight::count(const SegmentReader& reader) const { return inner_->count(reader); }

std::string BoostQuery::debug() const {
  return "Boost(query=" + query_->debug() + ", boost=" + f32_display(boost_) + ")";
}

Result<BoxedWeight> BoostQuery::weight(const ScoringMode& mode) const {
  auto inner = query_->weight(mode);
  if (!inner) return std::unexpected(std::move(inner.error()));
  // Without scoring a factor cannot change anything, so no wrapper is added.
  if (!mode.is_scoring_enabled()) return std::move(*inner);
  return std::make_unique<BoostWeight>(std::move(*inner), boost_);
}

}  // namespace sarnix
