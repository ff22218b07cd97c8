/*
 * Builds a small positional index in memory with the engine's own serializer and reopens it for
 * tests. Terms are first gathered into a sorted map of per-document positions, and norms are
 * computed from document lengths; only then is the serializer fed term by term. The files live in
 * MemoryFiles and are read back as copies after the serializer is closed.
 */
#include "support/position_corpus.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "sarnix/directory/composite_file.h"
#include "sarnix/fieldnorm/norm_table.h"
#include "sarnix/postings/serializer.h"
#include "sarnix/schema/schema.h"
#include "support/phrase_oracle.h"

namespace sarnix::test_support {

SchemaPtr position_schema() {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
  builder.add_field("body", FieldType::text(text));
  return builder.build();
}

namespace {

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

PositionCorpus::PositionCorpus(std::vector<std::vector<std::string>> documents,
                               const std::vector<std::vector<uint32_t>>& copies)
    : docs(std::move(documents)) {
  // term -> doc -> positions
  std::map<std::string, std::map<DocId, std::vector<uint32_t>>> index;
  for (DocId d = 0; d < docs.size(); ++d) {
    uint32_t length = 0;
    for (uint32_t p = 0; p < docs[d].size(); ++p) {
      // A copy count of 0, or a token beyond the table, counts as 1. Each copy pushes the same
      // position again and adds to the length: doc [a b] with copies {{2}} gives a at [0 0], b at
      // [1] and length 3.
      const uint32_t times = d < copies.size() && p < copies[d].size() ? std::max(copies[d][p], 1u) : 1;
      for (uint32_t i = 0; i < times; ++i) index[docs[d][p]][d].push_back(p);
      length += times;
    }
    norm_ids.push_back(norm_id_for_length(length));
    total_tokens += length;
  }
  // Norms and the token total must be complete before the field is opened, which is why the
  // documents are walked first.
  InvertedIndexSerializer serializer(terms_file.write_handle(), postings_file.write_handle(),
                                     positions_file.write_handle(), position_schema());
  auto field = serializer.new_field(0, total_tokens, norms());
  EXPECT_TRUE(field.has_value());
  // The std::map yields terms in byte order, and each term's documents in ascending id order.
  for (const auto& [term, postings] : index) {
    EXPECT_TRUE(field->new_term(bytes_of(term), static_cast<uint32_t>(postings.size()), true).has_value());
    for (const auto& [doc, positions] : postings) {
      std::vector<uint32_t> deltas;
      uint32_t previous = 0;
      for (uint32_t p : positions) {
        // Positions become gaps from the previous one, starting at 0, and copies give gaps of 0:
        // [0 0 3] stays [0 0 3], and [2 5] becomes [2 3].
        deltas.push_back(p - previous);
        previous = p;
      }
      field->write_doc(doc, static_cast<uint32_t>(deltas.size()), deltas);
    }
    EXPECT_TRUE(field->close_term().has_value());
  }
  EXPECT_TRUE(field->close().has_value());
  EXPECT_TRUE(std::move(serializer).close().has_value());
  // Read only after the serializer is closed, since each slice copies the bytes written so far.
  auto term_file = CompositeFile::open(terms_file.slice());
  auto postings_composite = CompositeFile::open(postings_file.slice());
  auto positions_composite = CompositeFile::open(positions_file.slice());
  EXPECT_TRUE(term_file && postings_composite && positions_composite);
  const common::FileSlice term_section = *term_file->section(0);
  dictionary = *TermDictionary::open(term_section.slice_to(term_section.len() - 4));
  postings_data = postings_composite->section(0)->slice_from(8);
  positions_data = *positions_composite->section(0);
}

FieldNormReader PositionCorpus::norms() const {
  return FieldNormReader::from_bytes(common::OwnedBytes::from_vector(norm_ids));
}

std::optional<SegmentPostings> PositionCorpus::postings(const std::string& term) const {
  auto info = dictionary->lookup(bytes_of(term));
  EXPECT_TRUE(info.has_value());
  // A term missing from the dictionary gives nullopt without a failure; only a failed lookup or
  // read fails the test.
  if (!info || !info->has_value()) return std::nullopt;
  auto opened = read_postings(**info, postings_data, positions_data, RecordOption::Position,
                              RecordOption::Position, max_doc());
  EXPECT_TRUE(opened.has_value());
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::optional<Result<PositionCorpus::PhrasePostings>> PositionCorpus::phrase_postings(
    const std::vector<std::pair<uint64_t, std::string>>& phrase, const std::string& word,
    const common::FileSlice& positions) const {
  PhrasePostings out;
  out.words = first_places(phrase);
  for (const auto& [offset, term] : phrase) {
    auto info = dictionary->lookup(bytes_of(term));
    // An absent term fails the test and yields nullopt, while a read error is returned inside the
    // Result.
    if (!info || !info->has_value()) {
      ADD_FAILURE() << term << " is not in the corpus";
      return std::nullopt;
    }
    TermInfo read = **info;
    common::FileSlice data = positions_data;
    // The place whose term is `word` reads its positions from `positions` instead, taken whole as
    // its range, so a test can substitute that stream.
    if (term == word) {
      read.positions_range = TermInfo::Range{0, positions.len()};
      data = positions;
    }
    auto opened =
        read_postings(read, postings_data, data, RecordOption::Position, RecordOption::Position, max_doc());
    if (!opened) return Result<PhrasePostings>(std::unexpected(std::move(opened.error())));
    out.postings.emplace_back(offset, std::move(*opened));
  }
  return Result<PhrasePostings>(std::move(out));
}

uint32_t PositionCorpus::doc_freq(const std::string& term) const {
  // Filled on the first call by counting each distinct token once per document, ignoring copies;
  // with no tokens at all the map stays empty and each call rescans.
  if (doc_freqs_.empty()) {
    for (const auto& doc : docs) {
      std::set<std::string> distinct(doc.begin(), doc.end());
      for (const auto& t : distinct) ++doc_freqs_[t];
    }
  }
  auto found = doc_freqs_.find(term);
  return found == doc_freqs_.end() ? 0 : found->second;
}

}  // namespace sarnix::test_support
