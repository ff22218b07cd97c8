#pragma once
// A parsed, schema-resolved query, independent of any index generation. It
// is prepared once per search into a Weight.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sarnix/core/error.h"
#include "sarnix/index/doc_address.h"
#include "sarnix/query/explanation.h"
#include "sarnix/query/scoring_mode.h"
#include "sarnix/query/weight.h"
#include "sarnix/schema/term.h"

namespace sarnix {

// Called once per term a query matches on; the flag tells whether the
// query needs the term's positions.
using QueryTermVisitor = std::function<void(const Term& term, bool needs_positions)>;

class Query {
 public:
  virtual ~Query() = default;

  // A boxed deep copy.
  virtual std::unique_ptr<Query> box_clone() const = 0;
  // The debug form ("AllQuery", "TermQuery(...)", "BooleanQuery { ... }").
  virtual std::string debug() const = 0;
  // Prepares the query for one search.
  virtual Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const = 0;
  // The explanation of one document's score: the weight made with scoring
  // on, asked about the document in its segment.
  virtual Result<ScoreExplanation> explain(const Searcher& searcher, DocAddress address) const;
  // The matching documents that are not deleted, summed over the segments
  // (weight made with scoring off).
  virtual Result<uint64_t> count(const Searcher& searcher) const;
  // Visits the terms the query matches on; a query without terms visits none.
  virtual void query_terms(const QueryTermVisitor& visitor) const;
};

using BoxedQuery = std::unique_ptr<Query>;

// The segment reader an address names; an ordinal beyond the searcher's
// segments is a broken caller invariant.
const SegmentReader& segment_reader_of(const Searcher& searcher, DocAddress address);

}  // namespace sarnix
