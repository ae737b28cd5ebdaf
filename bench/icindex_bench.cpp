// Time per case of the library on the score and pattern kinds that users have, against the plain
// double loops and against merely filling the rearranged table `ranked`, with random permutation
// orders. Every kind at one K sees the same orders, so their ratios compare the data alone.
//
// Benchmark names carry what bench/report.R reads:
//   Library/K:<k>/cases:<n>/scores:<kind>/patterns:<kind>   the routine, one call for n cases
//   Direct/K:<k>/cases:<n>/scores:<kind>/patterns:<kind>    the plain double loops
//   Fill/K:<k>/cases:<n>                                    filling `ranked` for each case
//
// The machine is shared, so each benchmark times the same call again and again and keeps the
// fastest: at least 5 calls and --min_seconds (0.5) in all, but no more calls once --max_seconds
// (5) have passed, so that the calls of a slow kind, which last many seconds, run once or twice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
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

using velno_test::kind_name;
using velno_test::PatternKind;
using velno_test::ScoreKind;

constexpr ScoreKind kScoreKinds[] = {ScoreKind::kUniform, ScoreKind::kRunif32, ScoreKind::kRounded2,
                                     ScoreKind::kWhole1to5, ScoreKind::kAllTied};
constexpr PatternKind kOtherPatternKinds[] = {PatternKind::kValues0to2, PatternKind::kValues0to15};
constexpr int kMinK = 4;
constexpr int kMaxK = 20;
constexpr int kMaxDirectK = 12;

double min_seconds = 0.5;
double max_seconds = 5.0;
constexpr int kMinCalls = 5;

// Cases per call: enough to amortise the per-call set-up, few enough to keep a call short
// (1000 up to K = 14, then halving: 16 at K = 20).
int cases_for(int k) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{1} << (24 - k), 16, 1000));
}

// Fewer cases for the other pattern values from K = 12 on (and for the 0/1 tables they are
// compared with), so that a counting path for them that lags the 0/1 one keeps the run short.
int pattern_cases_for(int k) {
  return static_cast<int>(std::min<int64_t>(cases_for(k), std::max(16, 1 << (20 - k))));
}

// The plain loops grow with 4^K: few cases from K = 7 on.
int direct_cases_for(int k) { return k <= 6 ? 16 : std::max(1, 8 >> (k - 7)); }

// Only the tables of the latest request are kept: the benchmarks of one K run one after another,
// and at K = 20 a single score table takes 160 MB.
template <typename Key, typename Value>
class Latest {
 public:
  template <typename Make>
  const Value& get(const Key& key, Make make) {
    if (!filled_ || key != key_) {
      value_ = Value();
      value_ = make();
      key_ = key;
      filled_ = true;
    }
    return value_;
  }

 private:
  Key key_{};
  Value value_{};
  bool filled_ = false;
};

const std::vector<int>& order_for(int k, int n) {
  static Latest<std::pair<int, int>, std::vector<int>> latest;
  return latest.get({k, n}, [&] {
    std::mt19937_64 rng(1000 + k);
    return velno_test::random_tables(rng, k, n, PatternKind::kAllBinary, ScoreKind::kAllTied, false)
        .order;
  });
}

const std::vector<int>& patterns_for(int k, PatternKind kind) {
  static Latest<std::pair<int, PatternKind>, std::vector<int>> latest;
  return latest.get({k, kind}, [&] {
    std::mt19937_64 rng(2000 + 100 * k + static_cast<int>(kind));
    return velno_test::random_tables(rng, k, 0, kind, ScoreKind::kAllTied, false).patterns;
  });
}

const std::vector<double>& score_for(int k, ScoreKind kind) {
  static Latest<std::pair<int, ScoreKind>, std::vector<double>> latest;
  return latest.get({k, kind}, [&] {
    std::mt19937_64 rng(3000 + 100 * k + static_cast<int>(kind));
    return velno_test::random_tables(rng, k, 0, PatternKind::kAllBinary, kind, false).score;
  });
}

struct Run {
  int k;
  int n;
  ScoreKind scores;
  PatternKind patterns;
};

// Runs `call` as the header says and reports the fastest call as the benchmark's time. Every
// benchmark sets the same counters, since the CSV header takes them from the first one.
template <typename Call>
void time_fastest(benchmark::State& state, int k, int n, Call call) {
  largest_block = 0;
  int calls = 0;
  for (auto _ : state) {
    double fastest = std::numeric_limits<double>::infinity();
    double spent = 0;
    while (calls == 0 || (spent < max_seconds && (calls < kMinCalls || spent < min_seconds))) {
      const auto start = std::chrono::steady_clock::now();
      call();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      fastest = std::min(fastest, took.count());
      spent += took.count();
      ++calls;
    }
    state.SetIterationTime(fastest);
  }
  state.counters["K"] = k;
  state.counters["cases"] = n;
  state.counters["calls"] = calls;
  state.counters["workspace_bytes"] = static_cast<double>(largest_block);
  state.counters["ranked_bytes"] = 4.0 * k * static_cast<double>(int64_t{1} << k);
}

void library(benchmark::State& state, Run run) {
  const std::vector<int>& order = order_for(run.k, run.n);
  const std::vector<int>& patterns = patterns_for(run.k, run.patterns);
  const std::vector<double>& score = score_for(run.k, run.scores);
  std::vector<int> result(static_cast<size_t>(run.n));
  time_fastest(state, run.k, run.n, [&] {
    icindex_(result.data(), &run.k, &run.n, order.data(), patterns.data(), score.data());
    benchmark::DoNotOptimize(result.data());
  });
}

void direct(benchmark::State& state, Run run) {
  const std::vector<int>& order = order_for(run.k, run.n);
  const std::vector<int>& patterns = patterns_for(run.k, run.patterns);
  const std::vector<double>& score = score_for(run.k, run.scores);
  std::vector<int> result(static_cast<size_t>(run.n));
  time_fastest(state, run.k, run.n, [&] {
    velno_test::oracle_icindex(result.data(), run.k, run.n, order.data(), patterns.data(),
                               score.data());
    benchmark::DoNotOptimize(result.data());
  });
}

// The first step of the plain loops alone: ranked(j, .) = patterns(order(i, j), .) per case.
void fill(benchmark::State& state, int k, int n) {
  const std::vector<int>& order = order_for(k, n);
  const std::vector<int>& patterns = patterns_for(k, PatternKind::kAllBinary);
  const int64_t m = int64_t{1} << k;
  std::vector<int> ranked(static_cast<size_t>(m * k));
  time_fastest(state, k, n, [&] {
    for (int i = 0; i < n; ++i) {
      for (int64_t j = 0; j < m; ++j) {
        const int64_t r = order[i + j * n] - 1;
        for (int a = 0; a < k; ++a) ranked[j + a * m] = patterns[r + a * m];
      }
      benchmark::DoNotOptimize(ranked.data());
      benchmark::ClobberMemory();
    }
  });
}

std::string run_name(const char* what, const Run& run) {
  return std::string(what) + "/K:" + std::to_string(run.k) + "/cases:" + std::to_string(run.n) +
         "/scores:" + kind_name(run.scores) + "/patterns:" + kind_name(run.patterns);
}

// One iteration, one repetition: time_fastest repeats the call itself.
void configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void add(const char* what, void (*fn)(benchmark::State&, Run), Run run) {
  configure(benchmark::RegisterBenchmark(run_name(what, run).c_str(), fn, run));
}

// In order of K, so that the tables of one K are made once. Benchmarks compared in the report
// have the same number of cases.
void register_benchmarks() {
  for (int k = kMinK; k <= kMaxK; ++k) {
    const int n = cases_for(k);
    const std::string fill_name = "Fill/K:" + std::to_string(k) + "/cases:" + std::to_string(n);
    configure(benchmark::RegisterBenchmark(fill_name.c_str(), fill, k, n));
    for (ScoreKind s : kScoreKinds) add("Library", library, {k, n, s, PatternKind::kAllBinary});
    if (k >= 8 && k <= 16 && k % 2 == 0) {
      const int pattern_n = pattern_cases_for(k);
      for (ScoreKind s : {ScoreKind::kUniform, ScoreKind::kRounded2}) {
        if (pattern_n != n) add("Library", library, {k, pattern_n, s, PatternKind::kAllBinary});
        for (PatternKind p : kOtherPatternKinds) add("Library", library, {k, pattern_n, s, p});
      }
    }
    if (k <= kMaxDirectK) {
      const int direct_n = direct_cases_for(k);
      add("Direct", direct, {k, direct_n, ScoreKind::kUniform, PatternKind::kAllBinary});
      if (k == 10) {
        add("Direct", direct, {k, direct_n, ScoreKind::kRounded2, PatternKind::kAllBinary});
      }
    }
    // One call with one case: the per-call set-up included.
    if (k == 16 || k == 20) {
      for (ScoreKind s : kScoreKinds) add("Library", library, {k, 1, s, PatternKind::kAllBinary});
    }
  }
}

// Takes --min_seconds=x and --max_seconds=x out of the arguments.
void read_flags(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--min_seconds=", 14) == 0) {
      min_seconds = std::atof(argv[i] + 14);
    } else if (std::strncmp(argv[i], "--max_seconds=", 14) == 0) {
      max_seconds = std::atof(argv[i] + 14);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  read_flags(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("timing", "fastest of at least 5 calls and " +
                                            std::to_string(min_seconds) + " s, at most " +
                                            std::to_string(max_seconds) + " s of calls");
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
