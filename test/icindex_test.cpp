#include "icindex.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "oracle.h"
#include "path_limits.h"
#include "run.h"
#include "tables.h"

namespace velno_test {
namespace {

TEST(WorkedExample, CountsOfTheSecondCaseBreakDownAsDocumented) {
  const Tables t = worked_example();
  const std::vector<int> ranked = {1, 3, 2, 4, 1, 3, 2, 4};
  std::vector<int> r(8);
  for (int j = 0; j < 4; ++j) {
    for (int a = 0; a < 2; ++a) r[j + a * 4] = t.patterns[(ranked[j] - 1) + a * 4];
  }
  const Counts c = count_pairs(r.data(), t.score.data(), 4, 2);
  EXPECT_EQ(c.attribute_pairs, 2);
  EXPECT_EQ(c.position_pairs, 8);
  EXPECT_EQ(c.total_pairs, 2);
}

TEST(WorkedExample, VariantsOfTheScoreTable) {
  struct Variant {
    const char* name;
    std::function<void(std::vector<double>&)> change;
    std::vector<int> expected;
  };
  auto at = [](std::vector<double>& s, int j, int a) -> double& {
    return s[(j - 1) + (a - 1) * 4];
  };
  const std::vector<Variant> variants = {
      {"as given", [](std::vector<double>&) {}, {0, 12}},
      {"score(2,2) = 0.75", [&](auto& s) { at(s, 2, 2) = 0.75; }, {2, 12}},
      {"score row 3 tied", [&](auto& s) { at(s, 3, 1) = at(s, 3, 2) = 0.5; }, {1, 12}},
      {"score(2,1) = 0.95", [&](auto& s) { at(s, 2, 1) = 0.95; }, {1, 12}},
      {"score(2,1) = 0.9 ties position 1", [&](auto& s) { at(s, 2, 1) = 0.9; }, {0, 12}},
      {"score(2,1) = NaN", [&](auto& s) { at(s, 2, 1) = std::nan(""); }, {0, 9}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    Tables t = worked_example();
    v.change(t.score);
    const std::vector<int> expected = run_oracle(t);
    EXPECT_EQ(expected[0], v.expected[0]);
    EXPECT_EQ(run_icindex(t), expected);
    for (const NamedLimits& l : both_limits())
      EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
  }
}

TEST(Differential, RandomTablesAgreeWithThePlainLoops) {
  std::mt19937_64 rng(20261218);
  const PatternKind pattern_kinds[] = {PatternKind::kAllBinary, PatternKind::kRandomBinary,
                                       PatternKind::kSmallIntegers, PatternKind::kExtremeIntegers};
  const ScoreKind score_kinds[] = {ScoreKind::kUniform, ScoreKind::kTies, ScoreKind::kNonFinite};
  for (int k = 0; k <= 8; ++k) {
    for (PatternKind p : pattern_kinds) {
      for (ScoreKind s : score_kinds) {
        for (bool repeats : {false, true}) {
          const int n = k <= 6 ? 7 : 2;
          const Tables t = random_tables(rng, k, n, p, s, repeats);
          SCOPED_TRACE(::testing::Message()
                       << "k=" << k << " patterns=" << kind_name(p) << " scores=" << kind_name(s)
                       << " repeats=" << repeats);
          const std::vector<int> expected = run_oracle(t);
          for (const NamedLimits& l : both_limits())
            EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
        }
      }
    }
  }
}

// Enough positions that the counters of a column are folded several times, and enough cases
// for a full block of lanes followed by a short one.
TEST(Differential, LargerTablesAgreeWithThePlainLoops) {
  std::mt19937_64 rng(7);
  struct Config {
    int k;
    int n;
    PatternKind patterns;
    ScoreKind scores;
    bool repeats;
  };
  const Config configs[] = {
      {9, 20, PatternKind::kAllBinary, ScoreKind::kUniform, false},
      {10, 20, PatternKind::kAllBinary, ScoreKind::kUniform, true},
      {10, 20, PatternKind::kRandomBinary, ScoreKind::kNonFinite, false},
      {10, 5, PatternKind::kAllBinary, ScoreKind::kTies, false},
      {10, 3, PatternKind::kAllBinary, ScoreKind::kUniform, false},
      {9, 5, PatternKind::kSmallIntegers, ScoreKind::kNonFinite, true},
      {9, 5, PatternKind::kExtremeIntegers, ScoreKind::kTies, false},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE(::testing::Message()
                 << "k=" << c.k << " n=" << c.n << " patterns=" << kind_name(c.patterns)
                 << " scores=" << kind_name(c.scores));
    const Tables t = random_tables(rng, c.k, c.n, c.patterns, c.scores, c.repeats);
    const std::vector<int> expected = run_oracle(t);
    for (const NamedLimits& l : both_limits())
      EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
  }
}

// With every score tied the counts have closed forms: each pair of attributes or positions with
// different values counts, and no pair counts in total_pairs.
TEST(Counts, AllScoresTiedGiveTheClosedFormAndNAPastTheIntegerRange) {
  std::mt19937_64 rng(3);
  for (int k : {14, 15}) {
    Tables t = random_tables(rng, k, 17, PatternKind::kAllBinary, ScoreKind::kUniform, false);
    std::fill(t.score.begin(), t.score.end(), 0.5);
    const int64_t m = t.m();
    const int64_t index = int64_t{k} * (k - 1) * (m / 4) + int64_t{k} * (m / 2) * (m / 2);
    const int expected = index > INT_MAX ? INT_MIN : static_cast<int>(index);
    SCOPED_TRACE(k);
    for (const NamedLimits& l : both_limits()) {
      EXPECT_EQ(run_routine(t, l.limits), std::vector<int>(17, expected)) << l.name;
    }
  }
}

TEST(Sizes, KOutsideTheCountedRangeGivesZerosWithoutReadingTheTables) {
  for (int k : ks_outside_the_counted_range()) {
    SCOPED_TRACE(k);
    const int n = 3;
    std::vector<int> result(4, kUntouched);
    icindex_(result.data(), &k, &n, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, (std::vector<int>{0, 0, 0, kUntouched}));
  }
}

TEST(Sizes, KZeroGivesZeros) {
  Tables t;
  t.k = 0;
  t.n = 3;
  t.order = {1, 1, 1};
  EXPECT_EQ(run_icindex(t, 1), (std::vector<int>{0, 0, 0, kUntouched}));
}

TEST(Sizes, NoCasesLeaveTheResultUntouched) {
  for (int n : ns_without_cases()) {
    Tables t = worked_example();
    t.n = n;
    EXPECT_EQ(run_icindex(t, 2), (std::vector<int>{kUntouched, kUntouched}));
  }
}

TEST(Sizes, OnlyTheFirstNElementsOfTheResultAreWritten) {
  const Tables t = worked_example();
  EXPECT_EQ(run_icindex(t, 3), (std::vector<int>{0, 12, kUntouched, kUntouched, kUntouched}));
}

TEST(Hostile, AnOrderingEntryOutOfRangeMakesOnlyThatCaseNA) {
  for (int bad : {0, 5, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(bad);
    Tables t = worked_example();
    t.n = 3;
    t.order = {4, 1, 4, 2, 3, 2, 3, 2, bad, 1, 4, 1};
    for (const NamedLimits& l : both_limits()) {
      EXPECT_EQ(run_routine(t, l.limits), (std::vector<int>{0, 12, INT_MIN})) << l.name;
    }
  }
}

}  // namespace
}  // namespace velno_test
