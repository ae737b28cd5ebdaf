// Each score row sorted once per call, with its tie groups and infinity flags: the attribute
// pairs of every case are passes over these orders.
#ifndef VELNO_ROW_ORDER_H_
#define VELNO_ROW_ORDER_H_

#include <cmath>
#include <cstdint>

#include "score_order.h"

namespace velno {

// Sorts the m rows of score (m x k), k <= kMaxAttributes.
inline void sort_score_rows(const double* score, int64_t m, int k, SortedScores& out) {
  double value[kMaxAttributes];
  uint8_t attribute[kMaxAttributes];
  uint8_t sorted[kMaxAttributes];
  for (int64_t j = 0; j < m; ++j) {
    int n = 0;
    for (int a = 0; a < k; ++a) {
      const double v = score[j + a * m];
      if (std::isnan(v)) continue;
      value[n] = v;
      attribute[n++] = static_cast<uint8_t>(a);
    }
    // A row is short: each score's place is the number of scores below it, ties broken by
    // attribute, counted without branches. -0.0 equals 0.0 here, as in a score difference.
    for (int i = 0; i < n; ++i) {
      const double v = value[i];
      int place = 0;
      for (int l = 0; l < i; ++l) place += value[l] <= v;
      for (int l = i + 1; l < n; ++l) place += value[l] < v;
      sorted[place] = static_cast<uint8_t>(i);
    }
    uint8_t* entries = out.rows + j * k;
    bool untied = true;
    bool infinite_tie = false;
    int groups = 0;
    for (int s = 0; s < n; ++s) {
      const int i = sorted[s];
      uint8_t entry = attribute[i];
      const bool infinite = std::isinf(value[i]);
      if (s == 0 || value[i] != value[sorted[s - 1]]) {
        entry |= kRowGroupStart;
        ++groups;
      } else {
        untied = false;
        infinite_tie = infinite_tie || infinite;
      }
      if (infinite) entry |= kRowInfinite;
      entries[s] = entry;
    }
    const bool whole_group = n == k && n >= 2 && groups == 1 && !std::isinf(value[0]);
    out.row_size[j] =
        static_cast<uint8_t>(n | (untied ? kRowUntied : 0) | (whole_group ? kRowWholeGroup : 0) |
                             (infinite_tie ? kRowInfiniteTie : 0));
  }
}

}  // namespace velno

#endif  // VELNO_ROW_ORDER_H_
