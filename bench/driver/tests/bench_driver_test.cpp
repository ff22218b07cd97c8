// The benchmark driver over a small seeded corpus: its counts and top hits
// equal a brute-force evaluation of the same queries (matches found by
// scanning every document, BM25 computed by hand), a second run writes the
// same hits, and bad input fails with a message naming the line. Corpus
// lines read as a full JSON parser reads them, whichever way they are read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/driver/bench_driver.h"
#include "support/test_files.h"

namespace sarnix::bench {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Status and both streams of one driver run, kept so a test can check messages and that a failure
// printed nothing to the output stream.
struct RunResult {
  int status;
  std::string out, err;
};

// Runs a command in process, capturing what it writes to each stream as a string.
RunResult run(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = run_bench_command(args, out, err);
  return {status, out.str(), err.str()};
}

// Parses each newline-separated line as its own JSON value, so a line that does not parse throws
// and fails the test; text ending in a newline yields no empty last line.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Documents of at most 40 words (field lengths stay exact in the norm table)
// over a small vocabulary drawn with Zipf-like weights; ids are not doc order.
struct Corpus {
  // Listed in rank order: rank k gets weight 1/k, so "river" (rank 1) is drawn about 28% of the
  // time and "timber" (rank 20) about 1.4%, giving both common and rare terms.
  std::vector<std::string> vocabulary = {"river", "stone", "light", "north", "quiet", "green", "paper", "bridge",
                                         "cloud", "amber", "field", "glass", "harbor", "iron", "lantern", "meadow",
                                         "orbit", "pine", "salt", "timber"};
  // Keyed by id, so jsonl() writes documents in id order rather than generation order; the word
  // lists stay lowercase and unpunctuated and are what the brute force scores.
  std::map<uint64_t, std::vector<std::string>> docs;

  // The seed fixes the whole corpus, so every run and every index built in one test see the same
  // documents.
  explicit Corpus(uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    std::vector<double> weights;
    for (size_t rank = 1; rank <= vocabulary.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank));
    std::discrete_distribution<size_t> word(weights.begin(), weights.end());
    // Lengths start at 1, so every body is non-empty, which jsonl() relies on when it capitalizes
    // the first character.
    std::uniform_int_distribution<int> length(1, 40);
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> words;
      for (int n = length(rng); n > 0; --n) words.push_back(vocabulary[word(rng)]);
      // Document 1 gets id 7919, document 13 gets 13 * 7919 = 102947 mod 100003 = 2944, so ids
      // come out of generation order; the map's size is what the index count is checked against.
      docs[static_cast<uint64_t>(i) * 7919 % 100003] = std::move(words);
    }
  }

  std::string jsonl() const {
    std::string text;
    for (const auto& [id, words] : docs) {
      std::string body;
      for (const std::string& w : words) body += (body.empty() ? "" : " ") + w;
      // Capitals and punctuation go through the analyzer like any text.
      body[0] = static_cast<char>(std::toupper(body[0]));
      // The "extra" member must be ignored by the corpus reader.
      text += nlohmann::json{{"id", id}, {"text", body + "."}, {"extra", 1}}.dump() + "\n";
    }
    return text;
  }
};

// A query the brute force understands: required, optional and excluded
// words, or a phrase.
struct BruteQuery {
  // The exact line written to the query file; the other members are how the brute force reads that
  // text, and a non-empty phrase makes evaluate ignore the three word lists.
  std::string text;
  std::vector<std::string> must, should, must_not;
  std::vector<std::string> phrase;
};

// Scores the corpus directly with BM25, the reference the engine's counts and top hits are checked
// against.
class BruteForce {
 public:
  // Document frequency counts each word once per document through a set, and the average length is
  // total words over documents, both over the whole corpus.
  explicit BruteForce(const Corpus& corpus) : corpus_(corpus) {
    for (const auto& [id, words] : corpus.docs) {
      total_tokens_ += words.size();
      for (const std::string& w : std::set<std::string>(words.begin(), words.end())) ++doc_freq_[w];
    }
    average_ = static_cast<double>(total_tokens_) / static_cast<double>(corpus.docs.size());
  }

  // Every matching document's score.
  std::map<uint64_t, double> evaluate(const BruteQuery& q) const {
    std::map<uint64_t, double> scores;
    for (const auto& [id, words] : corpus_.docs) {
      // Term frequency of a word in this document, counted by a scan on each call.
      auto tf = [&](const std::string& w) { return static_cast<uint64_t>(std::ranges::count(words, w)); };
      // Phrase query: every start position where the phrase words follow in order counts,
      // overlapping ones included, so "river stone river stone" has 2 hits for "river stone"; the
      // hits serve as tf and the summed word idfs as idf.
      if (!q.phrase.empty()) {
        uint64_t hits = 0;
        // The bound keeps the compared window inside the document; a phrase longer than the
        // document runs no iterations.
        for (size_t i = 0; i + q.phrase.size() <= words.size(); ++i) {
          if (std::equal(q.phrase.begin(), q.phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) ++hits;
        }
        if (hits == 0) continue;
        double idf = 0;
        // Reached only with hits > 0, so every phrase word occurs here and doc_freq_.at finds it.
        for (const std::string& w : q.phrase) idf += this->idf(w);
        scores[id] = bm25(idf, hits, words.size());
        continue;
      }
      // An excluded word drops the document before any scoring; then every required word must
      // occur.
      if (std::ranges::any_of(q.must_not, [&](const std::string& w) { return tf(w) > 0; })) continue;
      if (!std::ranges::all_of(q.must, [&](const std::string& w) { return tf(w) > 0; })) continue;
      double score = 0;
      // A document with required words already matches; with none, it matches only if some
      // optional word occurs, so documents lacking every optional word get no entry.
      bool any = q.must.size() > 0;
      for (const auto* group : {&q.must, &q.should}) {
        for (const std::string& w : *group) {
          // Skipping absent words before idf keeps doc_freq_.at from being asked for a word no
          // document has, such as "nowhere".
          if (tf(w) == 0) continue;
          any = true;
          score += bm25(idf(w), tf(w), words.size());
        }
      }
      if (any) scores[id] = score;
    }
    return scores;
  }

 private:
  // ln(1 + (N - n + 0.5) / (n + 0.5)) for N documents of which n hold the word, always positive: N
  // = 500, n = 100 gives ln(1 + 400.5 / 100.5) ≈ 1.61.
  double idf(const std::string& w) const {
    const double n = static_cast<double>(doc_freq_.at(w));
    return std::log(1.0 + (static_cast<double>(corpus_.docs.size()) - n + 0.5) / (n + 0.5));
  }
  // BM25 with k1 = 1.2 and b = 0.75 (2.2 is k1 + 1): a document of average length with tf 1 scores
  // exactly idf, since 2.2 / (1 + 1.2) = 1, and longer documents score less.
  double bm25(double idf, uint64_t tf, size_t length) const {
    const double f = static_cast<double>(tf);
    return idf * 2.2 * f / (f + 1.2 * (1 - 0.75 + 0.75 * static_cast<double>(length) / average_));
  }

  // Held by reference, so the corpus must outlive this object.
  const Corpus& corpus_;
  std::map<std::string, uint64_t> doc_freq_;
  uint64_t total_tokens_ = 0;
  double average_ = 0;
};

// Bare words and OR give optional words, + and AND required ones, - an excluded one, quotes a
// phrase; "nowhere" is in no document and must count zero.
const std::vector<BruteQuery> kQueries = {
    {"river", {}, {"river"}, {}, {}},
    {"timber", {}, {"timber"}, {}, {}},
    {"lantern OR orbit", {}, {"lantern", "orbit"}, {}, {}},
    {"stone paper", {}, {"stone", "paper"}, {}, {}},
    {"+north +glass", {"north", "glass"}, {}, {}, {}},
    {"cloud AND river", {"cloud", "river"}, {}, {}, {}},
    {"amber -river", {}, {"amber"}, {"river"}, {}},
    {"\"river stone\"", {}, {}, {}, {"river", "stone"}},
    {"\"light north quiet\"", {}, {}, {}, {"light", "north", "quiet"}},
    {"nowhere", {}, {"nowhere"}, {}, {}},
};

// The test compares each hit list against the 7 best brute-force scores.
constexpr int kTop = 7;

class BenchDriverTest : public ::testing::Test {
 protected:
  // The query file opens with a comment line and a blank line, which must not count as queries:
  // the summary must still report kQueries.size() queries numbered from 0.
  void SetUp() override {
    write_file(dir_.path / "corpus.jsonl", corpus_.jsonl());
    std::string queries = "# generated\n\n";
    for (const BruteQuery& q : kQueries) queries += q.text + "\n";
    write_file(dir_.path / "queries.txt", queries);
  }

  std::string path(const std::string& name) const { return (dir_.path / name).string(); }

  // Indexes the corpus into `name` and gives the index line.
  nlohmann::json index(const std::string& name, const std::string& threads) {
    const RunResult result = run({"index", path("corpus.jsonl"), path(name), "--threads", threads});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = json_lines(result.out);
    EXPECT_EQ(lines.size(), 1u);
    // An empty output gives a null JSON instead of reading lines[0], so the caller's checks fail
    // rather than crash.
    return lines.empty() ? nlohmann::json() : lines[0];
  }

  // Runs the queries against `name`, hits written to `hits`; gives the output lines.
  std::vector<nlohmann::json> query(const std::string& name, const std::string& hits) {
    // Two timed rounds after one warmup round; the summary must echo the round count.
    const RunResult result = run({"query", path(name), path("queries.txt"), "--rounds", "2", "--warmup", "1", "--top",
                                  std::to_string(kTop), "--out", path(hits)});
    EXPECT_EQ(result.status, 0) << result.err;
    return json_lines(result.out);
  }

  TempDir dir_;
  Corpus corpus_{20260613, 500};
};

TEST_F(BenchDriverTest, CountsAndTopHitsEqualBruteForce) {
  // Two worker threads, so the index may hold several segments; at least one is required.
  const nlohmann::json indexed = index("index", "2");
  EXPECT_EQ(indexed["docs"], corpus_.docs.size());
  EXPECT_GT(indexed["bytes_on_disk"].get<uint64_t>(), 0u);
  EXPECT_GE(indexed["segments"].get<uint64_t>(), 1u);

  const auto lines = query("index", "hits.jsonl");
  // One line per query, then the summary line last.
  ASSERT_EQ(lines.size(), kQueries.size() + 1);
  const nlohmann::json& summary = lines.back();
  EXPECT_EQ(summary["queries"], kQueries.size());
  EXPECT_EQ(summary["rounds"], 2);
  const auto hits = json_lines(read_file(path("hits.jsonl")));
  ASSERT_EQ(hits.size(), kQueries.size());

  const BruteForce brute(corpus_);
  for (size_t q = 0; q < kQueries.size(); ++q) {
    SCOPED_TRACE(kQueries[q].text);
    const std::map<uint64_t, double> expected = brute.evaluate(kQueries[q]);
    EXPECT_EQ(lines[q]["q"], q);
    EXPECT_EQ(lines[q]["count"], expected.size());
    // Latencies must be ordered min <= p50 <= p99.
    EXPECT_LE(lines[q]["min_us"].get<double>(), lines[q]["p50_us"].get<double>());
    EXPECT_LE(lines[q]["p50_us"].get<double>(), lines[q]["p99_us"].get<double>());

    // Expected scores sorted descending and cut to kTop give the score each rank must have; for
    // "nowhere" this is empty, and so must the hit list be.
    std::vector<double> best;
    for (const auto& [id, score] : expected) best.push_back(score);
    std::ranges::sort(best, std::greater<>());
    best.resize(std::min<size_t>(best.size(), kTop));
    const nlohmann::json& list = hits[q]["hits"];
    EXPECT_EQ(hits[q]["q"], q);
    ASSERT_EQ(list.size(), best.size());
    std::set<uint64_t> listed;
    for (size_t i = 0; i < list.size(); ++i) {
      // Each hit is an [id, score] pair.
      const uint64_t id = list[i][0];
      const double score = list[i][1];
      listed.insert(id);
      // Each hit matches, with its hand-computed score, at its rank.
      ASSERT_TRUE(expected.contains(id)) << id;
      EXPECT_NEAR(score, expected.at(id), 1e-4 * expected.at(id));
      // Ids are not compared rank by rank, since documents with equal scores may come in any
      // order; only the score at each rank is fixed.
      EXPECT_NEAR(score, best[i], 1e-4 * best[i]);
    }
    // Every document clearly above the last hit is listed.
    for (const auto& [id, score] : expected) {
      // The 1e-4 margin leaves ties with the last kept score free: if several documents equal the
      // seventh score, any of them may be the one listed.
      if (!best.empty() && score > best.back() * (1 + 1e-4)) {
        EXPECT_TRUE(listed.contains(id)) << id;
      }
    }
  }
}

TEST_F(BenchDriverTest, TwoRunsWriteTheSameHits) {
  // Two indexes built separately from the same corpus, one thread each.
  index("first", "1");
  index("second", "1");
  const auto first = query("first", "first.jsonl");
  const auto again = query("first", "again.jsonl");
  const auto second = query("second", "second.jsonl");
  ASSERT_EQ(first.size(), kQueries.size() + 1);
  // Only counts are compared from the output lines, since their timings vary between runs.
  for (size_t q = 0; q < kQueries.size(); ++q) {
    EXPECT_EQ(first[q]["count"], again[q]["count"]);
    EXPECT_EQ(first[q]["count"], second[q]["count"]);
  }
  const std::string hits = read_file(path("first.jsonl"));
  EXPECT_FALSE(hits.empty());
  // Hit files must be byte-identical both for the same index queried twice and for a second index
  // built from the same input.
  EXPECT_EQ(read_file(path("again.jsonl")), hits);
  EXPECT_EQ(read_file(path("second.jsonl")), hits);
}

TEST_F(BenchDriverTest, BadInputNamesTheLine) {
  write_file(dir_.path / "bad.jsonl", "{\"id\": 1, \"text\": \"a\"}\n\n[1, 2\n");
  // -1 is a valid JSON number but not a u64.
  write_file(dir_.path / "no_id.jsonl", "{\"id\": -1, \"text\": \"a\"}\n");
  // A bad line after more than two chunks of good ones is still the one named.
  std::string long_corpus;
  for (int i = 0; i < 1300; ++i) long_corpus += "{\"id\": " + std::to_string(i) + ", \"text\": \"word\"}\n";
  write_file(dir_.path / "late.jsonl", long_corpus + "{\"id\": 1300, \"text\": 7}\n");
  write_file(dir_.path / "bad_queries.txt", "river\n# note\n\n\"open phrase\n");
  // Creates the index that the "already exists" case and the query cases need.
  index("index", "1");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"index", path("bad.jsonl"), path("bad_index")}, 1, path("bad.jsonl") + ":3: not a JSON value"},
      {{"index", path("no_id.jsonl"), path("no_id_index")}, 1, path("no_id.jsonl") + ":1: \"id\" is not a u64"},
      {{"index", path("late.jsonl"), path("late_index")}, 1, path("late.jsonl") + ":1301: \"text\" is not a string"},
      {{"index", path("missing.jsonl"), path("missing_index")}, 1, "cannot open the corpus"},
      {{"index", path("corpus.jsonl"), path("index")}, 1, "Index already exists"},
      {{"query", path("index"), path("bad_queries.txt")}, 1, path("bad_queries.txt") + ":4: "},
      {{"query", path("index"), path("missing.txt")}, 1, "cannot open the query list"},
      {{"query", path("nowhere"), path("queries.txt")}, 1, "no such index folder"},
      {{"query", path("index"), path("queries.txt"), "--top", "0"}, 2, "--top must be at least 1"},
      {{"query", path("index"), path("queries.txt"), "--rounds", "x"}, 2, "--rounds needs a whole number"},
      {{"index", path("corpus.jsonl"), path("other"), "--speed", "1"}, 2, "unknown option: --speed"},
      {{"search"}, 2, "unknown command: search"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A failing run must not have written any result line before its error.
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

// Plain records take the quick reader; the others (repeated members, a
// signed id, anything malformed) the full parser, which decides as before.
TEST(CorpusLine, ReadsAsAFullJsonParserDoes) {
  struct Case {
    std::string line;
    std::optional<uint64_t> id;  // none: an error
    std::string text_or_error;
  };
  // 2^64 - 1, the largest id accepted; a later case uses 2^64, the smallest that overflows.
  const std::string max_u64 = "18446744073709551615";
  // Whitespace including tabs and a trailing carriage return is accepted, members may come in any
  // order and nest, escapes decode to UTF-8; -0 is rejected though it equals zero, as are 1.0 and
  // a quoted number, and trailing text or a byte that is never valid UTF-8 makes the line not a
  // JSON value.
  const Case cases[] = {
      {R"({"id": 5, "text": "river stone"})", 5, "river stone"},
      {"  {\t\"text\" : \"x\" , \"id\" : 3 }\r", 3, "x"},
      {R"({"extra": [1, {"deep": [true, null]}], "text": "t", "more": -2.5e3, "id": 7})", 7, "t"},
      {R"({"id": 1, "text": "caf\u00e9 \"q\" \\ \n\ud83d\ude00"})", 1, "caf\xC3\xA9 \"q\" \\ \n\xF0\x9F\x98\x80"},
      {R"({"id": 0, "text": ""})", 0, ""},
      {"{\"id\": " + max_u64 + ", \"text\": \"m\"}", UINT64_MAX, "m"},
      {R"({"id": 1, "id": 2, "text": "x"})", 2, "x"},
      {R"({"id": 1, "text": "a", "text": "b"})", 1, "b"},
      {R"({"id": -0, "text": "x"})", std::nullopt, "\"id\" is not a u64"},
      {R"({"id": -1, "text": "x"})", std::nullopt, "\"id\" is not a u64"},
      {R"({"id": 1.0, "text": "x"})", std::nullopt, "\"id\" is not a u64"},
      {R"({"id": 18446744073709551616, "text": "x"})", std::nullopt, "\"id\" is not a u64"},
      {R"({"id": "1", "text": "x"})", std::nullopt, "\"id\" is not a u64"},
      {R"({"text": "x"})", std::nullopt, "\"id\" is not a u64"},
      {R"({"id": 1})", std::nullopt, "\"text\" is not a string"},
      {R"({"id": 1, "text": 7})", std::nullopt, "\"text\" is not a string"},
      {R"([1, 2])", std::nullopt, "not a JSON object"},
      {R"("text")", std::nullopt, "not a JSON object"},
      {R"({"id": 1, "text": "x")", std::nullopt, "not a JSON value"},
      {R"({"id": 1, "text": "x"} x)", std::nullopt, "not a JSON value"},
      {"{\"id\": 1, \"text\": \"\xFF\"}", std::nullopt, "not a JSON value"},
  };
  // A case with an id must parse to exactly that record; one without must fail with exactly that
  // message.
  for (const Case& c : cases) {
    const auto record = parse_corpus_line(c.line);
    if (c.id) {
      ASSERT_TRUE(record.has_value()) << c.line << ": " << record.error();
      EXPECT_EQ(record->id, *c.id) << c.line;
      EXPECT_EQ(record->text, c.text_or_error) << c.line;
    } else {
      ASSERT_FALSE(record.has_value()) << c.line;
      EXPECT_EQ(record.error(), c.text_or_error) << c.line;
    }
  }
}

// More workers than the writer's own never get less than its share each
// (smaller segments would be merged again and again).
TEST(IndexBudget, EveryWorkerGetsAtLeastTheWritersShare) {
  // 16,666,666 is 50,000,000 / 3 rounded down, the per-worker share at three threads; 4 threads,
  // for instance, must get at least 66,666,664 in total.
  for (uint64_t threads = 1; threads <= 64; ++threads) {
    EXPECT_GE(default_index_budget(threads) / threads, uint64_t{16'666'666}) << threads;
  }
  // One and three threads both get 50,000,000 in total.
  EXPECT_EQ(default_index_budget(1), uint64_t{50'000'000});
  EXPECT_EQ(default_index_budget(3), uint64_t{50'000'000});
}

}  // namespace
}  // namespace sarnix::bench
