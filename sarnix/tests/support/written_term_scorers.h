#pragma once
// Term scorers over postings written by the postings serializer and read
// back from memory, for the pruned loops' tests: lists of (document, term
// frequency) become one text field's terms, scored with BM25 under given
// norm ids, so that the loops' paths for real term scorers (decoded blocks,
// skip data, score tables) run.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sarnix/directory/composite_file.h"
#include "sarnix/postings/serializer.h"
#include "sarnix/query/term_scorer.h"
#include "sarnix/schema/schema.h"
#include "sarnix/termdict/term_dictionary.h"
#include "support/memory_file.h"

namespace sarnix::test_support {

struct PostingsEntry {
  DocId doc;
  uint32_t term_freq;
};
using PostingsList = std::vector<PostingsEntry>;

// `count` distinct documents below `max_doc` with frequencies from 1 to
// `max_freq`, mostly 1 and 2 as for words of short lines.
inline PostingsList random_postings(std::mt19937& rng, size_t count, DocId max_doc, uint32_t max_freq = 5) {
  std::vector<bool> taken(max_doc);
  size_t left = std::min<size_t>(count, max_doc);
  PostingsList out;
  std::uniform_int_distribution<DocId> pick(0, max_doc - 1);
  while (left > 0) {
    const DocId doc = pick(rng);
    if (taken[doc]) continue;
    taken[doc] = true;
    --left;
  }
  for (DocId doc = 0; doc < max_doc; ++doc) {
    if (!taken[doc]) continue;
    const uint32_t roll = rng() % 10;
    const uint32_t freq = roll < 7 ? 1 : roll < 9 ? 2 : 1 + rng() % max_freq;
    out.push_back({doc, std::min(freq, max_freq)});
  }
  return out;
}

// Norm ids of `max_doc` documents of short lines: a quarter 1 to 6 (short
// documents, whose scores top the lists), the others 8 to 47.
inline std::vector<uint8_t> random_norm_ids(std::mt19937& rng, DocId max_doc) {
  std::vector<uint8_t> norm_ids(max_doc);
  for (auto& id : norm_ids) id = static_cast<uint8_t>(rng() % 4 == 0 ? 1 + rng() % 6 : 8 + rng() % 40);
  return norm_ids;
}

// The lists written as the terms "t0", "t1", ... of one field of `norm_ids.size()` documents.
class WrittenTermScorers {
 public:
  WrittenTermScorers(const std::vector<PostingsList>& lists, std::vector<uint8_t> norm_ids) {
    SchemaBuilder builder;
    TextOptions text;
    text.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
    builder.add_field("body", FieldType::text(text));
    max_doc_ = static_cast<uint32_t>(norm_ids.size());
    uint64_t tokens = 0;
    for (uint8_t id : norm_ids) tokens += length_for_norm_id(id);
    norms_.emplace(FieldNormReader::from_bytes(common::OwnedBytes::from_vector(std::move(norm_ids))));
    // Terms in key order: "t0" < "t1" < ... for up to ten lists.
    EXPECT_LE(lists.size(), 10u);
    MemoryFile terms, idx, pos;
    {
      InvertedIndexSerializer serializer(terms.write_handle(), idx.write_handle(), pos.write_handle(), builder.build());
      auto field = serializer.new_field(0, tokens, norms_);
      EXPECT_TRUE(field.has_value());
      for (size_t t = 0; t < lists.size(); ++t) {
        const std::string key = "t" + std::to_string(t);
        const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
        EXPECT_TRUE(field->new_term({bytes, key.size()}, static_cast<uint32_t>(lists[t].size()), true).has_value());
        for (const auto& entry : lists[t]) field->write_doc(entry.doc, entry.term_freq, {});
        EXPECT_TRUE(field->close_term().has_value());
      }
      EXPECT_TRUE(field->close().has_value());
      EXPECT_TRUE(std::move(serializer).close().has_value());
    }
    auto term_file = CompositeFile::open(terms.slice());
    auto idx_file = CompositeFile::open(idx.slice());
    EXPECT_TRUE(term_file && idx_file);
    const common::FileSlice term_section = *term_file->section(0);
    dictionary_.emplace(*TermDictionary::open(term_section.slice_to(term_section.len() - 4)));
    postings_data_ = idx_file->section(0)->slice_from(8);
    average_ = static_cast<float>(tokens) / static_cast<float>(max_doc_);
  }

  // A fresh scorer of list t, standing on its first document.
  std::unique_ptr<TermScorer> scorer(size_t t) const { return scorer(t, *norms_, 1.0f); }
  // The same reading `norms` instead of the written ones, its weight times `boost`.
  std::unique_ptr<TermScorer> scorer(size_t t, const FieldNormReader& norms, float boost) const {
    const std::string key = "t" + std::to_string(t);
    auto info = dictionary_->lookup(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    EXPECT_TRUE(info.has_value() && info->has_value());
    auto postings = read_postings(**info, postings_data_, {}, RecordOption::Freq, RecordOption::Freq, max_doc_);
    EXPECT_TRUE(postings.has_value());
    Bm25Weight weight = Bm25Weight::for_one_term((*info)->doc_freq, max_doc_, average_).boost_by(boost);
    return std::make_unique<TermScorer>(std::move(*postings), norms, std::move(weight), average_);
  }
  // Fresh scorers of the lists `terms`, in that order.
  std::vector<std::unique_ptr<TermScorerBase>> scorers(const std::vector<size_t>& terms) const {
    std::vector<std::unique_ptr<TermScorerBase>> out;
    for (size_t t : terms) out.push_back(scorer(t));
    return out;
  }

 private:
  uint32_t max_doc_ = 0;
  std::optional<FieldNormReader> norms_;
  std::optional<TermDictionary> dictionary_;
  common::FileSlice postings_data_;
  float average_ = 1.0f;
};

}  // namespace sarnix::test_support
