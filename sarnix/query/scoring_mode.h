#pragma once
// How a query is prepared for one search: with scoring (the searcher and
// the statistics to score with) or without (the schema, optionally the
// searcher).

#include "sarnix/query/bm25_statistics.h"
#include "sarnix/query/reader_access.h"

namespace sarnix {

class ScoringMode {
 public:
  // Scoring enabled against `searcher`, with `statistics` (the searcher itself here).
  static ScoringMode enabled(const Searcher& searcher, const Bm25Statistics& statistics) {
    return ScoringMode(&searcher, &statistics, nullptr);
  }
  // Scoring disabled over `schema`, optionally with the searcher.
  static ScoringMode disabled(const Schema& schema, const Searcher* searcher = nullptr) {
    return ScoringMode(searcher, nullptr, &schema);
  }

  bool is_scoring_enabled() const { return statistics_ != nullptr; }
  // The statistics provider; null when scoring is disabled.
  const Bm25Statistics* statistics() const { return statistics_; }
  // The searcher; null when scoring is disabled without one.
  const Searcher* searcher() const { return searcher_; }
  // The schema: the searcher's when scoring is enabled, the given one otherwise.
  const Schema& schema() const { return schema_ != nullptr ? *schema_ : searcher_schema(*searcher_); }

 private:
  ScoringMode(const Searcher* searcher, const Bm25Statistics* statistics, const Schema* schema)
      : searcher_(searcher), statistics_(statistics), schema_(schema) {}
  const Searcher* searcher_;
  const Bm25Statistics* statistics_;
  const Schema* schema_;
};

}  // namespace sarnix
