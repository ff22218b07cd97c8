/*
 * Turns a phrase of offset-tagged terms into per-segment scorers. PhraseQuery sorts and checks the
 * terms, and phrase_weight checks that the field indexes positions and builds a BM25 weight only
 * when scoring is on. PhraseWeight::phrase_scorer opens every term's positional postings, the
 * field norms and the segment's average token count, then hands them to a PhraseScorer. The
 * weight's iteration methods pass the scorer to the positional helpers, which return a sticky
 * postings error once iteration ends.
 */
#include "sarnix/query/phrase_query.h"

#include <algorithm>

#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// Only Str and Json fields whose indexing records Position pass; a field with no indexing options
// fails like any other.
Result<void> check_positions_indexed(const Schema& schema, Field field) {
  const FieldEntry& entry = schema.get_field_entry(field);
  const ValueType type = entry.field_type.value_type();
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  if ((type == ValueType::Str || type == ValueType::Json) && indexing != nullptr &&
      indexing->record == RecordOption::Position) {
    return {};
  }
  return std::unexpected(EngineError::schema_error("Applied phrase query on field " + common::quote_debug(entry.name) +
                                                   ", which does not have positions indexed"));
}

std::string phrase_terms_debug(const PhraseTerms& terms) {
  std::string text = "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) text += ", ";
    text += '(';
    text += std::to_string(terms[i].first);
    text += ", ";
    text += terms[i].second.debug();
    text += ')';
  }
  return text + "]";
}

// Stops at the first failure to read or at the first term missing from the segment; in both cases
// the postings already opened are dropped. Pairs keep the order of `terms`, so offsets stay
// matched to their postings.
Result<std::optional<std::vector<std::pair<uint64_t, SegmentPostings>>>> open_phrase_postings(
    const SegmentReader& reader, const PhraseTerms& terms) {
  std::vector<std::pair<uint64_t, SegmentPostings>> out;
  out.reserve(terms.size());
  for (const auto& [offset, term] : terms) {
    auto field_reader = reader_inverted_index(reader, term.field());
    if (!field_reader) return std::unexpected(std::move(field_reader.error()));
    auto postings = (*field_reader)->read_postings(term, RecordOption::Position);
    if (!postings) return std::unexpected(std::move(postings.error()));
    if (!*postings) return std::nullopt;
    out.emplace_back(offset, std::move(**postings));
  }
  return out;
}

// Without scoring, and also when the segment stores no norms for the field, every document up to
// max_doc gets id 1, so norm_id never depends on stored data.
Result<FieldNormReader> phrase_norms(const SegmentReader& reader, Field field, bool scoring) {
  if (scoring) {
    auto stored = reader_field_norms(reader, field);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) return std::move(**stored);
  }
  return FieldNormReader::constant(reader_max_doc(reader), 1);
}

// The scan always ends because a term equals itself, at k at the latest. Example: terms (a, b, a)
// give (0, 1, 0). Cost grows with the square of the term count.
std::vector<uint32_t> phrase_words(const PhraseTerms& terms) {
  std::vector<uint32_t> words(terms.size());
  for (size_t k = 0; k < terms.size(); ++k) {
    size_t first = 0;
    while (terms[first].second != terms[k].second) ++first;
    words[k] = static_cast<uint32_t>(first);
  }
  return words;
}

// The boost scales only the similarity, so without scoring it has no effect. Norms are opened
// before the postings, so a norm error is reported even when a term is missing.
Result<std::unique_ptr<PhraseScorer>> PhraseWeight::phrase_scorer(const SegmentReader& reader, float boost) const {
  std::optional<Bm25Weight> similarity;
  if (similarity_) similarity = similarity_->boost_by(boost);
  auto norms = phrase_norms(reader, terms_[0].second.field(), similarity.has_value());
  if (!norms) return std::unexpected(std::move(norms.error()));
  auto postings = open_phrase_postings(reader, terms_);
  if (!postings) return std::unexpected(std::move(postings.error()));
  if (!*postings) return nullptr;
  auto field_reader = reader_inverted_index(reader, terms_[0].second.field());
  if (!field_reader) return std::unexpected(std::move(field_reader.error()));
  // Average tokens per document over max_doc, deleted documents included: 1000 tokens over 200
  // documents give 5.0.
  const float segment_average = static_cast<float>(field_index_view(**field_reader).total_num_tokens) /
                                static_cast<float>(reader_max_doc(reader));
  return std::make_unique<PhraseScorer>(std::move(**postings), std::move(similarity), std::move(*norms), slop_, 0,
                                        segment_average, words_);
}

Result<BoxedScorer> PhraseWeight::scorer(const SegmentReader& reader, float boost) const {
  auto scorer = phrase_scorer(reader, boost);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (!*scorer) return BoxedScorer(std::make_unique<EmptyScorer>());
  return BoxedScorer(std::move(*scorer));
}

// With boost 1.0, the score here matches a plain search. A failed seek first surfaces any sticky
// postings error, so damage is not reported as a simple non-match.
Result<ScoreExplanation> PhraseWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto scorer = phrase_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (!*scorer) return std::unexpected(does_not_match(doc));
  PhraseScorer& s = **scorer;
  if (s.seek(doc) != doc) {
    if (auto outcome = scorer_outcome(s); !outcome) return std::unexpected(std::move(outcome.error()));
    return std::unexpected(does_not_match(doc));
  }
  // Norms are opened again only to get this document's id for the BM25 detail, which is added only
  // when scoring.
  auto norms = phrase_norms(reader, terms_[0].second.field(), similarity_.has_value());
  if (!norms) return std::unexpected(std::move(norms.error()));
  const uint8_t id = norms->norm_id(doc);
  ScoreExplanation explanation("Phrase Scorer", s.score());
  if (similarity_) explanation.add_detail(similarity_->explain(id, s.phrase_count()));
  return explanation;
}

// A null scorer, for a missing term, makes count_positional return 0 without touching the alive
// bits.
Result<uint32_t> PhraseWeight::count(const SegmentReader& reader) const {
  auto scorer = phrase_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return count_positional(scorer->get(), reader);
}

Result<void> PhraseWeight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  auto scorer = phrase_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_positional(scorer->get(), callback);
}

Result<void> PhraseWeight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  auto scorer = phrase_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_no_score_positional(scorer->get(), callback);
}

Result<void> PhraseWeight::for_each_pruning(float threshold, const SegmentReader& reader,
                                            const PruningCallback& callback) const {
  auto scorer = phrase_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_pruning_positional(scorer->get(), threshold, callback);
}

// Size is checked before sorting. The stable sort keeps pairs with the same offset in their given
// order, which phrase_words then relies on to pick the first equal term.
PhraseQuery::PhraseQuery(PhraseTerms terms, uint32_t slop) : terms_(std::move(terms)), slop_(slop) {
  if (terms_.size() < 2) common::assertion_failed("A phrase query is required to have strictly more than one term.");
  std::stable_sort(terms_.begin(), terms_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The field is read after sorting, but every term must match it, so it does not matter which
  // term comes first.
  field_ = terms_[0].second.field();
  for (const auto& entry : terms_) {
    if (entry.second.field() != field_) {
      common::assertion_failed("All terms from a phrase query must belong to the same field");
    }
  }
}

std::string PhraseQuery::debug() const {
  return "PhraseQuery { field: Field(" + std::to_string(field_) + "), phrase_terms: " + phrase_terms_debug(terms_) +
         ", slop: " + std::to_string(slop_) + " }";
}

Result<std::unique_ptr<PhraseWeight>> PhraseQuery::phrase_weight(const ScoringMode& mode) const {
  if (auto checked = check_positions_indexed(mode.schema(), field_); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::optional<Bm25Weight> similarity;
  if (mode.is_scoring_enabled()) {
    // Repeated terms are passed once per occurrence, so each one adds its own idf to the weight.
    std::vector<Term> terms;
    for (const auto& entry : terms_) terms.push_back(entry.second);
    auto weight = Bm25Weight::for_terms(*mode.statistics(), terms);
    if (!weight) return std::unexpected(std::move(weight.error()));
    similarity = std::move(*weight);
  }
  return std::make_unique<PhraseWeight>(terms_, std::move(similarity), slop_);
}

Result<BoxedWeight> PhraseQuery::weight(const ScoringMode& mode) const {
  auto weight = phrase_weight(mode);
  if (!weight) return std::unexpected(std::move(weight.error()));
  return BoxedWeight(std::move(*weight));
}

void PhraseQuery::query_terms(const QueryTermVisitor& visitor) const {
  for (const auto& entry : terms_) visitor(entry.second, true);
}

}  // namespace sarnix
