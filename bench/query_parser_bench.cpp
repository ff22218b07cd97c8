// Cost of turning typical query texts into trees and queries: the grammar
// alone, the grammar with the resolution against the search index's schema,
// and the whole parse into query objects.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sarnix-query-grammar/query_grammar.h"
#include "sarnix/query/query_parser/query_parser.h"

namespace {

// What people type into the meeting search, from one word to small boolean
// expressions with fields, phrases, ranges and boosts.
const std::vector<std::string> kQueries = {
    "budget",
    "quarterly results",
    "\"action items\"",
    "roadmap AND launch",
    "design OR customer feedback",
    "+timeline -delay",
    "kind:transcript budget review",
    "\"follow up\"~2 design",
    "(launch OR release) AND (Q3 OR Q4)",
    "path:notes NOT draft",
    "customer^2 feedback",
    "speaker said that the project is on track",
    "text:[a TO m]",
    "kind:IN [note capture]",
};

void BM_GrammarTypicalQueries(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& query : kQueries) {
      auto tree = sarnix::query_grammar::parse_user_query(query);
      benchmark::DoNotOptimize(tree);
    }
  }
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kQueries.size()), benchmark::Counter::kIsRate);
  state.counters["ns/query"] = benchmark::Counter(static_cast<double>(state.iterations() * kQueries.size()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GrammarTypicalQueries);

// A parser over the search index's schema: kind and path as raw words, text
// with positions under the default tokenizer, the only default field.
sarnix::QueryParser search_index_parser() {
  sarnix::SchemaBuilder builder;
  sarnix::TextOptions raw;
  raw.indexing = sarnix::TextFieldIndexing{sarnix::RecordOption::Basic, true, "raw"};
  raw.stored = true;
  sarnix::TextOptions text;
  text.indexing = sarnix::TextFieldIndexing{sarnix::RecordOption::Position, true, "default"};
  text.stored = true;
  builder.add_field("kind", sarnix::FieldType::text(raw));
  builder.add_field("path", sarnix::FieldType::text(raw));
  const sarnix::Field text_field = builder.add_field("text", sarnix::FieldType::text(text));
  return sarnix::QueryParser(builder.build(), {text_field}, sarnix::TokenizerManager::make_default());
}

void BM_ResolveTypicalQueries(benchmark::State& state) {
  const sarnix::QueryParser parser = search_index_parser();
  for (auto _ : state) {
    for (const std::string& query : kQueries) {
      auto resolved = parser.resolve_query(query);
      benchmark::DoNotOptimize(resolved);
    }
  }
  state.counters["ns/query"] = benchmark::Counter(static_cast<double>(state.iterations() * kQueries.size()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveTypicalQueries);

void BM_ParseTypicalQueries(benchmark::State& state) {
  const sarnix::QueryParser parser = search_index_parser();
  for (auto _ : state) {
    for (const std::string& query : kQueries) {
      auto parsed = parser.parse_query(query);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.counters["ns/query"] = benchmark::Counter(static_cast<double>(state.iterations() * kQueries.size()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseTypicalQueries);

}  // namespace

BENCHMARK_MAIN();
