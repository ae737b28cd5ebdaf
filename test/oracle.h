// The counting rules written as the plain quadratic loops, for comparison with the library.
#ifndef VELNO_TEST_ORACLE_H_
#define VELNO_TEST_ORACLE_H_

#include <cstdint>

namespace velno_test {

// The three counts of one rearranged table `ranked` (M x K, column-major) against `score`.
struct Counts {
  int64_t attribute_pairs = 0;
  int64_t position_pairs = 0;
  int64_t total_pairs = 0;
  int64_t sum() const { return attribute_pairs + position_pairs + total_pairs; }
};
Counts count_pairs(const int* ranked, const double* score, int64_t m, int k);

// What icindex_ must write: NA for a case with an ordering entry outside 1..M or an index past
// the integer range, zeros when K is outside 0..30, nothing when n <= 0.
void oracle_icindex(int* result, int k, int n, const int* order, const int* patterns,
                    const double* score);

}  // namespace velno_test

#endif  // VELNO_TEST_ORACLE_H_
