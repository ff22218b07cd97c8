// Phrase walks over positions damaged for one document: whatever the bytes
// of a word's positions say, no walk reads or writes outside its memory,
// and every walk that reports no damage gives the same matches and counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sarnix-common/vint.h"
#include "sarnix/postings/block_codec.h"
#include "sarnix/query/phrase_scorer.h"
#include "support/position_corpus.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::PositionCorpus;
using Phrase = std::vector<std::pair<uint64_t, std::string>>;
using block_codec::kBlockLen;

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The ways a document's positions are damaged. Each replaces the word's
// whole range of position bytes, built here by hand from its deltas.
enum class Damage {
  kNoPositions,  // the single byte 0x80: no delta at all
  kDropped,      // the document's deltas left out, the others' moved up
  kWrapping,     // a delta that carries the document's positions past 2^32 - 1
  kRandomVInts,  // the document's deltas replaced by others, fewer or more
  kPackedBlock,  // the deltas packed in a block at a random width, or random bytes
  kCutBlock,     // a packed block missing some of its bytes, the tail after it
  kCutTail,      // the last tail value missing its last byte
};
constexpr Damage kDamages[] = {Damage::kNoPositions, Damage::kDropped,     Damage::kWrapping, Damage::kRandomVInts,
                               Damage::kPackedBlock, Damage::kCutBlock, Damage::kCutTail};
const char* name_of(Damage damage) {
  switch (damage) {
    case Damage::kNoPositions: return "no positions";
    case Damage::kDropped: return "deltas dropped";
    case Damage::kWrapping: return "a wrapping delta";
    case Damage::kRandomVInts: return "random tail values";
    case Damage::kPackedBlock: return "a packed block";
    case Damage::kCutBlock: return "a cut block";
    case Damage::kCutTail: return "a cut tail";
  }
  return "?";
}

// A delta that damage may put in: small ones (near neighbours, now and
// then a repeat), anything, and ones near the largest.
uint32_t random_delta(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return 1 + rng() % 3;
    case 1: return rng() % 12;
    case 2: return static_cast<uint32_t>(rng());
    default: return UINT32_MAX - rng() % 8;
  }
}

// The position bytes of `deltas` as the position serializer lays them out:
// VInt(full blocks), a width byte per block, the packed blocks, the tail.
// With `packed`, the deltas are first padded with random values to fill a
// block, and every block is packed at that width (values cut to it), or
// filled with random bytes when `random_bytes`.
std::vector<uint8_t> encode(std::vector<uint32_t> deltas, std::mt19937& rng, std::optional<uint8_t> packed = {},
                            bool random_bytes = false) {
  if (packed) {
    while (deltas.size() % kBlockLen != 0 || deltas.empty()) deltas.push_back(random_delta(rng));
  }
  const size_t blocks = deltas.size() / kBlockLen;
  std::vector<uint8_t> out;
  common::VInt::serialize_into_vec(blocks, out);
  std::vector<uint8_t> widths, data;
  for (size_t b = 0; b < blocks; ++b) {
    uint32_t* block = deltas.data() + b * kBlockLen;
    uint8_t width = block_codec::num_bits(block);
    if (packed) {
      width = *packed;
      for (size_t i = 0; i < kBlockLen; ++i) block[i] &= width == 32 ? UINT32_MAX : (1u << width) - 1;
    }
    widths.push_back(width);
    std::vector<uint8_t> bytes(block_codec::packed_len(width));
    if (random_bytes) {
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
    } else {
      block_codec::pack(block, width, bytes.data());
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), widths.begin(), widths.end());
  out.insert(out.end(), data.begin(), data.end());
  for (size_t i = blocks * kBlockLen; i < deltas.size(); ++i) common::VInt::serialize_into_vec(deltas[i], out);
  return out;
}

// The bytes of `word`'s positions with `damage` done to those of document
// `damaged` (one that holds the word).
std::vector<uint8_t> damaged_positions(const PositionCorpus& corpus, const std::string& word, DocId damaged,
                                       Damage damage, std::mt19937& rng) {
  if (damage == Damage::kNoPositions) return {0x80};
  std::vector<uint32_t> deltas;
  for (DocId d = 0; d < corpus.max_doc(); ++d) {
    std::vector<uint32_t> own;
    uint32_t previous = 0;
    for (uint32_t p = 0; p < corpus.docs[d].size(); ++p) {
      if (corpus.docs[d][p] != word) continue;
      own.push_back(p - previous);
      previous = p;
    }
    if (d == damaged) {
      switch (damage) {
        case Damage::kDropped:
          own.clear();
          break;
        case Damage::kWrapping: {
          // Two deltas whose sum passes the last position, by a little or
          // by much; a document's single delta passes it only with the
          // place's shift, which the reader adds.
          const size_t at = rng() % own.size();
          const bool by_little = rng() % 2;
          own[at] = by_little ? UINT32_MAX - rng() % 3 : 0x80000000u + rng() % 0x80000000u;
          if (own.size() > 1) {
            uint32_t& other = own[(at + 1) % own.size()];
            const uint32_t least = static_cast<uint32_t>((uint64_t{1} << 32) - own[at]);
            other = std::max(other, by_little ? least : least + static_cast<uint32_t>(rng() % 3));
          }
          break;
        }
        case Damage::kRandomVInts:
        case Damage::kPackedBlock:
        case Damage::kCutBlock: {
          own.resize(rng() % (own.size() + 3));
          for (uint32_t& delta : own) delta = random_delta(rng);
          break;
        }
        default:
          break;
      }
    }
    deltas.insert(deltas.end(), own.begin(), own.end());
  }
  switch (damage) {
    case Damage::kDropped:
    case Damage::kRandomVInts:
      return encode(deltas, rng);
    case Damage::kWrapping:
      return rng() % 2 ? encode(deltas, rng) : encode(deltas, rng, 32);
    case Damage::kPackedBlock: {
      const uint8_t width = static_cast<uint8_t>(rng() % 3 == 0 ? 32 : rng() % 34);
      if (width > 32) {  // a width byte no block can have
        std::vector<uint8_t> out = encode(deltas, rng, 32);
        out[1] = width;
        return out;
      }
      return encode(deltas, rng, width, rng() % 3 == 0);
    }
    case Damage::kCutBlock: {
      // A block of the deltas then, after it, a tail of more: the block's
      // bytes cut, so that the tail is read from inside it.
      const uint8_t width = static_cast<uint8_t>(1 + rng() % 32);
      std::vector<uint8_t> out = encode(deltas, rng, width);
      for (size_t tail = rng() % 6; tail > 0; --tail) common::VInt::serialize_into_vec(random_delta(rng), out);
      const size_t cut = 1 + rng() % block_codec::packed_len(width);
      const size_t blocks = (std::max<size_t>(deltas.size(), 1) + kBlockLen - 1) / kBlockLen;  // below 128: one
      const auto data = out.begin() + 1 + static_cast<std::ptrdiff_t>(blocks);
      out.erase(data, data + static_cast<std::ptrdiff_t>(cut));
      return out;
    }
    case Damage::kCutTail: {
      std::vector<uint8_t> out = encode(deltas, rng);
      if (out.size() > 1) out.pop_back();
      return out;
    }
    default:
      return {0x80};
  }
}

// What one walk found: every match with its count and score, and the
// damage it reported, if any.
struct Walked {
  std::map<DocId, std::pair<uint32_t, float>> matches;
  std::optional<EngineError> error;
  bool spent = false;  // a check of distinct occurrences spent its budget
};

// `phrase` under `walk` over `corpus`, the positions of `word` read from
// `positions` (its whole range there); none when they cannot be opened,
// with the damage in `open_error`.
std::optional<Walked> walk_damaged(const PositionCorpus& corpus, const Phrase& phrase, uint32_t slop, bool scoring,
                                   const std::string& word, const common::FileSlice& positions, const PhraseWalk& walk,
                                   std::optional<EngineError>& open_error) {
  auto opened = corpus.phrase_postings(phrase, word, positions);
  if (!opened) return std::nullopt;
  if (!*opened) {
    open_error = opened->error();
    return std::nullopt;
  }
  std::optional<Bm25Weight> weight;
  if (scoring) weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  PhraseScorer scorer(std::move((*opened)->postings), weight, corpus.norms(), slop, 0, 0.0f,
                      std::move((*opened)->words), walk);
  Walked out;
  for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) {
    out.matches[d] = {scorer.phrase_count(), scorer.score()};
  }
  out.error = scorer.error();
  out.spent = scorer.distinct_searches().spent != 0;
  return out;
}

// The damaged word's positions in each document holding it as the reader
// gives them, up to the first where it reports damage.
std::vector<std::vector<uint32_t>> read_back(const PositionCorpus& corpus, const std::string& word,
                                             const common::FileSlice& positions) {
  std::vector<std::vector<uint32_t>> out;
  auto info = corpus.dictionary->lookup(bytes_of(word));
  if (!info || !info->has_value()) return out;
  TermInfo read = **info;
  read.positions_range = TermInfo::Range{0, positions.len()};
  auto postings =
      read_postings(read, corpus.postings_data, positions, RecordOption::Position, RecordOption::Position, corpus.max_doc());
  if (!postings) return out;
  for (DocId d = postings->doc(); d != TERMINATED_DOC; d = postings->advance()) {
    std::vector<uint32_t> list;
    if (!postings->positions(list)) break;
    out.push_back(std::move(list));
  }
  return out;
}

std::string show(const std::vector<std::vector<uint32_t>>& lists) {
  std::string out;
  for (const auto& list : lists) {
    out += " [";
    for (const uint32_t p : list) out += " " + std::to_string(p);
    out += " ]";
  }
  return out;
}

std::string describe(const std::vector<std::vector<std::string>>& docs, const Phrase& phrase, uint32_t slop,
                     const std::string& word, DocId damaged, Damage damage, const std::vector<uint8_t>& bytes) {
  std::string out = "documents:";
  for (const auto& doc : docs) {
    out += " [";
    for (const auto& token : doc) out += " " + token;
    out += " ]";
  }
  out += " phrase \"";
  for (const auto& [offset, term] : phrase) out += " " + std::to_string(offset) + ":" + term;
  out += " \"~" + std::to_string(slop) + ", " + word + " in document " + std::to_string(damaged) + " damaged by " +
         name_of(damage) + ", bytes";
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < std::min<size_t>(bytes.size(), 40); ++i) {
    out += ' ';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  if (bytes.size() > 40) out += " ...";
  return out;
}

// A handful of documents of a few words from three, and phrases of two to
// four places (a word named again or not, offsets now and then shared or
// skipped) under slops 0 to 5, now and then 40: one word's positions in
// one document it holds are damaged in each of the ways above, the others'
// left intact. Under every walk (every position read, each word read whole
// and folded in pieces of several widths, read in stretches, and the
// automatic choice as usual and with every document taken for a long one),
// scored and not, no walk touches memory it does not own (the sanitizers
// tell), damage that a walk reports is DataCorruption, and the walks that
// report none agree on every match, its count and its score, a position
// that the damaged word's lists repeat included (one occurrence there in
// every walk). Positions that a place's shift would carry past 2^32 - 1
// are damage in every walk that reads them. A walk may rule a document out
// before reading the damaged word, so not every walk need report it.
// Rounds and seed: SARNIX_PHRASE_DAMAGE_ROUNDS and SARNIX_PHRASE_DAMAGE_SEED
// (scripts/phrase_damage_long.sh runs it long); SARNIX_PHRASE_DAMAGE_TRACE=1
// names each round before walking it.
TEST(PhraseDamage, WalksThatReportNoDamageAgree) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_DAMAGE_SEED", 5)));
  const uint64_t rounds = test_support::env_number("SARNIX_PHRASE_DAMAGE_ROUNDS", 140);
  // Each round named on standard error before it is walked: a sanitizer's
  // report ends the process before any of the test's own.
  const bool trace = test_support::env_number("SARNIX_PHRASE_DAMAGE_TRACE", 0) != 0;
  const std::vector<std::string> vocabulary = {"wa", "wb", "wc"};
  constexpr uint64_t kCells = DistinctPlaces::kCellCeiling;
  const PhraseWalk walks[] = {{PhraseWalk::Mode::Direct},
                              {PhraseWalk::Mode::Whole, 1},
                              {PhraseWalk::Mode::Whole, 7},
                              {PhraseWalk::Mode::Whole},
                              {PhraseWalk::Mode::Stretches, 1},
                              {PhraseWalk::Mode::Stretches},
                              {PhraseWalk::Mode::Auto},
                              {PhraseWalk::Mode::Auto, 1, kCells, 0},
                              {PhraseWalk::Mode::Auto, 1 << 16, kCells, 0}};
  std::set<Damage> reached;  // the damages that some round walked over
  for (uint64_t round = 0; round < rounds; ++round) {
    std::vector<std::vector<std::string>> docs(2 + rng() % 4);
    for (auto& doc : docs) {
      doc.resize(1 + rng() % 8);
      for (auto& token : doc) token = vocabulary[rng() % vocabulary.size()];
    }
    PositionCorpus corpus(docs);
    Phrase phrase;
    uint64_t offset = 0;
    const size_t places = 2 + rng() % 3;
    for (size_t i = 0; i < places; ++i) {
      const auto& doc = docs[rng() % docs.size()];  // a word some document holds
      phrase.emplace_back(offset, doc[rng() % doc.size()]);
      offset += rng() % 6 == 0 ? rng() % 3 : 1;
    }
    const uint32_t slop = rng() % 10 == 0 ? 40 : rng() % 6;
    const std::string word = phrase[rng() % phrase.size()].second;
    std::vector<DocId> holding;
    for (DocId d = 0; d < docs.size(); ++d) {
      if (std::find(docs[d].begin(), docs[d].end(), word) != docs[d].end()) holding.push_back(d);
    }
    if (holding.empty()) continue;
    const DocId damaged = holding[rng() % holding.size()];
    const Damage damage = kDamages[round % std::size(kDamages)];
    const std::vector<uint8_t> bytes = damaged_positions(corpus, word, damaged, damage, rng);
    const common::FileSlice positions =
        common::FileSlice::from_bytes(common::OwnedBytes::from_vector(std::vector<uint8_t>(bytes)));
    const std::string label = "round " + std::to_string(round) + ": " +
                              describe(docs, phrase, slop, word, damaged, damage, bytes);
    if (trace) fprintf(stderr, "%s\n", label.c_str());
    const std::vector<std::vector<uint32_t>> lists = read_back(corpus, word, positions);
    for (bool scoring : {false, true}) {
      std::vector<std::optional<Walked>> answers;  // per walk, when it reports no damage
      for (size_t w = 0; w < std::size(walks); ++w) {
        std::optional<EngineError> open_error;
        std::optional<Walked> walked =
            walk_damaged(corpus, phrase, slop, scoring, word, positions, walks[w], open_error);
        if (!walked) {
          ASSERT_TRUE(open_error.has_value()) << label;
          EXPECT_EQ(open_error->kind(), EngineErrorKind::DataCorruption) << label << ": " << open_error->display();
          break;  // opening does not depend on the walk
        }
        reached.insert(damage);
        if (walked->error) {
          EXPECT_EQ(walked->error->kind(), EngineErrorKind::DataCorruption)
              << label << ", walk " << w << ": " << walked->error->display();
          walked.reset();
        } else if (walked->spent) {
          walked.reset();  // its answer may be short of the others'
        }
        answers.push_back(std::move(walked));
      }
      const std::optional<Walked>* first = nullptr;
      bool agree = true;
      for (const auto& answer : answers) {
        if (!answer) continue;
        if (!first) first = &answer;
        agree = agree && answer->matches == (*first)->matches;
      }
      if (agree) continue;
      std::string each;
      for (size_t w = 0; w < answers.size(); ++w) {
        each += "\n  walk " + std::to_string(w) + ":";
        if (!answers[w]) each += " damage reported (or a spent check)";
        for (const auto& [doc, found] : answers[w] ? answers[w]->matches : decltype(Walked::matches){}) {
          each += " " + std::to_string(doc) + " (count " + std::to_string(found.first) + ")";
        }
      }
      FAIL() << label << (scoring ? ", scored" : "") << "; " << word << " reads" << show(lists)
             << "; the walks answer:" << each;
    }
  }
  // Each damage that the reader can open reaches the walks in some round.
  for (const Damage damage : {Damage::kNoPositions, Damage::kDropped, Damage::kWrapping, Damage::kRandomVInts,
                              Damage::kPackedBlock}) {
    EXPECT_TRUE(reached.contains(damage)) << name_of(damage);
  }
}

}  // namespace
}  // namespace sarnix
