// Each score row sorted once per call, with its tie groups and infinity flags: the attribute
// pairs of every case are passes over these orders.
#ifndef VELNO_ROW_ORDER_H_
#define VELNO_ROW_ORDER_H_

#include <cmath>
#include <cstdint>
#include <cstring>

#include "score_order.h"

namespace velno {

// Two doubles side by side (two rows' scores in the row sort, two of a row's scores where a
// case's rows are compared pair by pair), and the masks their comparisons give.
typedef double Doubles __attribute__((vector_size(16)));
typedef int64_t DoubleMasks __attribute__((vector_size(16)));

// Writes row j of `out` from its n sorted scores: score sorted[s] is value_of(i), of attribute
// attribute_of(i), at place s.
template <typename ValueOf, typename AttributeOf>
void write_sorted_row(SortedScores& out, int64_t j, int k, int n, const uint8_t* sorted,
                      ValueOf value_of, AttributeOf attribute_of) {
  uint8_t* entries = out.rows + j * k;
  bool untied = true;
  bool infinite_tie = false;
  int groups = 0;
  double previous = 0;
  for (int s = 0; s < n; ++s) {
    const int i = sorted[s];
    const double v = value_of(i);
    uint8_t entry = attribute_of(i);
    const bool infinite = std::isinf(v);
    if (s == 0 || v != previous) {
      entry |= kRowGroupStart;
      ++groups;
    } else {
      untied = false;
      infinite_tie = infinite_tie || infinite;
    }
    if (infinite) entry |= kRowInfinite;
    entries[s] = entry;
    previous = v;
  }
  const bool whole_group = n == k && n >= 2 && groups == 1 && !std::isinf(previous);
  out.row_size[j] =
      static_cast<uint8_t>(n | (untied ? kRowUntied : 0) | (whole_group ? kRowWholeGroup : 0) |
                           (infinite_tie ? kRowInfiniteTie : 0));
}

// Sorts row j alone, leaving out its NaN scores.
inline void sort_score_row(const double* score, int64_t m, int k, int64_t j, SortedScores& out) {
  double value[kMaxAttributes];
  uint8_t attribute[kMaxAttributes];
  int n = 0;
  for (int a = 0; a < k; ++a) {
    const double v = score[j + a * m];
    if (std::isnan(v)) continue;
    value[n] = v;
    attribute[n++] = static_cast<uint8_t>(a);
  }
  // Score i's place: the scores below it, and the equal ones before it in attribute order, so
  // that equal scores take consecutive places in attribute order.
  uint8_t sorted[kMaxAttributes];
  for (int i = 0; i < n; ++i) {
    int place = 0;
    for (int l = 0; l < i; ++l) place += value[l] <= value[i];
    for (int l = i + 1; l < n; ++l) place += value[l] < value[i];
    sorted[place] = static_cast<uint8_t>(i);
  }
  write_sorted_row(
      out, j, k, n, sorted, [&value](int i) { return value[i]; },
      [&attribute](int i) { return attribute[i]; });
}

// Sorts the m rows of score (m x k), k <= kMaxAttributes. A row is short: each score's place is
// counted from all the row's comparisons, without branches, two rows at a time in the lanes of
// a vector (a pair with a NaN goes row by row): the scores below it and the equal ones before it
// in attribute order, so that every place is taken once. A pair of rows whose scores are each
// all one value keeps attribute order without comparisons. -0.0 equals 0.0 here, as in a score
// difference.
inline void sort_score_rows(const double* score, int64_t m, int k, SortedScores& out) {
  int64_t j = 0;
  for (; j + 1 < m; j += 2) {
    Doubles value[kMaxAttributes];
    bool nan = false;
    for (int a = 0; a < k; ++a) {
      std::memcpy(&value[a], score + j + a * m, sizeof value[a]);
      nan = nan || std::isnan(value[a][0]) || std::isnan(value[a][1]);
    }
    if (nan) {
      sort_score_row(score, m, k, j, out);
      sort_score_row(score, m, k, j + 1, out);
      continue;
    }
    DoubleMasks same = value[0] == value[0];
    for (int a = 1; a < k; ++a) same &= value[a] == value[0];
    // The places of two scores at a time, so that two chains of sums run side by side. A
    // comparison gives -1 where it holds.
    DoubleMasks below[kMaxAttributes];
    if (same[0] != 0 && same[1] != 0) {
      for (int a = 0; a < k; ++a) below[a] = DoubleMasks{} - a;
    } else {
      int i = 0;
      for (; i + 1 < k; i += 2) {
        DoubleMasks below0 = {};
        DoubleMasks below1 = {};
        for (int l = 0; l < i; ++l) {
          below0 += value[l] <= value[i];
          below1 += value[l] <= value[i + 1];
        }
        below1 += value[i] <= value[i + 1];
        for (int l = i + 1; l < k; ++l) {
          below0 += value[l] < value[i];
          below1 += value[l] < value[i + 1];
        }
        below[i] = below0;
        below[i + 1] = below1;
      }
      if (i < k) {
        DoubleMasks below0 = {};
        for (int l = 0; l < i; ++l) below0 += value[l] <= value[i];
        below[i] = below0;
      }
    }
    for (int h = 0; h < 2; ++h) {
      uint8_t sorted[kMaxAttributes];
      for (int a = 0; a < k; ++a) sorted[-below[a][h]] = static_cast<uint8_t>(a);
      write_sorted_row(
          out, j + h, k, k, sorted, [&value, h](int a) { return value[a][h]; },
          [](int a) { return static_cast<uint8_t>(a); });
    }
  }
  if (j < m) sort_score_row(score, m, k, j, out);
}

}  // namespace velno

#endif  // VELNO_ROW_ORDER_H_
