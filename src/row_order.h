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

// The bits of score v, 0.0 for -0.0, so that equal scores have equal bits (no NaN comes here).
inline uint64_t score_bits(double v) {
  const double x = v + 0.0;  // -0.0 + 0.0 is 0.0
  return bits_of(&x);
}

// Writes row j of `out` from its n scores in ascending order: score_bits() of the score at place
// s in bits[s], its attribute in attribute[s]. The flags are worked out without branches, since
// ties fall at random places in a row; a row holds an infinity only at its ends, and the rows
// without one skip the infinity flags.
inline void write_sorted_row(SortedScores& out, int64_t j, int k, int n, const uint64_t* bits,
                             const uint8_t* attribute) {
  uint8_t* entries = out.rows + j * k;
  if (n == 0) {
    out.row_size[j] = kRowUntied;
    return;
  }
  auto infinite = [bits](int s) { return (bits[s] & ~kSignBit) == kInfinityBits; };
  int groups = 1;
  bool infinite_tie = false;
  if (!infinite(0) && !infinite(n - 1)) {
    entries[0] = static_cast<uint8_t>(attribute[0] | kRowGroupStart);
    for (int s = 1; s < n; ++s) {
      const bool starts = bits[s] != bits[s - 1];
      entries[s] = static_cast<uint8_t>(attribute[s] | (starts ? kRowGroupStart : 0));
      groups += starts;
    }
  } else {
    entries[0] =
        static_cast<uint8_t>(attribute[0] | kRowGroupStart | (infinite(0) ? kRowInfinite : 0));
    for (int s = 1; s < n; ++s) {
      const bool starts = bits[s] != bits[s - 1];
      entries[s] = static_cast<uint8_t>(attribute[s] | (starts ? kRowGroupStart : 0) |
                                        (infinite(s) ? kRowInfinite : 0));
      groups += starts;
      infinite_tie = infinite_tie || (!starts && infinite(s));
    }
  }
  const bool untied = groups == n;
  const bool whole_group = n == k && n >= 2 && groups == 1 && !infinite(0);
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
  uint64_t sorted[kMaxAttributes];
  uint8_t sorted_attribute[kMaxAttributes];
  for (int i = 0; i < n; ++i) {
    int place = 0;
    for (int l = 0; l < i; ++l) place += value[l] <= value[i];
    for (int l = i + 1; l < n; ++l) place += value[l] < value[i];
    sorted[place] = score_bits(value[i]);
    sorted_attribute[place] = attribute[i];
  }
  write_sorted_row(out, j, k, n, sorted, sorted_attribute);
}

// Sorts the m rows of score (m x k), k <= kMaxAttributes. A row is short: each score's place is
// counted from the row's comparisons, without branches, two rows at a time in the lanes of a
// vector (a pair with a NaN goes row by row): the scores below it and the equal ones before it in
// attribute order, so that every place is taken once. Each pair of scores is compared once: with
// no NaN, score l < a being below score a or equal to it is score a not being below score l. A
// pair of rows whose scores are each all one value keeps attribute order without comparisons.
// -0.0 equals 0.0 here, as in a score difference.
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
    // All lanes set: no score of the pair is NaN here.
    DoubleMasks same = ~DoubleMasks{};
    for (int a = 1; a < k; ++a) same &= value[a] == value[0];
    DoubleMasks place[kMaxAttributes];
    if (same[0] != 0 && same[1] != 0) {
      for (int a = 0; a < k; ++a) place[a] = DoubleMasks{} + a;
    } else {
      // A comparison gives -1 where it holds. lower[a] sums (score l <= score a) over l < a,
      // upper[a] (score a <= score l) over l > a; score a's place is then the first count plus
      // the scores after it that are below it, k - 1 - a less the second. Two scores at a time
      // take their comparisons with the scores before them, so that two chains of sums run side
      // by side and each earlier score's upper sum is updated once for both.
      DoubleMasks lower[kMaxAttributes];
      DoubleMasks upper[kMaxAttributes] = {};
      int i = 0;
      for (; i + 1 < k; i += 2) {
        const Doubles x = value[i];
        const Doubles y = value[i + 1];
        DoubleMasks lower_x = {};
        DoubleMasks lower_y = {};
        for (int l = 0; l < i; ++l) {
          const DoubleMasks below_x = value[l] <= x;
          const DoubleMasks below_y = value[l] <= y;
          lower_x += below_x;
          lower_y += below_y;
          upper[l] += below_x + below_y;
        }
        const DoubleMasks x_below_y = x <= y;
        lower[i] = lower_x;
        lower[i + 1] = lower_y + x_below_y;
        upper[i] += x_below_y;
      }
      if (i < k) {
        const Doubles x = value[i];
        DoubleMasks lower_x = {};
        for (int l = 0; l < i; ++l) {
          const DoubleMasks below_x = value[l] <= x;
          lower_x += below_x;
          upper[l] += below_x;
        }
        lower[i] = lower_x;
      }
      for (int a = 0; a < k; ++a) place[a] = (DoubleMasks{} + (k - 1 - a)) - lower[a] + upper[a];
    }
    for (int h = 0; h < 2; ++h) {
      uint64_t sorted[kMaxAttributes];
      uint8_t attribute[kMaxAttributes];
      for (int a = 0; a < k; ++a) {
        sorted[place[a][h]] = score_bits(value[a][h]);
        attribute[place[a][h]] = static_cast<uint8_t>(a);
      }
      write_sorted_row(out, j + h, k, k, sorted, attribute);
    }
  }
  if (j < m) sort_score_row(score, m, k, j, out);
}

}  // namespace velno

#endif  // VELNO_ROW_ORDER_H_
