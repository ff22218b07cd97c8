#pragma once
// One-segment indexes of a single text field ("body", positions indexed)
// written through the segment writer, and the long documents that the
// phrase benchmarks walk: each shape's text is made here once, so that the
// in-process benchmarks and the one-query-per-process tool measure the same
// documents.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/query/phrase_query.h"
#include "sarnix/reader/index_reader.h"
#include "sarnix/reader/searcher.h"

namespace velmora::bench {

struct Corpus {
  std::filesystem::path dir;
  bool temporary = false;  // the folder is removed with the corpus
  std::unique_ptr<sarnix::Index> index;
  sarnix::SearcherPtr searcher;
  std::vector<std::string> first_doc;  // the first document's tokens, when the writer kept them
  Corpus() = default;
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;
  ~Corpus() {
    searcher.reset();
    index.reset();
    if (!temporary) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Opens the index in `dir`; null when there is none or it cannot be read.
inline std::unique_ptr<Corpus> open_corpus(const std::filesystem::path& dir) {
  using namespace sarnix;
  auto out = std::make_unique<Corpus>();
  out->dir = dir;
  auto directory = MmapDirectory::open(dir);
  if (!directory) return nullptr;
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*directory)));
  if (!managed) return nullptr;
  auto index = Index::open(std::move(*managed));
  if (!index) return nullptr;
  out->index = std::make_unique<Index>(std::move(*index));
  auto reader = IndexReader::create(*out->index);
  if (!reader) return nullptr;
  out->searcher = reader->searcher();
  return out;
}

// One segment of `docs` documents, document d's text `text(d)`, written
// into the empty folder `dir` (kept), and opened.
inline std::unique_ptr<Corpus> write_corpus_at(const std::filesystem::path& dir, uint32_t docs,
                                               const std::function<std::string(uint32_t)>& text) {
  using namespace sarnix;
  auto out = std::make_unique<Corpus>();
  out->dir = dir;
  SchemaBuilder builder;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
  builder.add_field("body", FieldType::text(body));
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*MmapDirectory::open(dir))));
  out->index = std::make_unique<Index>(std::move(*Index::create(std::move(*managed), builder.build())));
  Segment segment = out->index->new_segment();
  auto writer = SegmentWriter::create(uint64_t{2} << 30, segment);
  if (!writer) std::abort();
  for (uint32_t d = 0; d < docs; ++d) {
    std::vector<FieldValue> doc;
    doc.emplace_back(0, OwnedValue::from_str(text(d)));
    if (!writer->add_document(d + 1, std::move(doc))) std::abort();
  }
  if (!std::move(*writer).finalize()) std::abort();
  auto metas = out->index->load_metas();
  metas->segments.push_back(segment.meta().with_max_doc(docs));
  metas->opstamp = docs + 1;
  if (!save_metas(*metas, out->index->directory())) std::abort();
  out->searcher = IndexReader::create(*out->index)->searcher();
  return out;
}

// The same in a temporary folder, removed with the corpus.
inline std::unique_ptr<Corpus> write_corpus(uint32_t docs, const std::function<std::string(uint32_t)>& text) {
  std::string name = (std::filesystem::temp_directory_path() / "phrase-bench-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) std::abort();
  auto out = write_corpus_at(name, docs, text);
  out->temporary = true;
  return out;
}

// The same over documents given whole.
inline std::unique_ptr<Corpus> write_documents(const std::vector<std::string>& texts) {
  return write_corpus(static_cast<uint32_t>(texts.size()), [&](uint32_t d) { return texts[d]; });
}

inline sarnix::Term word(const std::string& w) { return sarnix::Term::from_field_text(0, w); }

// The words at offsets 0, 1, ... of the body field.
inline sarnix::PhraseTerms phrase(const std::vector<std::string>& words) {
  sarnix::PhraseTerms out;
  for (size_t i = 0; i < words.size(); ++i) out.emplace_back(i, word(words[i]));
  return out;
}

// "\"a b c*\"~2": a phrase as a query names it (the prefix when not empty).
inline std::string phrase_label(const std::vector<std::string>& words, uint32_t slop, const std::string& prefix = {}) {
  std::string label = "\"";
  for (size_t i = 0; i < words.size(); ++i) label += (i == 0 ? "" : " ") + words[i];
  if (!prefix.empty()) label += " " + prefix + "*";
  label += "\"";
  if (slop != 0) label += "~" + std::to_string(slop);
  return label;
}

// A document of `tokens` tokens where each token is, independently, words[i]
// with probability shares[i] (fractions, summing to at most 1) and else one
// of `fillers` filler words ("f0".."f<fillers-1>") drawn uniformly. With
// `burst` tokens, the document is cut into runs of that many tokens and
// each word appears only in a random half of the runs, twice as dense
// there (a share above 0.5 stays dense everywhere; where the doubled shares
// pass 1 the later words take less): words that come and go, as the topics
// of a long text do.
inline std::string shares_text(uint64_t tokens, const std::vector<std::string>& words,
                               const std::vector<double>& shares, int fillers, std::mt19937& rng, uint64_t burst = 0) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string text;
  text.reserve(tokens * 5);
  std::vector<double> now = shares;
  for (uint64_t t = 0; t < tokens; ++t) {
    if (burst != 0 && t % burst == 0) {
      for (size_t i = 0; i < shares.size(); ++i) {
        now[i] = shares[i] > 0.5 ? shares[i] : (rng() & 1) != 0 ? 2 * shares[i] : 0.0;
      }
    }
    double u = unit(rng);
    size_t i = 0;
    while (i < words.size() && u >= now[i]) u -= now[i++];
    if (i < words.size()) {
      text += words[i];
    } else {
      text += 'f';
      text += std::to_string(rng() % static_cast<uint32_t>(fillers));
    }
    text += ' ';
  }
  return text;
}

// The file of English paragraphs, one a line, that bench/english_text.sh
// writes: VELMORA_BENCH_ENGLISH, or bench-data/english.txt of the sources.
inline std::string english_path() {
  const char* named = std::getenv("VELMORA_BENCH_ENGLISH");
  if (named != nullptr && named[0] != '\0') return named;
  return std::string(VELMORA_SOURCE_DIR) + "/bench-data/english.txt";
}

// `tokens` words of the English paragraphs as the default analyzer makes
// them (runs of ASCII letters and digits, lowercased; a word with other
// bytes left out), the paragraphs taken in an order shuffled by `seed`, as
// often as needed; empty when the file is missing or empty.
inline std::vector<std::string> english_words(uint64_t tokens, uint32_t seed) {
  std::ifstream in(english_path());
  std::vector<std::string> paragraphs;
  for (std::string line; std::getline(in, line);) paragraphs.push_back(line);
  std::vector<std::string> out;
  if (paragraphs.empty()) return out;
  std::mt19937 rng(seed);
  while (out.size() < tokens) {
    std::shuffle(paragraphs.begin(), paragraphs.end(), rng);
    for (const auto& paragraph : paragraphs) {
      std::string w;
      bool ascii = true;
      for (size_t i = 0; i <= paragraph.size(); ++i) {
        const unsigned char ch = i < paragraph.size() ? static_cast<unsigned char>(paragraph[i]) : ' ';
        if (ch >= 0x80) {
          ascii = false;
          w += static_cast<char>(ch);
        } else if (std::isalnum(ch) != 0) {
          w += static_cast<char>(std::tolower(ch));
        } else {
          if (!w.empty() && ascii) out.push_back(w);
          w.clear();
          ascii = true;
        }
      }
    }
  }
  out.resize(tokens);
  return out;
}

// The words joined by spaces, as a document's text.
inline std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += w + " ";
  return text;
}

// The one document of BM_LongDocument: 5,000,001 tokens, "a b" repeated,
// with one "walrus" first (`middle` false) or in the middle.
constexpr int kPairs = 2'500'000;

inline std::string walrus_text(bool middle) {
  std::string text;
  text.reserve(size_t{kPairs} * 4 + 8);
  if (!middle) text += "walrus ";
  for (int i = 0; i < kPairs; ++i) {
    if (middle && i == kPairs / 2) text += "walrus ";
    text += "a b ";
  }
  return text;
}

// Long documents of other shapes, where each way of walking a document has
// its own cost:
// - "quarter": one document of 700,000 tokens, "b" about a quarter of them
//   and "ab" about 4%, the rest from eight other words;
// - "falling": one document of 1,000,000 tokens over "a".."h", the k-th
//   word drawn with weight 1/k;
// - "scattered": three documents of 300,000 tokens over "a", "b", "c" and
//   "m", with the rare words "x", "y", "z", "xa" and "xb" each placed 20
//   times in each;
// - "halves": one document of 300,000 tokens, "a b" repeated in its first
//   half and "a c" in its second; "halves apart": the same with "c d" in its
//   second.
enum class Shape { Quarter, Falling, Scattered, Halves, HalvesApart };

inline std::string shape_name(Shape shape) {
  switch (shape) {
    case Shape::Quarter:
      return "quarter";
    case Shape::Falling:
      return "falling";
    case Shape::Scattered:
      return "scattered";
    case Shape::Halves:
      return "halves";
    case Shape::HalvesApart:
      break;
  }
  return "halves apart";
}

// `tokens` letters from "a" on, the k-th drawn with weight weights[k].
inline std::string letters_text(uint64_t tokens, const std::vector<double>& weights, std::mt19937& rng) {
  std::discrete_distribution<int> letter(weights.begin(), weights.end());
  std::string text;
  text.reserve(tokens * 2);
  for (uint64_t t = 0; t < tokens; ++t) {
    text += static_cast<char>('a' + letter(rng));
    text += ' ';
  }
  return text;
}

// The shape's documents.
inline std::vector<std::string> shape_documents(Shape which) {
  std::mt19937 rng(static_cast<uint32_t>(which) + 11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::string> docs;
  switch (which) {
    case Shape::Quarter: {
      std::string text;
      for (int t = 0; t < 700'000; ++t) {
        const double u = unit(rng);
        if (u < 0.24) {
          text += "b ";
        } else if (u < 0.283) {
          text += "ab ";
        } else {
          text += 'c';
          text += static_cast<char>('0' + rng() % 8);
          text += ' ';
        }
      }
      docs.push_back(std::move(text));
      break;
    }
    case Shape::Falling:
      docs.push_back(
          letters_text(1'000'000, {1.0, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7, 1.0 / 8}, rng));
      break;
    case Shape::Scattered:
      for (int d = 0; d < 3; ++d) {
        const char* common[] = {"a", "b", "c", "m"};
        std::vector<std::string> tokens(300'000);
        for (auto& token : tokens) token = common[rng() % 4];
        for (const char* rare : {"x", "y", "z", "xa", "xb"}) {
          for (int i = 0; i < 20; ++i) tokens[rng() % tokens.size()] = rare;
        }
        std::string text;
        for (const auto& token : tokens) text += token + " ";
        docs.push_back(std::move(text));
      }
      break;
    case Shape::Halves:
    case Shape::HalvesApart: {
      std::string text;
      for (int i = 0; i < 75'000; ++i) text += "a b ";
      for (int i = 0; i < 75'000; ++i) text += which == Shape::Halves ? "a c " : "c d ";
      docs.push_back(std::move(text));
      break;
    }
  }
  return docs;
}

}  // namespace velmora::bench
