// Tables beyond the plain loops' reach: the 16-case block engine and the one-case engine, two
// independent ways of counting, must agree, on both layouts of the block engine's byte vectors
// (totals beside 4 attributes a byte up to K = 15, bit planes beyond): K = 13, with four arrays
// of quads, the last holding one attribute, and K = 16 and 17, with two and three bit planes.
// Random orderings pass the integer range there, so the cases are a base ordering whose scores
// agree with it, each disturbed by a few swaps of positions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "path_limits.h"
#include "run.h"
#include "tables.h"

namespace velno_test {
namespace {

enum class Jitter { kNone, kDistinct, kRounded };

const char* jitter_name(Jitter j) {
  return j == Jitter::kNone ? "tied" : j == Jitter::kDistinct ? "distinct" : "rounded";
}

// Scores that follow the base ordering's rearranged patterns: value, then total. Without jitter
// every position with the same value and total ties.
Tables agreeing_tables(std::mt19937_64& rng, int k, int n, int swaps, Jitter jitter) {
  Tables t = random_tables(rng, k, n, PatternKind::kAllBinary, ScoreKind::kUniform, false);
  const int64_t m = t.m();
  std::vector<int> base(static_cast<size_t>(m));
  for (int64_t j = 0; j < m; ++j) base[j] = t.order[j * n];
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int64_t j = 0; j < m; ++j) {
    const int64_t r = base[j] - 1;
    int total = 0;
    for (int a = 0; a < k; ++a) total += t.patterns[r + a * m];
    for (int a = 0; a < k; ++a) {
      double s = t.patterns[r + a * m] + 0.5 * total / (k + 1);
      if (jitter == Jitter::kDistinct) s += uniform(rng) * 1e-3 / (k + 1);
      if (jitter == Jitter::kRounded) s = std::round(s * 100) / 100;
      t.score[j + a * m] = s;
    }
  }
  std::uniform_int_distribution<int64_t> position(0, m - 1);
  for (int i = 0; i < n; ++i) {
    std::vector<int> row = base;
    for (int w = 0; w < swaps; ++w) std::swap(row[position(rng)], row[position(rng)]);
    for (int64_t j = 0; j < m; ++j) t.order[i + j * n] = row[j];
  }
  return t;
}

TEST(EngineAgreement, BlocksAndSingleCasesAgreeOnLargeTables) {
  std::mt19937_64 rng(1717);
  velno::Limits one_at_a_time;
  one_at_a_time.min_block_cases = 17;
  for (int k : {13, 16, 17}) {
    for (Jitter jitter : {Jitter::kNone, Jitter::kDistinct, Jitter::kRounded}) {
      SCOPED_TRACE(::testing::Message() << "k=" << k << " scores " << jitter_name(jitter));
      // A full block of 16 cases and a short one.
      const Tables t = agreeing_tables(rng, k, 17, 40, jitter);
      const std::vector<int> by_blocks = run_routine(t, velno::Limits{});
      EXPECT_EQ(by_blocks, run_routine(t, one_at_a_time));
      for (int v : by_blocks) EXPECT_GT(v, 0);
    }
  }
}

}  // namespace
}  // namespace velno_test
