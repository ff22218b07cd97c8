#pragma once
// A query whose scores are multiplied by a fixed factor.

#include "sarnix/query/query.h"

namespace sarnix {

class BoostWeight final : public Weight {
 public:
  BoostWeight(BoxedWeight inner, float boost) : inner_(std::move(inner)), boost_(boost) {}

  // The inner scorer made with boost × factor.
  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "Boost x{factor} of ..." over the inner explanation.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  // The inner weight's count. The iterations are the defaults over scorer().
  Result<uint32_t> count(const SegmentReader& reader) const override;

 private:
  BoxedWeight inner_;
  float boost_;
};

class BoostQuery final : public Query {
 public:
  BoostQuery(BoxedQuery query, float boost) : query_(std::move(query)), boost_(boost) {}

  const Query& query() const { return *query_; }
  float boost() const { return boost_; }

  BoxedQuery box_clone() const override { return std::make_unique<BoostQuery>(query_->box_clone(), boost_); }
  // "Boost(query={inner debug}, boost={factor})".
  std::string debug() const override;
  // A BoostWeight when scoring is enabled, the bare inner weight otherwise.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;
  void query_terms(const QueryTermVisitor& visitor) const override { query_->query_terms(visitor); }

 private:
  BoxedQuery query_;
  float boost_;
};

}  // namespace sarnix
