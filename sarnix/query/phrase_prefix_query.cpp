/*
 * Answers a phrase followed by any term that starts with a prefix. The query's constructor orders
 * the terms by offset and splits off the last one as the prefix. weight() either hands a lone
 * prefix to a range query or builds a PhrasePrefixWeight carrying optional BM25 statistics over
 * the phrase terms. Every weight entry point first calls prefix_scorer. It opens the phrase
 * postings and norms, then opens positional postings for up to max_expansions_ dictionary terms in
 * the prefix's range.
 */
#include "sarnix/query/phrase_prefix_query.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/query/automaton_weight.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/query/range_query.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// Returns null before the prefix's dictionary is read if the phrase postings come back empty.
// Errors from norms, postings, dictionary or stream reads are returned as they are.
Result<std::unique_ptr<PhrasePrefixScorer>> PhrasePrefixWeight::prefix_scorer(const SegmentReader& reader,
                                                                              float boost) const {
  std::optional<Bm25Weight> similarity;
  if (similarity_) similarity = similarity_->boost_by(boost);
  auto norms = phrase_norms(reader, phrase_[0].second.field(), similarity.has_value());
  if (!norms) return std::unexpected(std::move(norms.error()));
  auto postings = open_phrase_postings(reader, phrase_);
  if (!postings) return std::unexpected(std::move(postings.error()));
  if (!*postings) return nullptr;

  const Term& prefix = prefix_.second;
  auto field_reader = reader_inverted_index(reader, prefix.field());
  if (!field_reader) return std::unexpected(std::move(field_reader.error()));
  auto builder = (*field_reader)->terms().range();
  // The range starts at the prefix bytes; an upper bound is set only when prefix_successor yields
  // one, else the stream runs to the dictionary's end.
  builder.ge(prefix.value_bytes());
  if (auto successor = prefix_successor(prefix.value_bytes())) builder.lt(*successor);
  auto stream = std::move(builder).into_stream();
  if (!stream) return std::unexpected(EngineError::io(std::move(stream.error())));
  std::vector<SegmentPostings> suffixes;
  // Capped at 1024 so a large max_expansions_ does not reserve a huge vector up front.
  suffixes.reserve(std::min<size_t>(max_expansions_, 1024));
  // The size test comes first, so the stream is not advanced past the last kept term; with
  // max_expansions_ of 0 no suffix is opened.
  while (suffixes.size() < max_expansions_ && stream->advance()) {
    auto opened = (*field_reader)->read_postings_from_terminfo(stream->term_info(), RecordOption::Position);
    if (!opened) return std::unexpected(std::move(opened.error()));
    suffixes.push_back(std::move(*opened));
  }
  // advance() returning false may mean end or failure, so the stream's error is checked once the
  // loop ends.
  if (stream->error()) return std::unexpected(EngineError::io(*stream->error()));
  return std::make_unique<PhrasePrefixScorer>(std::move(**postings), std::move(similarity), std::move(*norms),
                                              std::move(suffixes), prefix_.first, words_);
}

Result<BoxedScorer> PhrasePrefixWeight::scorer(const SegmentReader& reader, float boost) const {
  auto scorer = prefix_scorer(reader, boost);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // A segment lacking a phrase term yields an EmptyScorer rather than an error.
  if (!*scorer) return BoxedScorer(std::make_unique<EmptyScorer>());
  return BoxedScorer(std::move(*scorer));
}

Result<ScoreExplanation> PhrasePrefixWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto scorer = prefix_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (!*scorer) return std::unexpected(does_not_match(doc));
  PhrasePrefixScorer& s = **scorer;
  // A scorer that stops short of doc may have hit a read error; scorer_outcome reports it ahead of
  // the plain no-match result.
  if (s.seek(doc) != doc) {
    if (auto outcome = scorer_outcome(s); !outcome) return std::unexpected(std::move(outcome.error()));
    return std::unexpected(does_not_match(doc));
  }
  // Norms are opened again because the first set was moved into the scorer.
  auto norms = phrase_norms(reader, phrase_[0].second.field(), similarity_.has_value());
  if (!norms) return std::unexpected(std::move(norms.error()));
  ScoreExplanation explanation("Phrase Prefix Scorer", s.score());
  if (similarity_) explanation.add_detail(similarity_->explain(norms->norm_id(doc), s.phrase_count()));
  return explanation;
}

Result<uint32_t> PhrasePrefixWeight::count(const SegmentReader& reader) const {
  auto scorer = prefix_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return count_positional(scorer->get(), reader);
}

// The iteration entry points use boost 1 and pass the raw scorer pointer, null included, to the
// shared positional helpers.
Result<void> PhrasePrefixWeight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  auto scorer = prefix_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_positional(scorer->get(), callback);
}

Result<void> PhrasePrefixWeight::for_each_no_score(const SegmentReader& reader,
                                                   const DocBatchCallback& callback) const {
  auto scorer = prefix_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_no_score_positional(scorer->get(), callback);
}

Result<void> PhrasePrefixWeight::for_each_pruning(float threshold, const SegmentReader& reader,
                                                  const PruningCallback& callback) const {
  auto scorer = prefix_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_pruning_positional(scorer->get(), threshold, callback);
}

namespace {

// Example: pairs (0,a),(2,c),(1,b) sort to 0,1,2; (2,c) becomes the prefix and (0,a),(1,b) stay as
// the phrase. The stable sort means that, of two pairs at the largest offset, the later-added one
// becomes the prefix.
std::pair<uint64_t, Term> take_prefix(PhraseTerms& terms) {
  if (terms.empty()) common::assertion_failed("A phrase prefix query is required to have at least one term.");
  std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const Field field = terms[0].second.field();
  for (const auto& entry : terms) {
    if (entry.second.field() != field) {
      common::assertion_failed("All terms from a phrase query must belong to the same field");
    }
  }
  auto prefix = std::move(terms.back());
  terms.pop_back();
  return prefix;
}

}  // namespace

// prefix_ is initialised from phrase_ after phrase_ has taken the terms. field_ is set in the body
// from the prefix's field.
PhrasePrefixQuery::PhrasePrefixQuery(PhraseTerms terms)
    : phrase_(std::move(terms)), prefix_(take_prefix(phrase_)) {
  field_ = prefix_.second.field();
}

std::string PhrasePrefixQuery::debug() const {
  return "PhrasePrefixQuery { field: Field(" + std::to_string(field_) + "), phrase_terms: " +
         phrase_terms_debug(phrase_) + ", prefix: (" + std::to_string(prefix_.first) + ", " +
         prefix_.second.debug() + "), max_expansions: " + std::to_string(max_expansions_) + " }";
}

Result<BoxedWeight> PhrasePrefixQuery::weight(const ScoringMode& mode) const {
  const Schema& schema = mode.schema();
  // A prefix alone becomes a range query bounded like prefix_scorer's stream and limited by
  // max_expansions_, with no positions check.
  if (phrase_.empty()) {
    const auto value = prefix_.second.value_bytes();
    auto successor = prefix_successor(value);
    RangeQuery range(schema.get_field_name(field_), prefix_.second.type(), ValueBound::included(value),
                     successor ? ValueBound::excluded(*successor) : ValueBound::unbounded(), max_expansions_);
    return range.weight(mode);
  }
  if (auto checked = check_positions_indexed(schema, field_); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::optional<Bm25Weight> similarity;
  if (mode.is_scoring_enabled()) {
    std::vector<Term> terms;
    for (const auto& entry : phrase_) terms.push_back(entry.second);
    // BM25 statistics cover the phrase terms only; the prefix's per-segment expansions are not
    // counted.
    auto weight = Bm25Weight::for_terms(*mode.statistics(), terms);
    if (!weight) return std::unexpected(std::move(weight.error()));
    similarity = std::move(*weight);
  }
  return BoxedWeight(std::make_unique<PhrasePrefixWeight>(phrase_, prefix_, std::move(similarity), max_expansions_));
}

// The prefix is not visited; each phrase term is reported as needing positions.
void PhrasePrefixQuery::query_terms(const QueryTermVisitor& visitor) const {
  for (const auto& entry : phrase_) visitor(entry.second, true);
}

}  // namespace sarnix
