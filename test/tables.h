// Tables for the tests: the worked example and random tables built to hit every tie and
// NaN/infinity rule.
#ifndef VELNO_TEST_TABLES_H_
#define VELNO_TEST_TABLES_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace velno_test {

struct Tables {
  int k = 0;
  int n = 0;
  std::vector<int> order;     // n x 2^k
  std::vector<int> patterns;  // 2^k x k
  std::vector<double> score;  // 2^k x k
  int64_t m() const { return int64_t{1} << k; }
};

// K = 2: patterns (0,0), (1,0), (0,1), (1,1); case 1 orders them 4, 2, 3, 1, case 2 1, 3, 2, 4.
inline Tables worked_example() {
  Tables t;
  t.k = 2;
  t.n = 2;
  t.patterns = {0, 1, 0, 1, 0, 0, 1, 1};
  t.score = {0.9, 0.7, 0.3, 0.1, 0.8, 0.2, 0.6, 0.1};
  t.order = {4, 1, 2, 3, 3, 2, 1, 4};
  return t;
}

// All 2^k binary patterns, attribute 1 changing fastest.
inline std::vector<int> binary_patterns(int k) {
  const int64_t m = int64_t{1} << k;
  std::vector<int> p(static_cast<size_t>(m * k));
  for (int a = 0; a < k; ++a) {
    for (int64_t r = 0; r < m; ++r) p[r + a * m] = static_cast<int>((r >> a) & 1);
  }
  return p;
}

// kAllBinary: all 2^k binary patterns; the others draw every cell at random.
enum class PatternKind {
  kAllBinary,
  kRandomBinary,
  kSmallIntegers,    // -2..3
  kExtremeIntegers,  // INT_MIN, INT_MAX - 1 and INT_MAX among -1..2
  kValues0to2,
  kValues0to15,
};
// kUniform: doubles that are distinct in practice. kRunif32 takes one of 2^32 values, as R's
// runif() does, so that long columns tie now and then; kRounded2 is round(u, 2); kAllTied holds
// one value.
enum class ScoreKind {
  kUniform,
  kTies,       // quarters 0..0.75
  kNonFinite,  // uniform mixed with +-0, +-Inf, NaN and +-1e308
  kRunif32,
  kRounded2,
  kWhole1to5,
  kAllTied,
};

// Short names for traces and benchmark names.
inline const char* kind_name(PatternKind kind) {
  switch (kind) {
    case PatternKind::kAllBinary:
      return "binary";
    case PatternKind::kRandomBinary:
      return "random_binary";
    case PatternKind::kSmallIntegers:
      return "small_integers";
    case PatternKind::kExtremeIntegers:
      return "extreme_integers";
    case PatternKind::kValues0to2:
      return "values_0_2";
    case PatternKind::kValues0to15:
      return "values_0_15";
  }
  return "?";
}
inline const char* kind_name(ScoreKind kind) {
  switch (kind) {
    case ScoreKind::kUniform:
      return "distinct";
    case ScoreKind::kTies:
      return "quarters";
    case ScoreKind::kNonFinite:
      return "non_finite";
    case ScoreKind::kRunif32:
      return "runif32";
    case ScoreKind::kRounded2:
      return "rounded2";
    case ScoreKind::kWhole1to5:
      return "whole_1_5";
    case ScoreKind::kAllTied:
      return "all_tied";
  }
  return "?";
}

inline Tables random_tables(std::mt19937_64& rng, int k, int n, PatternKind patterns,
                            ScoreKind scores, bool repeats) {
  Tables t;
  t.k = k;
  t.n = n;
  const int64_t m = t.m();
  const size_t cells = static_cast<size_t>(m * k);
  auto pick = [&rng](auto lo, auto hi) {
    return std::uniform_int_distribution<decltype(hi - lo)>(lo, hi)(rng);
  };
  switch (patterns) {
    case PatternKind::kAllBinary:
      t.patterns = binary_patterns(k);
      break;
    case PatternKind::kRandomBinary:
      for (size_t c = 0; c < cells; ++c) t.patterns.push_back(pick(0, 1));
      break;
    case PatternKind::kSmallIntegers:
      for (size_t c = 0; c < cells; ++c) t.patterns.push_back(pick(-2, 3));
      break;
    case PatternKind::kExtremeIntegers: {
      const int values[] = {
          std::numeric_limits<int>::min(),    std::numeric_limits<int>::max(), -1, 0, 1, 2,
          std::numeric_limits<int>::max() - 1};
      for (size_t c = 0; c < cells; ++c) t.patterns.push_back(values[pick(0, 6)]);
      break;
    }
    case PatternKind::kValues0to2:
      for (size_t c = 0; c < cells; ++c) t.patterns.push_back(pick(0, 2));
      break;
    case PatternKind::kValues0to15:
      for (size_t c = 0; c < cells; ++c) t.patterns.push_back(pick(0, 15));
      break;
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double special[] = {0.0, -0.0, 0.5, 0.5, inf, -inf, std::nan(""), 1e308, -1e308};
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (size_t c = 0; c < cells; ++c) {
    switch (scores) {
      case ScoreKind::kUniform:
        t.score.push_back(uniform(rng));
        break;
      case ScoreKind::kTies:
        t.score.push_back(pick(0, 3) * 0.25);
        break;
      case ScoreKind::kNonFinite:
        t.score.push_back(pick(0, 2) == 0 ? uniform(rng) : special[pick(0, 8)]);
        break;
      case ScoreKind::kRunif32:
        t.score.push_back(std::floor(uniform(rng) * 0x1p32) / 0x1p32);
        break;
      case ScoreKind::kRounded2:
        t.score.push_back(std::round(uniform(rng) * 100) / 100);
        break;
      case ScoreKind::kWhole1to5:
        t.score.push_back(pick(1, 5));
        break;
      case ScoreKind::kAllTied:
        t.score.push_back(0.5);
        break;
    }
  }
  std::vector<int> row(static_cast<size_t>(m));
  t.order.resize(static_cast<size_t>(n * m));
  for (int i = 0; i < n; ++i) {
    for (int64_t j = 0; j < m; ++j) row[j] = static_cast<int>(j + 1);
    if (repeats) {
      for (auto& r : row) r = static_cast<int>(pick(int64_t{1}, m));
    } else {
      std::shuffle(row.begin(), row.end(), rng);
    }
    for (int64_t j = 0; j < m; ++j) t.order[i + j * n] = row[j];
  }
  return t;
}

}  // namespace velno_test

#endif  // VELNO_TEST_TABLES_H_
