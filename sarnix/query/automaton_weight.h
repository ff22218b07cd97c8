#pragma once
// A weight that walks one field's term dictionary through a byte automaton
// (an edit-distance automaton, a transducer's key set, ...), gathers the
// postings of every accepted term into a bit set and scores its documents
// with the boost.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix-fst/stream.h"
#include "sarnix/query/bitset_doc_set.h"
#include "sarnix/query/const_scorer.h"
#include "sarnix/query/weight.h"
#include "sarnix/reader/segment_reader.h"

namespace sarnix {

// The smallest key above every key that begins with `prefix`: the prefix
// without its trailing 0xFF bytes, its last byte plus one; nothing when the
// prefix holds only 0xFF bytes (or is empty).
std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> prefix);

// A: an automaton that is cheap to copy (its tables shared).
template <fst::Automaton A>
class AutomatonWeight final : public ConstScoreWeight {
 public:
  // `json_path_prefix`: for a JSON term, its path up to and including the
  // 0x00 separator; the walk then stays among the keys that begin with it.
  AutomatonWeight(Field field, A automaton, std::optional<std::vector<uint8_t>> json_path_prefix = std::nullopt)
      : field_(field), automaton_(std::move(automaton)), json_path_prefix_(std::move(json_path_prefix)) {}

  // The documents (deleted ones included) of the accepted terms.
  Result<common::BitSet> doc_bitset(const SegmentReader& reader) const {
    common::BitSet bits = common::BitSet::with_max_value(reader_max_doc(reader));
    auto field_reader = reader_inverted_index(reader, field_);
    if (!field_reader) return std::unexpected(std::move(field_reader.error()));
    auto builder = (*field_reader)->terms().search(automaton_);
    if (json_path_prefix_) {
      builder.ge(*json_path_prefix_);
      if (auto successor = prefix_successor(*json_path_prefix_)) builder.lt(*successor);
    }
    auto stream = std::move(builder).into_stream();
    if (!stream) return std::unexpected(EngineError::io(std::move(stream.error())));
    while (stream->advance()) {
      auto postings = (*field_reader)->read_block_postings_from_terminfo(stream->term_info(), RecordOption::Basic);
      if (!postings) return std::unexpected(std::move(postings.error()));
      while (postings->block_len() > 0) {
        bits.insert_ascending(postings->block_docs());
        postings->next_block();
      }
      if (postings->error()) return std::unexpected(*postings->error());
    }
    if (stream->error()) return std::unexpected(EngineError::io(*stream->error()));
    return bits;
  }

  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override {
    auto bits = doc_bitset(reader);
    if (!bits) return std::unexpected(std::move(bits.error()));
    return BoxedScorer(std::make_unique<ConstScorer>(std::make_unique<BitSetDocSet>(std::move(*bits)), boost));
  }

  // "AutomatonScorer" with 1.0; InvalidArgument "Document does not exist"
  // for a document that does not match.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override {
    auto scorer = this->scorer(reader, 1.0f);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    if ((*scorer)->seek(doc) != doc) return std::unexpected(EngineError::invalid_argument("Document does not exist"));
    return ScoreExplanation("AutomatonScorer", 1.0f);
  }

  Field field() const { return field_; }
  const A& automaton() const { return automaton_; }

 private:
  Field field_;
  A automaton_;
  std::optional<std::vector<uint8_t>> json_path_prefix_;
};

}  // namespace sarnix
