/*
 * Counts by brute force how often a case's rearranged patterns disagree with the scores. For each
 * case, oracle_icindex copies pattern rows into the given order and writes the sum of the three
 * counts from count_pairs. Scores are not rearranged, so position j keeps score row j.
 */
#include "oracle.h"

#include <climits>
#include <cstddef>
#include <vector>

namespace velno_test {

Counts count_pairs(const int* ranked, const double* score, int64_t m, int k) {
  Counts c;
  auto at = [m](const auto* table, int64_t row, int col) { return table[row + col * m]; };
  for (int64_t j = 0; j < m; ++j) {
    for (int l = 0; l < k; ++l) {
      for (int a = l + 1; a < k; ++a) {
        // Widening first keeps INT_MIN minus INT_MAX from overflowing.
        const int64_t d = int64_t{at(ranked, j, l)} - at(ranked, j, a);
        // Tied scores give a product of 0 and count; a NaN product fails the comparison and does
        // not.
        if (d != 0 && (at(score, j, l) - at(score, j, a)) * static_cast<double>(d) <= 0) {
          ++c.attribute_pairs;
        }
      }
    }
  }
  std::vector<int64_t> total(m, 0);
  for (int64_t p = 0; p < m; ++p) {
    for (int a = 0; a < k; ++a) total[p] += at(ranked, p, a);
  }
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t q = p + 1; q < m; ++q) {
      for (int a = 0; a < k; ++a) {
        const int64_t d = int64_t{at(ranked, p, a)} - at(ranked, q, a);
        const double s = at(score, p, a) - at(score, q, a);
        if (d != 0 && s * static_cast<double>(d) <= 0) ++c.position_pairs;
        // Unlike the counts above, this one skips tied scores, since 0 is not below 0.
        if (total[p] != total[q] && at(ranked, p, a) == 1 && at(ranked, q, a) == 1 &&
            s * static_cast<double>(total[p] - total[q]) < 0) {
          ++c.total_pairs;
        }
      }
    }
  }
  return c;
}

void oracle_icindex(int* result, int k, int n, const int* order, const int* patterns,
                    const double* score) {
  if (n <= 0) return;
  if (k < 0 || k > 30) {
    for (int i = 0; i < n; ++i) result[i] = 0;
    return;
  }
  const int64_t m = int64_t{1} << k;
  std::vector<int> ranked(static_cast<size_t>(m * k));
  for (int i = 0; i < n; ++i) {
    bool in_range = true;
    for (int64_t j = 0; j < m; ++j) {
      const int r = order[i + j * n];
      if (r < 1 || r > m) {
        in_range = false;
        break;
      }
      for (int a = 0; a < k; ++a) ranked[j + a * m] = patterns[(r - 1) + a * m];
    }
    // INT64_MAX marks a bad ordering entry, so the next line writes INT_MIN for it as for a sum
    // above INT_MAX.
    const int64_t index = in_range ? count_pairs(ranked.data(), score, m, k).sum() : INT64_MAX;
    result[i] = index > INT_MAX ? INT_MIN : static_cast<int>(index);
  }
}

}  // namespace velno_test
