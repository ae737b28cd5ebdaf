#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "icindex.h"
#include "oracle.h"
#include "tables.h"

namespace velno_test {
namespace {

std::vector<int> run_icindex(const Tables& t, int guard = 0) {
  std::vector<int> result(static_cast<size_t>(std::max(t.n, 0) + guard), -7);
  icindex_(result.data(), &t.k, &t.n, t.order.data(), t.patterns.data(), t.score.data());
  return result;
}

std::vector<int> run_oracle(const Tables& t) {
  std::vector<int> result(static_cast<size_t>(std::max(t.n, 0)), -7);
  oracle_icindex(result.data(), t.k, t.n, t.order.data(), t.patterns.data(), t.score.data());
  return result;
}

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
  auto at = [](std::vector<double>& s, int j, int a) -> double& { return s[(j - 1) + (a - 1) * 4]; };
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
    EXPECT_EQ(run_icindex(t)[0], v.expected[0]);
    EXPECT_EQ(run_oracle(t), run_icindex(t));
  }
}

TEST(Differential, RandomTablesAgreeWithThePlainLoops) {
  std::mt19937_64 rng(20261218);
  const PatternKind pattern_kinds[] = {PatternKind::kAllBinary, PatternKind::kRandomBinary,
                                       PatternKind::kSmallIntegers,
                                       PatternKind::kExtremeIntegers};
  const ScoreKind score_kinds[] = {ScoreKind::kUniform, ScoreKind::kTies, ScoreKind::kNonFinite};
  for (int k = 0; k <= 8; ++k) {
    for (PatternKind p : pattern_kinds) {
      for (ScoreKind s : score_kinds) {
        for (bool repeats : {false, true}) {
          const int n = k <= 6 ? 7 : 2;
          const Tables t = random_tables(rng, k, n, p, s, repeats);
          SCOPED_TRACE(::testing::Message() << "k=" << k << " patterns=" << static_cast<int>(p)
                                            << " scores=" << static_cast<int>(s)
                                            << " repeats=" << repeats);
          EXPECT_EQ(run_icindex(t), run_oracle(t));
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
    SCOPED_TRACE(::testing::Message() << "k=" << c.k << " n=" << c.n << " patterns="
                                      << static_cast<int>(c.patterns)
                                      << " scores=" << static_cast<int>(c.scores));
    const Tables t = random_tables(rng, c.k, c.n, c.patterns, c.scores, c.repeats);
    EXPECT_EQ(run_icindex(t), run_oracle(t));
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
    EXPECT_EQ(run_icindex(t), std::vector<int>(17, expected));
  }
}

TEST(Sizes, KOutsideTheCountedRangeGivesZerosWithoutReadingTheTables) {
  for (int k : {-1, 31, 32, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(k);
    const int n = 3;
    std::vector<int> result(4, -7);
    icindex_(result.data(), &k, &n, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, (std::vector<int>{0, 0, 0, -7}));
  }
}

TEST(Sizes, KZeroGivesZeros) {
  Tables t;
  t.k = 0;
  t.n = 3;
  t.order = {1, 1, 1};
  EXPECT_EQ(run_icindex(t, 1), (std::vector<int>{0, 0, 0, -7}));
}

TEST(Sizes, NoCasesLeaveTheResultUntouched) {
  for (int n : {0, -1, INT_MIN}) {
    Tables t = worked_example();
    t.n = n;
    EXPECT_EQ(run_icindex(t, 2), (std::vector<int>{-7, -7}));
  }
}

TEST(Sizes, OnlyTheFirstNElementsOfTheResultAreWritten) {
  const Tables t = worked_example();
  EXPECT_EQ(run_icindex(t, 3), (std::vector<int>{0, 12, -7, -7, -7}));
}

TEST(Hostile, AnOrderingEntryOutOfRangeMakesOnlyThatCaseNA) {
  for (int bad : {0, 5, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(bad);
    Tables t = worked_example();
    t.n = 3;
    t.order = {4, 1, 4, 2, 3, 2, 3, 2, bad, 1, 4, 1};
    EXPECT_EQ(run_icindex(t), (std::vector<int>{0, 12, INT_MIN}));
  }
}

TEST(Exports, WindowsDefinitionFileNamesTheTwoEntriesInOrdinalOrder) {
  std::ifstream def(std::string(VELNO_SOURCE_DIR) + "/src/VELNO-win.def");
  ASSERT_TRUE(def.good());
  std::stringstream text;
  text << def.rdbuf();
  EXPECT_EQ(text.str(), "LIBRARY VELNO.dll\nEXPORTS\n R_init_VELNO\n icindex_\n");
}

}  // namespace
}  // namespace velno_test
