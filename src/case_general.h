// The engine for pattern values of any range: one case at a time, with Fenwick trees over the
// ranks of the values and of the row totals.
#ifndef VELNO_CASE_GENERAL_H_
#define VELNO_CASE_GENERAL_H_

#include <algorithm>
#include <cstdint>

#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// Stores the pattern rows of a block's lanes at position p.
inline void store_general_block_position(Plan& plan, int64_t p, const uint32_t* rows) {
  std::copy(rows, rows + kLanes, plan.block_rows + p * kLanes);
}

// The three counts of lane c of a block with other pattern values; rows[j * kLanes + c] is the
// lane's pattern row at position j. Exact for any int values, in O(M * K * log M).
inline uint64_t count_general_case(const Plan& plan, const uint32_t* rows, int c) {
  const int* patterns = plan.patterns;
  const double* score = plan.score;
  const int k = plan.k;
  const int64_t m = plan.m;
  auto row_at = [&](int64_t j) -> int64_t { return rows[j * kLanes + c]; };
  uint64_t sum = 0;
  // Pairs of attributes within a position: at most 435 per position, so the plain rule, with the
  // difference formed in 64 bits so that its sign is right for any int values.
  for (int64_t j = 0; j < m; ++j) {
    const int64_t r = row_at(j);
    for (int l = 0; l < k; ++l) {
      for (int a = l + 1; a < k; ++a) {
        const int64_t d = int64_t{patterns[r + l * m]} - patterns[r + a * m];
        if (d != 0 && (score[j + l * m] - score[j + a * m]) * static_cast<double>(d) <= 0) ++sum;
      }
    }
  }
  for (int a = 0; a < k; ++a) {
    const uint32_t* col = plan.sorted.columns + a * m;
    const uint32_t n = plan.sorted.column_size[a];
    const uint32_t* value_rank = plan.tables.value_rank + a * m;
    const int* values = patterns + a * m;
    // Pairs of positions on a score tie within one finite group, with different values.
    for (uint32_t s = 0; s < n;) {
      uint32_t end = s + 1;
      while (end < n && (col[end] & kGroupStart) == 0) ++end;
      if (end - s > 1 && (col[s] & kInfinite) == 0) {
        uint64_t same = 0;
        // tally[v] counts the group's positions with value rank v so far, and is cleared after.
        for (uint32_t g = s; g < end; ++g)
          same += plan.tally[value_rank[row_at(col[g] & kPositionMask)]]++;
        for (uint32_t g = s; g < end; ++g)
          plan.tally[value_rank[row_at(col[g] & kPositionMask)]] = 0;
        const uint64_t size = end - s;
        sum += size * (size - 1) / 2 - same;
      }
      s = end;
    }
    // Pairs in strict score order with the values the other way round.
    sum += strict_inversions(col, n, plan.fenwick, plan.tables.value_count[a],
                             [&](uint32_t p, uint32_t* rank) {
                               *rank = value_rank[row_at(p)];
                               return true;
                             });
    // Pairs of positions both holding 1, with totals against the score order.
    sum += strict_inversions(col, n, plan.fenwick, plan.tables.total_count,
                             [&](uint32_t p, uint32_t* rank) {
                               const int64_t r = row_at(p);
                               *rank = plan.tables.total_rank[r];
                               return values[r] == 1;
                             });
  }
  return sum;
}

}  // namespace velno

#endif  // VELNO_CASE_GENERAL_H_
