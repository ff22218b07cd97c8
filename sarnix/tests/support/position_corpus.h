#pragma once
// A small corpus of tokenized documents written as one field with positions
// through the postings serializer and opened back as a field reader does:
// the term dictionary, the postings and positions sections, and the norms.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/postings/segment_postings.h"
#include "sarnix/schema/schema.h"
#include "sarnix/termdict/term_dictionary.h"
#include "support/memory_file.h"

namespace sarnix::test_support {

// One field, "body": text indexed with frequencies and positions ("default"
// tokenizer), not stored.
SchemaPtr position_schema();

struct PositionCorpus {
  // docs[d]: the tokens of document d; a token's position is its index.
  // copies[d][p], when given (and not 0), is how many tokens put docs[d][p]
  // at position p (as a pre-tokenized value may): its term frequency and
  // the document's length count each; docs stays one word a position.
  explicit PositionCorpus(std::vector<std::vector<std::string>> docs,
                          const std::vector<std::vector<uint32_t>>& copies = {});

  std::vector<std::vector<std::string>> docs;
  MemoryFile terms_file, postings_file, positions_file;
  std::optional<TermDictionary> dictionary;
  common::FileSlice postings_data, positions_data;
  std::vector<uint8_t> norm_ids;  // one per document
  uint64_t total_tokens = 0;

  uint32_t max_doc() const { return static_cast<uint32_t>(docs.size()); }
  FieldNormReader norms() const;
  // The term's postings with positions; nothing when it is absent.
  std::optional<SegmentPostings> postings(const std::string& term) const;
  // The number of documents holding the term (counted once for all terms).
  uint32_t doc_freq(const std::string& term) const;

  // The postings of a phrase's terms, (offset, term) in phrase order, as a
  // phrase scorer takes them, with the positions of `word` read from
  // `positions` (their whole range there) in place of the written ones; and
  // per place the first place naming its term. The error of the first that
  // does not open (a term not in the corpus is a test failure, and none).
  struct PhrasePostings {
    std::vector<std::pair<uint64_t, SegmentPostings>> postings;
    std::vector<uint32_t> words;
  };
  std::optional<Result<PhrasePostings>> phrase_postings(const std::vector<std::pair<uint64_t, std::string>>& phrase,
                                                        const std::string& word,
                                                        const common::FileSlice& positions) const;

 private:
  mutable std::map<std::string, uint32_t> doc_freqs_;
};

}  // namespace sarnix::test_support
