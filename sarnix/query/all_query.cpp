/*
 * AllWeight gives every document number from 0 up to the segment's max_doc the same constant
 * score. A scorer, an explanation, a count or a callback walk is built from that max_doc.
 * Deletions matter only to count, and only when the reader has live bits.
 */
#include "sarnix/query/all_query.h"

namespace sarnix {

Result<BoxedScorer> AllWeight::scorer(const SegmentReader& reader, float boost) const {
  return std::make_unique<AllScorer>(reader_max_doc(reader), boost);
}

Result<ScoreExplanation> AllWeight::explain(const SegmentReader& reader, DocId doc) const {
  if (doc >= reader_max_doc(reader)) return std::unexpected(does_not_match(doc));
  return ScoreExplanation("AllQuery", 1.0f);
}

Result<uint32_t> AllWeight::count(const SegmentReader& reader) const {
  uint32_t max_doc = reader_max_doc(reader);
  const common::LiveDocBits* alive = reader_alive_bitset(reader);
  // With no live bits, every document below max_doc counts.
  if (alive == nullptr) return max_doc;
  // The live bits never hold documents at or beyond their max value.
  if (alive->max_value() <= max_doc) return static_cast<uint32_t>(alive->num_alive_docs());
  // Here the live bits reach past max_doc, so their alive total is not used; the count goes
  // through a scorer bounded to max_doc.
  return AllScorer(max_doc, 1.0f).count(*alive);
}

Result<void> AllWeight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  uint32_t max_doc = reader_max_doc(reader);
  // Deleted documents are passed to the callback too, since no live bits are read here.
  for (DocId doc = 0; doc < max_doc; ++doc) callback(doc, 1.0f);
  return {};
}

Result<BoxedWeight> AllQuery::weight(const ScoringMode&) const { return std::make_unique<AllWeight>(); }

}  // namespace sarnix
