// Time per case of the library against the plain double loops and against merely filling the
// rearranged table, on random 0/1 patterns (all 2^K rows), permutation orders, uniform scores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "icindex.h"
#include "oracle.h"
#include "tables.h"

// The binary links with --wrap=malloc/free, so every allocation of the library passes here and
// the largest block obtained during a call is its workspace.
extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* p);
static size_t largest_block = 0;
extern "C" void* __wrap_malloc(size_t size) {
  largest_block = std::max(largest_block, size);
  return __real_malloc(size);
}
extern "C" void __wrap_free(void* p) { __real_free(p); }

namespace {

using velno_test::Tables;

const Tables& tables_for(int k, int n) {
  static std::map<std::pair<int, int>, Tables> cache;
  auto it = cache.find({k, n});
  if (it == cache.end()) {
    std::mt19937_64 rng(1000 + k);
    it = cache.emplace(std::make_pair(k, n),
                       velno_test::random_tables(rng, k, n, velno_test::PatternKind::kAllBinary,
                                                 velno_test::ScoreKind::kUniform, false))
             .first;
  }
  return it->second;
}

// Cases per run: enough to amortise the per-call set-up, few enough to keep a run short.
int cases_for(int k) { return static_cast<int>(std::clamp<int64_t>(int64_t{1} << (24 - k), 16, 1000)); }

void report(benchmark::State& state, int k, int n) {
  state.counters["K"] = k;
  state.counters["cases"] = n;
}

void BM_Library(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = state.range(1) > 0 ? static_cast<int>(state.range(1)) : cases_for(k);
  const Tables& t = tables_for(k, n);
  std::vector<int> result(n);
  largest_block = 0;
  for (auto _ : state) {
    icindex_(result.data(), &t.k, &t.n, t.order.data(), t.patterns.data(), t.score.data());
    benchmark::DoNotOptimize(result.data());
  }
  report(state, k, n);
  state.counters["workspace_bytes"] = static_cast<double>(largest_block);
  state.counters["ranked_bytes"] = 4.0 * k * static_cast<double>(t.m());
}

void BM_Direct(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const Tables& t = tables_for(k, n);
  std::vector<int> result(n);
  for (auto _ : state) {
    velno_test::oracle_icindex(result.data(), t.k, t.n, t.order.data(), t.patterns.data(),
                               t.score.data());
    benchmark::DoNotOptimize(result.data());
  }
  report(state, k, n);
}

// The first step of the plain loops alone: ranked(j, .) = patterns(order(i, j), .) per case.
void BM_Fill(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = state.range(1) > 0 ? static_cast<int>(state.range(1)) : cases_for(k);
  const Tables& t = tables_for(k, n);
  const int64_t m = t.m();
  std::vector<int> ranked(static_cast<size_t>(m * k));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      for (int64_t j = 0; j < m; ++j) {
        const int64_t r = t.order[i + j * n] - 1;
        for (int a = 0; a < k; ++a) ranked[j + a * m] = t.patterns[r + a * m];
      }
      benchmark::DoNotOptimize(ranked.data());
      benchmark::ClobberMemory();
    }
  }
  report(state, k, n);
}

}  // namespace

BENCHMARK(BM_Library)->ArgsProduct({benchmark::CreateDenseRange(4, 20, 1), {0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Library)->Args({10, 1000})->Args({16, 1})->Args({20, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill)->ArgsProduct({benchmark::CreateDenseRange(4, 20, 1), {0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Direct)->Args({4, 16})->Args({5, 16})->Args({6, 16})->Args({7, 8})->Args({8, 4})
    ->Args({9, 2})->Args({10, 1})->Args({11, 1})->Args({12, 1})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
