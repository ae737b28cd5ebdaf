// Calling the routine from the tests: with either set of limits, into a result array with guard
// cells after element N that must stay untouched.
#ifndef VELNO_TEST_RUN_H_
#define VELNO_TEST_RUN_H_

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "icindex.h"
#include "oracle.h"
#include "path_limits.h"
#include "tables.h"

namespace velno_test {

constexpr int kUntouched = -7;

struct NamedLimits {
  const char* name;
  velno::Limits limits;
};

// The defaults, and limits that send small tables down the paths meant for large ones.
inline std::vector<NamedLimits> both_limits() {
  return {{"default limits", velno::Limits{}},
          {"large-paths limits", velno::Limits::large_paths()}};
}

// The routine's result for t, followed by `guard` cells that it must not write.
inline std::vector<int> run_routine(const Tables& t, const velno::Limits& limits, int guard = 0) {
  std::vector<int> result(static_cast<size_t>(std::max(t.n, 0) + guard), kUntouched);
  velno::count_indexes(result.data(), t.k, t.n, t.order.data(), t.patterns.data(), t.score.data(),
                       limits);
  return result;
}

// The same through the exported entry, with its default limits.
inline std::vector<int> run_icindex(const Tables& t, int guard = 0) {
  std::vector<int> result(static_cast<size_t>(std::max(t.n, 0) + guard), kUntouched);
  icindex_(result.data(), &t.k, &t.n, t.order.data(), t.patterns.data(), t.score.data());
  return result;
}

inline std::vector<int> run_oracle(const Tables& t) {
  std::vector<int> result(static_cast<size_t>(std::max(t.n, 0)), kUntouched);
  oracle_icindex(result.data(), t.k, t.n, t.order.data(), t.patterns.data(), t.score.data());
  return result;
}

// Sizes for which nothing is counted: K outside 0..30 gives zeros without reading any table,
// and N <= 0 writes nothing.
inline std::vector<int> ks_outside_the_counted_range() { return {-1, 31, 32, INT_MAX, INT_MIN}; }
inline std::vector<int> ns_without_cases() { return {0, -1, INT_MIN}; }

}  // namespace velno_test

#endif  // VELNO_TEST_RUN_H_
