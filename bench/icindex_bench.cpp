// Time per case of the library on the score and pattern kinds that users have, against the plain
// double loops and against merely filling the rearranged table `ranked`, with random permutation
// orders. Every kind at one K sees the same orders, so their ratios compare the data alone.
//
// Benchmark names carry what bench/report.R reads:
//   Library/K:<k>/cases:<n>/scores:<kind>/patterns:<kind>   the routine, one call for n cases
//   Direct/K:<k>/cases:<n>/scores:<kind>/patterns:<kind>    the plain double loops
//   Fill/K:<k>/cases:<n>                                    filling `ranked` for each case
//
// The machine is shared, and its speed changes by up to 2x for tens of seconds at a time, with no
// load of its own to show for it. So the benchmarks are not timed one after another: the program
// times all of them in turns, round after round (--rounds, 20), in a new random order each round,
// each turn calling one benchmark's call again and again for --turn_seconds (0.1) and at least
// once. A benchmark sits out once its calls have taken --max_seconds (15), so that the calls of a
// slow kind, which last seconds, run a few times. Each benchmark reports its fastest call: with
// turns spread over the whole run, every benchmark meets the machine's fast moments, and the
// ratios between kinds, and between one K and the next, compare the work itself.
// --benchmark_filter picks the benchmarks to time (an ECMAScript regular expression here; a
// leading '-' drops the ones it matches).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <regex>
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

int rounds = 20;
double turn_seconds = 0.1;
double max_seconds = 15.0;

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

// Filling `ranked` takes the same time for every case: from K = 17 on it is timed on fewer cases
// (an order table of their own), so that its calls, like the others, last about a second or less.
int fill_cases_for(int k) { return k <= 16 ? cases_for(k) : std::max(1, 8 >> (k - 17)); }

// The plain loops grow with 4^K: few cases from K = 7 on.
int direct_cases_for(int k) { return k <= 6 ? 16 : std::max(1, 8 >> (k - 7)); }

// Every table is made once and kept until the end, since every benchmark is timed in turns with
// all the others (at K = 20 a score table takes 160 MB; all of them together about 2.5 GB).
template <typename Key, typename Value, typename Make>
const Value& kept(std::map<Key, Value>* tables, const Key& key, Make make) {
  auto hit = tables->find(key);
  if (hit == tables->end()) hit = tables->emplace(key, make()).first;
  return hit->second;
}

const std::vector<int>& order_for(int k, int n) {
  static std::map<std::pair<int, int>, std::vector<int>> tables;
  return kept(&tables, std::pair<int, int>{k, n}, [&] {
    std::mt19937_64 rng(1000 + k);
    return velno_test::random_tables(rng, k, n, PatternKind::kAllBinary, ScoreKind::kAllTied, false)
        .order;
  });
}

const std::vector<int>& patterns_for(int k, PatternKind kind) {
  static std::map<std::pair<int, PatternKind>, std::vector<int>> tables;
  return kept(&tables, std::pair<int, PatternKind>{k, kind}, [&] {
    std::mt19937_64 rng(2000 + 100 * k + static_cast<int>(kind));
    return velno_test::random_tables(rng, k, 0, kind, ScoreKind::kAllTied, false).patterns;
  });
}

const std::vector<double>& score_for(int k, ScoreKind kind) {
  static std::map<std::pair<int, ScoreKind>, std::vector<double>> tables;
  return kept(&tables, std::pair<int, ScoreKind>{k, kind}, [&] {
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

// One benchmark: what it times, and what its calls gave.
struct Member {
  std::string name;
  int k = 0;
  int n = 0;
  std::function<std::function<void()>()> make;  // makes the tables, returns the call
  std::function<void()> call;
  std::vector<double> turn_fastest;  // the fastest call of each turn
  double spent = 0;
  int calls = 0;
  size_t workspace = 0;
};

std::vector<Member>& members() {
  static std::vector<Member> all;
  return all;
}

// Times every chosen member in turns, as the header says.
void time_in_turns(std::vector<Member*>& chosen) {
  for (Member* m : chosen) m->call = m->make();
  std::mt19937 shuffle_rng(1);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(chosen.begin(), chosen.end(), shuffle_rng);
    for (Member* m : chosen) {
      if (m->spent >= max_seconds) continue;
      largest_block = 0;
      double turn = 0;
      double fastest = std::numeric_limits<double>::infinity();
      do {
        const auto start = std::chrono::steady_clock::now();
        m->call();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        fastest = std::min(fastest, took.count());
        turn += took.count();
        ++m->calls;
      } while (turn < turn_seconds && m->spent + turn < max_seconds);
      m->turn_fastest.push_back(fastest);
      m->spent += turn;
      m->workspace = std::max(m->workspace, largest_block);
    }
  }
}

// The fastest call of any of a member's turns.
double fastest_seconds(const Member* m) {
  return m->turn_fastest.empty()
             ? 0
             : *std::min_element(m->turn_fastest.begin(), m->turn_fastest.end());
}

// Reports a member's time (fastest_seconds). Every benchmark sets the same counters, since the CSV
// header takes them from the first one.
void report(benchmark::State& state, const Member* m) {
  for (auto _ : state) state.SetIterationTime(fastest_seconds(m));
  state.counters["K"] = m->k;
  state.counters["cases"] = m->n;
  state.counters["calls"] = m->calls;
  state.counters["turns"] = static_cast<double>(m->turn_fastest.size());
  state.counters["workspace_bytes"] = static_cast<double>(m->workspace);
  state.counters["ranked_bytes"] = 4.0 * m->k * static_cast<double>(int64_t{1} << m->k);
}

std::function<void()> library(Run run) {
  const std::vector<int>& order = order_for(run.k, run.n);
  const std::vector<int>& patterns = patterns_for(run.k, run.patterns);
  const std::vector<double>& score = score_for(run.k, run.scores);
  auto result = std::make_shared<std::vector<int>>(static_cast<size_t>(run.n));
  return [&order, &patterns, &score, result, run]() mutable {
    icindex_(result->data(), &run.k, &run.n, order.data(), patterns.data(), score.data());
    benchmark::DoNotOptimize(result->data());
  };
}

std::function<void()> direct(Run run) {
  const std::vector<int>& order = order_for(run.k, run.n);
  const std::vector<int>& patterns = patterns_for(run.k, run.patterns);
  const std::vector<double>& score = score_for(run.k, run.scores);
  auto result = std::make_shared<std::vector<int>>(static_cast<size_t>(run.n));
  return [&order, &patterns, &score, result, run] {
    velno_test::oracle_icindex(result->data(), run.k, run.n, order.data(), patterns.data(),
                               score.data());
    benchmark::DoNotOptimize(result->data());
  };
}

// The first step of the plain loops alone: ranked(j, .) = patterns(order(i, j), .) per case.
std::function<void()> fill(int k, int n) {
  const std::vector<int>& order = order_for(k, n);
  const std::vector<int>& patterns = patterns_for(k, PatternKind::kAllBinary);
  const int64_t m = int64_t{1} << k;
  auto ranked = std::make_shared<std::vector<int>>(static_cast<size_t>(m * k));
  return [&order, &patterns, ranked, k, n, m] {
    for (int i = 0; i < n; ++i) {
      for (int64_t j = 0; j < m; ++j) {
        const int64_t r = order[i + j * n] - 1;
        for (int a = 0; a < k; ++a) (*ranked)[j + a * m] = patterns[r + a * m];
      }
      benchmark::DoNotOptimize(ranked->data());
      benchmark::ClobberMemory();
    }
  };
}

std::string run_name(const char* what, const Run& run) {
  return std::string(what) + "/K:" + std::to_string(run.k) + "/cases:" + std::to_string(run.n) +
         "/scores:" + kind_name(run.scores) + "/patterns:" + kind_name(run.patterns);
}

void add(const char* what, std::function<void()> (*fn)(Run), Run run) {
  members().push_back({run_name(what, run), run.k, run.n, [fn, run] { return fn(run); }});
}

// In order of K. Benchmarks compared in the report have the same number of cases.
void add_members() {
  for (int k = kMinK; k <= kMaxK; ++k) {
    const int n = cases_for(k);
    const int filled = fill_cases_for(k);
    members().push_back({"Fill/K:" + std::to_string(k) + "/cases:" + std::to_string(filled), k,
                         filled, [k, filled] { return fill(k, filled); }});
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

// The members that --benchmark_filter picks (all of them without one).
std::vector<Member*> chosen_members(const std::string& filter) {
  const bool drop = !filter.empty() && filter[0] == '-';
  const std::regex rule(drop ? filter.substr(1) : filter.empty() ? std::string(".") : filter);
  std::vector<Member*> chosen;
  for (Member& m : members()) {
    if (std::regex_search(m.name, rule) != drop) chosen.push_back(&m);
  }
  return chosen;
}

// Takes --rounds=n, --turn_seconds=x and --max_seconds=x out of the arguments, and notes the
// filter, which Google Benchmark reads as well.
std::string read_flags(int* argc, char** argv) {
  std::string filter;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) {
      const size_t len = std::strlen(flag);
      return arg.compare(0, len, flag) == 0 ? arg.c_str() + len : nullptr;
    };
    if (const char* v = value("--rounds=")) {
      rounds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--turn_seconds=")) {
      turn_seconds = std::atof(v);
    } else if (const char* v = value("--max_seconds=")) {
      max_seconds = std::atof(v);
    } else {
      if (const char* v = value("--benchmark_filter=")) filter = v;
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string filter = read_flags(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("timing", "fastest call over " + std::to_string(rounds) +
                                            " rounds of turns of " + std::to_string(turn_seconds) +
                                            " s, at most " + std::to_string(max_seconds) +
                                            " s of calls");
  add_members();
  const std::vector<Member*> chosen = chosen_members(filter);
  std::vector<Member*> turns = chosen;
  time_in_turns(turns);
  for (const Member* m : chosen) {
    benchmark::RegisterBenchmark(m->name.c_str(), report, m)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
