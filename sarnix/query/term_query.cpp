#include "sarnix/query/term_query.h"

#include <array>

#include "sarnix-common/io_error.h"
#include "sarnix/schema/schema.h"
#include "sarnix/termdict/term_dictionary.h"

namespace sarnix {

Result<std::unique_ptr<TermScorer>> TermWeight::term_scorer(const SegmentReader& reader, float boost) const {
  const Field field = term_.field();
  auto field_reader = reader_inverted_index(reader, field);
  if (!field_reader) return std::unexpected(std::move(field_reader.error()));
  const FieldIndexView view = field_index_view(**field_reader);
  const uint32_t max_doc = reader_max_doc(reader);

  std::optional<FieldNormReader> norms;
  if (scoring_enabled_) {
    auto stored = reader_field_norms(reader, field);
    if (!stored) return std::unexpected(std::move(stored.error()));
    norms = std::move(*stored);
  }
  if (!norms) norms = FieldNormReader::constant(max_doc, 1);

  auto info = view.terms->lookup(term_.value_bytes());
  if (!info) return std::unexpected(EngineError::io(std::move(info.error())));
  SegmentPostings postings;
  if (*info) {
    auto opened = read_postings(**info, *view.postings_data, *view.positions_data, view.record_option,
                                record_option_, max_doc);
    if (!opened) return std::unexpected(std::move(opened.error()));
    postings = std::move(*opened);
  }
  const float segment_average = static_cast<float>(view.total_num_tokens) / static_cast<float>(max_doc);
  return std::make_unique<TermScorer>(std::move(postings), std::move(*norms), weight_.boost_by(boost),
                                      segment_average);
}

Result<BoxedScorer> TermWeight::scorer(const SegmentReader& reader, float boost) const {
  auto scorer = term_scorer(reader, boost);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return BoxedScorer(std::move(*scorer));
}

Result<ScoreExplanation> TermWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto scorer = term_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  TermScorer& s = **scorer;
  if (s.doc() > doc || s.seek(doc) != doc) {
    if (auto outcome = docset_outcome(s); !outcome) return std::unexpected(std::move(outcome.error()));
    return std::unexpected(does_not_match(doc));
  }
  ScoreExplanation explanation = s.weight().explain(s.fieldnorm_id(), s.term_freq());
  explanation.add_context("Term=" + term_.debug());
  return explanation;
}

Result<uint32_t> TermWeight::count(const SegmentReader& reader) const {
  if (const common::LiveDocBits* alive = reader_alive_bitset(reader)) {
    auto scorer = term_scorer(reader, 1.0f);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    const uint32_t n = (*scorer)->count(*alive);
    if (auto outcome = docset_outcome(**scorer); !outcome) return std::unexpected(std::move(outcome.error()));
    return n;
  }
  auto field_reader = reader_inverted_index(reader, term_.field());
  if (!field_reader) return std::unexpected(std::move(field_reader.error()));
  auto info = field_index_view(**field_reader).terms->lookup(term_.value_bytes());
  if (!info) return std::unexpected(EngineError::io(std::move(info.error())));
  return *info ? (*info)->doc_freq : 0;
}

Result<void> TermWeight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  auto scorer = term_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  TermScorer& s = **scorer;
  for (DocId d = s.doc(); d != TERMINATED_DOC; d = s.advance()) callback(d, s.score());
  return docset_outcome(s);
}

Result<void> TermWeight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  auto scorer = term_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  for_each_docset_batch(**scorer, callback);
  return docset_outcome(**scorer);
}

Result<void> TermWeight::for_each_pruning(float threshold, const SegmentReader& reader,
                                          const PruningCallback& callback) const {
  auto scorer = term_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_pruning_term(threshold, **scorer, callback);
}

namespace {

// Blocks scored whole before a block is first filtered: the filter's score
// table costs about what scoring a few blocks does, which a term with few
// blocks to score never pays back. Filtering a block that keeps most of
// its entries costs more than it saves: the next blocks are scored whole
// again, as many.
constexpr uint32_t kBlocksScoredWhole = 8;

// Offers the documents of the scorer's decoded block, from its current
// entry on, whose score beats the running threshold, looking only at the
// entries that list_may_reach keeps; stands on the block's last entry and
// returns the threshold then. `kept_most`: whether the list kept more than
// half of the entries.
float score_listed_entries(float threshold, TermScorer& scorer, const PruningCallback& callback, bool& kept_most) {
  const BlockSegmentPostings& block = scorer.postings().block_cursor();
  const DocId* docs = block.doc_buffer();
  const size_t len = block.block_len();
  const size_t from = scorer.postings().block_entry();
  std::array<uint32_t, block_codec::kBlockLen> hopeful;
  float listed_for = threshold;
  size_t count = scorer.list_may_reach(from, len, threshold, hopeful.data());
  kept_most = 2 * count > len - from;
  for (size_t k = 0; k < count; ++k) {
    const size_t entry = hopeful[k];
    const float score = scorer.block_entry_score(entry);
    if (!(score > threshold)) continue;
    threshold = callback(docs[entry], score);
    if (threshold < listed_for) {
      // A lower threshold lets through entries the list left out: the rest
      // of the block is listed again.
      listed_for = threshold;
      count = entry + 1 < len ? scorer.list_may_reach(entry + 1, len, threshold, hopeful.data()) : 0;
      k = static_cast<size_t>(-1);
    }
  }
  scorer.set_block_entry(len - 1);
  return threshold;
}

}  // namespace

Result<void> for_each_pruning_term(float threshold, TermScorer& scorer, const PruningCallback& callback) {
  DocId target = scorer.doc();
  uint32_t scored_whole = 0;
  while (true) {
    if (threshold <= scorer.block_max_score()) {
      // The block may hold a winner: decode it and score its documents.
      DocId d = scorer.seek(target);
      const DocId last = scorer.last_doc_in_block();
      if (d != TERMINATED_DOC && threshold > 0.0f && scored_whole >= kBlocksScoredWhole) {
        bool kept_most = false;
        threshold = score_listed_entries(threshold, scorer, callback, kept_most);
        if (kept_most) scored_whole = 0;
        if (last == TERMINATED_DOC) return docset_outcome(scorer);
        target = last + 1;
        scorer.shallow_seek(target);
        continue;
      }
      ++scored_whole;
      if (d == TERMINATED_DOC) return docset_outcome(scorer);
      // The block's documents from d on, all scored at once, then offered
      // in order against the threshold of the moment.
      const DocId* docs = scorer.postings().block_cursor().doc_buffer();
      const size_t from = scorer.postings().block_entry();
      const size_t len = scorer.postings().block_cursor().block_len();
      std::array<float, block_codec::kBlockLen> scores;
      scorer.score_block_entries(from, len, scores.data());
      for (size_t i = from; i < len; ++i) {
        if (scores[i - from] > threshold) threshold = callback(docs[i], scores[i - from]);
      }
      // The tail holds the last documents.
      if (last == TERMINATED_DOC) return docset_outcome(scorer);
      scorer.set_block_entry(len - 1);
    }
    const DocId last = scorer.last_doc_in_block();
    if (last == TERMINATED_DOC) return docset_outcome(scorer);
    target = last + 1;
    scorer.shallow_seek(target);
  }
}

std::string TermQuery::debug() const { return "TermQuery(" + term_.debug() + ")"; }

Result<std::unique_ptr<TermWeight>> TermQuery::term_weight(const ScoringMode& mode) const {
  const Schema& schema = mode.schema();
  const FieldEntry& entry = schema.get_field_entry(term_.field());
  if (!entry.is_indexed()) {
    return std::unexpected(EngineError::schema_error("Field " + common::quote_debug(entry.name) + " is not indexed."));
  }
  if (!mode.is_scoring_enabled()) {
    return std::make_unique<TermWeight>(term_, Bm25Weight::scoreless(), false, RecordOption::Basic);
  }
  auto weight = Bm25Weight::for_terms(*mode.statistics(), std::span<const Term>(&term_, 1));
  if (!weight) return std::unexpected(std::move(weight.error()));
  return std::make_unique<TermWeight>(term_, std::move(*weight), true, record_option_);
}

Result<BoxedWeight> TermQuery::weight(const ScoringMode& mode) const {
  auto weight = term_weight(mode);
  if (!weight) return std::unexpected(std::move(weight.error()));
  return BoxedWeight(std::move(*weight));
}

}  // namespace sarnix
