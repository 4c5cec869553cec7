// One search over a whole catalog, per query: the plain Searcher (every
// resource tokenised anew) against the prepared Index. The catalog comes
// from ORVO_BENCH_CATALOG (default /tmp/orvo-bench-catalog.json).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "search/index.hpp"
#include "search/searcher.hpp"
#include "types/catalog.hpp"
#include "util/fs.hpp"

// A benchmark's catalog may be of any size.
constexpr std::uint64_t kAnySize = ~std::uint64_t{0};

namespace {

const orvo::types::Catalog& BenchCatalog() {
  static const orvo::types::Catalog catalog = [] {
    const char* path = std::getenv("ORVO_BENCH_CATALOG");
    auto text = orvo::fs::ReadFile(path != nullptr ? path : "/tmp/orvo-bench-catalog.json",
                                   kAnySize);
    if (!text) return orvo::types::Catalog{};
    auto parsed = orvo::types::ParseCatalog(*text);
    return parsed ? std::move(*parsed) : orvo::types::Catalog{};
  }();
  return catalog;
}

const char* const kQueries[] = {"react", "write unit tests", "ragife gagine", "va"};

void BM_Searcher(benchmark::State& state) {
  const auto& catalog = BenchCatalog();
  auto searcher = orvo::search::NewSearcher();
  const char* query = kQueries[state.range(0)];
  for (auto _ : state) {
    auto r = searcher->Search(orvo::Context::Background(), catalog, query, {.Limit = 30});
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(query);
}

void BM_Index(benchmark::State& state) {
  static std::optional<orvo::search::Index> index;
  if (!index) index.emplace(BenchCatalog());
  const char* query = kQueries[state.range(0)];
  for (auto _ : state) {
    auto r = index->Search(query, {.Limit = 30});
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(query);
}

BENCHMARK(BM_Searcher)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
