// The index reader over real committed segments: searcher generations,
// reloads (also a failing one, which must keep the current searcher and
// free the metadata lock), the reload callback on "meta.json", warming, the
// map of the index's executor, the searcher's statistics, and term and
// boolean queries whose pruned top-k matches an exhaustive walk.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sarnix/directory/directory.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/query/boolean_query.h"
#include "sarnix/query/intersection.h"
#include "sarnix/query/term_scorer.h"
#include "sarnix/query/term_query.h"
#include "sarnix/reader/index_reader.h"
#include "support/query_corpus.h"
#include "support/test_index.h"

namespace sarnix {
namespace {

using test_support::TestIndex;

std::string join(const std::vector<std::string>& tokens) {
  std::string text;
  for (const auto& t : tokens) text += (text.empty() ? "" : " ") + t;
  return text;
}

std::vector<std::string> texts_of(const std::vector<std::vector<std::string>>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(join(d));
  return out;
}

// Waits (at most 10 s) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The reader's "meta.json" watcher reloads once as soon as it starts (the
// first readable file counts as a change) and then after every commit:
// tests that count generations first wait for that first reload.
void settle(const IndexReader& reader) {
  ASSERT_TRUE(eventually([&] { return reader.searcher()->generation().generation_id >= 1; }));
}

IndexReader open_reader(TestIndex& test, std::vector<std::weak_ptr<Warmer>> warmers = {}, size_t threads = 1) {
  auto reader = IndexReader::create(test.index(), 100, std::move(warmers), threads);
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().display());
  return std::move(*reader);
}

TEST(IndexReader, EmptyIndexGivesASearcherWithoutSegments) {
  TestIndex test;
  IndexReader reader = open_reader(test);
  SearcherPtr searcher = reader.searcher();
  EXPECT_TRUE(searcher->segment_readers().empty());
  EXPECT_TRUE(searcher->generation().segments.empty());
  // The first searcher is generation 0; the watcher's first reload made 1.
  settle(reader);
  EXPECT_EQ(reader.searcher()->generation().generation_id, 1u);
  EXPECT_EQ(searcher->total_num_docs(), 0u);
  EXPECT_EQ(searcher->doc_freq(Term::from_field_text(0, "a")), 0u);
  EXPECT_FALSE(reader.warming_state().gc_thread_started());
}

TEST(IndexReader, ReloadsMakeNewGenerationsWhileHeldSearchersKeepTheirSegments) {
  TestIndex test;
  SegmentMeta first = test.add_segment({"a b", "b c"});
  IndexReader reader = open_reader(test);
  settle(reader);
  SearcherPtr held = reader.searcher();
  ASSERT_EQ(held->generation().generation_id, 1u);
  ASSERT_EQ(held->segment_readers().size(), 1u);

  SegmentMeta second = test.add_segment({"c d"});
  ASSERT_TRUE(eventually([&] { return reader.searcher()->generation().generation_id == 2; }));
  ASSERT_TRUE(reader.reload().has_value());
  ASSERT_TRUE(reader.reload().has_value());
  SearcherPtr current = reader.searcher();
  EXPECT_EQ(current->generation().generation_id, 4u);
  EXPECT_EQ(current->segment_readers().size(), 2u);
  EXPECT_EQ(current->generation().segments,
            (SegmentGenerationMap{{first.id(), std::nullopt}, {second.id(), std::nullopt}}));
  // The held searcher still sees one segment; the generations of the
  // replaced searchers that nobody holds are gone.
  EXPECT_EQ(held->segment_readers().size(), 1u);
  auto live_ids = [&] {
    std::vector<uint64_t> ids;
    for (const auto& g : reader.live_generations()) ids.push_back(g->generation_id);
    return ids;
  };
  EXPECT_EQ(live_ids(), (std::vector<uint64_t>{1, 4}));
  held.reset();
  EXPECT_EQ(live_ids(), (std::vector<uint64_t>{4}));
  EXPECT_EQ(current->total_num_docs(), 3u);
  EXPECT_EQ(current->doc_freq(Term::from_field_text(0, "c")), 2u);
  EXPECT_EQ(current->total_num_tokens(0), 6u);
}

TEST(IndexReader, ReloadsKeepTheReadersOfUnchangedSegmentsOnly) {
  TestIndex test;
  SegmentMeta first = test.add_segment({"a b", "b c"});
  SegmentMeta second = test.add_segment({"c d"});
  IndexReader reader = open_reader(test);
  const SearcherPtr before = reader.searcher();

  // Nothing committed: the same readers, and their documents still read.
  ASSERT_TRUE(reader.reload().has_value());
  SearcherPtr same = reader.searcher();
  EXPECT_EQ(same->segment_readers(), before->segment_readers());
  EXPECT_TRUE(same->store_reader(1).get_document_bytes(0).has_value());

  // A delete in the first segment and a new third one: the first is opened
  // again and counts its delete, the second is kept.
  const SegmentMeta first_with_delete = first.with_delete_meta(1, 1000);
  common::BitSet alive = common::BitSet::new_full(first.max_doc());
  alive.remove(0);
  auto handle = test.index().directory().open_write(first_with_delete.relative_path(SegmentFileKind::Delete));
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->write_all(alive.serialize()).has_value());
  ASSERT_TRUE(handle->terminate().has_value());
  test.commit({first_with_delete, second});
  test.add_segment({"e"});
  ASSERT_TRUE(reader.reload().has_value());
  SearcherPtr after = reader.searcher();
  ASSERT_EQ(after->segment_readers().size(), 3u);
  EXPECT_NE(after->segment_readers()[0], before->segment_readers()[0]);
  EXPECT_EQ(after->segment_readers()[0]->num_docs(), 1u);
  EXPECT_EQ(before->segment_readers()[0]->num_docs(), 2u);
  EXPECT_EQ(after->segment_readers()[1], before->segment_readers()[1]);
  EXPECT_EQ(after->doc_freq(Term::from_field_text(0, "c")), 2u);
  EXPECT_EQ(after->total_num_docs(), 4u);
}

TEST(IndexReader, FailedReloadKeepsTheSearcherAndReleasesTheMetaLock) {
  TestIndex test;
  SegmentMeta good = test.add_segment({"a", "b"});
  IndexReader reader = open_reader(test);
  settle(reader);
  SearcherPtr before = reader.searcher();

  // The committed list names a segment whose files were never written; the
  // watcher's reload of it fails as well.
  SegmentMeta missing = test.index().new_segment().meta().with_max_doc(4);
  test.commit({good, missing});
  auto reloaded = reader.reload();
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error().kind(), EngineErrorKind::OpenReadError);
  EXPECT_EQ(reader.searcher(), before);
  // The lock is free again: taking it without waiting succeeds (once the
  // watcher's own attempt is over).
  Lock probe{meta_lock().filepath, false};
  EXPECT_TRUE(eventually([&] { return test.index().directory().acquire_lock(probe).has_value(); }));
  EXPECT_EQ(reader.searcher(), before);

  test.commit({good});
  ASSERT_TRUE(reader.reload().has_value());
  EXPECT_NE(reader.searcher(), before);
  EXPECT_GT(reader.searcher()->generation().generation_id, before->generation().generation_id);
}

TEST(IndexReader, TheReloadCallbackFollowsCommits) {
  TestIndex test;
  test.add_segment({"a"});
  IndexReader reader = open_reader(test);
  test.add_segment({"b"});
  // The watcher polls "meta.json" twice a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reader.searcher()->segment_readers().size() != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(reader.searcher()->segment_readers().size(), 2u);
}

// Searches take the current searcher on their own threads while reloads
// (the watcher's and explicit ones) replace it: every searcher a search gets
// is whole and stays whole while the search holds it.
TEST(IndexReader, SearchesTakeTheSearcherWhileReloadsReplaceIt) {
  TestIndex test;
  test.add_segment({"a b", "b c"});
  IndexReader reader = open_reader(test);
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> searches;
  for (int t = 0; t < 3; ++t) {
    searches.emplace_back([&] {
      while (!stop.load()) {
        const SearcherPtr searcher = reader.searcher();
        if (searcher->segment_readers().size() != 1 || searcher->generation().segments.size() != 1 ||
            searcher->total_num_docs() != 2) {
          failed = true;
        }
      }
    });
  }
  for (int round = 0; round < 100; ++round) ASSERT_TRUE(reader.reload().has_value());
  stop = true;
  for (std::thread& search : searches) search.join();
  EXPECT_FALSE(failed.load());
  EXPECT_GE(reader.searcher()->generation().generation_id, 100u);
}

// The names of this process's threads, as the system keeps them (15 bytes).
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(IndexReader, DroppingReaderAndIndexStopsTheWatcherThreads) {
  // Dropped at once, the reader most likely goes while the watcher's first
  // reload runs on the callback thread; that reload must not keep the index
  // folder, its watcher and their threads alive past their last holder.
  TestIndex test;
  for (int segment = 0; segment < 20; ++segment) test.add_segment({"a", "b"});
  for (int round = 0; round < 10; ++round) {
    {
      // A handle of its own on the folder: its own watcher.
      auto directory = MmapDirectory::open(test.path());
      ASSERT_TRUE(directory.has_value());
      auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*directory)));
      ASSERT_TRUE(managed.has_value());
      auto index = Index::open(std::move(*managed));
      ASSERT_TRUE(index.has_value());
      auto reader = IndexReader::create(*index, 100);
      ASSERT_TRUE(reader.has_value());
      std::this_thread::sleep_for(std::chrono::milliseconds(round));
    }
    // A joined thread may still be listed for a moment while the kernel
    // lets it go; one that was not joined stays.
    auto watcher_listed = [] {
      for (const std::string& name : thread_names()) {
        if (name == "watch-callbacks" || name == "thread-sarnix-m") return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (watcher_listed() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(watcher_listed()) << "round " << round;
  }
}

TEST(Searcher, StatisticsCountDeletedDocuments) {
  TestIndex test;
  test.add_segment({"a", "a b", "a", "b", "a", "c", "a", "a", "b", "c"}, {0, 1, 2});
  test.add_segment({"a", "b", "c", "d", "e"});
  IndexReader reader = open_reader(test);
  SearcherPtr searcher = reader.searcher();
  EXPECT_EQ(searcher->total_num_docs(), 15u);
  EXPECT_EQ(searcher->doc_freq(Term::from_field_text(0, "a")), 7u);
  EXPECT_EQ(searcher->segment_reader(0).num_docs(), 7u);
  EXPECT_EQ(searcher->generation().segments.begin()->second.has_value() ||
                std::next(searcher->generation().segments.begin())->second.has_value(),
            true);
  // Counting skips the deleted documents.
  auto count = TermQuery(Term::from_field_text(0, "a"), RecordOption::Freq).count(*searcher);
  EXPECT_EQ(count, 4u);
}

class RecordingWarmer final : public Warmer {
 public:
  explicit RecordingWarmer(bool failing = false) : fail(failing) {}
  Result<void> warm(const Searcher& searcher) override {
    std::lock_guard guard(lock_);
    warmed.push_back(searcher.generation().generation_id);
    if (fail) return std::unexpected(EngineError::internal_error("cold"));
    return {};
  }
  void garbage_collect(const std::vector<std::shared_ptr<const SearcherGeneration>>& live) override {
    std::lock_guard guard(lock_);
    std::vector<uint64_t> ids;
    for (const auto& g : live) ids.push_back(g->generation_id);
    collected.push_back(std::move(ids));
  }
  std::vector<std::vector<uint64_t>> collected_so_far() {
    std::lock_guard guard(lock_);
    return collected;
  }
  std::vector<uint64_t> warmed;
  std::vector<std::vector<uint64_t>> collected;
  std::atomic<bool> fail;

 private:
  std::mutex lock_;
};

TEST(IndexReader, WarmersPrepareEachSearcherOnAPoolOfAtMostOneThreadPerWarmer) {
  TestIndex test;
  test.add_segment({"a"});
  auto one = std::make_shared<RecordingWarmer>();
  auto two = std::make_shared<RecordingWarmer>();
  IndexReader reader = open_reader(test, {one, two}, 4);
  settle(reader);
  // The first searcher, then the watcher's reload.
  EXPECT_EQ(one->warmed, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(two->warmed, (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(reader.warming_state().gc_thread_started());
  EXPECT_EQ(reader.warming_state().last_pool_thread_names(),
            (std::vector<std::string>{"sarnix-warm-0", "sarnix-warm-1"}));
}

TEST(IndexReader, TheCleanUpThreadTellsWarmersTheLiveGenerations) {
  TestIndex test;
  test.add_segment({"a"});
  auto warmer = std::make_shared<RecordingWarmer>();
  IndexReader reader = open_reader(test, {warmer}, 1);
  settle(reader);
  // Generation 0 was warmed and is gone: the next tick (once a second)
  // tells the warmer that only generation 1 lives.
  ASSERT_TRUE(eventually([&] { return !warmer->collected_so_far().empty(); }));
  EXPECT_EQ(warmer->collected_so_far().front(), (std::vector<uint64_t>{1}));
}

TEST(IndexReader, AFailingWarmerFailsTheReloadAndConsumesItsGeneration) {
  TestIndex test;
  test.add_segment({"a"});
  auto failing = std::make_shared<RecordingWarmer>(true);
  std::weak_ptr<Warmer> weak = failing;
  auto created = IndexReader::create(test.index(), 100, {weak}, 1);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), EngineErrorKind::InternalError);

  auto warmer = std::make_shared<RecordingWarmer>();
  IndexReader reader = open_reader(test, {warmer}, 1);
  settle(reader);
  SearcherPtr before = reader.searcher();
  warmer->fail = true;
  ASSERT_FALSE(reader.reload().has_value());
  EXPECT_EQ(reader.searcher(), before);
  warmer->fail = false;
  ASSERT_TRUE(reader.reload().has_value());
  // The failed creation took a generation id.
  EXPECT_EQ(reader.searcher()->generation().generation_id, before->generation().generation_id + 2);
}

TEST(IndexReader, WarmersNobodyHoldsAreDropped) {
  TestIndex test;
  test.add_segment({"a"});
  std::weak_ptr<Warmer> gone;
  {
    auto warmer = std::make_shared<RecordingWarmer>(true);
    gone = warmer;
  }
  IndexReader reader = open_reader(test, {gone}, 1);
  EXPECT_FALSE(reader.warming_state().gc_thread_started());
}

BoxedQuery terms_query(Occur occur, const std::vector<std::string>& words) {
  std::vector<std::pair<Occur, BoxedQuery>> clauses;
  for (const auto& w : words) {
    clauses.emplace_back(occur, std::make_unique<TermQuery>(Term::from_field_text(0, w), RecordOption::Freq));
  }
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

TEST(SearchOverSegments, PrunedAndExhaustiveTopKAgree) {
  test_support::ZipfCorpus corpus(7, 300);
  TestIndex test;
  test.add_segment(texts_of(corpus.docs(700, 1, 6)));
  test.add_segment(texts_of(corpus.docs(300, 20, 60)));
  std::vector<uint32_t> deleted;
  for (uint32_t d = 0; d < 500; d += 9) deleted.push_back(d);
  test.add_segment(texts_of(corpus.docs(500, 1, 30)), deleted);
  IndexReader reader = open_reader(test);
  SearcherPtr searcher = reader.searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 3u);

  std::vector<BoxedQuery> queries;
  for (const char* w : {"w0", "w2", "w30", "w299"}) {
    queries.push_back(std::make_unique<TermQuery>(Term::from_field_text(0, w), RecordOption::Freq));
  }
  queries.push_back(terms_query(Occur::Should, {"w0", "w4"}));
  queries.push_back(terms_query(Occur::Should, {"w1", "w8", "w50"}));
  queries.push_back(terms_query(Occur::Must, {"w0", "w1"}));
  for (const auto& query : queries) {
    SCOPED_TRACE(query->debug());
    auto weight = query->weight(ScoringMode::enabled(*searcher, *searcher));
    ASSERT_TRUE(weight.has_value());
    const bool exact = downcast<TermQuery>(*query) != nullptr;
    for (size_t k : {1, 5, 10, 100}) test_support::expect_same_top_k(**weight, *searcher, k, exact);

    // The per-segment collections through the index's executor.
    TopScoreCollector collector(10, 0);
    std::vector<uint32_t> ords = {0, 1, 2};
    std::function<Result<ScoredAddresses>(const uint32_t&)> collect = [&](const uint32_t& ord) {
      return collector.collect_segment(**weight, ord, searcher->segment_reader(ord));
    };
    auto mapped = searcher->index().executor()->map<ScoredAddresses, uint32_t>(collect, ords);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(collector.merge_results(*mapped), test_support::collected_top(**weight, *searcher, 10));
  }
}

// Postings term scorers are intersected by their own type (inlined seeks):
// the documents and scores are those of the terms' own scorers.
TEST(SearchOverSegments, ConjunctionOfPostingsTermScorers) {
  test_support::ZipfCorpus corpus(5, 40);
  TestIndex test;
  test.add_segment(texts_of(corpus.docs(2000, 1, 12)));
  IndexReader reader = open_reader(test);
  SearcherPtr searcher = reader.searcher();
  const SegmentReader& segment = searcher->segment_reader(0);
  const ScoringMode mode = ScoringMode::enabled(*searcher, *searcher);
  auto weight = terms_query(Occur::Must, {"w0", "w1", "w3"})->weight(mode);
  ASSERT_TRUE(weight.has_value());
  auto scorer = (*weight)->scorer(segment, 1.0f);
  ASSERT_TRUE(scorer.has_value());
  ASSERT_NE((downcast<IntersectionScorer<TermScorer, TermScorer>>(**scorer)), nullptr);

  // The expected documents: each term walked on its own.
  std::map<DocId, std::pair<int, float>> seen;
  for (const char* word : {"w0", "w1", "w3"}) {
    auto term = TermQuery(Term::from_field_text(0, word), RecordOption::Freq).weight(mode);
    ASSERT_TRUE(term.has_value());
    auto alone = (*term)->scorer(segment, 1.0f);
    ASSERT_TRUE(alone.has_value());
    for (DocId d = (*alone)->doc(); d != TERMINATED_DOC; d = (*alone)->advance()) {
      seen[d].first += 1;
      seen[d].second += (*alone)->score();
    }
  }
  std::vector<std::pair<DocId, float>> expected;
  for (const auto& [doc, count_score] : seen) {
    if (count_score.first == 3) expected.emplace_back(doc, count_score.second);
  }
  ASSERT_GT(expected.size(), 10u);
  std::vector<std::pair<DocId, float>> got;
  for (DocId d = (*scorer)->doc(); d != TERMINATED_DOC; d = (*scorer)->advance()) got.emplace_back(d, (*scorer)->score());
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first);
    EXPECT_FLOAT_EQ(got[i].second, expected[i].second);
  }
}

TEST(SearchOverSegments, TermScoreAndExplanationOnARealSegment) {
  TestIndex test;
  test.add_segment({"rare", "rare rare rare", "x x", "x", "x x", "x", "x x x", "x", "x", "x"});
  IndexReader reader = open_reader(test);
  SearcherPtr searcher = reader.searcher();
  TermQuery query(Term::from_field_text(0, "rare"), RecordOption::Freq);
  auto weight = query.term_weight(ScoringMode::enabled(*searcher, *searcher));
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ((*weight)->bm25().weight(), std::log(4.4f) * 2.2f);
  EXPECT_EQ((*weight)->bm25().average_fieldnorm(), 16.0f / 10.0f);
  auto explanation = query.explain(*searcher, DocAddress{0, 1});
  ASSERT_TRUE(explanation.has_value());
  const float k = ((0.75f * 3.0f) / 1.6f + 0.25f) * 1.2f;
  EXPECT_EQ(explanation->value(), (std::log(4.4f) * 2.2f) * (3.0f / (k + 3.0f)));
  EXPECT_EQ(query.count(*searcher), 2u);
}

}  // namespace
}  // namespace sarnix
