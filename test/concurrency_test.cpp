// Calls from several threads at once on the same tables: each call must give what it gives alone.
// The ThreadSanitizer build runs this test too, so a shared buffer or a write past N shows up
// there as a race even when the values happen to come out right.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "path_limits.h"
#include "run.h"
#include "tables.h"

namespace velno_test {
namespace {

constexpr int kThreads = 8;

struct Job {
  std::string name;
  int calls;  // per thread
  Tables tables;
  std::vector<int> alone;  // the result of a call with no other call running
  velno::Limits limits;
};

std::vector<Job> jobs() {
  std::mt19937_64 rng(88);
  std::vector<Job> j;
  // Full blocks of lanes and a short one on the 0/1 path.
  j.push_back({"k=10 n=40 binary",
               3,
               random_tables(rng, 10, 40, PatternKind::kAllBinary, ScoreKind::kUniform, false),
               {}});
  // The general path, ties and non-finite scores, repeated rows and one case out of range.
  j.push_back({"k=5 n=21 small integers",
               3,
               random_tables(rng, 5, 21, PatternKind::kSmallIntegers, ScoreKind::kNonFinite, true),
               {}});
  j.back().tables.order[3 + 17 * 21] = 0;
  j.push_back({"k=5 n=9 extreme integers",
               3,
               random_tables(rng, 5, 9, PatternKind::kExtremeIntegers, ScoreKind::kTies, false),
               {}});
  // Columns long enough for the radix sort, cases counted one at a time.
  j.push_back({"k=18 n=2 binary",
               1,
               random_tables(rng, 18, 2, PatternKind::kAllBinary, ScoreKind::kTies, false),
               {}});
  // Every job once more on the paths for large tables.
  const size_t jobs_with_defaults = j.size();
  for (size_t i = 0; i < jobs_with_defaults; ++i) {
    Job large = j[i];
    large.name += ", large-paths limits";
    large.limits = velno::Limits::large_paths();
    j.push_back(large);
  }
  for (Job& job : j) job.alone = run_routine(job.tables, job.limits);
  return j;
}

size_t total_calls(const std::vector<Job>& all) {
  size_t calls = 0;
  for (const Job& job : all) calls += static_cast<size_t>(job.calls);
  return calls;
}

TEST(Concurrency, EightThreadsOnSharedTablesGiveTheSingleThreadedResults) {
  const std::vector<Job> all = jobs();
  for (const Job& job : all) {
    SCOPED_TRACE(job.name);
    // A case that was never written would still hold the marker.
    for (int v : job.alone) ASSERT_NE(v, kUntouched);
  }

  // Each thread makes its calls round-robin over the jobs, starting at a different job, so
  // that different kinds of tables are counted together.
  struct Call {
    size_t job;
    size_t offset;  // of its result in `results`
  };
  std::vector<std::vector<Call>> schedule(kThreads);
  // Every call writes its own stretch of one array, the stretches side by side with nothing
  // between them: a write past element N lands in another call's stretch.
  size_t cells = 0;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> left;
    for (const Job& job : all) left.push_back(job.calls);
    for (size_t step = static_cast<size_t>(t); schedule[t].size() < total_calls(all); ++step) {
      const size_t j = step % all.size();
      if (left[j] == 0) continue;
      --left[j];
      schedule[t].push_back({j, cells});
      cells += static_cast<size_t>(all[j].tables.n);
    }
  }
  std::vector<int> results(cells + 1, kUntouched);

  std::atomic<int> waiting{kThreads};
  auto worker = [&](int t) {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
    for (const Call& c : schedule[t]) {
      const Tables& tab = all[c.job].tables;
      velno::count_indexes(results.data() + c.offset, tab.k, tab.n, tab.order.data(),
                           tab.patterns.data(), tab.score.data(), all[c.job].limits);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (std::thread& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < schedule[t].size(); ++i) {
      const Call& c = schedule[t][i];
      SCOPED_TRACE(::testing::Message() << all[c.job].name << ", thread " << t << ", call " << i);
      const int* got = results.data() + c.offset;
      EXPECT_EQ(std::vector<int>(got, got + all[c.job].tables.n), all[c.job].alone);
    }
  }
  EXPECT_EQ(results.back(), kUntouched);
}

}  // namespace
}  // namespace velno_test
