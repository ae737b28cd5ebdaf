#include "icindex.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "case_binary.h"
#include "case_split.h"
#include "oracle.h"
#include "path_limits.h"
#include "row_pairs_wide.h"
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
// different values counts, and no pair counts in total_pairs. Orderings that repeat rows give
// each case and each column its own number of 1s; K = 9 to 15 lay a block out in quads, 16 and
// 17 in bit planes, and the 17th case goes alone. K = 15 passes the integer range; at 16 and 17
// most positions hold the pattern without 1s, so that the indexes stay within it.
TEST(Counts, AllScoresTiedGiveTheClosedFormAndNAPastTheIntegerRange) {
  std::mt19937_64 rng(3);
  for (int k : {9, 14, 15, 16, 17}) {
    Tables t = random_tables(rng, k, 17, PatternKind::kAllBinary, ScoreKind::kUniform, true);
    std::fill(t.score.begin(), t.score.end(), 0.5);
    if (k >= 16) {
      for (int& r : t.order) r = rng() % 64 == 0 ? r : 1;
    }
    const int64_t m = t.m();
    std::vector<int> expected;
    for (int i = 0; i < t.n; ++i) {
      std::vector<int64_t> ones(static_cast<size_t>(k), 0);
      int64_t index = 0;
      for (int64_t j = 0; j < m; ++j) {
        const int64_t r = t.order[i + j * t.n] - 1;
        int64_t total = 0;
        for (int a = 0; a < k; ++a) total += t.patterns[r + a * m];
        for (int a = 0; a < k; ++a) ones[a] += t.patterns[r + a * m];
        index += total * (k - total);
      }
      for (int a = 0; a < k; ++a) index += ones[a] * (m - ones[a]);
      expected.push_back(index > INT_MAX ? INT_MIN : static_cast<int>(index));
    }
    SCOPED_TRACE(k);
    for (const NamedLimits& l : both_limits())
      EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
  }
}

// Tables of one score but for a cell or a sign: only a single finite value throughout (zeros of
// either sign are one value) may take the closed form; the others must count as the plain loops.
TEST(Differential, TablesOfOneScoreButForOneCellAgreeWithThePlainLoops) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double all;
    bool last;  // the other score is in the last cell, else in the first
    double other;
  };
  const Case cases[] = {
      {"zeros of both signs", 0.0, false, -0.0},
      {"last cell a little above", 0.5, true, 0.5000001},
      {"first cell below", 0.5, false, 0.25},
      {"last cell NaN", 0.5, true, nan},
      {"first cell NaN", 0.5, false, nan},
      {"all +Inf", inf, true, inf},
      {"all -Inf but the last", -inf, true, 0.5},
  };
  std::mt19937_64 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k : {3, 9}) {
      Tables t = random_tables(rng, k, 17, PatternKind::kRandomBinary, ScoreKind::kUniform, true);
      std::fill(t.score.begin(), t.score.end(), c.all);
      // Every third score takes the other value too where it is a zero.
      for (size_t i = 0; c.other == 0 && i < t.score.size(); i += 3) t.score[i] = c.other;
      (c.last ? t.score.back() : t.score.front()) = c.other;
      const std::vector<int> expected = run_oracle(t);
      for (const NamedLimits& l : both_limits())
        EXPECT_EQ(run_routine(t, l.limits), expected) << l.name << " k=" << k;
    }
  }
}

// Columns and rows that are one group of equal scores beside others that are not: a tied
// column among distinct ones, a column of +Inf only (nothing in it counts), a tied column but
// for one NaN, a column of 0.0 and -0.0 (one group), rows whose scores all tie beside rows that
// do not, and pairs of neighbouring rows that each tie on a value of their own (finite or
// infinite), in blocks, in a short block and one case at a time.
TEST(Differential, WholeTiedColumnsAndRowsAmongOthersAgreeWithThePlainLoops) {
  std::mt19937_64 rng(13);
  const double inf = std::numeric_limits<double>::infinity();
  auto tied_columns = [inf](Tables& t) {
    for (int64_t j = 0; j < t.m(); ++j) {
      t.score[j] = 0.5;
      t.score[j + t.m()] = inf;
      t.score[j + 2 * t.m()] = j == 5 ? std::nan("") : 0.25;
      t.score[j + 3 * t.m()] = j % 2 == 0 ? -0.0 : 0.0;
    }
  };
  auto tied_rows = [](Tables& t) {
    for (int64_t j = 0; j < t.m(); j += 3) {
      for (int a = 0; a < t.k; ++a) t.score[j + a * t.m()] = 0.125 * (j % 7);
    }
  };
  auto tied_row_pairs = [inf](Tables& t) {
    for (int64_t j = 0; j < t.m(); ++j) {
      if (j % 4 >= 2) continue;
      const double v = j % 8 == 1 ? inf : 0.125 * static_cast<double>(j % 5);
      for (int a = 0; a < t.k; ++a) t.score[j + a * t.m()] = v;
    }
  };
  auto infinite_rows = [inf](Tables& t) {
    for (int64_t j = 0; j < t.m(); j += 2) {
      for (int a = 0; a < t.k; ++a) t.score[j + a * t.m()] = j % 4 == 0 ? inf : -inf;
    }
  };
  struct Config {
    int k;
    int n;
    std::function<void(Tables&)> change;
    const char* what;
  };
  const Config configs[] = {
      {9, 17, tied_columns, "tied columns"},     {10, 3, tied_columns, "tied columns"},
      {9, 17, tied_rows, "tied rows"},           {10, 2, tied_rows, "tied rows"},
      {9, 17, infinite_rows, "infinite rows"},   {10, 3, infinite_rows, "infinite rows"},
      {9, 17, tied_row_pairs, "tied row pairs"}, {10, 2, tied_row_pairs, "tied row pairs"},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE(::testing::Message() << "k=" << c.k << " n=" << c.n << " " << c.what);
    Tables t = random_tables(rng, c.k, c.n, PatternKind::kAllBinary, ScoreKind::kUniform, true);
    c.change(t);
    const std::vector<int> expected = run_oracle(t);
    for (const NamedLimits& l : both_limits())
      EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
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

// Cases that put one pattern at every position. Where that pattern's entries are all equal, and
// every case of the call is such a case, the index 0 is given without the set-up; the other
// tables here must still be counted: a constant row of a pattern with two different entries, a
// row that is constant but for its last position, a call that mixes such cases with a random
// one, and an entry out of range in the last position.
TEST(Counts, CasesOfOnePatternEverywhereAgreeWithThePlainLoops) {
  std::mt19937_64 rng(31);
  struct Shape {
    const char* name;
    PatternKind patterns;
    std::vector<int> rows;  // each case's pattern row at every position (1-based)
    int last = 0;           // where not 0, the last position of the last case holds this row
    bool random_case = false;
    int last_entry = 7;  // values 0..15: row 3 holds 7 throughout but this in its last attribute
  };
  const int k = 7;
  const int m = 1 << k;
  const std::vector<Shape> shapes = {
      {"the zero pattern and the pattern of all 1s", PatternKind::kAllBinary, {1, m, 1}},
      {"a pattern with a 0 and a 1", PatternKind::kAllBinary, {1, 2}},
      {"constant but for the last position", PatternKind::kAllBinary, {m, 1}, 5},
      {"mixed with a random case", PatternKind::kAllBinary, {1, m}, 0, true},
      {"an entry out of range last", PatternKind::kAllBinary, {1, 1}, m + 1},
      {"values 0..15, a row of 7s", PatternKind::kValues0to15, {3, 3, 3}},
      {"values 0..15, 7s but for the last entry", PatternKind::kValues0to15, {3}, 0, false, 8},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const int n = static_cast<int>(shape.rows.size()) + (shape.random_case ? 1 : 0);
    Tables t = random_tables(rng, k, n, shape.patterns, ScoreKind::kRounded2, false);
    if (shape.patterns == PatternKind::kValues0to15) {
      for (int a = 0; a < k - 1; ++a) t.patterns[2 + a * m] = 7;
      t.patterns[2 + (k - 1) * m] = shape.last_entry;
    }
    for (size_t i = 0; i < shape.rows.size(); ++i) {
      for (int j = 0; j < m; ++j) t.order[i + static_cast<size_t>(j) * n] = shape.rows[i];
    }
    if (shape.last != 0)
      t.order[shape.rows.size() - 1 + static_cast<size_t>(m - 1) * n] = shape.last;
    std::vector<int> expected;
    if (shape.last > m) {
      expected = {0, INT_MIN};
    } else {
      expected = run_oracle(t);
    }
    for (const NamedLimits& l : both_limits())
      EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
    EXPECT_EQ(run_icindex(t), expected);
  }
}

// Pattern values other than 0/1 on tie-heavy scores: blocks of 16 cases and a short block, tie
// groups straddling the folds of the byte counters (K >= 9 with the default limits, every 5
// positions with the large-paths ones), groups of +-Inf and NaN among ties, groups of either size
// around the one where a group's pairs are counted from its counters, repeated orderings, and
// tables with more distinct values than the blocks take, which go one case at a time. Beyond the
// plain loops' reach (K = 13, tie groups of thousands), the engine for any values is the
// reference, and the blocks with counters per case for the 1s are run too.
TEST(Differential, OtherPatternValuesAgreeWithThePlainLoops) {
  std::mt19937_64 rng(11);
  auto widen_column = [&rng](Tables& t) {
    // Column 2 takes 0..99: more distinct values than any block takes.
    for (int64_t r = 0; r < t.m(); ++r) {
      t.patterns[r + 1 * t.m()] = std::uniform_int_distribution<int>(0, 99)(rng);
    }
  };
  auto spread_values = [&rng](Tables& t) {
    // Six values whose sums rarely meet: hundreds of distinct totals among the rows holding a 1.
    const int values[] = {0, 1, 7, 50, 400, 3000};
    for (int& v : t.patterns) v = values[std::uniform_int_distribution<int>(0, 5)(rng)];
  };
  auto wider_spread = [&rng](Tables& t) {
    // Seven such values: at K = 14, over 4096 distinct totals, four base-16 digits of ranks.
    const int values[] = {0, 1, 5, 37, 300, 2900, 26000};
    for (int& v : t.patterns) v = values[std::uniform_int_distribution<int>(0, 6)(rng)];
  };
  auto groups_of = [](int size) {
    // Positions j and j' tie in every column when j / size == j' / size.
    return [size](Tables& t) {
      for (int a = 0; a < t.k; ++a) {
        for (int64_t j = 0; j < t.m(); ++j) t.score[j + a * t.m()] = 0.5 * (j / size) - a;
      }
    };
  };
  auto infinite_halves = [](Tables& t) {
    // Column 1: -Inf on a quarter of the positions, +Inf on another, NaN on some.
    const double inf = std::numeric_limits<double>::infinity();
    for (int64_t j = 0; j < t.m(); ++j) {
      double& s = t.score[j];
      s = j % 4 == 0 ? -inf : j % 4 == 1 ? inf : j % 8 == 2 ? std::nan("") : s;
    }
  };
  auto one_other_value = [](int64_t cell, int value) {
    // A table of 0s and 1s but for one cell, which the scan for 0/1 tables must find wherever
    // it lies: past the first runs of cells it reads at once, or in the cells after the last.
    return [cell, value](Tables& t) { t.patterns[t.patterns.size() - 1 - cell] = value; };
  };
  struct Config {
    int k;
    int n;
    PatternKind patterns;
    ScoreKind scores;
    bool repeats;
    std::function<void(Tables&)> change;
    const char* what;
  };
  const Config configs[] = {
      {10, 3, PatternKind::kAllBinary, ScoreKind::kTies, false, one_other_value(0, 2), "last 2"},
      {10, 2, PatternKind::kAllBinary, ScoreKind::kUniform, false, one_other_value(5000, -1), "-1"},
      {9, 3, PatternKind::kRandomBinary, ScoreKind::kRounded2, false, one_other_value(100, 3),
       "3 after the runs"},
      {9, 20, PatternKind::kValues0to2, ScoreKind::kTies, false, nullptr, ""},
      {10, 17, PatternKind::kValues0to15, ScoreKind::kRounded2, false, nullptr, ""},
      {10, 16, PatternKind::kValues0to2, ScoreKind::kRunif32, true, nullptr, ""},
      {9, 5, PatternKind::kValues0to2, ScoreKind::kNonFinite, false, nullptr, ""},
      {9, 3, PatternKind::kValues0to15, ScoreKind::kNonFinite, true, infinite_halves, "+-Inf"},
      {8, 18, PatternKind::kValues0to15, ScoreKind::kAllTied, false, nullptr, ""},
      {9, 16, PatternKind::kSmallIntegers, ScoreKind::kWhole1to5, true, nullptr, ""},
      {9, 18, PatternKind::kExtremeIntegers, ScoreKind::kTies, false, nullptr, ""},
      {9, 17, PatternKind::kValues0to2, ScoreKind::kRounded2, false, spread_values, "spread"},
      {4, 33, PatternKind::kValues0to15, ScoreKind::kTies, true, nullptr, ""},
      {1, 3, PatternKind::kSmallIntegers, ScoreKind::kTies, false, nullptr, ""},
      {8, 17, PatternKind::kValues0to2, ScoreKind::kUniform, false, groups_of(16), "groups of 16"},
      {8, 17, PatternKind::kValues0to15, ScoreKind::kUniform, false, groups_of(17), "groups of 17"},
      {9, 4, PatternKind::kValues0to2, ScoreKind::kUniform, false, groups_of(300), "groups of 300"},
      {8, 18, PatternKind::kValues0to15, ScoreKind::kTies, false, widen_column, "0..99"},
      {7, 5, PatternKind::kSmallIntegers, ScoreKind::kNonFinite, true, widen_column, "0..99"},
      {13, 3, PatternKind::kValues0to2, ScoreKind::kRounded2, false, nullptr, ""},
      {13, 2, PatternKind::kValues0to15, ScoreKind::kAllTied, true, nullptr, ""},
      {13, 2, PatternKind::kSmallIntegers, ScoreKind::kNonFinite, false, nullptr, ""},
      {14, 2, PatternKind::kValues0to2, ScoreKind::kRounded2, false, wider_spread, "wider"},
  };
  velno::Limits one_at_a_time;
  one_at_a_time.value_keys_max = 0;
  velno::Limits ones_per_case;
  ones_per_case.value_keys_max = 16;
  for (const Config& c : configs) {
    SCOPED_TRACE(::testing::Message()
                 << "k=" << c.k << " n=" << c.n << " patterns=" << kind_name(c.patterns)
                 << " scores=" << kind_name(c.scores) << " repeats=" << c.repeats << " " << c.what);
    Tables t = random_tables(rng, c.k, c.n, c.patterns, c.scores, c.repeats);
    if (c.change) c.change(t);
    const bool plain = c.k <= 10;
    const std::vector<int> expected = plain ? run_oracle(t) : run_routine(t, one_at_a_time);
    for (const NamedLimits& l : both_limits())
      EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
    if (!plain) EXPECT_EQ(run_routine(t, ones_per_case), expected) << "counters per case";
  }
}

// The one-case engine for 0/1 patterns: calls with 1 to 3 cases (one at a time; a call with one
// case sorts the columns in its own passes), a short block of one case after a full block (with
// sorted score rows), on every tied score kind; tie groups
// straddling the folds of the byte counters (groups of 300 against folds every 255 positions,
// groups of 3 and 7 against every 5), groups of +-Inf, NaN among ties, all tied, and scores that
// differ only in their last bits, which the column sort tells apart from ties in a second step,
// close scores with one far one in a part of theirs, and close scores between far ones.
TEST(Differential, OneCaseAtATimeAgreesWithThePlainLoops) {
  std::mt19937_64 rng(5);
  const double inf = std::numeric_limits<double>::infinity();
  auto spread_values = [&rng](Tables& t) {
    // Six values whose sums rarely meet: hundreds of distinct totals among the rows holding a 1.
    const int values[] = {0, 1, 7, 50, 400, 3000};
    for (int& v : t.patterns) v = values[std::uniform_int_distribution<int>(0, 5)(rng)];
  };
  auto wider_spread = [&rng](Tables& t) {
    // Seven such values: at K = 14, over 4096 distinct totals, four base-16 digits of ranks.
    const int values[] = {0, 1, 5, 37, 300, 2900, 26000};
    for (int& v : t.patterns) v = values[std::uniform_int_distribution<int>(0, 6)(rng)];
  };
  auto groups_of = [](int size) {
    return [size](Tables& t) {
      for (int a = 0; a < t.k; ++a) {
        for (int64_t j = 0; j < t.m(); ++j) t.score[j + a * t.m()] = 0.25 * ((j * 7 + a) / size);
      }
    };
  };
  auto infinite_groups = [inf](Tables& t) {
    // Every column: a quarter -Inf, a quarter +Inf, an eighth NaN, the rest tied in pairs.
    for (int a = 0; a < t.k; ++a) {
      for (int64_t j = 0; j < t.m(); ++j) {
        const int64_t r = (j * 5 + a) % 8;
        t.score[j + a * t.m()] = r < 2    ? -inf
                                 : r < 4  ? inf
                                 : r == 4 ? std::nan("")
                                          : 0.5 * ((j / 2) % 3);
      }
    }
  };
  auto nan_among_ties = [](Tables& t) {
    for (size_t c = 0; c < t.score.size(); c += 3) t.score[c] = std::nan("");
  };
  auto close_and_one_far = [&rng](Tables& t) {
    // Distinct scores within 2^-22 of 1 and one far above, at a position a sample of every
    // other position misses: the far one shares a part with close ones.
    for (int a = 0; a < t.k; ++a) {
      for (int64_t j = 0; j < t.m(); ++j) {
        const int64_t ulps = std::uniform_int_distribution<int64_t>(0, int64_t{1} << 30)(rng);
        t.score[j + a * t.m()] = j == 1 ? 1e300 : 1.0 + static_cast<double>(ulps) * 0x1p-52;
      }
    }
  };
  auto tiny_huge_and_close = [&rng](Tables& t) {
    // 1e-300 and 1e300 around scores within 2^-22 of 1: a part whose keys span almost every bit
    // and whose close scores defeat the insertion pass, so that the radix passes of a shared
    // column sort take all the counters they may.
    for (int a = 0; a < t.k; ++a) {
      for (int64_t j = 0; j < t.m(); ++j) {
        const int64_t ulps = std::uniform_int_distribution<int64_t>(0, int64_t{1} << 30)(rng);
        t.score[j + a * t.m()] = j == 0   ? 1e-300
                                 : j == 1 ? 1e300
                                          : 1.0 + static_cast<double>(ulps) * 0x1p-52;
      }
    }
  };
  auto last_bits = [&rng](Tables& t) {
    // 1, the next two doubles and 2, so that scores agree on every bit but the last few.
    for (double& s : t.score) {
      const int step = std::uniform_int_distribution<int>(0, 3)(rng);
      s = step == 3 ? 2.0 : 1.0 + step * 0x1p-52;
    }
  };
  auto on_bin_edges = [&rng](double scale) {
    // Scores symmetric about 0 on a grid of 256 steps across their range, both zeros among them,
    // so that a split on a linear scale of the scores puts them on the edges of its bins; at the
    // largest scale the range itself is beyond the doubles, and at the subnormal one the bins
    // per unit of score are.
    return [&rng, scale](Tables& t) {
      for (double& s : t.score) {
        const int i = std::uniform_int_distribution<int>(0, 256)(rng);
        s = i == 128 ? (rng() % 2 == 0 ? 0.0 : -0.0) : scale * ((i - 128) / 128.0);
      }
    };
  };
  const double largest = std::numeric_limits<double>::max();
  const PatternKind all = PatternKind::kAllBinary;
  const PatternKind random = PatternKind::kRandomBinary;
  struct Config {
    int k;
    int n;
    PatternKind patterns;
    ScoreKind scores;
    bool repeats;
    std::function<void(Tables&)> change;
    const char* what;
  };
  const Config configs[] = {
      {1, 3, random, ScoreKind::kTies, false, nullptr, ""},
      {3, 1, random, ScoreKind::kNonFinite, true, nullptr, "bins too few for blocks"},
      {2, 1, all, ScoreKind::kNonFinite, false, nullptr, "rows of a short chunk"},
      {6, 1, random, ScoreKind::kTies, false, nullptr, ""},
      {2, 2, all, ScoreKind::kNonFinite, true, nullptr, ""},
      {5, 3, random, ScoreKind::kWhole1to5, false, nullptr, ""},
      {9, 1, all, ScoreKind::kRounded2, false, nullptr, ""},
      {9, 2, random, ScoreKind::kRunif32, true, nullptr, ""},
      {10, 3, all, ScoreKind::kWhole1to5, false, nullptr, ""},
      {10, 1, random, ScoreKind::kAllTied, false, nullptr, ""},
      {10, 2, all, ScoreKind::kNonFinite, false, nullptr, ""},
      {11, 1, random, ScoreKind::kWhole1to5, false, nullptr, ""},
      {11, 1, all, ScoreKind::kUniform, false, groups_of(300), "groups of 300"},
      {8, 3, random, ScoreKind::kUniform, false, groups_of(3), "groups of 3"},
      {8, 2, all, ScoreKind::kUniform, true, groups_of(7), "groups of 7"},
      {9, 3, all, ScoreKind::kUniform, false, infinite_groups, "+-Inf groups"},
      {9, 1, random, ScoreKind::kUniform, true, infinite_groups, "+-Inf groups"},
      {10, 1, random, ScoreKind::kWhole1to5, false, nan_among_ties, "NaN among ties"},
      {10, 2, all, ScoreKind::kUniform, false, last_bits, "last bits"},
      {10, 1, random, ScoreKind::kUniform, false, last_bits, "last bits"},
      {11, 1, all, ScoreKind::kUniform, false, close_and_one_far, "close and one far"},
      {11, 2, random, ScoreKind::kUniform, false, close_and_one_far, "close and one far"},
      {11, 2, all, ScoreKind::kUniform, false, tiny_huge_and_close, "tiny, huge and close"},
      {12, 2, random, ScoreKind::kUniform, true, tiny_huge_and_close, "tiny, huge and close"},
      {5, 3, random, ScoreKind::kUniform, false, last_bits, "last bits"},
      {11, 1, all, ScoreKind::kUniform, false, on_bin_edges(1.0), "on bin edges"},
      {12, 1, random, ScoreKind::kUniform, true, on_bin_edges(1e-300), "on bin edges, tiny"},
      {11, 1, all, ScoreKind::kUniform, false, on_bin_edges(largest), "on bin edges, largest"},
      {12, 1, all, ScoreKind::kUniform, false, on_bin_edges(1e-320), "on bin edges, subnormal"},
      {9, 17, all, ScoreKind::kWhole1to5, false, nullptr, "short block"},
      {9, 17, random, ScoreKind::kUniform, true, infinite_groups, "short block, +-Inf groups"},
      {9, 18, all, ScoreKind::kRounded2, false, nan_among_ties, "short block, NaN among ties"},
  };
  // Also the large-paths limits with short blocks counted one case at a time.
  std::vector<NamedLimits> limits = both_limits();
  limits.push_back({"large-paths limits, one case at a time", velno::Limits::large_paths()});
  limits.back().limits.min_block_cases = 4;
  // One case's rows and column split go to 256-bit vectors where the processor has them: the
  // 128-bit code too.
  limits.push_back({"default limits, 128-bit vectors", velno::Limits{}});
  limits.back().limits.wide_vectors = false;
  limits.push_back({"large-paths limits, 128-bit vectors", velno::Limits::large_paths()});
  limits.back().limits.wide_vectors = false;
  for (const Config& c : configs) {
    SCOPED_TRACE(::testing::Message()
                 << "k=" << c.k << " n=" << c.n << " patterns=" << kind_name(c.patterns)
                 << " scores=" << kind_name(c.scores) << " repeats=" << c.repeats << " " << c.what);
    Tables t = random_tables(rng, c.k, c.n, c.patterns, c.scores, c.repeats);
    if (c.change) c.change(t);
    const std::vector<int> expected = run_oracle(t);
    for (const NamedLimits& l : limits) EXPECT_EQ(run_routine(t, l.limits), expected) << l.name;
  }
}

// A one-case column pass works the bins of its scores and their packed words out two or four at a
// time in vectors: the bins must be bin_of()'s (the infinities and NaN apart), and the words the
// order key above the position's value, for scores on and next to the bins' edges, both zeros,
// below and above the sample's range, and of a range that is a point, beyond the doubles or
// subnormal.
TEST(CaseSplit, BinsAndWordsWorkedOutInVectorsAreThoseOfEachScore) {
  std::mt19937_64 rng(11);
  const double largest = std::numeric_limits<double>::max();
  const double ranges[][2] = {{0, 1}, {-3, 5}, {2, 2}, {-largest, largest}, {0, 1e-320}};
  for (const auto& range : ranges) {
    for (const bool wide : {false, true}) {
      if (wide && !velno::wide_vectors_available()) continue;
      std::vector<double> col(4096);
      for (double& x : col) x = std::uniform_real_distribution<double>(range[0], range[1])(rng);
      std::vector<velno::CaseBin> bins(velno::kCaseBinTable);
      const velno::CaseSplit split(col.data(), 4096, 4, bins.data(), wide);
      EXPECT_EQ(split.wide, wide);
      std::vector<double> x = {0.0,
                               -0.0,
                               split.low,
                               split.high,
                               largest,
                               -largest,
                               5e-324,
                               -5e-324,
                               HUGE_VAL,
                               -HUGE_VAL,
                               NAN,
                               2 * split.high + 1,
                               2 * split.low - 1};
      for (uint32_t b = 1; b < split.bins(); ++b) {
        const double edge = velno::score_of_key(bins[b].low);
        x.push_back(edge);
        x.push_back(std::nextafter(edge, -HUGE_VAL));
        x.push_back(std::nextafter(edge, HUGE_VAL));
      }
      x.insert(x.end(), col.begin(), col.begin() + 100);
      std::vector<uint32_t> t(x.size());
      for (uint32_t& v : t) v = std::uniform_int_distribution<uint32_t>(0, 31)(rng);
      std::vector<uint32_t> bin(x.size());
      std::vector<uint64_t> word(x.size());
      // Batches that leave one, two, three or no scores after the vectors of four and two.
      uint32_t n = velno::kCaseBatch;
      for (size_t first = 0; first < x.size(); first += n) {
        n = n == velno::kCaseBatch ? n - 3 : n + 1;
        n = static_cast<uint32_t>(std::min<size_t>(n, x.size() - first));
        split.records_of(x.data() + first, t.data() + first, n, bin.data() + first,
                         word.data() + first);
      }
      for (size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "range " << range[0] << ".." << range[1] << " wide "
                                          << wide << " score " << x[i]);
        if (!std::isfinite(x[i])) {
          EXPECT_EQ(bin[i], velno::kNotFinite);
          continue;
        }
        EXPECT_EQ(bin[i], split.bin_of(x[i]));
        EXPECT_EQ(word[i], (velno::key_of(x[i]) << velno::kValueBits) | t[i]);
      }
    }
  }
}

// The rows of one case in 256-bit vectors count what the 128-bit pass counts, for every K: rows of
// whole vectors and of a last partial one, chunks of whole groups of four rows and a short last
// one, the 1s or the 0s the smaller side, ties, both zeros, infinities and NaN.
TEST(RowPairs, WideVectorsCountWhatTheNarrowPassCounts) {
  if (!velno::wide_vectors_available()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937_64 rng(42);
  const double kinds[] = {0.5, -0.0, 0.0, HUGE_VAL, -HUGE_VAL, NAN, 1.0, -1.0};
  for (int k = 2; k <= velno::kMaxAttributes; ++k) {
    SCOPED_TRACE(::testing::Message() << "k=" << k);
    const int64_t m = 70;
    std::vector<double> score(static_cast<size_t>(m * k));
    for (double& s : score) {
      const uint64_t r = rng() % 16;
      // Half spread, a quarter on a grid of ties, a quarter zeros, infinities and NaN.
      s = r < 8    ? std::uniform_real_distribution<double>(-2, 2)(rng)
          : r < 12 ? static_cast<double>(rng() % 3)
                   : kinds[rng() % 8];
    }
    std::vector<uint64_t> words(static_cast<size_t>(m));
    uint64_t expected = 0;
    for (int64_t j = 0; j < m; ++j) {
      // Mostly 1s, mostly 0s and even, so that either side is the smaller.
      const int lean = static_cast<int>(j % 3);
      uint64_t bits = 0;
      for (int a = 0; a < k; ++a) {
        const uint64_t r = rng() % 4;
        bits |= static_cast<uint64_t>(lean == 0 ? r != 0 : lean == 1 ? r == 0 : r < 2) << a;
      }
      words[j] = bits | static_cast<uint64_t>(__builtin_popcountll(bits)) << 32;
      expected += velno::row_pairs_direct(score.data(), m, k, j, bits);
    }
    EXPECT_GT(expected, 0u);
    for (int64_t chunk_rows : {8, 64}) {
      std::vector<double> chunk(static_cast<size_t>(chunk_rows * velno::wide_row_vectors(k) * 4));
      EXPECT_EQ(velno::wide_row_pairs(score.data(), m, k, words.data(), 0xffffffffu, 32, chunk_rows,
                                      chunk.data()),
                expected)
          << "chunks of " << chunk_rows << " rows";
    }
  }
}

}  // namespace
}  // namespace velno_test
